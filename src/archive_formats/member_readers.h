#pragma once
/// Blocking readers of one member's bytes, found again from what the listing recorded. Each opens the
/// archive afresh, so readers never share a position, and owns everything it reads through.

#include <cstdint>
#include <memory>
#include <string>

#include "archive_formats/archive_file.h"
#include "archive_formats/kinds.h"
#include "archive_formats/zip_reader.h"
#include "base/result.h"
#include "vfs/streams.h"

namespace archive_formats::formats {

/// The `size` bytes at `offset` of the plain archive `file`, whose length is `file_size`. Fails with
/// "corrupt archive (member past its end)" when the file is too short to hold them.
base::Result<std::unique_ptr<vfs::ByteReader>> open_stored_member(std::unique_ptr<ArchiveFile> file,
                                                                  std::uint64_t file_size, std::uint64_t offset,
                                                                  std::uint64_t size);

/// The data of the entry with ordinal `position` (counting every entry the TAR reader yields) of the TAR
/// inside the compressed stream at `path`, decoded from the start of the stream.
base::Result<std::unique_ptr<vfs::ByteReader>> open_compressed_tar_member(const std::string& path, Codec codec,
                                                                          std::uint64_t position);

/// The uncompressed bytes of entry `index` of the ZIP at `path` whose central directory is `directory`.
base::Result<std::unique_ptr<vfs::ByteReader>> open_zip_member(const std::string& path,
                                                               const zip::Directory& directory,
                                                               std::uint64_t index);

/// The whole decompressed stream of the single compressed file at `path`.
base::Result<std::unique_ptr<vfs::ByteReader>> open_whole_stream(const std::string& path, Codec codec);

}  // namespace archive_formats::formats
