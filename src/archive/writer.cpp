/*
 * Turns a finished member list into archive bytes and has them put at the target. `write_archive`
 * opens the payload stream and hands it to `write_archive_into`, which picks the format, lets the
 * format's writer fill the stream, compares the sources with their scan and calls the placing
 * callback last. For ZIP, `write_zip` feeds the members to a `ZipWriter` whose bytes collect in a
 * `SharedBuffer`, and drains that buffer to the output after each block, so memory use does not
 * grow with file size. The first failure ends the whole call, before anything is placed.
 */
#include "archive/writer.h"

#include <utility>

#include "archive/zip_writer.h"
#include "vfs/pause_point.h"

namespace archive {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
// A size equal to this already needs ZIP64, because the 32-bit size fields use the value itself as
// the marker for "see the ZIP64 field".
constexpr std::uint64_t kLargeMember = 0xFFFFFFFF;

// The link test comes first, so an entry flagged both as link and as folder becomes a link member;
// the comparison loop in `write_archive_into` sorts them the same way.
ZipMemberKind member_kind(const vfs::FileMeta& meta) {
  if (meta.is_symlink) return ZipMemberKind::link;
  if (meta.is_dir) return ZipMemberKind::folder;
  return ZipMemberKind::file;
}

/// One member into the ZIP writer, draining its bytes to `output` after every block.
base::Status write_zip_member(vfs::Vfs& location, const ArchiveEntry& member, ZipWriter& zip, SharedBuffer& buffer,
                              vfs::ByteWriter& output, vfs::OperationControl& control, std::vector<char>& block) {
  const ZipMemberKind kind = member_kind(member.meta);
  // A folder without a mode must stay enterable once extracted, as in the TAR writer.
  const std::uint32_t mode = member.meta.mode.value_or(kind == ZipMemberKind::folder ? 0755 : 0644) & 0777;
  // The ZIP64 choice rests on the scanned size, since the local header goes out before the data is
  // read and cannot be changed afterwards. A file scanned at 4294967294 bytes stays a 32-bit
  // member, one of 4294967295 becomes large.
  const ZipMemberSettings settings{member.name, kind, mode, member.meta.modified,
                                   kind == ZipMemberKind::file && member.meta.size >= kLargeMember};
  // A link's data is its target text, written in one piece and not counted in `done`.
  if (kind == ZipMemberKind::link) {
    auto target = location.read_link(member.meta.path);
    if (!target) return base::fail(std::move(target.error()));
    if (auto started = zip.start_member(settings); !started) return started;
    if (auto put = zip.write(target->data(), target->size()); !put) return put;
    return zip.end_member();
  }
  if (auto started = zip.start_member(settings); !started) return started;
  if (kind == ZipMemberKind::folder) return {};
  auto source = location.open_read(member.meta.path);
  if (!source) return base::fail(std::move(source.error()));
  while (true) {
    // Checked before each read, so a long file can be held or ended between two blocks.
    if (auto go_on = vfs::pause_point(control); !go_on) return go_on;
    auto got = (*source)->read(block.data(), block.size());
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) break;
    if (auto put = zip.write(block.data(), *got); !put) return put;
    if (auto drained = buffer.drain(output); !drained) return drained;
    control.done.fetch_add(*got);
  }
  return zip.end_member();
}

}  // namespace

base::Status write_zip(vfs::Vfs& location, const std::vector<ArchiveEntry>& members, vfs::ByteWriter& output,
                       std::optional<std::string_view> password, vfs::OperationControl& control) {
  SharedBuffer buffer;
  ZipWriter zip(buffer, password);
  std::vector<char> block(kReadPiece);
  for (const ArchiveEntry& member : members) {
    if (auto go_on = vfs::pause_point(control); !go_on) return go_on;
    control.set_current(member.name);
    if (auto written = write_zip_member(location, member, zip, buffer, output, control, block); !written) {
      return written;
    }
    if (auto drained = buffer.drain(output); !drained) return drained;
    control.processed.fetch_add(1);
  }
  // The central directory lands in the buffer too, so it needs one more drain before the shutdown.
  if (auto finished = zip.finish(); !finished) return finished;
  if (auto drained = buffer.drain(output); !drained) return drained;
  return output.shutdown();
}

base::Status write_archive(const std::shared_ptr<vfs::Vfs>& location, const ArchiveWrite& request,
                           const std::vector<ArchiveEntry>& members, vfs::OperationControl& control,
                           runtime::WorkerPool& pool) {
  auto opened = location->open_write(request.payload);
  if (!opened) return base::fail(std::move(opened.error()));
  // Capturing by reference holds because `place` is called before `write_archive_into` returns.
  return write_archive_into(location, request, members, std::move(*opened), control, pool,
                            [&] { return location->rename(request.payload, request.target); });
}

base::Status write_archive_into(const std::shared_ptr<vfs::Vfs>& location, const ArchiveWrite& request,
                                const std::vector<ArchiveEntry>& members, std::unique_ptr<vfs::ByteWriter> output,
                                vfs::OperationControl& control, runtime::WorkerPool& pool,
                                const std::function<base::Status()>& place) {
  base::Status written;
  if (request.format == "zip") {
    written = write_zip(*location, members, *output, request.password, control);
  } else if (request.format == "tar.gz") {
    // The wrapper takes over the inner stream, so resetting `output` later releases both.
    output = archive_formats::archive::gzip_writer(std::move(output));
    written = archive_formats::archive::write_tar(*location, members, *output, control);
  } else {
    written = archive_formats::archive::write_tar(*location, members, *output, control);
  }
  // A failed stream is dropped without shutdown: what it received stays in the payload, which the staging
  // folder's removal discards.
  if (!written) return written;
  output.reset();
  if (auto go_on = vfs::pause_point(control); !go_on) return go_on;
  // Comparing after the writing covers the whole time the sources were being read: a file cut
  // short meanwhile would still have given a well-formed member.
  for (const ArchiveEntry& member : members) {
    // Plain folder members are passed over here; the folder sources are compared through their
    // snapshots below.
    if (member.meta.is_dir && !member.meta.is_symlink) continue;
    const operations_support::EntrySnapshot scanned{member.meta, std::nullopt};
    if (auto same = operations_support::verify_unchanged(scanned, location, member.meta.path, pool); !same) return same;
  }
  for (const operations_support::EntrySnapshot& folder : request.snapshots) {
    if (auto same = operations_support::verify_unchanged(folder, location, folder.meta.path, pool); !same) return same;
  }
  return place();
}

}  // namespace archive
