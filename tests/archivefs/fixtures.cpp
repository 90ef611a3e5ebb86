/*
 * Makes and inspects test archives, partly through shell commands and partly by laying out bytes
 * by hand. The TAR pieces are strings meant to be joined: a pax record serves as the data of a TAR
 * record, and the end blocks come last. A cabinet takes two steps, first a folder with its data
 * blocks, then the layout that computes the offsets. The two writers of many empty files put
 * complete archives on disk and report trouble as test failures.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <zlib.h>

namespace archive_formats::testing {

std::string run(const std::string& command) {
  // The deleter closes the pipe if appending to the output throws.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string output;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  // release gives up ownership so that pclose runs once and its status can be checked. Reading to
  // the end comes first, as closing early could kill a command that is still writing. For a
  // pipeline the shell reports the status of its last command.
  const int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << command;
  return output;
}

bool have_program(const std::string& program) {
  // Looks the name up without starting the program. Unlike in run, a non-zero status is an answer
  // here and not a test failure.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::set<std::string> bsdtar_files(const std::string& archive) {
  std::set<std::string> files;
  const std::string listing = run("bsdtar -tf " + shell_quote(archive));
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    // A last line without a newline still counts; start then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = listing.size();
    const std::string name = listing.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name.back() == '/') continue;
    // A name that normalize_member_path gives no value for is left out, and names that normalize
    // to the same path count once.
    if (auto path = formats::normalize_member_path(name)) files.insert(*path);
  }
  return files;
}

std::set<std::string> table_files(const formats::Entries& entries) {
  std::set<std::string> files;
  for (const auto& [path, member] : entries) {
    if (!member.is_dir) files.insert(path);
  }
  return files;
}

// A read may give less than asked for, so only 0 bytes marks the end. On an error the bytes
// gathered so far are dropped.
base::Result<std::string> read_all(vfs::ByteReader& reader) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    auto got = reader.read(buffer, sizeof buffer);
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) return bytes;
    bytes.append(buffer, *got);
  }
}

runtime::WorkerPool& reader_pool() {
  // Built on the first call and shared by later callers until the process ends.
  static runtime::BlockingPool readers(4);
  return readers;
}

base::Result<std::string> read_path(vfs::Vfs& fs, const std::string& path) {
  auto reader = fs.open_read(path);
  if (!reader) return base::fail(reader.error());
  return read_all(**reader);
}

namespace {

// Fills the field from the right, three bits per digit, with leading zeros: 0644 in a field of 8
// becomes "0000644" and a NUL. Digits that do not fit are lost from the top.
void put_octal(char* field, std::size_t length, std::uint64_t value) {
  // length - 1 octal digits and a NUL.
  for (std::size_t i = length - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[length - 1] = '\0';
}

std::string padded(std::string_view data) {
  std::string out(data);
  // Rounds up to whole blocks: 5 bytes become 512, 512 stay 512, and empty data adds no block.
  out.resize((data.size() + 511) / 512 * 512, '\0');
  return out;
}

}  // namespace

std::string tar_record(std::string_view name, char type, std::string_view data, std::uint32_t mode,
                       std::int64_t mtime, int checksum_delta) {
  char header[512] = {};
  // A longer name is cut at 100 bytes. One of exactly 100 fills the field without a NUL, which TAR
  // permits.
  std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
  put_octal(header + 100, 8, mode);
  put_octal(header + 108, 8, 0);
  put_octal(header + 116, 8, 0);
  put_octal(header + 124, 12, data.size());
  put_octal(header + 136, 12, static_cast<std::uint64_t>(mtime));
  header[156] = type;
  // The literal is split because "\000" would be read as one octal escape, leaving out the two
  // version digits.
  std::memcpy(header + 257, "ustar\0" "00", 8);
  // The checksum counts its own field as eight spaces, so this must precede the sum, and the sum
  // must follow the other fields.
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  // Writes six digits and a NUL; the eighth byte keeps its space. A negative delta works through
  // unsigned wrap-around: adding -1 gives sum - 1.
  put_octal(header + 148, 7, sum + static_cast<unsigned>(checksum_delta));
  return std::string(header, 512) + padded(data);
}

std::string pax_record(std::string_view key, std::string_view value) {
  const std::size_t body = key.size() + value.size() + 3;  // space, '=', newline
  // The length counts its own digits, so it is searched for upwards. Key "path" with value "a" has
  // a body of 8 and gives 9, "9 path=a\n"; with "ab" the body is 9, 10 does not fit its own two
  // digits, and 11 does.
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::string tar_end() { return std::string(1024, '\0'); }

void write_gzipped_tar_of_empty_files(const std::string& path, std::uint64_t count) {
  std::unique_ptr<gzFile_s, int (*)(gzFile)> out(gzopen(path.c_str(), "wb1"), gzclose);
  ASSERT_TRUE(out) << "cannot write " << path;
  std::string batch;
  char name[32];
  auto flush = [&] {
    ASSERT_EQ(gzwrite(out.get(), batch.data(), static_cast<unsigned>(batch.size())), static_cast<int>(batch.size()));
    batch.clear();
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "f%07llu", static_cast<unsigned long long>(i));
    batch += tar_record(name, '0', "");
    // Records of 512 bytes reach this mark after 2048 files, which bounds the memory held.
    if (batch.size() >= (1u << 20)) flush();
  }
  batch += tar_end();
  flush();
  // Closing writes the last compressed bytes and the gzip trailer, so its result is checked here
  // instead of being lost in the deleter.
  ASSERT_EQ(gzclose(out.release()), Z_OK);
}

}  // namespace archive_formats::testing

namespace archive_formats::testing {
namespace {

// Lowest byte first, so 0x1003 in two bytes is 03 10. Bits above the given width are dropped.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

/// Bits as LZX reads them: 16-bit little-endian words, each filled from its most significant bit.
class LzxBits {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      word_ = static_cast<std::uint16_t>((word_ << 1) | ((value >> i) & 1));
      if (++filled_ == 16) flush();
    }
  }
  /// Pads the current word with zero bits.
  void align() {
    // Adds nothing when the word is already complete.
    if (filled_ > 0) put(0, 16 - filled_);
  }
  // Bits of a partly filled word are not in the output yet, so align has to come first.
  std::string take() { return std::move(out_); }

 private:
  void flush() {
    put_le(out_, word_, 2);
    word_ = 0;
    filled_ = 0;
  }
  std::string out_;
  std::uint16_t word_ = 0;
  int filled_ = 0;
};

}  // namespace

CabFolder lzx_folder(std::vector<CabFile> files) {
  std::string content;
  for (const CabFile& file : files) content += file.data;
  LzxBits header;
  header.put(0, 1);                  // no E8 translation
  header.put(3, 3);                  // an uncompressed block
  // The block size has 24 bits, written as 16 and 8, so the content must stay below 16 MiB. A size
  // of 40,000 (0x9C40) gives 0x009C and 0x40.
  header.put(content.size() >> 8, 16);
  header.put(content.size() & 0xFF, 8);
  header.align();                    // 28 bits so far: the block's bytes start at the next word
  std::string stream = header.take();
  for (int repeat = 0; repeat < 3; ++repeat) put_le(stream, 1, 4);  // R0, R1, R2
  const std::size_t data_start = stream.size();
  stream += content;
  if (content.size() % 2 == 1) stream += '\0';  // an uncompressed block is padded to a whole word

  CabFolder folder{kCabLzx, std::move(files), {}};
  // Each data block carries what one 32 KiB frame of output needs: the first also the block header.
  std::size_t at = 0;
  // Empty content still gets one block, which decodes to nothing but carries the header.
  for (std::size_t produced = 0; produced < content.size() || folder.blocks.empty();) {
    const std::size_t frame = std::min<std::size_t>(32768, content.size() - produced);
    produced += frame;
    // The last block runs to the end of the stream and so takes the padding byte along. With
    // 40,001 bytes of content, data_start is 16 and the blocks hold 32,784 and 7,234 bytes for
    // 32,768 and 7,233 decoded.
    const std::size_t end = produced == content.size() ? stream.size() : data_start + produced;
    folder.blocks.push_back({stream.substr(at, end - at), static_cast<std::uint16_t>(frame)});
    at = end;
  }
  return folder;
}

std::string cabinet(const std::vector<CabFolder>& folders) {
  constexpr std::size_t kHeader = 36;
  std::size_t file_count = 0;
  std::string files;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    // Offsets count in the folder's decoded bytes, so they start again at 0 for the next folder.
    std::uint64_t offset = 0;
    for (const CabFile& file : folders[f].files) {
      put_le(files, file.data.size(), 4);
      put_le(files, offset, 4);
      put_le(files, f, 2);
      put_le(files, ((2020 - 1980) << 9) | (1 << 5) | 2, 2);
      // DOS time counts seconds in twos, so 15 stands for 30 seconds.
      put_le(files, (10 << 11) | (20 << 5) | 15, 2);
      put_le(files, 0x20, 2);
      files += file.name + '\0';
      offset += file.data.size();
      ++file_count;
    }
  }
  // The file table is built first because its size decides where the data starts. One folder with
  // one file "a" gives files_at = 36 + 8 = 44 and, with an 18-byte file record, data_at = 62.
  const std::size_t files_at = kHeader + 8 * folders.size();
  std::size_t data_at = files_at + files.size();
  std::string folder_records;
  std::string data;
  for (const CabFolder& folder : folders) {
    // Taken before this folder's blocks are appended, so it points at the first of them.
    put_le(folder_records, data_at + data.size(), 4);
    put_le(folder_records, folder.blocks.size(), 2);
    put_le(folder_records, folder.compression, 2);
    for (const CabBlock& block : folder.blocks) {
      put_le(data, 0, 4);  // no checksum
      put_le(data, block.bytes.size(), 2);
      put_le(data, block.decoded, 2);
      data += block.bytes;
    }
  }
  std::string out = "MSCF";
  put_le(out, 0, 4);
  put_le(out, data_at + data.size(), 4);
  put_le(out, 0, 4);
  put_le(out, files_at, 4);
  put_le(out, 0, 4);
  out += '\x03';
  out += '\x01';
  put_le(out, folders.size(), 2);
  put_le(out, file_count, 2);
  put_le(out, 0, 2);       // flags: no reserve, no neighbours
  put_le(out, 0x1234, 2);  // set id
  put_le(out, 0, 2);       // first cabinet of the set
  return out + folder_records + files + data;
}

}  // namespace archive_formats::testing

namespace archive_formats::testing {

void write_zip_of_empty_files(const std::string& path, std::uint64_t count) {
  const auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string local;
  std::string central;
  char name[32];
  for (std::uint64_t i = 0; i < count; ++i) {
    // Seven digits make the name 8 bytes long, the length written into both headers below; this
    // holds up to 10,000,000 files.
    std::snprintf(name, sizeof name, "f%07llu", static_cast<unsigned long long>(i));
    // Must be read before the header is appended. A local entry is 30 + 8 = 38 bytes, so f0000002
    // starts at 76.
    const std::uint64_t offset = local.size();
    put(local, 0x04034b50, 4);
    put(local, 20, 2);
    put(local, 0, 2);
    put(local, 0, 2);
    put(local, 0, 2);
    // DOS date for 1980-01-01: year 0, month 1 << 5, day 1.
    put(local, 0x21, 2);
    put(local, 0, 4);
    put(local, 0, 4);
    put(local, 0, 4);
    put(local, 8, 2);
    put(local, 0, 2);
    local += name;
    put(central, 0x02014b50, 4);
    put(central, 20, 2);
    put(central, 20, 2);
    put(central, 0, 4);
    put(central, 0, 2);
    put(central, 0x21, 2);
    put(central, 0, 4);
    put(central, 0, 4);
    put(central, 0, 4);
    put(central, 8, 2);
    put(central, 0, 4);
    put(central, 0, 4);
    put(central, 0, 4);
    put(central, offset, 4);
    central += name;
  }
  std::string out = local + central;
  const std::uint64_t central_offset = local.size();
  if (count > 0xFFFF) {
    // The locator after this record has to give its position, so it is noted before the record is
    // written.
    const std::uint64_t record = out.size();
    put(out, 0x06064b50, 4);
    // The number of bytes in the record after this field: 2 + 2 + 8 + 4 * 8 = 44.
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 8);
    put(out, count, 8);
    put(out, count, 8);
    put(out, central.size(), 8);
    put(out, central_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, record, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  // The classic field holds 16 bits; for 100,000 files it says 65,535, which sends the reader to
  // the ZIP64 record.
  put(out, std::min<std::uint64_t>(count, 0xFFFF), 2);
  put(out, std::min<std::uint64_t>(count, 0xFFFF), 2);
  put(out, central.size(), 4);
  put(out, central_offset, 4);
  put(out, 0, 2);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << "cannot write " << path;
  ASSERT_EQ(std::fwrite(out.data(), 1, out.size(), file), out.size());
  // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed write.
  ASSERT_EQ(std::fclose(file), 0);
}

}  // namespace archive_formats::testing
