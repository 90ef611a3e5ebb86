#pragma once
/// Archive fixtures made at test time: shell commands of the archive tools (whose output is the reference
/// for listings and member bytes), and a byte-level TAR writer for headers no tool writes on request.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive_formats/member_table.h"
#include "base/result.h"
#include "base/shell_quote.h"
#include "runtime/pool.h"
#include "vfs/streams.h"
#include "vfs/vfs.h"

namespace archive_formats::testing {

using base::shell_quote;

/// Runs `command` through the shell and answers its standard output; the test fails when it exits with
/// another status than 0.
std::string run(const std::string& command);

/// True when `program` is on the PATH.
bool have_program(const std::string& program);

/// The inner paths of the files that `bsdtar -tf` lists (folders, given by a trailing "/", left out).
std::set<std::string> bsdtar_files(const std::string& archive);

/// The inner paths of the non-folder entries of a table.
std::set<std::string> table_files(const formats::Entries& entries);

/// The pool the tests' archive locations run their member readers on.
runtime::WorkerPool& reader_pool();

/// Everything `fs.open_read(path)` delivers, or the first failure.
base::Result<std::string> read_path(vfs::Vfs& fs, const std::string& path);

/// Everything `reader` delivers, or its first failure.
base::Result<std::string> read_all(vfs::ByteReader& reader);

/// One 512-byte TAR header with a correct checksum (unless `checksum_delta` spoils it) followed by `data`
/// padded to whole blocks.
std::string tar_record(std::string_view name, char type, std::string_view data, std::uint32_t mode = 0644,
                       std::int64_t mtime = 1'600'000'000, int checksum_delta = 0);

/// A pax record "length key=value\n".
std::string pax_record(std::string_view key, std::string_view value);

/// Writes to `path` a gzip-compressed TAR of `count` empty files named f0000000, f0000001, ... (headers
/// only), compressing while it writes so that no uncompressed copy is ever held or stored.
void write_gzipped_tar_of_empty_files(const std::string& path, std::uint64_t count);

/// Writes to `path` a stored ZIP of `count` empty files named f0000000, f0000001, ..., with ZIP64 end records
/// when the count does not fit the classic one.
void write_zip_of_empty_files(const std::string& path, std::uint64_t count);

/// One file of a hand-made cabinet, dated 2020-01-02 10:20:30.
struct CabFile {
  std::string name;
  std::string data;
};

/// One data block of a cabinet folder: its compressed bytes and the number of bytes they decode to.
struct CabBlock {
  std::string bytes;
  std::uint16_t decoded = 0;
};

/// A cabinet folder: its compression type (the CFFOLDER field), its files in order and its data blocks.
struct CabFolder {
  std::uint16_t compression = 0;
  std::vector<CabFile> files;
  std::vector<CabBlock> blocks;
};

/// LZX with a 64 KiB window, as a CFFOLDER compression type.
inline constexpr std::uint16_t kCabLzx = 0x1003;
/// Quantum with a 32 KiB window.
inline constexpr std::uint16_t kCabQuantum = 0x0F02;

/// A folder whose files' bytes, one after another, are one LZX stream of a single uncompressed block (no
/// E8 translation), split into data blocks of 32 KiB of output each as cabinets frame LZX. Huffman-coded
/// blocks are not written.
CabFolder lzx_folder(std::vector<CabFile> files);

/// A cabinet (one, not a set) of `folders`, without checksums.
std::string cabinet(const std::vector<CabFolder>& folders);

/// The two all-zero blocks that end a TAR.
std::string tar_end();

}  // namespace archive_formats::testing
