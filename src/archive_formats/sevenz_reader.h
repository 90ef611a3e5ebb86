#pragma once
/// Our reader of the 7z header database, for listing: the signature header with its CRCs, the encoded
/// (LZMA-compressed) header, folders (blocks), substreams, the empty-stream, empty-file and anti vectors,
/// names, modification times and attributes. Member bytes are decoded by libarchive (`open_sevenz_entry`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_formats/archive_file.h"
#include "archive_formats/kinds.h"
#include "base/result.h"
#include "vfs/streams.h"

namespace archive_formats::sevenz {

struct File {
  std::string name;  ///< UTF-8
  std::uint64_t size = 0;
  bool has_stream = false;
  bool is_dir = false;
  bool is_anti = false;
  std::optional<std::uint32_t> attributes;
  std::optional<std::uint64_t> modified;  ///< FILETIME: 100 ns units since 1601
  std::optional<std::uint32_t> folder;    ///< the block holding the file's stream
};

/// The archive header: the file list and the number of blocks.
struct Header {
  std::vector<File> files;
  std::uint32_t folder_count = 0;
};

/// Reads and checks the signature header and the header database.
base::Result<Header> read_header(ArchiveFile& file);

/// A reader of the bytes of entry `index` of the file list of the 7z archive at `path`, decoded by
/// libarchive from the start of its block.
base::Result<std::unique_ptr<vfs::ByteReader>> open_entry(const std::string& path, std::uint64_t index);

/// Walks the entries of the 7z archive at `path` once, in file-list order, decoding each block from its
/// start only once: `visit` gets each entry's index and a reader of its bytes (empty for an entry without
/// data), and ends the walk with its failure.
base::Status walk_entries(const std::string& path,
                          const std::function<base::Status(std::uint64_t index, vfs::ByteReader& data)>& visit);

}  // namespace archive_formats::sevenz

namespace archive_formats::archive_reader {

/// The member record of a 7z file entry.
ArchiveMember sevenz_member(const sevenz::File& file);

}  // namespace archive_formats::archive_reader
