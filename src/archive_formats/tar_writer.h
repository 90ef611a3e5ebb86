#pragma once
/// Our USTAR writer and gzip framing, for archives made from any location. Headers are complete before the
/// data because sizes come from the scan; nothing is ever read back or rewritten, so any location that
/// offers a write stream can receive the archive. No pax or GNU records: what does not fit the USTAR fields
/// is refused with a message that points to ZIP.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vfs/operation_control.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vfs.h"

namespace archive_formats::archive {

/// One member of an archive being made: the source's metadata and its name inside the archive.
struct ArchiveEntry {
  vfs::FileMeta meta;
  std::string name;
};

/// Writes `value` as width − 1 zero-padded octal digits into the first bytes of `field`, leaving its last
/// byte alone. Fails with "Value exceeds the USTAR format limit; choose ZIP" when more digits are needed.
base::Status ustar_octal(std::span<char> field, std::size_t width, std::uint64_t value);

/// The 512-byte header of `entry`; `link_target` fills the link name of a link. Fails with "USTAR member
/// path is too long; choose ZIP", "USTAR symlink is too long; choose ZIP" or the `ustar_octal` refusal.
base::Result<std::string> ustar_header(const ArchiveEntry& entry, std::string_view link_target = {});

/// A stream that compresses into `output` as one gzip member (raw Deflate at level 6 behind the fixed
/// header 1f 8b 08 00 00 00 00 00 00 ff); its trailer is written when it is shut down.
std::unique_ptr<vfs::ByteWriter> gzip_writer(std::unique_ptr<vfs::ByteWriter> output);

/// Writes every member as USTAR into `output`, sources read through `location`, then the two zero blocks,
/// and shuts `output` down. Raises the control's `done` by the bytes of file data written and `processed`
/// by one per member. A file that delivers more than its scanned size fails with "Source grew during
/// archiving", one that ends before it with "Source changed during archiving".
base::Status write_tar(vfs::Vfs& location, const std::vector<ArchiveEntry>& members, vfs::ByteWriter& output,
                       vfs::OperationControl& control);

}  // namespace archive_formats::archive
