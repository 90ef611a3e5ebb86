#pragma once
/// The one place where an extraction writes to the disk. Every member of every format passes through
/// `write_member`, so every safety rule of extraction lives here:
/// - only files and folders are written; a link, device, pipe or any other entry ends the extraction;
/// - a member's name must be a plain relative path: never absolute, never "..", no control characters, at
///   most 128 components of at most 255 bytes each;
/// - every folder is made and opened relative to the folder above it, never following a link, and every file
///   is created new (O_EXCL, O_NOFOLLOW): nothing is written outside the destination, and nothing existing
///   is opened, merged or overwritten; two members of the same path fail at the second file's create;
/// - the folders of the last member's path stay open for the members after it; each is checked to be still
///   at its name when it is let go, so a folder traded for another item or a link meanwhile fails the
///   extraction (the files written into it went into the folder that was opened, never through the link);
/// - sizes are held to what the member declares and to the extraction's byte limit;
/// - the operation can be paused and cancelled before the member and between any two 64 KiB pieces.
///
/// A failure after a file was created leaves that file partly written: the caller writes into a private
/// temporary folder and discards it whole.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_formats/kinds.h"
#include "archive_formats/limited_reader.h"
#include "base/result.h"
#include "os/files.h"
#include "os/unique_fd.h"
#include "vfs/operation_control.h"
#include "vfs/streams.h"

namespace archive_formats::extract {

/// Components per extracted member path.
inline constexpr std::size_t kMaxMemberComponents = 128;
/// Bytes per component of an extracted member path (the local file system's own limit).
inline constexpr std::size_t kMaxComponentBytes = 255;
/// The copy's piece size: one buffer of it per extraction.
inline constexpr std::size_t kPieceSize = 64 * 1024;

/// One open folder of the path the writer holds: its name in the folder above and what it was when opened.
struct HeldFolder {
  std::string name;
  os::UniqueFd fd;
  os::FileStatus opened;
};

/// What one extraction shares between its members.
struct ExtractContext {
  /// The open folder that receives the members; the writer never leaves it.
  int destination = -1;
  std::shared_ptr<vfs::OperationControl> control;
  /// Bytes written so far (saturating); only grows.
  std::uint64_t written = 0;
  /// The most `written` may reach.
  std::uint64_t limit = kByteLimit;
  /// The folders of the last member's path, open, from the one below `destination` down.
  std::vector<HeldFolder> held;
  /// The copy's buffer of `kPieceSize` bytes, made at the first file member.
  std::unique_ptr<char[]> piece;
};

/// Lets go of the held folders after the first `keep`, the deepest first, each checked to be the item its
/// name in the folder above still holds. One traded meanwhile (for another folder, a file or a link) fails
/// with "{path}: it was replaced by another item since it was listed", its path below the destination, and
/// is let go with the rest. An extraction calls it with 0 after its last member: only then is what it wrote
/// known to be where it was written.
base::Status release_folders(ExtractContext& context, std::size_t keep = 0);

/// The relative path a member name stands for, as its components: "\" counts as a separator, empty and "."
/// components are skipped. Fails with "Unsafe archive member name: {name}" for an absolute name, a control
/// character, "..", more than 128 components or a component of more than 255 bytes. `name` is valid UTF-8.
/// An empty answer is a name without components (".", "./").
base::Result<std::vector<std::string>> check_member_name(std::string_view name);

/// The text of the first UTF-8 failure in `bytes` ("invalid utf-8 sequence of {} bytes from index {}",
/// "incomplete utf-8 byte sequence from index {}"), or none when `bytes` is valid UTF-8.
std::optional<std::string> utf8_failure_text(std::string_view bytes);

/// The open file of one file member, fed piece by piece by a format that pushes its bytes.
class MemberFile {
 public:
  MemberFile(ExtractContext& context, const ArchiveMember& member, os::UniqueFd file);
  /// Counts and writes one piece; a piece that carries the member past its declared size or the extraction
  /// past its limit fails unwritten.
  base::Status put(const char* bytes, std::size_t count);
  /// Checks the member's declared size against what was put and closes the file.
  base::Status finish();

 private:
  ExtractContext& context_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t copied_ = 0;
  os::UniqueFd file_;
};

/// Every check of `write_member` up to the file's creation: answers the created file for a file member,
/// none for a folder member (made by then) and for a folder member without components.
base::Result<std::optional<MemberFile>> open_member(ExtractContext& context, const ArchiveMember& member);

/// Writes one member below `context.destination`; `data` is read only for a file member, until its end, a
/// failure or a size violation. Feeds the control block's `current`, `items`, `processed`, `total` and
/// `done`. A file gets the member's permission bits (mode & 0777, less the process umask; never setuid,
/// setgid or sticky), or those of a new file when the member has none; folders and times are the file
/// system's defaults. A file whose name an earlier member took fails with "The archive holds more than one
/// item named “{member}”, so it cannot be unpacked whole (File exists (os error 17))".
base::Status write_member(ExtractContext& context, const ArchiveMember& member, vfs::ByteReader& data);

}  // namespace archive_formats::extract
