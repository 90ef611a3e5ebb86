#include "archive/build.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include "analysis/walk_limited.h"
#include "archive/writer.h"
#include "base/unicode.h"
#include "operations_support/snapshot.h"
#include "os/system_error.h"
#include "os/temporary_names.h"
#include "vfs/descriptor_writer.h"
#include "vfs/staged_folder.h"

namespace archive {
namespace {

bool is_folder_source(const vfs::FileMeta& meta) { return meta.is_dir && !meta.is_symlink; }

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(pieces[i]);
  }
  return text;
}

/// The member list of the request, with one snapshot per folder source; nothing is written.
struct Scan {
  std::vector<ArchiveEntry> members;
  std::vector<operations_support::EntrySnapshot> snapshots;
};

base::Result<Scan> scan_sources(const std::shared_ptr<vfs::Vfs>& location, const ArchiveRequest& request,
                                const std::shared_ptr<vfs::OperationControl>& control, runtime::WorkerPool& pool) {
  Scan scan;
  for (const vfs::FileMeta& source : request.sources) {
    const bool folder = is_folder_source(source);
    if (folder && location->is_same_or_inside(request.target, source.path)) {
      return base::fail(base::ErrorKind::invalid_input, "Create the archive outside its source folders");
    }
    scan.members.push_back({source, source.name});
    if (!folder) continue;
    auto captured = operations_support::capture_entry(location, source.path, pool, control->stop_token());
    if (!captured) return base::fail(std::move(captured.error()));
    scan.snapshots.push_back(std::move(*captured));
    analysis::WalkedTree tree = analysis::walk_limited(pool, location, source.path, control);
    if (tree.status != analysis::kWalkComplete) {
      const base::ErrorKind kind = tree.status == analysis::kWalkCancelled      ? base::ErrorKind::cancelled
                                   : tree.status == analysis::kWalkLimitReached ? base::ErrorKind::limit
                                                                                : base::ErrorKind::other;
      return base::fail(kind, "Cannot archive a partial scan: " + joined(tree.errors, "; "));
    }
    for (analysis::WalkedEntry& item : tree.entries) {
      std::string name = source.name + "/" + joined(item.parts, "/");
      scan.members.push_back({std::move(item.file), std::move(name)});
    }
  }
  if (scan.members.size() > ENTRY_LIMIT) return base::fail(base::ErrorKind::limit, "Archive entry limit reached");
  std::unordered_set<std::string_view> seen;
  for (const ArchiveEntry& member : scan.members) {
    if (!check_member_name(member.name)) {
      return base::fail(base::ErrorKind::invalid_input, "Unsupported archive member name: " + member.name);
    }
    if (!seen.insert(member.name).second) {
      return base::fail(base::ErrorKind::already_exists, "Duplicate archive member: " + member.name);
    }
  }
  return scan;
}

/// The archive staged as a hidden file beneath the destination folder's descriptor and published relative
/// to it under the target's name, never replacing anything.
tl::expected<Built, operations_support::StagedFailure> build_beneath(const std::shared_ptr<vfs::Vfs>& location,
                                                             const ArchiveRequest& request, Scan& scan,
                                                             vfs::OperationControl& control,
                                                             runtime::WorkerPool& pool) {
  using Failure = tl::unexpected<operations_support::StagedFailure>;
  auto name = location->file_name(request.target);
  if (!name) return Failure({std::move(name.error()), std::nullopt});
  auto staged = operations_support::Staging::create(request.destination, request.destination_path, operations_support::kArchivePrefix,
                                            operations_support::StagedKind::file, request.journal);
  if (!staged) return Failure({std::move(staged.error()), std::nullopt});
  const int copy = ::fcntl(staged->item(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Failure({os::system_error(errno, "Cannot write the archive"), staged->discard()});
  const ArchiveWrite write{request.target, staged->path(), request.format, request.password,
                           std::move(scan.snapshots)};
  base::Status written =
      write_archive_into(location, write, scan.members, vfs::descriptor_writer(copy), control, pool, [&] {
        auto published = staged->publish("", *name, operations_support::Staging::Naming::exact);
        return published ? base::Status{} : base::Status(base::fail(std::move(published.error())));
      });
  if (!written) return Failure({std::move(written.error()), staged->discard()});
  return Built{std::nullopt};
}

/// Tells whether the stream it passes bytes to was shut down: at a location whose files appear only then,
/// the archive is at its name from that moment on.
class ShutdownWatch final : public vfs::ByteWriter {
 public:
  ShutdownWatch(std::unique_ptr<vfs::ByteWriter> inner, bool& shut) : inner_(std::move(inner)), shut_(shut) {}
  base::Result<std::size_t> write(const char* data, std::size_t size) override { return inner_->write(data, size); }
  base::Status flush() override { return inner_->flush(); }
  base::Status shutdown() override {
    base::Status done = inner_->shutdown();
    shut_ = static_cast<bool>(done);
    return done;
  }

 private:
  std::unique_ptr<vfs::ByteWriter> inner_;
  bool& shut_;
};

/// The archive written onto another location as a copy writes a file there: through the location's writer
/// for transfers, under a hidden name in the target's folder as checked once (`vfs::StagedFolder`), renamed
/// onto the target there, never replacing anything, once the archive is whole, its sources proved unchanged
/// and the folder confirmed the one checked; where a file appears only once its writer is shut down, at the
/// target itself, removed again when the proof fails. A kill therefore leaves at most a hidden item of the
/// archive's scheme, which the next copy into that folder removes once it is old.
tl::expected<Built, operations_support::StagedFailure> build_elsewhere(const std::shared_ptr<vfs::Vfs>& location,
                                                               const ArchiveRequest& request, Scan& scan,
                                                               vfs::OperationControl& control,
                                                               runtime::WorkerPool& pool) {
  using Failure = tl::unexpected<operations_support::StagedFailure>;
  const auto failed = [](base::Error error) { return Failure({std::move(error), std::nullopt}); };
  const std::optional<std::string> parent = location->breadcrumb_parent(request.target);
  if (!parent) return failed({base::ErrorKind::invalid_input, "Invalid archive target"});
  auto name = location->file_name(request.target);
  if (!name) return failed(std::move(name.error()));
  const bool appear_whole = request.target_appears_whole || location->writes_appear_on_shutdown();
  // Where a hidden file is staged, the folder is checked once and every later step names it by its path
  // after the check; a file that appears only once whole is written at the target as it is.
  std::optional<vfs::StagedFolder> folder;
  std::string target = request.target;
  std::string written = request.target;
  if (!appear_whole) {
    auto checked = vfs::StagedFolder::check(*location, *parent);
    if (!checked) return failed(std::move(checked.error()));
    folder = std::move(*checked);
    auto joined = location->join(folder->path(), *name);
    if (!joined) return failed(std::move(joined.error()));
    target = std::move(*joined);
    auto hidden = location->join(folder->path(), os::temporary_name(operations_support::kArchivePrefix));
    if (!hidden) return failed(std::move(hidden.error()));
    written = std::move(*hidden);
  }
  // Refused before a byte is written: the final rename would refuse it anyway, after the whole archive.
  if (location->exists(target)) {
    return failed({base::ErrorKind::already_exists, "\u201c" + *name + "\u201d already exists"});
  }
  std::unique_ptr<operations_support::StagingJournal::Note> note;
  if (request.journal) {
    auto noted = request.journal->note(folder ? folder->path() : *parent);
    if (!noted) return failed(std::move(noted.error()));
    note = std::move(*noted);
  }
  auto writer = location->open_write_for_transfer(written);
  if (!writer) return failed(std::move(writer.error()));
  bool shut = false;
  const ArchiveWrite write{target, written, request.format, request.password, std::move(scan.snapshots)};
  base::Status done = write_archive_into(
      location, write, scan.members, std::make_unique<ShutdownWatch>(std::move(writer->stream), shut), control, pool,
      [&]() -> base::Status {
        if (!folder) return {};
        if (auto same = folder->confirm(*location); !same) return same;
        return location->rename(written, target);
      });
  if (done) return Built{std::nullopt};
  // A stream dropped before its shutdown left nothing where files appear whole; anywhere else the hidden
  // file holds what was written.
  std::optional<operations_support::StagingLeft> left;
  if (folder) {
    if (auto removed = vfs::remove_staged(*location, *folder, written); !removed) {
      left = operations_support::StagingLeft{written, std::move(removed.error())};
    }
  } else if (shut) {
    auto removed = location->delete_entry(written, vfs::FolderDelete::only_if_empty);
    if (!removed && removed.error().kind != base::ErrorKind::not_found) {
      left = operations_support::StagingLeft{written, std::move(removed.error())};
    }
  }
  if (!left) note.reset();
  return Failure({std::move(done.error()), std::move(left)});
}

}  // namespace

bool check_member_name(std::string_view name) {
  if (!base::is_valid_utf8(name) || name.find('\\') != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view piece = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::size_t at = 0; at < name.size();) {
    const char32_t code_point = base::decode_utf8(name, at);
    if (base::is_control(code_point) || code_point == U'\uFFFD') return false;
  }
  return true;
}

tl::expected<Built, operations_support::StagedFailure> build_archive(const std::shared_ptr<vfs::Vfs>& location,
                                                             const ArchiveRequest& request,
                                                             const std::shared_ptr<vfs::OperationControl>& control,
                                                             runtime::WorkerPool& pool) {
  using Failure = tl::unexpected<operations_support::StagedFailure>;
  const auto failed = [](base::Error error) { return Failure({std::move(error), std::nullopt}); };
  if (std::find(FORMATS.begin(), FORMATS.end(), request.format) == FORMATS.end()) {
    return failed({base::ErrorKind::invalid_input, "Unknown archive format"});
  }
  if (request.password) {
    if (request.password->empty()) return failed({base::ErrorKind::invalid_input, "The password cannot be empty"});
    if (request.format != "zip") return failed({base::ErrorKind::invalid_input, "Only ZIP archives can be encrypted"});
  }
  auto scan = scan_sources(location, request, control, pool);
  if (!scan) return failed(std::move(scan.error()));
  std::uint64_t bytes = 0;
  for (const ArchiveEntry& member : scan->members) {
    if (!member.meta.is_dir && !member.meta.is_symlink) bytes += member.meta.size;
  }
  control->items.fetch_add(scan->members.size());
  control->total.fetch_add(bytes);

  if (request.destination >= 0) return build_beneath(location, request, *scan, *control, pool);
  return build_elsewhere(location, request, *scan, *control, pool);
}

}  // namespace archive
