/*
 * Decompresses a raw Deflate64 stream on demand. read hands out decoded bytes and calls produce
 * when none are waiting; produce steps through block headers, stored bytes and Huffman-coded
 * symbols. Output goes into a ring that serves as match history and output buffer at once, with
 * running totals marking what is decoded and what is handed out. Decoding state lives in the
 * members, so work can stop after any symbol and resume. Errors are thrown inside and turned into
 * results in read.
 */
#include "archive_formats/inflate64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace archive_formats::formats {
namespace {

// Farthest reach of a match, and the amount of waiting output at which produce stops. At worst
// 65535 waiting bytes, a match of 65538 and 65536 of history need 196609 bytes, which the ring of
// 262144 holds.
constexpr std::size_t kHistory = 65536;
/// The ring holds the history a match may reach, the output not yet handed out, and one longest match.
constexpr std::size_t kWindow = 4 * kHistory;
constexpr int kMaxBits = 15;

// Indexed by symbol minus 257. Symbol 265 has base 11 and one extra bit, so it means 11 or 12.
// Symbol 285 is where Deflate64 departs from Deflate: base 3 and 16 extra bits give 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last two entries go beyond Deflate's 32 KiB: symbol 31 with 14 extra bits covers 49153 to
// 65536.
constexpr std::array<std::uint32_t, 32> kDistanceBase{
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

struct Failure {
  const char* message;
};

/// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::vector<std::uint16_t> symbol;

  // Sorts the symbols by code length, then by value, using the counts as start offsets; length 0
  // means unused. Lengths 2, 1, 0, 2 give the order 1, 0, 3. Lengths index `count`, so none may
  // exceed kMaxBits.
  void build(const std::uint8_t* lengths, std::size_t n) {
    count.fill(0);
    for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    std::array<std::uint16_t, kMaxBits + 2> offset{};
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + count[len];
    symbol.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    // Over-subscribed codes are corrupt; incomplete ones may be legitimate (a single distance code).
    int left = 1;
    // `left` is the number of codes still free, doubling with each bit. Three codes of length 1
    // give 2 - 3 = -1 and are refused.
    for (int len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - count[len];
      if (left < 0) throw Failure{"invalid Deflate64 data"};
    }
  }
};

class Inflate64 final : public vfs::ByteReader {
 public:
  explicit Inflate64(std::unique_ptr<vfs::ByteReader> input) : input_(std::move(input)), window_(kWindow), in_(8192) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    try {
      while (pending_ == pending_read_ && !finished_) produce();
    } catch (const Failure& failure) {
      return base::fail(base::ErrorKind::invalid_input, failure.message);
    } catch (const base::Error& error) {
      return base::fail(error);
    }
    const std::size_t count = std::min(size, pending_ - pending_read_);
    for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<char>(window_[(pending_read_ + i) % kWindow]);
    pending_read_ += count;
    return count;
  }

 private:
  /// Decodes until output is pending, the data ends, or up to a window's worth is pending.
  void produce() {
    while (!finished_ && pending_ - pending_read_ < kHistory) {
      if (state_ == State::block_header) {
        // The flag came with the previous header, so the end is noticed only once that last block
        // is decoded in full.
        if (last_block_) {
          finished_ = true;
          return;
        }
        last_block_ = bits(1) != 0;
        const unsigned type = bits(2);
        if (type == 0) {
          // Stored data starts at a byte boundary. bits loads a byte only when it needs one, so at
          // most 7 bits of a byte already begun are dropped.
          bit_buffer_ = 0;
          bit_count_ = 0;
          const unsigned length = byte() | (byte() << 8);
          const unsigned complement = byte() | (byte() << 8);
          if ((length ^ 0xFFFF) != complement) throw Failure{"invalid Deflate64 data"};
          stored_left_ = length;
          state_ = State::stored;
        } else if (type == 1) {
          fixed_tables();
          state_ = State::codes;
        } else if (type == 2) {
          dynamic_tables();
          state_ = State::codes;
        } else {
          throw Failure{"invalid Deflate64 data"};
        }
        continue;
      }
      if (state_ == State::stored) {
        if (stored_left_ == 0) {
          state_ = State::block_header;
          continue;
        }
        put(static_cast<std::uint8_t>(byte()));
        --stored_left_;
        continue;
      }
      const int symbol = decode(lengths_);
      if (symbol < 256) {
        put(static_cast<std::uint8_t>(symbol));
        continue;
      }
      if (symbol == 256) {
        state_ = State::block_header;
        continue;
      }
      const int index = symbol - 257;
      // The fixed table also has codes for symbols 286 and 287, which the length tables do not
      // cover.
      if (index >= 29) throw Failure{"invalid Deflate64 data"};
      const std::uint32_t length = kLengthBase[index] + bits(kLengthExtra[index]);
      const int distance_symbol = decode(distances_);
      if (distance_symbol >= 32) throw Failure{"invalid Deflate64 data"};
      const std::uint64_t distance = kDistanceBase[distance_symbol] + bits(kDistanceExtra[distance_symbol]);
      if (distance > written_ || distance > kHistory) throw Failure{"invalid Deflate64 data"};
      // Byte by byte, because a match may overlap its own output: after "ab", distance 2 and
      // length 5 add "ababa". The source position advances as put moves `pending_`.
      for (std::uint32_t i = 0; i < length; ++i) put(window_[(pending_ - distance) % kWindow]);
    }
  }

  void put(std::uint8_t value) {
    window_[pending_ % kWindow] = value;
    ++pending_;
    ++written_;
  }

  unsigned byte() {
    if (in_next_ == in_filled_) {
      auto got = input_->read(in_.data(), in_.size());
      if (!got) throw got.error();
      if (*got == 0) throw Failure{"unexpected end of Deflate64 data"};
      in_next_ = 0;
      in_filled_ = *got;
    }
    return static_cast<unsigned char>(in_[in_next_++]);
  }

  // Takes the lowest bits first and adds new bytes above those held. A `need` of 0 gives 0 without
  // reading.
  std::uint32_t bits(int need) {
    while (bit_count_ < need) {
      bit_buffer_ |= static_cast<std::uint64_t>(byte()) << bit_count_;
      bit_count_ += 8;
    }
    const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << need) - 1));
    bit_buffer_ >>= need;
    bit_count_ -= need;
    return value;
  }

  // Lengthens the code bit by bit; `first` is the smallest code of the current length and `index`
  // the place of its symbol. With lengths 2, 1, 0, 2, the bits 1, 0 miss at length 1, then match
  // as code 2 with `first` 2 and `index` 1, giving symbol 0.
  int decode(const Huffman& huffman) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bits(1));
      const int count = huffman.count[len];
      if (code - count < first) return huffman.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    throw Failure{"invalid Deflate64 data"};
  }

  void fixed_tables() {
    std::array<std::uint8_t, 288> lengths{};
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    lengths_.build(lengths.data(), lengths.size());
    std::array<std::uint8_t, 32> distance{};
    distance.fill(5);
    distances_.build(distance.data(), distance.size());
  }

  void dynamic_tables() {
    const unsigned literal_count = bits(5) + 257;
    const unsigned distance_count = bits(5) + 1;
    const unsigned code_count = bits(4) + 4;
    if (literal_count > 286 + 2 || distance_count > 32) throw Failure{"invalid Deflate64 data"};
    static constexpr std::array<std::uint8_t, 19> kOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < code_count; ++i) code_lengths[kOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman code_huffman;
    code_huffman.build(code_lengths.data(), code_lengths.size());
    // Both tables' lengths arrive as one list, so a repeat may run from the literals into the
    // distances.
    std::array<std::uint8_t, 320> lengths{};
    unsigned index = 0;
    while (index < literal_count + distance_count) {
      const int symbol = decode(code_huffman);
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, 18 writes 11 to 138.
      if (symbol == 16) {
        if (index == 0) throw Failure{"invalid Deflate64 data"};
        value = lengths[index - 1];
        repeat = 3 + bits(2);
      } else if (symbol == 17) {
        repeat = 3 + bits(3);
      } else {
        repeat = 11 + bits(7);
      }
      if (index + repeat > literal_count + distance_count) throw Failure{"invalid Deflate64 data"};
      while (repeat-- > 0) lengths[index++] = value;
    }
    // Symbol 256 ends a block; without a code for it the block could not end.
    if (lengths[256] == 0) throw Failure{"invalid Deflate64 data"};
    lengths_.build(lengths.data(), literal_count);
    distances_.build(lengths.data() + literal_count, distance_count);
  }

  enum class State { block_header, stored, codes };

  std::unique_ptr<vfs::ByteReader> input_;
  std::vector<std::uint8_t> window_;
  std::vector<char> in_;
  std::size_t in_next_ = 0;
  std::size_t in_filled_ = 0;
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;
  std::uint64_t pending_ = 0;       // bytes decoded so far (the window holds the last 64 KiB)
  std::uint64_t pending_read_ = 0;  // bytes handed out so far
  std::uint64_t written_ = 0;
  State state_ = State::block_header;
  bool last_block_ = false;
  bool finished_ = false;
  unsigned stored_left_ = 0;
  Huffman lengths_;
  Huffman distances_;
};

}  // namespace

// Reads nothing yet, so bad data shows up at the first read.
std::unique_ptr<vfs::ByteReader> open_inflate64(std::unique_ptr<vfs::ByteReader> input) {
  return std::make_unique<Inflate64>(std::move(input));
}

}  // namespace archive_formats::formats
