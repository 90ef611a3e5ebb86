#include "transfer/across.h"

#include <algorithm>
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
#include "os/file_errors.h"
#include "os/files.h"
#include "os/item_changes.h"
#include "os/temporary_names.h"
#include "transfer/coordinator.h"
#include "transfer/copy_file.h"
#include "transfer/leftovers.h"
#include "transfer/streams.h"
#include "vfs/slash_paths.h"
#include "vfs/staged_folder.h"
#include "vfs/tree_writer.h"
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
  bool all_read() const { return operations_support::identities_recorded(record_, seen_); }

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

/// How many files of one tree copy are in flight, and from which size a file is copied alone.
struct FlightPlan {
  std::size_t files = 1;
  std::optional<std::uint64_t> alone_from;
};

/// What the paces of both ends allow (`Vfs::tree_copy_pace`): the fewer files of the two in flight, the
/// smaller size copied alone; one file at a time where either end asks for that (a server that logs in anew
/// for each request, or that limits its connections, is never asked for several at once), and where
/// neither end sets a bound.
FlightPlan flight_plan(const vfs::TransferEnd& source, const vfs::TransferEnd& target) {
  std::optional<std::size_t> files;
  std::optional<std::uint64_t> alone_from;
  for (const vfs::TransferEnd* end : {&source, &target}) {
    const vfs::TreeCopyPace pace = end->backend->tree_copy_pace();
    if (!pace.files_in_flight) continue;
    if (*pace.files_in_flight <= 1) return {};
    files = std::min(files.value_or(*pace.files_in_flight), *pace.files_in_flight);
    if (pace.alone_from_bytes) {
      alone_from = std::min(alone_from.value_or(*pace.alone_from_bytes), *pace.alone_from_bytes);
    }
  }
  if (!files) return {};
  return {*files, alone_from};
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
  std::string shown(const std::string& path) const { return vfs::published_path(path, build_root_, target_.path); }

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

/// The copy of the file `source` into `file`, a file of a location's own tree writer: the source opened
/// and proven first, then the file created, its bytes streamed, and the file committed; a file that fails
/// anywhere is discarded.
base::Status write_tree_file(runtime::ElasticPool& pool, const FileHandle& source, const FileHandle& destination,
                             vfs::OperationControl& control, std::optional<std::uint32_t> mode, vfs::TreeFile& file,
                             bool& created) {
  auto input = open_source(source);
  if (!input) return base::fail(input.error());
  auto writer = file.create();
  if (!writer) return base::fail(writer.error());
  OpenedOutput output{std::move(*writer), [&file] { return file.stored_size(); }, true};
  const std::optional<std::int64_t> modified = input->start.modified;
  bool written_out = false;
  base::Status copied =
      copy_stream(pool, std::move(*input), std::move(output), source, destination, control, written_out);
  if (copied) copied = file.commit(mode, modified);
  if (!copied) {
    if (auto removed = file.discard(); !removed) {
      copied.error().message +=
          "; partial output may remain at " + destination.label() + ": " + removed.error().message;
    }
    return copied;
  }
  created = true;
  return {};
}

/// A destination the target location writes by its own means (`Vfs::open_tree_writer`), opened already.
class WriterDestination final : public Destination {
 public:
  WriterDestination(const vfs::TransferEnd& target, std::unique_ptr<vfs::TreeWriter> writer)
      : Destination(target, writer->build_root()), writer_(std::move(writer)) {}

  base::Status create_folder(const std::string& path) override { return writer_->create_folder(path); }

  base::Status create_link(const std::string& text, const std::string& path) override {
    return writer_->create_link(text, path);
  }

  base::Result<FileCopy> prepare_file(runtime::ElasticPool& pool, const FileHandle& source, const std::string& path,
                                      vfs::OperationControl& control, std::optional<std::uint32_t> mode) override {
    auto prepared = writer_->prepare_file(path);
    if (!prepared) return base::fail(prepared.error());
    std::shared_ptr<vfs::TreeFile> file = std::move(*prepared);
    FileHandle destination{target_.backend, target_.root_prefix, shown(path)};
    return FileCopy([&pool, source, destination = std::move(destination), &control, mode, file](bool& created) {
      return write_tree_file(pool, source, destination, control, mode, *file, created);
    });
  }

  base::Status finish_folder(const std::string& path, std::optional<std::uint32_t> mode,
                             std::optional<std::int64_t> modified) override {
    return writer_->finish_folder(path, mode, modified);
  }

  base::Status remove_output(const std::string& path) override { return writer_->remove_output(path); }

  base::Status publish() override { return writer_->publish(); }

 private:
  std::unique_ptr<vfs::TreeWriter> writer_;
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

  /// Whether the source's listing tells of each entry what its `stat` would, and no second look proves more
  /// (`TreeCopyPace::listing_is_look`): the walk then takes a listed entry's attributes as its look, so the
  /// walk sends no request per entry. A file's copy still starts from a look of its own (`open_source`),
  /// taken as it is opened. Elsewhere every entry is looked at again: a look there proves the identity the
  /// record holds.
  static bool listing_is_look(const vfs::TransferEnd& source) {
    return source.backend->tree_copy_pace().listing_is_look;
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

/// The place the copy of an item (a folder tree when `tree`) to the free path `target` writes into, opened:
/// the target location's own tree writer where it gives one, its calls by path otherwise. A folder tree is
/// built under a hidden name beside the target and takes the target's name once whole where the location
/// writes it by its own means or renames a folder in one step; elsewhere it is written in place, item by
/// item.
base::Result<std::unique_ptr<Destination>> open_destination(const vfs::TransferEnd& target, bool tree) {
  vfs::TreeWriterRequest request{target.path, target.root_prefix, std::nullopt};
  if (tree) request.hidden_name = os::temporary_name(kTemporaryPrefix);
  auto writer = target.backend->open_tree_writer(request);
  if (!writer) return base::fail(writer.error());
  if (*writer) return std::unique_ptr<Destination>(std::make_unique<WriterDestination>(target, std::move(*writer)));

  std::string build_root = target.path;
  std::string published_at = target.path;
  std::optional<vfs::StagedFolder> staged_in;
  if (tree && target.backend->renames_folders_whole()) {
    auto folder = vfs::parent_of(target.path);
    auto name = target.backend->file_name(target.path);
    if (!folder || !name) {
      return base::fail(base::ErrorKind::invalid_input, label_of(target, target.path) + " has no folder");
    }
    // The tree is built in the folder as checked once, and takes its name there.
    auto checked = vfs::StagedFolder::check(*target.backend, *folder);
    if (!checked) return base::fail(checked.error());
    auto at = target.backend->join(checked->path(), *name);
    if (!at) return base::fail(at.error());
    published_at = std::move(*at);
    auto hidden = target.backend->join(checked->path(), os::temporary_name(kTemporaryPrefix));
    if (!hidden) return base::fail(hidden.error());
    build_root = std::move(*hidden);
    staged_in = std::move(*checked);
  }
  return std::unique_ptr<Destination>(
      std::make_unique<LocationDestination>(target, build_root, std::move(staged_in), published_at));
}

/// The copy of `source` to the free path `target` that reads nothing but the items `record` holds (taken by
/// the caller before, or here when none is given). A copy that read fewer (a folder listed while another
/// stood in its place) is removed and fails as changed.
base::Status copy_recorded(runtime::ElasticPool& pool, const vfs::TransferEnd& source, const vfs::TransferEnd& target,
                           vfs::OperationControl& control, const std::vector<vfs::SourceSnapshot>* record) {
  auto name_taken = target.backend->destination_taken(target.path);
  if (!name_taken) return base::fail(name_taken.error());
  if (*name_taken) return base::fail(base::ErrorKind::already_exists, label_of(target, target.path) + " already exists");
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
  auto source_meta = source.backend->stat(source.path);
  const bool tree = source_meta && source_meta->is_dir && !source_meta->is_symlink;
  auto destination = open_destination(target, tree);
  if (!destination) return base::fail(destination.error());
  const std::string build_root = (*destination)->build_root();
  RecordedItems recorded(*record);
  AcrossSteps steps(pool, source, target, **destination, control, recorded);
  if (auto copied = run_copy_walk(steps, control, CopyPair{source.path, build_root}); !copied) return copied;
  // The walk finished its folders after its last file; a file still in flight here failed it all the same.
  auto settled = steps.settle();
  base::Error failure{base::ErrorKind::other, operations_support::change_message(source.path)};
  if (!settled) {
    failure = std::move(settled.error());
  } else if (recorded.all_read()) {
    if (!(*destination)->hidden()) return {};
    auto published = (*destination)->publish();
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
  auto captured = operations_support::capture_entry(source.backend, source.path, pool);
  if (!captured) return base::fail(captured.error());
  auto record = source.backend->snapshot_sources(source.path);
  if (!record) return base::fail(record.error());
  // The copy reads only what the record holds, and all of it, or its output goes and the source stays as
  // it is, however the snapshots before and after agree.
  if (auto copied = copy_across_recorded(pool, source, target, control, *record); !copied) return copied;
  if (auto resumed = checkpoint(control); !resumed) return base::fail(kept_source(target, resumed.error().message));
  if (auto unchanged = operations_support::verify_unchanged(*captured, source.backend, source.path, pool); !unchanged) {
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
