// The local tree copy: the checks before anything is written, the entry steps the shared copy walk runs
// (kinds, folders, links, files), the fidelity copy of one file with its refusals and verification, and the
// publication of the finished copy under its final name.

#include <cerrno>
#include <map>
#include <utility>

#include "base/unicode.h"
#include "localfs/entries.h"
#include "localfs/local_copy.h"
#include "localfs/local_fs_internal.h"
#include "operations_support/staging.h"
#include "os/beneath.h"
#include "os/copy_engine.h"
#include "os/file_errors.h"
#include "os/file_features.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/temporary_names.h"
#include "os/tree_removal.h"
#include "transfer/coordinator.h"
#include "vfs/pause_point.h"
#include "vfs/vfs.h"

namespace localfs::detail {
namespace {

base::Error refusal(std::string message) { return {base::ErrorKind::unsupported, std::move(message)}; }

base::Error changed(std::string message) { return {base::ErrorKind::other, std::move(message)}; }

constexpr std::string_view kSourceChanged = "Source changed during copying; original kept";

/// A failure to reach an entry below the folder the copy acts in: a link met on the way (ELOOP) or another
/// item than the one looked at means the tree changed under the copy.
base::Error reach_error(int code) {
  if (code == ELOOP || code == ENOTDIR || code == os::kNotSameItem) return changed(std::string(kSourceChanged));
  return system_error(code);
}

/// An open folder and the name of an entry in it.
struct Located {
  os::UniqueFd folder;
  std::string name;
};

/// The folder holding `relative` (names joined by "/") below `top`, reached without following a link, and
/// the entry's name.
os::SysResult<Located> locate(int top, const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  auto folder = os::open_folder_beneath(top, slash == std::string::npos ? std::string() : relative.substr(0, slash));
  if (!folder) return tl::unexpected(folder.error());
  return Located{std::move(*folder), slash == std::string::npos ? relative : relative.substr(slash + 1)};
}

/// The folders of one end of a copy walk that the walk is inside, kept open so that each is opened once
/// rather than once per entry. The walk goes depth first, so every folder it comes back to lies on the chain
/// from the end's top to the folder it works in: entering a folder drops the kept ones that are not above
/// it. A folder is opened below the nearest kept one above it (or the top), never following a link, as
/// `locate` opens it from the top; a folder kept open is the one opened, whatever takes its name meanwhile.
/// At most `kKeptFolders` stay open however deep the tree; deeper ones are opened one at a time.
class OpenFolders {
 public:
  /// What the file step asks of a destination folder once, for every file it creates there.
  struct Facts {
    std::uint32_t volume = 0;  ///< `os::volume_features_fd`
    bool compressed = false;   ///< the folder's compression flag, which a file created in it inherits
  };

  explicit OpenFolders(int top) : top_(top) { chain_.reserve(kKeptFolders); }

  /// The open folder holding `relative` (names joined by "/") and the entry's name.
  os::SysResult<std::pair<int, std::string>> locate(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return std::pair<int, std::string>{top_, relative};
    auto folder = open(relative.substr(0, slash));
    if (!folder) return tl::unexpected(folder.error());
    return std::pair<int, std::string>{(*folder)->fd.get(), relative.substr(slash + 1)};
  }

  /// The facts of the folder holding `relative`, read once while it stays open.
  os::SysResult<Facts> facts_of_folder_of(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    Kept* kept = nullptr;
    if (slash == std::string::npos) {
      kept = &top_facts_;
    } else {
      auto folder = open(relative.substr(0, slash));
      if (!folder) return tl::unexpected(folder.error());
      kept = *folder;
    }
    if (!kept->facts) {
      const int fd = kept == &top_facts_ ? top_ : kept->fd.get();
      auto volume = os::volume_features_fd(fd);
      if (!volume) return tl::unexpected(volume.error());
      auto attributes = os::item_attributes(fd);
      if (!attributes) return tl::unexpected(attributes.error());
      kept->facts = Facts{*volume, (*attributes & os::kItemCompressed) != 0};
    }
    return *kept->facts;
  }

 private:
  static constexpr std::size_t kKeptFolders = 64;

  struct Kept {
    std::string relative;
    os::UniqueFd fd;
    std::optional<Facts> facts;
  };

  static bool holds(const std::string& above, const std::string& relative) {
    return relative.size() > above.size() && relative.starts_with(above) && relative[above.size()] == '/';
  }

  os::SysResult<Kept*> open(const std::string& relative) {
    while (!chain_.empty() && chain_.back().relative != relative && !holds(chain_.back().relative, relative)) {
      chain_.pop_back();
    }
    if (!chain_.empty() && chain_.back().relative == relative) return &chain_.back();
    if (deep_.fd.is_open() && deep_.relative == relative) return &deep_;
    const int from = chain_.empty() ? top_ : chain_.back().fd.get();
    const std::string rest = chain_.empty() ? relative : relative.substr(chain_.back().relative.size() + 1);
    auto opened = os::open_folder_beneath(from, rest);
    if (!opened) return tl::unexpected(opened.error());
    Kept& into = chain_.size() < kKeptFolders ? chain_.emplace_back() : deep_;
    into = Kept{relative, std::move(*opened), std::nullopt};
    return &into;
  }

  int top_;
  Kept top_facts_;
  std::vector<Kept> chain_;
  /// The one folder kept beyond the chain's limit: the last one opened there.
  Kept deep_;
};

/// Whether two looks have the same `snapshot_tag`, compared field by field: the file step asks it of every
/// file, where building the two tags cost two strings each.
bool same_snapshot(const os::FileStatus& a, const os::FileStatus& b) {
  if (a.device() != b.device() || a.inode != b.inode || a.is_dir() != b.is_dir()) return false;
  if (a.is_dir()) return true;
  return a.mode == b.mode && a.size == b.size && a.modified.seconds == b.modified.seconds &&
         a.modified.nanoseconds == b.modified.nanoseconds;
}

/// Everything the file step does once the destination exists; `destination` is open for writing.
base::Status fill_new_file(int source, int destination, const os::FileStatus& before,
                           const os::UserAttributes& attributes, std::uint32_t item_attributes, bool folder_compressed,
                           bool streams_kept, bool named_streams, vfs::OperationControl& control,
                           os::CopyMemory& memory, os::FileStatus& finished) {
  // A file created in a folder with the compression flag inherits it: match the source either way (a file
  // created new in a folder without the flag has none to clear).
  const bool compressed = (item_attributes & os::kItemCompressed) != 0;
  if (compressed || folder_compressed) {
    if (auto set = os::set_compressed(destination, compressed); !set) return base::fail(system_error(set.error()));
  }
  os::CopyHooks hooks;
  hooks.before_chunk = [&control] {
    auto paused = vfs::pause_point(control);
    return paused ? 0 : ECANCELED;
  };
  hooks.copied = [&control](std::uint64_t bytes) { control.transferred_bytes.fetch_add(bytes); };
  if (const int error = os::copy_file_data(source, destination, before.size, hooks, &memory); error != 0) {
    if (error == ECANCELED || control.is_cancelled()) return base::cancelled();
    return base::fail(system_error(error));
  }
  if (streams_kept) {
    if (auto written = os::write_user_attributes(destination, attributes); !written) {
      return base::fail(system_error(written.error()));
    }
  }
  if (auto moded = os::carry_mode_fd(destination, copied_mode(before.mode)); !moded) {
    return base::fail(system_error(moded.error()));
  }
  // Times last: every write before this changed the modification time.
  if (auto timed = os::set_times_fd(destination, before.accessed, before.modified); !timed) {
    return base::fail(system_error(timed.error()));
  }

  auto after = os::stat_fd(source);
  if (!after) return base::fail(system_error(after.error()));
  if (after->size != before.size || after->modified.seconds != before.modified.seconds ||
      after->modified.nanoseconds != before.modified.nanoseconds) {
    return base::fail(changed(std::string(kSourceChanged)));
  }
  auto attributes_after = os::read_user_attributes(source);
  if (!attributes_after) return base::fail(system_error(attributes_after.error()));
  const os::AttributeSizes expected = os::sizes_of(attributes);
  if (os::sizes_of(*attributes_after) != expected) {
    return base::fail(changed(std::string(kSourceChanged)));
  }
  auto written = os::stat_fd(destination);
  if (!written) return base::fail(system_error(written.error()));
  if (written->size != before.size) {
    return base::fail(changed("The copy did not preserve every data stream; original kept"));
  }
  finished = *written;
  // A file created new holds no attribute but those written: with none to carry there is none to lose.
  if (named_streams && streams_kept && !attributes.empty()) {
    auto carried = os::read_user_attributes(destination);
    if (!carried) return base::fail(system_error(carried.error()));
    if (os::sizes_of(*carried) != expected) {
      return base::fail(changed("The copy did not preserve every data stream; original kept"));
    }
  }
  return {};
}

/// The fidelity copy of the regular file `input` (whose status the walk saw as `looked_at`, and the open
/// descriptor's status `before`, read as it was opened) to the new file
/// `name` of the open folder `folder`: refuses, before anything is written, what the destination's volume
/// cannot hold (encryption, compression, `user.*` attributes unless `allow_without_streams`); copies the
/// data (clone, kernel copy or read/write, holes kept) with a pause point before each chunk and each chunk
/// counted into `control`; then the attributes, the mode (without set-user-ID and set-group-ID) and the
/// times; then verifies that the source did not change and that the copy holds every byte and attribute.
/// On failure the new file is removed (only while its name still holds it). On success `finished` is the new
/// file's status once everything was written to it.
base::Status copy_one_file(bool allow_without_streams, int input, const os::FileStatus& looked_at,
                           const os::FileStatus& before, int folder, const std::string& name,
                           const OpenFolders::Facts& folder_facts, vfs::OperationControl& control,
                           os::CopyMemory& memory, os::FileStatus& finished) {
  if (auto paused = vfs::pause_point(control); !paused) return paused;
  // The file opened must be the one the walk looked at, as it was then.
  if (!same_snapshot(before, looked_at)) return base::fail(changed(std::string(kSourceChanged)));
  // The compression and encryption flags come with the same status: no second look at the file.
  const std::uint32_t item_attributes =
      (before.compressed ? os::kItemCompressed : 0u) | (before.encrypted ? os::kItemEncrypted : 0u);
  auto attributes = os::read_user_attributes(input);
  if (!attributes) return base::fail(system_error(attributes.error()));

  if ((item_attributes & os::kItemEncrypted) != 0 && (folder_facts.volume & os::kVolumeEncryption) == 0) {
    return base::fail(refusal("The destination cannot preserve encryption; the original has been kept"));
  }
  if ((item_attributes & os::kItemCompressed) != 0 && (folder_facts.volume & os::kVolumeCompression) == 0) {
    return base::fail(refusal("The destination cannot preserve compression; the original has been kept"));
  }
  const bool named_streams = (folder_facts.volume & os::kVolumeNamedStreams) != 0;
  const bool streams_kept = named_streams || attributes->empty();
  if (!streams_kept && !allow_without_streams) {
    return base::fail(
        refusal("The destination cannot preserve this file's alternate streams; the original has been kept"));
  }

  auto output = os::create_new_file_at(folder, name, 0600, /*read_too=*/true);
  if (!output) return base::fail(system_error(output.error()));

  base::Status result = fill_new_file(input, output->get(), before, *attributes, item_attributes,
                                      folder_facts.compressed, streams_kept, named_streams, control, memory, finished);
  if (result) return result;
  // The descriptor still holds the file created, whatever took its name since.
  auto made = os::stat_fd(output->get());
  output->reset();
  if (made) {
    if (auto removed = os::remove_file_if_same(folder, name, *made); !removed) {
      return base::fail(base::ErrorKind::other, result.error().message + "; could not remove partial copy: " +
                                                    os::file_error_text(removed.error()));
    }
  }
  return result;
}

}  // namespace

base::Error system_error(int code) { return {os::error_kind(code), os::file_error_text(code)}; }

std::uint32_t copied_mode(std::uint32_t mode) { return mode & 07777 & ~std::uint32_t{06000}; }

std::optional<std::pair<std::string, std::string>> split_parent(const std::string& system) {
  const std::size_t slash = system.rfind('/');
  if (slash == std::string::npos) return std::pair<std::string, std::string>{".", system};
  std::string name = system.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return std::pair<std::string, std::string>{slash == 0 ? "/" : system.substr(0, slash), std::move(name)};
}

std::string join_raw(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::string snapshot_tag(const os::FileStatus& status) {
  std::string tag = std::to_string(status.device()) + ":" + std::to_string(status.inode);
  if (status.is_dir()) return "d:" + tag;
  return "f:" + tag + ":" + std::to_string(status.mode) + ":" + std::to_string(status.size) + ":" +
         std::to_string(status.modified.seconds) + "." + std::to_string(status.modified.nanoseconds);
}

vfs::SourceSnapshot snapshot_entry(std::string relative, const os::FileStatus& status) {
  const std::uint64_t size = status.is_dir() ? 0 : static_cast<std::uint64_t>(status.size);
  return {std::move(relative), snapshot_tag(status), file_identity(status), size};
}

int record_tree(int folder_fd, const std::string& name, const std::string& relative,
                std::vector<vfs::SourceSnapshot>& out) {
  auto status = os::stat_at(folder_fd, name, os::LinkMode::no_follow);
  if (!status) return status.error();
  out.push_back(snapshot_entry(relative, *status));
  // The item itself is entered even when it is a mount's top (the user chose it); mounts below it are not.
  if (!status->is_dir() || (status->is_mount_root && !relative.empty())) return 0;
  auto folder = os::open_folder_nofollow_at(folder_fd, name);
  if (!folder) return folder.error() == ELOOP || folder.error() == ENOTDIR ? os::kNotSameItem : folder.error();
  auto opened = os::stat_fd(folder->get());
  if (!opened) return opened.error();
  if (!os::same_item(*opened, *status)) return os::kNotSameItem;
  os::FolderReader reader(folder->get());
  for (;;) {
    auto entry = reader.next();
    if (!entry) return entry.error();
    if (!*entry) return 0;
    const std::string child = relative.empty() ? (*entry)->name : relative + "/" + (*entry)->name;
    if (const int error = record_tree(folder->get(), (*entry)->name, child, out); error != 0) return error;
  }
}

namespace {

/// The entry steps of the local copy walk. The walk's pairs are paths relative to the two open folders the
/// copy acts in (names joined by "/"), every one reached without following a link; the walk never follows a
/// link and never enters another mount. Each step first proves that the entry it opens is the one `inspect`
/// looked at.
class LocalCopySteps final : public transfer::CopySteps {
 public:
  LocalCopySteps(int source, int destination, const transfer::CopyPair& root, std::string shown_destination,
                 vfs::OperationControl& control, bool allow_without_streams,
                 std::vector<vfs::SourceSnapshot>* seen)
      : source_(source),
        destination_(destination),
        root_(root),
        shown_destination_(std::move(shown_destination)),
        control_(control),
        allow_without_streams_(allow_without_streams),
        seen_(seen),
        written_(control.written),
        source_folders_(source),
        destination_folders_(destination) {
    if (written_ != nullptr) *written_ = vfs::WrittenTree{};
  }

  base::Result<transfer::InspectedEntry> inspect(const std::string& source) override {
    auto place = source_folders_.locate(source);
    if (!place) return base::fail(reach_error(place.error()));
    auto status = os::stat_at(place->first, place->second, os::LinkMode::no_follow);
    if (!status) return base::fail(system_error(status.error()));
    transfer::InspectedEntry entry{base::to_display_utf8(place->second), transfer::CopyEntryKind::file};
    if (status->is_symlink()) {
      entry.kind = transfer::CopyEntryKind::link;
    } else if (status->is_dir()) {
      if (status->is_mount_root && source != root_.source) {
        return base::fail(refusal("This mount point cannot be copied safely"));
      }
      entry.kind = transfer::CopyEntryKind::folder;
    } else if (!os::is_regular_mode(status->mode)) {
      return base::fail(refusal("This special file cannot be copied safely"));
    }
    looked_at_ = *status;
    if (seen_ != nullptr) {
      const std::string below = source.size() == root_.source.size() ? std::string()
                                                                      : source.substr(root_.source.size() + 1);
      seen_->push_back(snapshot_entry(below, *status));
    }
    return entry;
  }

  base::Status copy_link(const transfer::CopyPair& pair) override {
    auto place = source_folders_.locate(pair.source);
    if (!place) return base::fail(reach_error(place.error()));
    // The link's text is copied as it is, never followed; a link read after a swap would be another's.
    auto target = os::read_link_at(place->first, place->second);
    if (!target) {
      // EINVAL: no link any more.
      return base::fail(target.error() == EINVAL ? changed(std::string(kSourceChanged)) : system_error(target.error()));
    }
    auto still = os::stat_at(place->first, place->second, os::LinkMode::no_follow);
    if (!still || !os::same_item(*still, looked_at_)) return base::fail(changed(std::string(kSourceChanged)));
    auto into = destination_folders_.locate(pair.destination);
    if (!into) return base::fail(reach_error(into.error()));
    if (auto made = os::create_symlink_at(*target, into->first, into->second); !made) {
      return base::fail(system_error(made.error()));
    }
    // A link is described by what it leads to, which may be written later or lie outside the copy: only a
    // walk after the copy describes it as the location's listings do.
    describable_ = false;
    note_created(pair.destination, into->first, into->second);
    return {};
  }

  base::Status create_folder(const std::string& destination) override {
    auto into = destination_folders_.locate(destination);
    if (!into) return base::fail(reach_error(into.error()));
    // Owner-only and writable until finished, so the copy can fill it; the source's mode comes last.
    if (auto made = os::create_folder_at(into->first, into->second, 0700); !made) {
      return base::fail(system_error(made.error()));
    }
    note_created(destination, into->first, into->second);
    return {};
  }

  base::Result<std::unique_ptr<transfer::CopyChildren>> list_children(const transfer::CopyPair& pair) override;

  base::Status copy_file(const transfer::CopyPair& pair, bool& created) override {
    auto place = source_folders_.locate(pair.source);
    if (!place) return base::fail(reach_error(place.error()));
    // The open's own look is the status the copy starts from.
    os::FileStatus opened;
    auto input = os::open_file_nofollow_at(place->first, place->second, opened);
    if (!input) {
      if (input.error() == os::kNotRegularFile || input.error() == ELOOP) {
        return base::fail(changed(std::string(kSourceChanged)));
      }
      return base::fail(system_error(input.error()));
    }
    auto into = destination_folders_.locate(pair.destination);
    if (!into) return base::fail(reach_error(into.error()));
    auto facts = destination_folders_.facts_of_folder_of(pair.destination);
    if (!facts) return base::fail(system_error(facts.error()));
    os::FileStatus made;
    auto copied = copy_one_file(allow_without_streams_, input->get(), looked_at_, opened, into->first, into->second,
                                *facts, control_, copy_memory_, made);
    if (!copied) return copied;
    created = true;
    describe_written(pair.destination, made);
    note_created(pair.destination, into->first, into->second);
    return {};
  }

  base::Status finish_folder(const transfer::CopyPair& pair) override;

  base::Status remove_output(const std::string& destination) override {
    // Only what this copy created is removed, never an item that took the name since.
    if (destination != root_.destination || !root_made_) return {};
    auto into = locate(destination_, destination);
    if (!into) return base::fail(system_error(into.error()));
    auto removed = os::remove_tree_if_same(into->folder.get(), into->name, *root_made_, /*recursive=*/true);
    if (!removed && removed.error() != ENOENT && removed.error() != os::kNotSameItem) {
      return base::fail(system_error(removed.error()));
    }
    return {};
  }

  std::string describe_destination(const std::string&) const override { return shown_destination_; }

  /// The identity of the copy's top item once created.
  const std::optional<os::FileStatus>& root_made() const { return root_made_; }

  /// The description of what the walk wrote is whole: the caller's tree, if it asked for one, is complete.
  void finish_description() {
    if (written_ == nullptr || !root_made_) return;
    written_->identity = file_identity(*root_made_);
    written_->complete = describable_;
  }

  /// Adds the entry written at `destination` (a walk pair's), whose status once finished is `made`, to the
  /// caller's tree, as a walk listing describes an entry that is no link.
  void describe_written(const std::string& destination, const os::FileStatus& made) {
    if (written_ == nullptr || !describable_ || destination.size() <= root_.destination.size()) return;
    std::string relative = destination.substr(root_.destination.size() + 1);
    // A name shown otherwise than its bytes would be described under another path than a listing's.
    if (!base::is_valid_utf8(relative)) {
      describable_ = false;
      return;
    }
    const std::size_t slash = relative.rfind('/');
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    vfs::FileMeta entry =
        describe_entry(std::move(name), std::move(relative), entry_facts(made, std::nullopt, std::nullopt));
    std::string().swap(entry.name);
    written_->entries.push_back(std::move(entry));
  }

 private:
  void note_created(const std::string& destination, int folder, const std::string& name) {
    if (destination != root_.destination) return;
    if (auto made = os::stat_at(folder, name, os::LinkMode::no_follow)) root_made_ = *made;
  }

  int source_;
  int destination_;
  transfer::CopyPair root_;
  std::string shown_destination_;
  vfs::OperationControl& control_;
  bool allow_without_streams_;
  std::vector<vfs::SourceSnapshot>* seen_;
  /// The caller's description of what this copy wrote (`OperationControl::written`), and whether every
  /// entry written so far could be described.
  vfs::WrittenTree* written_;
  bool describable_ = true;
  /// The status `inspect` read of the entry the walk works on now.
  os::FileStatus looked_at_;
  /// The identity of every source folder listed, for its finish.
  std::map<std::string, os::FileStatus> folders_;
  std::optional<os::FileStatus> root_made_;
  /// The folders of each end the walk is inside.
  OpenFolders source_folders_;
  OpenFolders destination_folders_;
  /// The copy buffer and the means that failed between the two volumes, kept from file to file.
  os::CopyMemory copy_memory_;
};

class LocalChildren final : public transfer::CopyChildren {
 public:
  LocalChildren(os::UniqueFd folder, transfer::CopyPair pair)
      : folder_(std::move(folder)), reader_(folder_.get()), pair_(std::move(pair)) {}

  base::Result<std::optional<transfer::CopyPair>> next() override {
    auto entry = reader_.next();
    if (!entry) return base::fail(system_error(entry.error()));
    if (!*entry) return std::optional<transfer::CopyPair>();
    return std::optional<transfer::CopyPair>(
        transfer::CopyPair{join_raw(pair_.source, (*entry)->name), join_raw(pair_.destination, (*entry)->name)});
  }

 private:
  os::UniqueFd folder_;
  os::FolderReader reader_;
  transfer::CopyPair pair_;
};

base::Result<std::unique_ptr<transfer::CopyChildren>> LocalCopySteps::list_children(const transfer::CopyPair& pair) {
  auto folder = os::open_folder_beneath(source_, pair.source);
  if (!folder) return base::fail(reach_error(folder.error()));
  auto opened = os::stat_fd(folder->get());
  if (!opened) return base::fail(system_error(opened.error()));
  if (!os::same_item(*opened, looked_at_)) return base::fail(changed(std::string(kSourceChanged)));
  folders_.insert_or_assign(pair.source, *opened);
  return std::unique_ptr<transfer::CopyChildren>(std::make_unique<LocalChildren>(std::move(*folder), pair));
}

base::Status LocalCopySteps::finish_folder(const transfer::CopyPair& pair) {
  auto source = os::open_folder_beneath(source_, pair.source);
  if (!source) return base::fail(reach_error(source.error()));
  auto status = os::stat_fd(source->get());
  if (!status) return base::fail(system_error(status.error()));
  auto listed = folders_.find(pair.source);
  if (listed == folders_.end() || !os::same_item(*status, listed->second)) {
    return base::fail(changed(std::string(kSourceChanged)));
  }
  auto destination = os::open_folder_beneath(destination_, pair.destination);
  if (!destination) return base::fail(reach_error(destination.error()));

  auto attributes = os::read_user_attributes(source->get());
  if (!attributes) return base::fail(system_error(attributes.error()));
  if (!attributes->empty()) {
    auto features = os::volume_features_fd(destination->get());
    if (!features) return base::fail(system_error(features.error()));
    if ((*features & os::kVolumeNamedStreams) != 0) {
      if (auto written = os::write_user_attributes(destination->get(), *attributes); !written) {
        return base::fail(system_error(written.error()));
      }
      const os::AttributeSizes expected = os::sizes_of(*attributes);
      auto again = os::read_user_attributes(source->get());
      if (!again) return base::fail(system_error(again.error()));
      auto carried = os::read_user_attributes(destination->get());
      if (!carried) return base::fail(system_error(carried.error()));
      if (os::sizes_of(*again) != expected || os::sizes_of(*carried) != expected) {
        return base::fail(changed("Directory streams changed during copying; original kept"));
      }
    } else if (!allow_without_streams_) {
      return base::fail(changed("The destination cannot preserve directory streams; original kept"));
    }
  }
  if (auto set = os::set_compressed(destination->get(), status->compressed); !set) {
    return base::fail(system_error(set.error()));
  }
  if (auto moded = os::carry_mode_fd(destination->get(), status->mode); !moded) {
    return base::fail(system_error(moded.error()));
  }
  if (auto timed = os::set_times_fd(destination->get(), status->accessed, status->modified); !timed) {
    return base::fail(system_error(timed.error()));
  }
  if (written_ != nullptr && describable_ && pair.destination != root_.destination) {
    auto made = os::stat_fd(destination->get());
    if (!made) return base::fail(system_error(made.error()));
    describe_written(pair.destination, *made);
  }
  return {};
}

/// One end of a copy: the folder it acts in, opened, and the item's path below it.
struct CopyEnd {
  os::UniqueFd folder;
  std::string item;
};

/// Which end of a copy a folder is: the source's folder is the one the pane shows, opened by its path; the
/// destination's is opened from the root following no link, as every folder written into is.
enum class EndKind { source, destination };

/// The end of the system path `item` inside the system path `folder` (strictly inside it, compared by
/// components): `folder` opened as `kind` asks, and the item's folder reached below it without following
/// any link (ELOOP at a link); EINVAL when `item` does not lie inside `folder`, and `kFolderBehindLink` when
/// a destination folder's own path leads through a link.
os::SysResult<CopyEnd> open_end(const std::string& folder, const std::string& item, EndKind kind) {
  std::string top = folder;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  const std::size_t start = top == "/" ? 1 : top.size() + 1;
  if (item.size() <= start || !item.starts_with(top) || (top != "/" && item[top.size()] != '/')) {
    return tl::unexpected(EINVAL);
  }
  auto opened = kind == EndKind::source ? os::open_folder(top) : os::open_folder_from_root(top);
  if (!opened && kind == EndKind::destination && opened.error() == ELOOP) {
    return tl::unexpected(detail::kFolderBehindLink);
  }
  if (!opened) return tl::unexpected(opened.error());
  auto place = locate(opened->get(), item.substr(start));
  if (!place) return tl::unexpected(place.error());
  return CopyEnd{std::move(place->folder), place->name};
}

/// The shown path of the hidden name `hidden` beside the shown path `destination`.
std::string beside(const std::string& destination, const std::string& hidden) {
  const std::size_t slash = destination.rfind('/');
  return slash == std::string::npos ? hidden : destination.substr(0, slash + 1) + hidden;
}

/// A place the copy could not reach: a link where the copy acts is a change under it, never followed.
base::Error end_error(int code, std::string_view verb, const std::string& shown) {
  return path_error(code == ELOOP ? os::kNotSameItem : code, verb, shown);
}

}  // namespace

base::Status copy_tree(const std::string& source, const std::string& destination, vfs::OperationControl& control,
                       bool allow_without_streams, const CopyBounds* bounds, std::vector<vfs::SourceSnapshot>* seen) {
  auto from = system_path(source);
  if (!from) return base::fail(from.error());
  auto to = system_path(destination);
  if (!to) return base::fail(to.error());
  auto from_parts = split_parent(*from);
  if (!from_parts) return base::fail(path_error(EISDIR, "cannot read", source));
  auto to_parts = split_parent(*to);
  if (!to_parts) return base::fail(path_error(EEXIST, "cannot create", destination));
  std::string source_folder = from_parts->first;
  std::string destination_folder = to_parts->first;
  if (bounds != nullptr) {
    auto top = system_path(bounds->source_folder);
    if (!top) return base::fail(top.error());
    source_folder = std::move(*top);
    top = system_path(bounds->destination_folder);
    if (!top) return base::fail(top.error());
    destination_folder = std::move(*top);
  }

  // Phase 1: the checks; nothing is written and each refusal is the answer as it stands.
  auto into = open_end(destination_folder, *to, EndKind::destination);
  if (into) {
    auto existing = os::stat_at(into->folder.get(), into->item, os::LinkMode::no_follow);
    if (existing) return base::fail(base::ErrorKind::already_exists, destination + " already exists");
    if (existing.error() != ENOENT) return base::fail(path_error(existing.error(), "cannot check", destination));
  }
  auto out_of = open_end(source_folder, *from, EndKind::source);
  if (!out_of) return base::fail(end_error(out_of.error(), "cannot read", source));
  auto status = os::stat_at(out_of->folder.get(), out_of->item, os::LinkMode::no_follow);
  if (!status) return base::fail(path_error(status.error(), "cannot read", source));
  if (status->is_dir()) {
    auto canonical_source = os::real_path(*from);
    if (!canonical_source) return base::fail(path_error(canonical_source.error(), "cannot resolve", source));
    auto canonical_parent = os::real_path(to_parts->first);
    if (!canonical_parent) {
      return base::fail(path_error(canonical_parent.error(), "cannot resolve parent of", destination));
    }
    if (vfs::path_is_within(*canonical_parent, *canonical_source)) {
      return base::fail(base::ErrorKind::invalid_input, "cannot put " + source + " inside itself");
    }
  }
  if (!into && into.error() == detail::kFolderBehindLink) {
    const std::string shown = bounds != nullptr ? bounds->destination_folder : detail::shown_parent(destination);
    return base::fail(os::replaced_by_link(shown));
  }
  if (!into) return base::fail(end_error(into.error(), "cannot copy " + source + " to", destination));

  // Phase 2: the walk into a hidden name, which removes its output after a failure.
  const std::string hidden = os::temporary_name(operations_support::kTransferPrefix);
  const transfer::CopyPair root{out_of->item, hidden};
  LocalCopySteps steps(out_of->folder.get(), into->folder.get(), root, beside(destination, hidden), control, allow_without_streams,
                       seen);
  auto walked = transfer::run_copy_walk(steps, control, root);
  auto failed = [&](const base::Error& error) -> base::Status {
    if (error.kind == base::ErrorKind::cancelled) return base::cancelled();
    return base::fail(error.kind, "cannot copy " + source + " to " + destination + ": " + error.message);
  };
  if (!walked) return failed(walked.error());

  // Phase 3: the whole copy takes its final name, never replacing what took that name meanwhile.
  auto published = os::rename_no_replace_at(into->folder.get(), hidden, into->folder.get(), into->item);
  if (published) {
    steps.finish_description();
    return {};
  }
  base::Error error = published.error() == EEXIST
                          ? base::Error{base::ErrorKind::already_exists, destination + " already exists"}
                          : base::Error{os::error_kind(published.error()),
                                        "cannot copy " + source + " to " + destination + ": " +
                                            os::file_error_text(published.error())};
  if (auto removed = steps.remove_output(hidden); !removed) {
    error.message += "; partial output may remain at " + beside(destination, hidden) + ": " + removed.error().message;
  }
  return base::fail(std::move(error));
}

}  // namespace localfs::detail
