#include "fixtures.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <zlib.h>

namespace archivefs::testing {

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string output;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  const int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << command;
  return output;
}

bool have_program(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::set<std::string> bsdtar_files(const std::string& archive) {
  std::set<std::string> files;
  const std::string listing = run("bsdtar -tf " + shell_quote(archive));
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string name = listing.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name.back() == '/') continue;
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
  static runtime::BlockingPool readers(4);
  return readers;
}

base::Result<std::string> read_path(vfs::Vfs& fs, const std::string& path) {
  auto reader = fs.open_read(path);
  if (!reader) return base::fail(reader.error());
  return read_all(**reader);
}

namespace {

void put_octal(char* field, std::size_t length, std::uint64_t value) {
  // length - 1 octal digits and a NUL.
  for (std::size_t i = length - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[length - 1] = '\0';
}

std::string padded(std::string_view data) {
  std::string out(data);
  out.resize((data.size() + 511) / 512 * 512, '\0');
  return out;
}

}  // namespace

std::string tar_record(std::string_view name, char type, std::string_view data, std::uint32_t mode,
                       std::int64_t mtime, int checksum_delta) {
  char header[512] = {};
  std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
  put_octal(header + 100, 8, mode);
  put_octal(header + 108, 8, 0);
  put_octal(header + 116, 8, 0);
  put_octal(header + 124, 12, data.size());
  put_octal(header + 136, 12, static_cast<std::uint64_t>(mtime));
  header[156] = type;
  std::memcpy(header + 257, "ustar\0" "00", 8);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  put_octal(header + 148, 7, sum + static_cast<unsigned>(checksum_delta));
  return std::string(header, 512) + padded(data);
}

std::string pax_record(std::string_view key, std::string_view value) {
  const std::size_t body = key.size() + value.size() + 3;  // space, '=', newline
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
    if (batch.size() >= (1u << 20)) flush();
  }
  batch += tar_end();
  flush();
  ASSERT_EQ(gzclose(out.release()), Z_OK);
}

}  // namespace archivefs::testing
