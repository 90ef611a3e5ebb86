#include "transfer/across.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "operations_support/snapshot.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/system_path.h"
#include "os/temporary_names.h"
#include "os/tree_removal.h"
#include "transfer/coordinator.h"
#include "transfer/copy_file.h"
#include "transfer/leftovers.h"
#include "transfer/streams.h"
#include "vfs/descriptor_writer.h"
#include "vfs/device_location.h"
#include "vfs/sessions.h"
#include "vfs/slash_paths.h"
#include "vfs/staged_folder.h"
#include "vfs/walk.h"

namespace transfer {
namespace {

constexpr std::string_view kLocalPrefix = "local://";

std::string label_of(const vfs::TransferEnd& end, const std::string& path) { return end.root_prefix + path; }

/// The children of one source folder as pairs; each destination name is the target's own join, so a
/// listed name the target refuses ends the copy.
class ListedChildren final : public CopyChildren {
 public:
  ListedChildren(std::vector<vfs::FileMeta> entries, const vfs::Vfs& target, std::string destination)
      : entries_(std::move(entries)), target_(target), destination_(std::move(destination)) {}

  base::Result<std::optional<CopyPair>> next() override {
    if (next_ == entries_.size()) return std::optional<CopyPair>();
    vfs::FileMeta& entry = entries_[next_++];
    auto joined = target_.join(destination_, entry.name);
    if (!joined) return base::fail(joined.error());
    return std::optional<CopyPair>(CopyPair{std::move(entry.path), std::move(*joined)});
  }

 private:
  std::vector<vfs::FileMeta> entries_;
  const vfs::Vfs& target_;
  std::string destination_;
  std::size_t next_ = 0;
};

/// The items a copy was asked for: the identities the source's record holds (`Vfs::snapshot_sources`, read
/// from the folder's descriptor before the copy), and every identity the copy read since. A record without
/// identities (a location that has none) proves nothing: every item passes.
class RecordedItems {
 public:
  explicit RecordedItems(const std::vector<vfs::SourceSnapshot>& record) : record_(record) {
    for (const vfs::SourceSnapshot& entry : record) {
      if (!entry.identity) {
        identities_.clear();
        return;
      }
      identities_.insert(*entry.identity);
    }
  }

  /// Notes the identity of an item about to be read; false when it is none the record holds.
  bool admit(const std::optional<std::string>& identity) {
    seen_.push_back(identity);
    return identities_.empty() || (identity && identities_.contains(*identity));
  }

  /// Whether the copy read exactly the recorded items: a folder read while another stood in its place
  /// leaves recorded items unread.
  bool all_read() const { return operations::identities_recorded(record_, seen_); }

 private:
  const std::vector<vfs::SourceSnapshot>& record_;
  std::set<std::string> identities_;
  std::vector<std::optional<std::string>> seen_;
};

/// The copy of one file, made on the walk's thread with what it needs of the destination's state, ready to
/// run on any thread. It sets `created` as `copy_file` does.
using FileCopy = std::function<base::Status(bool& created)>;

/// The files of a tree copy being copied at once, each on a job of the pool: the walk hands a file over and
/// goes on to the next entry while fewer than `limit` are in flight, so the requests of several small files
/// are outstanding together on a location whose every request waits for an answer. A failed file removes
/// its own output; the first failure is kept, no file starts after it, and it is answered by the next
/// hand-over or by `settle`. Destroying the window waits for every file in flight.
class FilesInFlight {
 public:
  FilesInFlight(runtime::ElasticPool& pool, std::size_t limit) : pool_(pool), limit_(limit) {}
  FilesInFlight(const FilesInFlight&) = delete;
  FilesInFlight& operator=(const FilesInFlight&) = delete;
  ~FilesInFlight() { (void)settle(); }

  /// Runs `copy` on the calling thread once no file is in flight, and starts none beside it: its failure,
  /// or an earlier file's.
  base::Status run_alone(const FileCopy& copy) {
    if (auto settled = settle(); !settled) return settled;
    bool created = false;
    return copy(created);
  }

  /// Starts `copy` once fewer than the limit are in flight; an earlier file's failure instead, when one
  /// failed.
  base::Status start(FileCopy copy) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return running_ < limit_ || failure_; });
      if (failure_) return base::fail(*failure_);
      ++running_;
    }
    auto job = [this, copy = std::move(copy)] {
      bool created = false;
      base::Status copied = copy(created);
      std::lock_guard lock(mutex_);
      --running_;
      if (!copied && !failure_) failure_ = std::move(copied.error());
      changed_.notify_all();
    };
    if (!pool_.post(job)) job();
    return {};
  }

  /// Waits until no file is in flight; the first failure, when one failed.
  base::Status settle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
    if (failure_) return base::fail(*failure_);
    return {};
  }

 private:
  runtime::ElasticPool& pool_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::optional<base::Error> failure_;
};

/// Files of one tree copy to or from an SFTP host copied at once. The host answers every request over one
/// connection and each file's requests wait one after another (open, write or read, close, attributes):
/// small files go only as fast as the requests of several overlap.
constexpr std::size_t kSftpFilesInFlight = 8;

/// Whether the end is an SFTP host, which is decided by its session's type.
bool is_sftp_host(const vfs::TransferEnd& end) {
  return dynamic_cast<const vfs::SshSession*>(end.backend.get()) != nullptr;
}

/// Files of one tree copy to or from a portable device copied at once. gvfs asks a device (MTP, PTP, AFC)
/// for one request at a time and queues the others in arrival, so several files in flight never reach the
/// device together: while it answers one, the next file's request already waits, and the local work of
/// each file (the spool, the disk) runs beside it, where one file at a time left the device idle between them.
constexpr std::size_t kDeviceFilesInFlight = 4;

/// A device file of at least this size is copied alone. The device copies or fetches a file in one request
/// (a copy onto the device, or an open that fetches the whole file first) that every request queued behind
/// it waits for: the look-ups of the files beside a large one would run out their deadline while it is
/// copied. Below it, a request takes well under a second even on a slow device, so the few queued together
/// stay far within the deadline.
constexpr std::uint64_t kDeviceAloneFromBytes = std::uint64_t{1} << 20;

/// Whether the end is a portable device, which is decided by its location's type.
bool is_device(const vfs::TransferEnd& end) {
  return dynamic_cast<const vfs::DeviceLocation*>(end.backend.get()) != nullptr;
}

/// How many files of one tree copy are in flight, and from which size a file is copied alone.
struct FlightPlan {
  std::size_t files = 1;
  std::optional<std::uint64_t> alone_from;
};

/// Several files in flight where each end is this computer, an SFTP host or a portable device (a device's
/// limits where one end is one); one anywhere else (a server that logs in anew for each request, or that
/// limits its connections, is never asked for several at once).
FlightPlan flight_plan(const vfs::TransferEnd& source, const vfs::TransferEnd& target) {
  bool sftp = false;
  bool device = false;
  for (const vfs::TransferEnd* end : {&source, &target}) {
    if (end->root_prefix == kLocalPrefix) continue;
    if (is_sftp_host(*end)) {
      sftp = true;
    } else if (is_device(*end)) {
      device = true;
    } else {
      return {};
    }
  }
  if (device) return {kDeviceFilesInFlight, kDeviceAloneFromBytes};
  if (sftp) return {kSftpFilesInFlight, std::nullopt};
  return {};
}

/// The place a copy writes into, as the walk names it: the location paths the target's `join` makes, below
/// `build_root` (the target itself, or the hidden name a folder tree is built under beside it). Messages
/// name every item by the path it has once published.
class Destination {
 public:
  Destination(const vfs::TransferEnd& target, std::string build_root)
      : target_(target), build_root_(std::move(build_root)) {}
  virtual ~Destination() = default;

  const std::string& build_root() const { return build_root_; }
  bool hidden() const { return build_root_ != target_.path; }

  /// Opens what the writing needs and proves the target is still free.
  virtual base::Status open() = 0;
  virtual base::Status create_folder(const std::string& path) = 0;
  virtual base::Status create_link(const std::string& text, const std::string& path) = 0;
  /// The copy of the file `source` to the new file `path`, made now and run later on any thread; what it
  /// reads of this destination is fixed when it is made.
  virtual base::Result<FileCopy> prepare_file(runtime::ElasticPool& pool, const FileHandle& source,
                                              const std::string& path, vfs::OperationControl& control,
                                              std::optional<std::uint32_t> mode) = 0;
  /// Gives a written folder its mode and time; a location that keeps neither is no failure.
  virtual base::Status finish_folder(const std::string& path, std::optional<std::uint32_t> mode,
                                     std::optional<std::int64_t> modified) = 0;
  virtual base::Status remove_output(const std::string& path) = 0;
  /// A tree built under a hidden name takes the target's name, never replacing what took it meanwhile.
  virtual base::Status publish() = 0;
  /// Called before each entry: a tree being built on a server shows by its time that its writer is alive.
  virtual void keep_fresh() {}

  /// How messages name `path`: the target's root prefix and the path it has once published.
  std::string label(const std::string& path) const { return label_of(target_, shown(path)); }
  std::string shown(const std::string& path) const {
    if (!hidden() || !path.starts_with(build_root_)) return path;
    return target_.path + path.substr(build_root_.size());
  }

 protected:
  base::Error taken() const {
    return {base::ErrorKind::already_exists, label_of(target_, target_.path) + " already exists"};
  }

  const vfs::TransferEnd& target_;
  std::string build_root_;
};

/// A destination reached through the location's own calls, by path. A tree built under a hidden name lies
/// in the target's folder as checked once (`vfs::StagedFolder`), and takes its name there, `published_at`,
/// once that folder is confirmed the one checked.
class LocationDestination final : public Destination {
 public:
  /// How long a tree being built on a server may go without its time refreshed: well under
  /// `kServerLeftoverAge`, after which a hidden tree whose writer is not seen counts as left behind.
  static constexpr std::chrono::seconds kFreshness{60};

  LocationDestination(const vfs::TransferEnd& target, std::string build_root,
                      std::optional<vfs::StagedFolder> staged_in, std::string published_at)
      : Destination(target, std::move(build_root)), staged_in_(std::move(staged_in)),
        published_at_(std::move(published_at)) {}

  base::Status open() override { return {}; }

  base::Status create_folder(const std::string& path) override {
    auto made = target_.backend->create_dir(path);
    if (made && path == build_root_) refreshed_ = std::chrono::steady_clock::now();
    return made;
  }

  base::Status create_link(const std::string& text, const std::string& path) override {
    return target_.backend->create_symlink(text, path);
  }

  base::Result<FileCopy> prepare_file(runtime::ElasticPool& pool, const FileHandle& source, const std::string& path,
                                      vfs::OperationControl& control, std::optional<std::uint32_t> mode) override {
    FileHandle destination{target_.backend, target_.root_prefix, path};
    destination.shown = shown(path);
    const Staging staging = hidden() ? Staging::none : Staging::beside;
    return FileCopy([&pool, source, destination = std::move(destination), &control, mode, staging](bool& created) {
      return transfer::copy_file(pool, source, destination, control, mode, created, staging);
    });
  }

  base::Status finish_folder(const std::string& path, std::optional<std::uint32_t> mode,
                             std::optional<std::int64_t> modified) override {
    if (mode) (void)target_.backend->set_permissions(path, *mode);
    if (modified) (void)target_.backend->set_modified(path, *modified);
    return {};
  }

  base::Status remove_output(const std::string& path) override { return target_.backend->cleanup_output(path); }

  base::Status publish() override {
    if (staged_in_) {
      if (auto same = staged_in_->confirm(*target_.backend); !same) return same;
    }
    auto renamed = target_.backend->rename(build_root_, published_at_);
    if (renamed) return {};
    return base::fail(renamed.error().kind == base::ErrorKind::already_exists ? taken() : renamed.error());
  }

  void keep_fresh() override {
    // Only once the hidden folder exists: it is fresh from its creation.
    const auto now = std::chrono::steady_clock::now();
    if (!hidden() || !refreshed_ || now - *refreshed_ < kFreshness) return;
    refreshed_ = now;
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    (void)target_.backend->set_modified(build_root_, wall.count());
  }

 private:
  std::optional<vfs::StagedFolder> staged_in_;
  std::string published_at_;
  std::optional<std::chrono::steady_clock::time_point> refreshed_;
};

/// A destination on this computer, reached by descriptor: the target's folder is opened once from the root
/// following no link (a link on its path is refused with `os::replaced_by_link`: the window sends it with
/// its links resolved), and every item below it is reached from that descriptor without following a link,
/// each folder proven to be the one this copy created. A folder of the copy traded for a link, or for
/// another folder, while the copy runs fails the copy; nothing is written through it.
class LocalDestination final : public Destination {
 public:
  using Destination::Destination;

  base::Status open() override {
    auto system = os::system_path(target_.path);
    if (!system) return base::fail(system.error());
    const std::size_t slash = system->rfind('/');
    if (slash == std::string::npos || slash + 1 == system->size()) {
      return base::fail(base::ErrorKind::invalid_input, label_of(target_, target_.path) + " has no folder");
    }
    const std::size_t shown_slash = target_.path.rfind('/');
    const std::string shown_folder = shown_slash == 0 || shown_slash == std::string::npos
                                         ? std::string("/")
                                         : target_.path.substr(0, shown_slash);
    auto folder = os::open_destination_folder(slash == 0 ? std::string("/") : system->substr(0, slash),
                                              label_of(target_, shown_folder),
                                              "cannot write " + label_of(target_, target_.path));
    if (!folder) return base::fail(std::move(folder.error()));
    folder_ = std::move(*folder);
    name_ = system->substr(slash + 1);
    auto existing = os::stat_at(folder_.get(), name_, os::LinkMode::no_follow);
    if (existing) return base::fail(taken());
    if (existing.error() != ENOENT) {
      return base::fail(os::file_error(existing.error(), "cannot check " + label_of(target_, target_.path)));
    }
    if (hidden()) {
      const std::size_t cut = build_root_.rfind('/');
      hidden_name_ = build_root_.substr(cut + 1);
    }
    return {};
  }

  base::Status create_folder(const std::string& path) override {
    auto place = locate(path);
    if (!place) return base::fail(place.error());
    if (auto made = os::create_folder_at(place->folder.get(), place->name, 0700); !made) {
      return base::fail(os::file_error(made.error(), "cannot create " + label(path)));
    }
    auto status = os::stat_at(place->folder.get(), place->name, os::LinkMode::no_follow);
    if (!status) return base::fail(os::file_error(status.error(), "cannot create " + label(path)));
    folders_.insert_or_assign(place->relative, *status);
    note_root(path, *status);
    return {};
  }

  base::Status create_link(const std::string& text, const std::string& path) override {
    auto place = locate(path);
    if (!place) return base::fail(place.error());
    if (auto made = os::create_symlink_at(text, place->folder.get(), place->name); !made) {
      return base::fail(os::file_error(made.error(), "cannot create " + label(path)));
    }
    if (auto status = os::stat_at(place->folder.get(), place->name, os::LinkMode::no_follow)) note_root(path, *status);
    return {};
  }

  base::Result<FileCopy> prepare_file(runtime::ElasticPool& pool, const FileHandle& source, const std::string& path,
                                      vfs::OperationControl& control, std::optional<std::uint32_t> mode) override {
    // The folder is opened and proven here, on the walk's thread, which alone changes the record of the
    // folders created; the copy reaches the folder by this descriptor wherever it runs.
    auto place = locate(path);
    if (!place) return base::fail(place.error());
    auto shared = std::make_shared<Place>(std::move(*place));
    return FileCopy([this, &pool, source, path, &control, mode, shared](bool& created) {
      return copy_into(pool, source, path, control, mode, *shared, created);
    });
  }

  base::Status finish_folder(const std::string& path, std::optional<std::uint32_t> mode,
                             std::optional<std::int64_t> modified) override {
    auto folder = open_created(relative_of(path));
    if (!folder) return base::fail(folder.error());
    if (mode) (void)os::set_mode_fd(folder->get(), *mode & 07777 & ~06000U);
    if (modified) {
      const os::Timestamp time = os::timestamp_of_millis(*modified);
      (void)os::set_times_fd(folder->get(), time, time);
    }
    return {};
  }

  base::Status remove_output(const std::string& path) override {
    // Only what this copy created is removed, never an item that took the name since; links are removed,
    // never followed.
    if (path != build_root_ || !root_made_ || !folder_.is_open()) return {};
    auto removed = os::remove_tree_if_same(folder_.get(), hidden() ? hidden_name_ : name_, *root_made_, true);
    if (!removed && removed.error() != ENOENT && removed.error() != os::kNotSameItem) {
      return base::fail(os::error_kind(removed.error()), os::file_error_text(removed.error()));
    }
    return {};
  }

  base::Status publish() override {
    // Every folder written must still be the one created: a folder traded meanwhile is not published.
    for (const auto& [relative, status] : folders_) {
      if (auto folder = open_created(relative); !folder) return base::fail(folder.error());
    }
    auto placed = os::rename_no_replace_at(folder_.get(), hidden_name_, folder_.get(), name_);
    if (placed) return {};
    return base::fail(placed.error() == EEXIST
                          ? taken()
                          : os::file_error(placed.error(), "cannot write " + label_of(target_, target_.path)));
  }

 private:
  struct Place {
    os::UniqueFd folder;
    std::string name;
    std::string relative;  ///< the item's names below the target's folder
  };

  /// The file's copy into `place`, the folder opened for it: written under a hidden name beside the target
  /// when it is the target itself, in place inside a hidden tree.
  base::Status copy_into(runtime::ElasticPool& pool, const FileHandle& source, const std::string& path,
                         vfs::OperationControl& control, std::optional<std::uint32_t> mode, const Place& place,
                         bool& created) const {
    auto input = open_source(source);
    if (!input) return base::fail(input.error());
    // A file alone is written under a hidden name beside the target; a file of a hidden tree in place.
    const bool alone = path == target_.path;
    const std::string written = alone ? os::temporary_name(kTemporaryPrefix) : place.name;
    const FileHandle destination{target_.backend, target_.root_prefix, shown(path)};
    auto fd = os::create_new_file_at(place.folder.get(), written, 0600);
    if (!fd) {
      if (fd.error() == EEXIST && !alone) return base::fail(base::ErrorKind::already_exists, label(path) + " already exists");
      return base::fail(os::file_error(fd.error(), "cannot write " + label(path)));
    }
    auto made = os::stat_fd(fd->get());
    const int duplicate = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
    if (!made || duplicate < 0) {
      (void)os::remove_at(place.folder.get(), written, false);
      return base::fail(os::file_error(made ? errno : made.error(), "cannot write " + label(path)));
    }
    const int kept = fd->get();
    OpenedOutput output{vfs::TransferWriter{vfs::descriptor_writer(duplicate), nullptr},
                        [kept]() -> base::Result<std::uint64_t> {
                          auto status = os::stat_fd(kept);
                          if (!status) return base::fail(os::error_kind(status.error()), os::file_error_text(status.error()));
                          return status->size;
                        },
                        true};
    const std::optional<std::int64_t> modified = input->start.modified;
    bool written_out = false;
    base::Status copied = copy_stream(pool, std::move(*input), std::move(output), source, destination, control, written_out);
    if (copied) {
      // A copy never creates a privileged program as a side effect: set-user-ID and set-group-ID are dropped.
      if (mode) (void)os::set_mode_fd(kept, *mode & 07777 & ~06000U);
      if (modified) {
        const os::Timestamp time = os::timestamp_of_millis(*modified);
        (void)os::set_times_fd(kept, time, time);
      }
    }
    fd->reset();
    if (copied && alone) {
      auto placed = os::rename_no_replace_at(place.folder.get(), written, place.folder.get(), place.name);
      if (!placed) {
        copied = base::fail(placed.error() == EEXIST ? taken()
                                                     : os::file_error(placed.error(), "cannot write " + label(path)));
      }
    }
    if (!copied) {
      // Only the file this copy created goes, never an item that took its name since.
      auto removed = os::remove_file_if_same(place.folder.get(), written, *made);
      if (!removed && removed.error() != ENOENT && removed.error() != os::kNotSameItem) {
        copied.error().message += "; partial output may remain at " + label(path) + ": " +
                                  os::file_error_text(removed.error());
      }
      return copied;
    }
    created = true;
    return {};
  }

  /// The names of `path` below the target's folder: the root's own name (the target, or the hidden name),
  /// then the names the target's join added.
  std::string relative_of(const std::string& path) const {
    const std::string root_name = hidden() ? hidden_name_ : name_;
    if (path == build_root_) return root_name;
    return root_name + "/" + path.substr(build_root_.size() + (build_root_.ends_with('/') ? 0 : 1));
  }

  base::Error swapped(const std::string& relative) const {
    const std::string root_name = hidden() ? hidden_name_ : name_;
    const std::string below = relative.size() > root_name.size() ? relative.substr(root_name.size()) : "";
    return os::file_error(os::kNotSameItem, "cannot write " + label_of(target_, target_.path + below));
  }

  /// The created folder `relative` opened without following a link, proven to be the one created.
  base::Result<os::UniqueFd> open_created(const std::string& relative) const {
    auto folder = os::open_folder_beneath(folder_.get(), relative);
    if (!folder) {
      if (folder.error() == ELOOP || folder.error() == ENOTDIR || folder.error() == ENOENT) {
        return base::fail(swapped(relative));
      }
      return base::fail(os::file_error(folder.error(), "cannot write " + label_of(target_, target_.path)));
    }
    auto status = os::stat_fd(folder->get());
    auto created = folders_.find(relative);
    if (!status || created == folders_.end() || !os::same_item(*status, created->second)) {
      return base::fail(swapped(relative));
    }
    return std::move(*folder);
  }

  /// The folder that holds `path`, opened and proven, and the item's name.
  base::Result<Place> locate(const std::string& path) const {
    const std::string relative = relative_of(path);
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) {
      auto top = os::UniqueFd(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
      if (!top.is_open()) return base::fail(os::file_error(errno, "cannot write " + label(path)));
      return Place{std::move(top), relative, relative};
    }
    auto folder = open_created(relative.substr(0, slash));
    if (!folder) return base::fail(folder.error());
    return Place{std::move(*folder), relative.substr(slash + 1), relative};
  }

  void note_root(const std::string& path, const os::FileStatus& status) {
    if (path == build_root_) root_made_ = status;
  }

  os::UniqueFd folder_;
  std::string name_;
  std::string hidden_name_;
  std::map<std::string, os::FileStatus> folders_;
  std::optional<os::FileStatus> root_made_;
};

class AcrossSteps final : public CopySteps {
 public:
  /// Every source entry must be one of `recorded`; each file read proves it is the entry looked at.
  AcrossSteps(runtime::ElasticPool& pool, const vfs::TransferEnd& source, const vfs::TransferEnd& target,
              Destination& destination, vfs::OperationControl& control, RecordedItems& recorded)
      : pool_(pool), source_(source), target_(target), destination_(destination), control_(control),
        recorded_(recorded), listing_is_look_(listing_is_look(source)), plan_(flight_plan(source, target)),
        entered_(*source.backend), files_(pool, plan_.files) {}

  base::Result<InspectedEntry> inspect(const std::string& path) override {
    destination_.keep_fresh();
    auto meta = look_at(path);
    if (!meta) return base::fail(meta.error());
    // A folder on the way swapped for a link, or an item renamed in since the record, is another item:
    // nothing of it is read, not even its attributes.
    if (!recorded_.admit(meta->version_tag)) return base::fail(replaced(path));
    if (source_.root_prefix == kLocalPrefix) {
      if (auto checked = check_windows_features(path); !checked) return base::fail(checked.error());
    }
    looked_at_.insert_or_assign(path, LookedAt{meta->mode, meta->modified, meta->version_tag, meta->size});
    InspectedEntry entry{meta->name, CopyEntryKind::file};
    if (entry.display_name.empty()) {
      if (auto name = source_.backend->file_name(path)) entry.display_name = std::move(*name);
    }
    if (meta->is_symlink) {
      entry.kind = CopyEntryKind::link;
    } else if (meta->is_dir) {
      // A source that lists a folder inside itself ends the copy before the folder is made again.
      if (auto admitted = entered_.enter(*meta); !admitted) return base::fail(std::move(admitted.error()));
      entry.kind = CopyEntryKind::folder;
    }
    return entry;
  }

  base::Status copy_link(const CopyPair& pair) override {
    auto link = source_.backend->read_link(pair.source);
    // The text read must be the link's that was looked at: an item traded into its place meanwhile is another,
    // and so is an item that is no link (invalid input) where a link was looked at.
    auto now = source_.backend->stat(pair.source);
    auto looked_at = looked_at_.find(pair.source);
    if ((now && looked_at != looked_at_.end() && now->version_tag != looked_at->second.identity) ||
        (!link && link.error().kind == base::ErrorKind::invalid_input)) {
      return base::fail(replaced(pair.source));
    }
    if (!link) return base::fail(link.error());
    return destination_.create_link(*link, pair.destination);
  }

  base::Status create_folder(const std::string& destination) override {
    return destination_.create_folder(destination);
  }

  base::Result<std::unique_ptr<CopyChildren>> list_children(const CopyPair& pair) override {
    auto entries = source_.backend->list_dir(pair.source);
    if (!entries) return base::fail(entries.error());
    if (listing_is_look_) {
      for (const vfs::FileMeta& entry : *entries) {
        if (!entry.path.empty()) listed_.insert_or_assign(entry.path, entry);
      }
    }
    return std::unique_ptr<CopyChildren>(
        std::make_unique<ListedChildren>(std::move(*entries), *target_.backend, pair.destination));
  }

  base::Status copy_file(const CopyPair& pair, bool& created) override {
    const LookedAt looked_at = looked_at_of(pair.source);
    auto copy = destination_.prepare_file(
        pool_, FileHandle{source_.backend, source_.root_prefix, pair.source, looked_at.identity}, pair.destination,
        control_, looked_at.mode);
    if (!copy) return base::fail(copy.error());
    // A file alone runs here; a file inside a tree joins the files in flight (the walk created the folder
    // that holds it, so the walk's clean-up already covers what the file leaves).
    if (pair.destination == destination_.build_root()) return (*copy)(created);
    if (plan_.alone_from && looked_at.size >= *plan_.alone_from) return files_.run_alone(*copy);
    return files_.start(std::move(*copy));
  }

  base::Status finish_folder(const CopyPair& pair) override {
    // Every file is written before any folder is finished: folders are finished once the walk has handed
    // over its last entry, and a failed file fails the walk here.
    if (auto settled = files_.settle(); !settled) return settled;
    // The time goes last: writing the children changed it.
    const LookedAt kept = looked_at_of(pair.source);
    return destination_.finish_folder(pair.destination, kept.mode, kept.modified);
  }

  base::Status remove_output(const std::string& destination) override {
    // No file in flight writes into what is removed.
    (void)files_.settle();
    return destination_.remove_output(destination);
  }

  /// Waits for the files in flight; the first failure among them.
  base::Status settle() { return files_.settle(); }

  std::string describe_destination(const std::string& destination) const override {
    return label_of(target_, destination);
  }

 private:
  base::Error replaced(const std::string& path) const {
    return os::file_error(os::kNotSameItem, "cannot read " + label_of(source_, path));
  }

  /// A source entry as the copy looked at it: what the copy keeps of it besides its bytes, and the identity
  /// the file's own copy proves.
  struct LookedAt {
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> modified;
    std::optional<std::string> identity;
    std::uint64_t size = 0;
  };

  /// Whether the source's listing tells of each entry what its `stat` would. An SFTP host lists every
  /// entry with the attributes its own look reads (a link's own, and what it points to, as the stat reads
  /// them), and a portable device lists its items with the very attributes its stat asks for; neither tells
  /// an identity that a second look could prove: the walk takes a listed entry's attributes as its look, so
  /// the walk sends no request per entry. A file's copy still starts from a look of its own
  /// (`open_source`), taken as it is opened. Elsewhere every entry is looked at again: a look there proves
  /// the identity the record holds.
  static bool listing_is_look(const vfs::TransferEnd& source) {
    return is_sftp_host(source) || is_device(source);
  }

  /// The entry at `path`: its listed attributes, once, where the listing stands for a look; its stat
  /// otherwise (the copy's root, and every entry of a source that proves identities).
  base::Result<vfs::FileMeta> look_at(const std::string& path) {
    if (auto listed = listed_.find(path); listed != listed_.end()) {
      vfs::FileMeta meta = std::move(listed->second);
      listed_.erase(listed);
      return meta;
    }
    return source_.backend->stat(path);
  }

  LookedAt looked_at_of(const std::string& source) const {
    auto found = looked_at_.find(source);
    return found == looked_at_.end() ? LookedAt{} : found->second;
  }

  runtime::ElasticPool& pool_;
  const vfs::TransferEnd& source_;
  const vfs::TransferEnd& target_;
  Destination& destination_;
  vfs::OperationControl& control_;
  std::map<std::string, LookedAt> looked_at_;
  RecordedItems& recorded_;
  const bool listing_is_look_;
  const FlightPlan plan_;
  /// Listed entries not yet looked at, where the listing stands for a look.
  std::map<std::string, vfs::FileMeta> listed_;
  vfs::walk::EnteredFolders entered_;
  // Last: destroyed first, so no file in flight outlives what it uses.
  FilesInFlight files_;
};

base::Error kept_source(const vfs::TransferEnd& target, const std::string& reason) {
  return {base::ErrorKind::other, "Copied to " + label_of(target, target.path) + ", but original kept: " + reason};
}

/// The copy of `source` to the free path `target` that reads nothing but the items `record` holds (taken by
/// the caller before, or here when none is given). A copy that read fewer (a folder listed while another
/// stood in its place) is removed and fails as changed.
base::Status copy_recorded(runtime::ElasticPool& pool, const vfs::TransferEnd& source, const vfs::TransferEnd& target,
                           vfs::OperationControl& control, const std::vector<vfs::SourceSnapshot>* record) {
  if (target.backend->exists(target.path)) {
    return base::fail(base::ErrorKind::already_exists, label_of(target, target.path) + " already exists");
  }
  std::vector<vfs::SourceSnapshot> taken;
  if (record == nullptr) {
    auto snapshot = source.backend->snapshot_sources(source.path);
    if (!snapshot) return base::fail(snapshot.error());
    taken = std::move(*snapshot);
    record = &taken;
  }
  // What a killed copy into the same folder left behind goes before this copy writes there: hidden files
  // where files are written under a hidden name, hidden trees where folders are built under one.
  if (!target.backend->writes_appear_on_shutdown() || target.backend->renames_folders_whole()) {
    if (auto folder = vfs::parent_of(target.path)) {
      remove_leftovers_once(*target.backend, target.root_prefix + *folder, *folder,
                            target.root_prefix == kLocalPrefix ? Writers::this_machine : Writers::anywhere);
    }
  }
  // A folder tree is built under a hidden name beside the target and takes the target's name once whole,
  // where the location renames a folder in one step; elsewhere it is written in place, item by item.
  const bool local = target.root_prefix == kLocalPrefix;
  std::string build_root = target.path;
  std::string published_at = target.path;
  std::optional<vfs::StagedFolder> staged_in;
  auto source_meta = source.backend->stat(source.path);
  const bool tree = source_meta && source_meta->is_dir && !source_meta->is_symlink;
  if (tree && (local || target.backend->renames_folders_whole())) {
    auto folder = vfs::parent_of(target.path);
    auto name = target.backend->file_name(target.path);
    if (!folder || !name) {
      return base::fail(base::ErrorKind::invalid_input, label_of(target, target.path) + " has no folder");
    }
    // The disk's tree is built beneath the folder's descriptor; elsewhere in the folder as checked once.
    if (!local) {
      auto checked = vfs::StagedFolder::check(*target.backend, *folder);
      if (!checked) return base::fail(checked.error());
      auto at = target.backend->join(checked->path(), *name);
      if (!at) return base::fail(at.error());
      published_at = std::move(*at);
      *folder = checked->path();
      staged_in = std::move(*checked);
    }
    auto hidden = target.backend->join(*folder, os::temporary_name(kTemporaryPrefix));
    if (!hidden) return base::fail(hidden.error());
    build_root = std::move(*hidden);
  }
  std::unique_ptr<Destination> destination;
  if (local) {
    destination = std::make_unique<LocalDestination>(target, build_root);
  } else {
    destination = std::make_unique<LocationDestination>(target, build_root, std::move(staged_in), published_at);
  }
  if (auto opened = destination->open(); !opened) return opened;
  RecordedItems recorded(*record);
  AcrossSteps steps(pool, source, target, *destination, control, recorded);
  if (auto copied = run_copy_walk(steps, control, CopyPair{source.path, build_root}); !copied) return copied;
  // The walk finished its folders after its last file; a file still in flight here failed it all the same.
  auto settled = steps.settle();
  base::Error failure{base::ErrorKind::other, operations::change_message(source.path)};
  if (!settled) {
    failure = std::move(settled.error());
  } else if (recorded.all_read()) {
    if (!destination->hidden()) return {};
    auto published = destination->publish();
    if (published) return {};
    failure = std::move(published.error());
  }
  // What arrived is no copy of the items asked for, or could not take its name: it goes.
  if (auto removed = steps.remove_output(build_root); !removed) {
    failure.message +=
        "; partial output may remain at " + label_of(target, build_root) + ": " + removed.error().message;
  }
  return base::fail(std::move(failure));
}

}  // namespace

base::Status copy_across(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                         const vfs::TransferEnd& target, vfs::OperationControl& control) {
  return copy_recorded(pool, source, target, control, nullptr);
}

base::Status copy_across_recorded(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                                  const vfs::TransferEnd& target, vfs::OperationControl& control,
                                  const std::vector<vfs::SourceSnapshot>& record) {
  return copy_recorded(pool, source, target, control, &record);
}

base::Status move_across(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                         const vfs::TransferEnd& target, vfs::OperationControl& control) {
  auto meta = source.backend->stat(source.path);
  if (!meta) return base::fail(meta.error());
  auto captured = operations::capture_entry(source.backend, source.path, pool);
  if (!captured) return base::fail(captured.error());
  auto record = source.backend->snapshot_sources(source.path);
  if (!record) return base::fail(record.error());
  // The copy reads only what the record holds, and all of it, or its output goes and the source stays as
  // it is, however the snapshots before and after agree.
  if (auto copied = copy_across_recorded(pool, source, target, control, *record); !copied) return copied;
  if (auto resumed = checkpoint(control); !resumed) return base::fail(kept_source(target, resumed.error().message));
  if (auto unchanged = operations::verify_unchanged(*captured, source.backend, source.path, pool); !unchanged) {
    return base::fail(kept_source(target, unchanged.error().message));
  }
  const vfs::FolderDelete folders = meta->is_dir && !meta->is_symlink ? vfs::FolderDelete::with_contents
                                                                       : vfs::FolderDelete::only_if_empty;
  if (auto removed = source.backend->remove_moved_sources(source.path, folders, *record); !removed) {
    return base::fail(base::ErrorKind::other, "copied to " + label_of(target, target.path) +
                                                  ", but the original could not be removed: " +
                                                  removed.error().message);
  }
  return {};
}

vfs::AcrossTransfer copy_across_hook(runtime::ElasticPool& pool) {
  return [&pool](const vfs::TransferEnd& source, const vfs::TransferEnd& target,
                 vfs::OperationControl& control) { return copy_across(pool, source, target, control); };
}

vfs::AcrossTransfer move_across_hook(runtime::ElasticPool& pool) {
  return [&pool](const vfs::TransferEnd& source, const vfs::TransferEnd& target,
                 vfs::OperationControl& control) { return move_across(pool, source, target, control); };
}

vfs::RecordedAcrossCopy copy_across_recorded_hook(runtime::ElasticPool& pool) {
  return [&pool](const vfs::TransferEnd& source, const vfs::TransferEnd& target, vfs::OperationControl& control,
                 const std::vector<vfs::SourceSnapshot>& record) {
    return copy_across_recorded(pool, source, target, control, record);
  };
}

}  // namespace transfer
