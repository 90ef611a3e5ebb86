/*
 * Turns gzip, bzip2, xz, lzip, lzma and zstd data into plain bytes behind one reader interface.
 * Decoder owns the compressed input and its buffer; a subclass's decode asks refill for input,
 * runs its library on what is buffered and reports the bytes used through consume. Because 0 means
 * the end of the stream, the decode loops go on until they have output, an error or a true end.
 * open_decoder picks the subclass and for some codecs decodes one byte ahead, which read hands out
 * first. PrefixedReader is separate: it replays bytes already taken from a reader before going on
 * with that reader.
 */
#include "archive_formats/decoders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace archive_formats::formats {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;

base::Error corrupt(std::string message) { return base::Error{base::ErrorKind::invalid_input, std::move(message)}; }

/// The input side every decoder shares: a buffer refilled from the compressed reader, and a few decoded
/// bytes held back when the header was read at opening.
class Decoder : public vfs::ByteReader {
 public:
  explicit Decoder(std::unique_ptr<vfs::ByteReader> input) : input_(std::move(input)), in_(kInputSize) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    // Held bytes are returned alone, without decoding more: after prime, a request for 4096 bytes
    // gets 1, and the next call decodes.
    if (!held_.empty()) {
      const std::size_t count = std::min(size, held_.size());
      std::memcpy(buffer, held_.data(), count);
      held_.erase(0, count);
      return count;
    }
    // Once a decoder has seen its end, its library is not called again.
    if (finished_) return 0;
    return decode(reinterpret_cast<unsigned char*>(buffer), size);
  }

  /// Decodes the first byte, so that the stream header has been read.
  base::Status prime() {
    char first = 0;
    // Calls decode rather than read, so the byte can be put in held_ for the first real read. An
    // empty stream holds nothing and has already set finished_.
    auto got = decode(reinterpret_cast<unsigned char*>(&first), 1);
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 1) held_.assign(1, first);
    return {};
  }

 protected:
  /// Decodes at least one byte into `out`, or answers 0 at the end of the stream.
  virtual base::Result<std::size_t> decode(unsigned char* out, std::size_t size) = 0;

  /// Refills the input buffer when it is empty. False once the compressed input has ended.
  base::Result<bool> refill() {
    if (next_ < filled_) return true;
    // The end is remembered, so the compressed reader is not asked again after it has answered 0.
    if (input_ended_) return false;
    auto got = input_->read(in_.data(), in_.size());
    if (!got) return base::fail(std::move(got.error()));
    next_ = 0;
    filled_ = *got;
    if (*got == 0) input_ended_ = true;
    return *got > 0;
  }

  // Valid until the next refill that reads, which overwrites the buffer from its start.
  unsigned char* input_data() { return reinterpret_cast<unsigned char*>(in_.data()) + next_; }
  std::size_t input_left() const { return filled_ - next_; }
  void consume(std::size_t count) { next_ += count; }
  bool input_ended() const { return input_ended_ && next_ == filled_; }

  bool finished_ = false;

 private:
  std::unique_ptr<vfs::ByteReader> input_;
  std::vector<char> in_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool input_ended_ = false;
  std::string held_;
};

class GzipDecoder final : public Decoder {
 public:
  explicit GzipDecoder(std::unique_ptr<vfs::ByteReader> input) : Decoder(std::move(input)) {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer and check the CRC
    // itself.
    inflateInit2(&stream_, 16 + MAX_WBITS);
  }
  ~GzipDecoder() override { inflateEnd(&stream_); }

 protected:
  base::Result<std::size_t> decode(unsigned char* out, std::size_t size) override {
    // zlib counts in 32-bit uInt, so a call is capped at 1 GiB; a plain cast of exactly 4 GiB
    // would give a room of 0.
    const uInt room = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    while (true) {
      auto more = refill();
      if (!more) return base::fail(std::move(more.error()));
      if (!*more) {
        // Input may end only between members. The flag starts false, so an empty input is an error
        // rather than an empty stream.
        if (at_member_start_) {
          finished_ = true;
          return 0;
        }
        return base::fail(corrupt("unexpected end of gzip data"));
      }
      if (at_member_start_ && after_member_) {
        // Some writers pad a finished gzip file with zero bytes up to a block size. Zeros there are
        // padding, not a member: the stream ends cleanly once only zeros are left.
        std::size_t zeros = 0;
        while (zeros < input_left() && input_data()[zeros] == 0) ++zeros;
        consume(zeros);
        // The padding may run on into the next buffer; the flags are unchanged, so the loop skips
        // zeros there too, or finds the end of the input.
        if (input_left() == 0) continue;
      }
      stream_.next_in = input_data();
      stream_.avail_in = static_cast<uInt>(input_left());
      stream_.next_out = out;
      stream_.avail_out = room;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      // zlib lowers avail_in by what it used, so the difference is the count to drop: 1000 left
      // before and 400 after consume 600.
      consume(input_left() - stream_.avail_in);
      const std::size_t produced = room - stream_.avail_out;
      if (status == Z_STREAM_END) {
        // A further gzip member may follow; the stream ends only where the input does.
        inflateReset(&stream_);
        at_member_start_ = true;
        after_member_ = true;
        // A member can end without output, as an empty one does. Returning 0 would read as the end
        // of the whole stream, so the loop moves on to the next member.
        if (produced > 0) return produced;
        continue;
      }
      // Z_BUF_ERROR only says that no progress was possible in this call; it is not fatal, and the
      // loop tries again with more input.
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return base::fail(corrupt(stream_.msg != nullptr ? stream_.msg : "invalid gzip data"));
      }
      at_member_start_ = false;
      if (produced > 0) return produced;
    }
  }

 private:
  // Zeroed before the constructor body runs, because inflateInit2 reads the allocator fields,
  // where null selects zlib's defaults.
  z_stream stream_{};
  bool at_member_start_ = false;
  bool after_member_ = false;  // a member has ended, so trailing zero padding may follow
};

std::string bzip2_message(int status) {
  switch (status) {
    case BZ_DATA_ERROR_MAGIC: return "not a bzip2 stream";
    case BZ_DATA_ERROR: return "bzip2 data is corrupt";
    case BZ_MEM_ERROR: return "out of memory decoding bzip2 data";
    default: return "bzip2 decoding failed (" + std::to_string(status) + ")";
  }
}

// Follows the same loop as GzipDecoder, but does not skip zero padding after a finished stream.
class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(std::unique_ptr<vfs::ByteReader> input) : Decoder(std::move(input)) {
    BZ2_bzDecompressInit(&stream_, 0, 0);
  }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }

 protected:
  base::Result<std::size_t> decode(unsigned char* out, std::size_t size) override {
    const unsigned room = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    while (true) {
      auto more = refill();
      if (!more) return base::fail(std::move(more.error()));
      if (!*more) {
        if (at_stream_start_) {
          finished_ = true;
          return 0;
        }
        return base::fail(corrupt("unexpected end of bzip2 data"));
      }
      stream_.next_in = reinterpret_cast<char*>(input_data());
      stream_.avail_in = static_cast<unsigned>(input_left());
      stream_.next_out = reinterpret_cast<char*>(out);
      stream_.avail_out = room;
      const int status = BZ2_bzDecompress(&stream_);
      // Has to come before the stream is torn down below, since avail_in is cleared with it.
      consume(input_left() - stream_.avail_in);
      const std::size_t produced = room - stream_.avail_out;
      if (status == BZ_STREAM_END) {
        // bzip2 has no reset call, so a following stream needs a fresh decompressor. Input already
        // buffered stays in the Decoder and is passed to the new one.
        BZ2_bzDecompressEnd(&stream_);
        stream_ = bz_stream{};
        BZ2_bzDecompressInit(&stream_, 0, 0);
        at_stream_start_ = true;
        if (produced > 0) return produced;
        continue;
      }
      if (status != BZ_OK) return base::fail(corrupt(bzip2_message(status)));
      at_stream_start_ = false;
      if (produced > 0) return produced;
    }
  }

 private:
  bz_stream stream_{};
  bool at_stream_start_ = false;
};

std::string lzma_message(lzma_ret status) {
  switch (status) {
    case LZMA_MEMLIMIT_ERROR: return "needed memory too big for mem_limit_kb";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported compression options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_BUF_ERROR: return "unexpected end of compressed data";
    case LZMA_MEM_ERROR: return "out of memory decoding compressed data";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    default: return "decoding failed (" + std::to_string(static_cast<int>(status)) + ")";
  }
}

// Covers three containers with one loop, as liblzma drives them all through lzma_code once the
// matching decoder is set up.
class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(std::unique_ptr<vfs::ByteReader> input, Codec codec) : Decoder(std::move(input)) {
    switch (codec) {
      // LZMA_CONCATENATED reads streams placed one after another as one; liblzma then reports the
      // end only after it has been given LZMA_FINISH.
      case Codec::xz: init_ = lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED); break;
      case Codec::lzip: init_ = lzma_lzip_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED); break;
      default: init_ = lzma_alone_decoder(&stream_, kLzmaAloneMemoryLimit); break;
    }
  }
  ~LzmaDecoder() override { lzma_end(&stream_); }

 protected:
  base::Result<std::size_t> decode(unsigned char* out, std::size_t size) override {
    // A constructor cannot return an error, so a failed setup is kept in init_ and reported at the
    // first decode.
    if (init_ != LZMA_OK) return base::fail(corrupt(lzma_message(init_)));
    while (true) {
      auto more = refill();
      if (!more) return base::fail(std::move(more.error()));
      stream_.next_in = input_data();
      stream_.avail_in = input_left();
      stream_.next_out = out;
      stream_.avail_out = size;
      // LZMA_FINISH tells liblzma that no more input will come. The call is still made with an
      // empty buffer, as it may hold output back or have the end of the stream to confirm.
      const lzma_ret status = lzma_code(&stream_, *more ? LZMA_RUN : LZMA_FINISH);
      consume(input_left() - stream_.avail_in);
      const std::size_t produced = size - stream_.avail_out;
      if (status == LZMA_STREAM_END) {
        // If the last bytes arrive together with the end, they are returned first; the next call
        // gets LZMA_STREAM_END again with nothing produced and only then sets finished_.
        if (produced == 0) finished_ = true;
        return produced;
      }
      if (status != LZMA_OK) return base::fail(corrupt(lzma_message(status)));
      if (produced > 0) return produced;
      // With the input at its end, no output and no stream end, the data was cut short; looping
      // again could not help.
      if (!*more) return base::fail(corrupt(lzma_message(LZMA_BUF_ERROR)));
    }
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  lzma_ret init_ = LZMA_OK;
};

class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(std::unique_ptr<vfs::ByteReader> input)
      : Decoder(std::move(input)), stream_(ZSTD_createDStream()) {
    ZSTD_initDStream(stream_);
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

 protected:
  base::Result<std::size_t> decode(unsigned char* out, std::size_t size) override {
    while (true) {
      auto more = refill();
      if (!more) return base::fail(std::move(more.error()));
      ZSTD_inBuffer in{input_data(), input_left(), 0};
      ZSTD_outBuffer output{out, size, 0};
      // After the input ends, an open frame still gets calls, because zstd may hold decoded bytes
      // that did not fit the last output buffer.
      if (*more || frame_open_) {
        const std::size_t status = ZSTD_decompressStream(stream_, &output, &in);
        consume(in.pos);
        if (ZSTD_isError(status)) return base::fail(corrupt(ZSTD_getErrorName(status)));
        // zstd returns 0 once a frame is fully decoded and flushed, and otherwise a non-zero hint.
        // Input that ends on 0 is complete; a further frame simply opens the next one.
        frame_open_ = status != 0;
      }
      if (output.pos > 0) return output.pos;
      if (!*more) {
        if (frame_open_) return base::fail(corrupt("unexpected end of zstd data"));
        finished_ = true;
        return 0;
      }
    }
  }

 private:
  ZSTD_DStream* stream_;
  bool frame_open_ = false;
};

}  // namespace

// Takes over `input`. For gzip and lzma a bad header already fails here, thanks to prime; for the
// other codecs it shows up at the first read.
base::Result<std::unique_ptr<vfs::ByteReader>> open_decoder(Codec codec, std::unique_ptr<vfs::ByteReader> input) {
  switch (codec) {
    case Codec::gzip: {
      auto decoder = std::make_unique<GzipDecoder>(std::move(input));
      if (auto primed = decoder->prime(); !primed) return base::fail(std::move(primed.error()));
      return decoder;
    }
    case Codec::bzip2: return std::make_unique<Bzip2Decoder>(std::move(input));
    case Codec::xz:
    case Codec::lzip: return std::make_unique<LzmaDecoder>(std::move(input), codec);
    case Codec::lzma: {
      auto decoder = std::make_unique<LzmaDecoder>(std::move(input), codec);
      if (auto primed = decoder->prime(); !primed) return base::fail(std::move(primed.error()));
      return decoder;
    }
    case Codec::zstd: return std::make_unique<ZstdDecoder>(std::move(input));
  }
  return base::fail("unknown codec");
}

}  // namespace archive_formats::formats

namespace archive_formats {

base::Result<std::size_t> PrefixedReader::read(char* buffer, std::size_t size) {
  // One call never joins the two sources: with 512 bytes left in head_, a request for 1000 returns
  // 512, and the next call reads from rest_.
  if (next_ < head_.size()) {
    const std::size_t count = std::min(size, head_.size() - next_);
    std::memcpy(buffer, head_.data() + next_, count);
    next_ += count;
    return count;
  }
  return rest_.read(buffer, size);
}

}  // namespace archive_formats
