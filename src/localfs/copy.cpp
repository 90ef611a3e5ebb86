// The local tree copy: the checks before anything is written, the entry steps the shared copy walk runs
// (kinds, folders, links, files), and the fidelity copy of one file with its refusals and verification.

#include <cerrno>
#include <utility>

#include "base/unicode.h"
#include "localfs/local_copy.h"
#include "localfs/local_fs_internal.h"
#include "os/copy_engine.h"
#include "os/file_errors.h"
#include "os/file_features.h"
#include "os/item_changes.h"
#include "os/tree_removal.h"
#include "transfer/coordinator.h"
#include "vfs/pause_point.h"
#include "vfs/vfs.h"

namespace localfs::detail {
namespace {

/// The error of a failed system call inside a copy step: the system's text alone, the caller names the items.
base::Error system_error(int code) { return {os::error_kind(code), os::file_error_text(code)}; }

base::Error refusal(std::string message) { return {base::ErrorKind::unsupported, std::move(message)}; }

base::Error changed(std::string message) { return {base::ErrorKind::other, std::move(message)}; }

bool same_identity(const os::FileStatus& a, const os::FileStatus& b) {
  return a.device() == b.device() && a.inode == b.inode;
}

constexpr std::uint32_t kSetIds = 06000;

/// Everything the file step does once the destination exists; `destination` is open for writing.
base::Status fill_new_file(int source, int destination, const os::FileStatus& before,
                           const os::UserAttributes& attributes, std::uint32_t item_attributes, bool streams_kept,
                           bool named_streams, vfs::OperationControl& control) {
  // A file created in a folder with the compression flag inherits it: match the source either way.
  if (auto set = os::set_compressed(destination, (item_attributes & os::kItemCompressed) != 0); !set) {
    return base::fail(system_error(set.error()));
  }
  os::CopyHooks hooks;
  hooks.before_chunk = [&control] {
    auto paused = vfs::pause_point(control);
    return paused ? 0 : ECANCELED;
  };
  hooks.copied = [&control](std::uint64_t bytes) { control.transferred_bytes.fetch_add(bytes); };
  if (const int error = os::copy_file_data(source, destination, before.size, hooks); error != 0) {
    if (error == ECANCELED || control.is_cancelled()) return base::cancelled();
    return base::fail(system_error(error));
  }
  if (streams_kept) {
    if (auto written = os::write_user_attributes(destination, attributes); !written) {
      return base::fail(system_error(written.error()));
    }
  }
  // A copy never creates a privileged program as a side effect: set-user-ID and set-group-ID are dropped.
  if (auto moded = os::set_mode_fd(destination, before.mode & 07777 & ~kSetIds); !moded) {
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
    return base::fail(changed("Source changed during copying; original kept"));
  }
  auto attributes_after = os::read_user_attributes(source);
  if (!attributes_after) return base::fail(system_error(attributes_after.error()));
  const os::AttributeSizes expected = os::sizes_of(attributes);
  if (os::sizes_of(*attributes_after) != expected) {
    return base::fail(changed("Source changed during copying; original kept"));
  }
  auto written = os::stat_fd(destination);
  if (!written) return base::fail(system_error(written.error()));
  if (written->size != before.size) {
    return base::fail(changed("The copy did not preserve every data stream; original kept"));
  }
  if (named_streams && streams_kept) {
    auto carried = os::read_user_attributes(destination);
    if (!carried) return base::fail(system_error(carried.error()));
    if (os::sizes_of(*carried) != expected) {
      return base::fail(changed("The copy did not preserve every data stream; original kept"));
    }
  }
  return {};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_parent(const std::string& system) {
  const std::size_t slash = system.rfind('/');
  if (slash == std::string::npos) return std::pair<std::string, std::string>{".", system};
  std::string name = system.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return std::pair<std::string, std::string>{slash == 0 ? "/" : system.substr(0, slash), std::move(name)};
}

std::string join_raw(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

base::Status copy_local_file(bool allow_without_streams, const std::string& source, const std::string& destination,
                             vfs::OperationControl& control, bool& created) {
  if (auto paused = vfs::pause_point(control); !paused) return paused;
  auto parts = split_parent(destination);
  if (!parts) return base::fail(base::ErrorKind::other, "destination has no parent");
  auto features = os::volume_features(parts->first);
  if (!features) return base::fail(system_error(features.error()));

  auto source_split = split_parent(source);
  if (!source_split) return base::fail(system_error(EISDIR));
  auto source_folder = os::open_folder(source_split->first);
  if (!source_folder) return base::fail(system_error(source_folder.error()));
  auto input = os::open_file_nofollow_at(source_folder->get(), source_split->second);
  if (!input) {
    if (input.error() == os::kNotRegularFile) {
      return base::fail(refusal("This special file cannot be copied safely"));
    }
    return base::fail(system_error(input.error()));
  }
  auto before = os::stat_fd(input->get());
  if (!before) return base::fail(system_error(before.error()));
  auto item_attributes = os::item_attributes(input->get());
  if (!item_attributes) return base::fail(system_error(item_attributes.error()));
  auto attributes = os::read_user_attributes(input->get());
  if (!attributes) return base::fail(system_error(attributes.error()));

  if ((*item_attributes & os::kItemEncrypted) != 0 && (*features & os::kVolumeEncryption) == 0) {
    return base::fail(refusal("The destination cannot preserve encryption; the original has been kept"));
  }
  if ((*item_attributes & os::kItemCompressed) != 0 && (*features & os::kVolumeCompression) == 0) {
    return base::fail(refusal("The destination cannot preserve compression; the original has been kept"));
  }
  const bool named_streams = (*features & os::kVolumeNamedStreams) != 0;
  const bool streams_kept = named_streams || attributes->empty();
  if (!streams_kept && !allow_without_streams) {
    return base::fail(
        refusal("The destination cannot preserve this file's alternate streams; the original has been kept"));
  }

  auto folder = os::open_folder(parts->first);
  if (!folder) return base::fail(system_error(folder.error()));
  auto output = os::create_new_file_at(folder->get(), parts->second, 0600, /*read_too=*/true);
  if (!output) return base::fail(system_error(output.error()));
  auto made = os::stat_fd(output->get());

  base::Status result = fill_new_file(input->get(), output->get(), *before, *attributes, *item_attributes,
                                      streams_kept, named_streams, control);
  if (result) {
    created = true;
    return result;
  }
  output->reset();
  if (made) {
    if (auto removed = os::remove_file_if_same(folder->get(), parts->second, *made); !removed) {
      return base::fail(base::ErrorKind::other, result.error().message + "; could not remove partial copy: " +
                                                    os::file_error_text(removed.error()));
    }
  }
  return result;
}

namespace {

/// The entry steps of the local copy walk. Paths are system paths (raw bytes); the walk never follows a
/// link and never enters another mount.
class LocalCopySteps final : public transfer::CopySteps {
 public:
  LocalCopySteps(const transfer::CopyPair& root, vfs::OperationControl& control, bool allow_without_streams)
      : root_(root), control_(control), allow_without_streams_(allow_without_streams) {}

  base::Result<transfer::InspectedEntry> inspect(const std::string& source) override {
    auto status = os::stat_at(os::kCurrentFolder, source, os::LinkMode::no_follow);
    if (!status) return base::fail(system_error(status.error()));
    auto parts = split_parent(source);
    transfer::InspectedEntry entry{parts ? base::to_display_utf8(parts->second) : std::string(),
                                   transfer::CopyEntryKind::file};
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
    return entry;
  }

  base::Status copy_link(const transfer::CopyPair& pair) override {
    auto target = os::read_link_at(os::kCurrentFolder, pair.source);
    if (!target) return base::fail(system_error(target.error()));
    if (auto made = os::create_symlink_at(*target, os::kCurrentFolder, pair.destination); !made) {
      return base::fail(system_error(made.error()));
    }
    note_created(pair.destination);
    return {};
  }

  base::Status create_folder(const std::string& destination) override {
    // Owner-only and writable until finished, so the copy can fill it; the source's mode comes last.
    if (auto made = os::create_folder_at(os::kCurrentFolder, destination, 0700); !made) {
      return base::fail(system_error(made.error()));
    }
    note_created(destination);
    return {};
  }

  base::Result<std::unique_ptr<transfer::CopyChildren>> list_children(const transfer::CopyPair& pair) override;

  base::Status copy_file(const transfer::CopyPair& pair, bool& created) override {
    auto copied = copy_local_file(allow_without_streams_, pair.source, pair.destination, control_, created);
    if (copied) note_created(pair.destination);
    return copied;
  }

  base::Status finish_folder(const transfer::CopyPair& pair) override;

  base::Status remove_output(const std::string& destination) override {
    auto now = os::stat_at(os::kCurrentFolder, destination, os::LinkMode::no_follow);
    if (!now) return now.error() == ENOENT ? base::Status{} : base::fail(system_error(now.error()));
    // Only what this copy created is removed, never an item that took the name since.
    if (!root_made_ || !same_identity(*now, *root_made_)) return {};
    if (auto removed = os::remove_tree_at(os::kCurrentFolder, destination); !removed) {
      return base::fail(system_error(removed.error()));
    }
    return {};
  }

 private:
  void note_created(const std::string& destination) {
    if (destination != root_.destination) return;
    if (auto made = os::stat_at(os::kCurrentFolder, destination, os::LinkMode::no_follow)) root_made_ = *made;
  }

  transfer::CopyPair root_;
  vfs::OperationControl& control_;
  bool allow_without_streams_;
  std::optional<os::FileStatus> root_made_;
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
  auto folder = os::open_folder_nofollow_at(os::kCurrentFolder, pair.source);
  if (!folder) return base::fail(system_error(folder.error()));
  return std::unique_ptr<transfer::CopyChildren>(std::make_unique<LocalChildren>(std::move(*folder), pair));
}

base::Status LocalCopySteps::finish_folder(const transfer::CopyPair& pair) {
  auto source = os::open_folder_nofollow_at(os::kCurrentFolder, pair.source);
  if (!source) return base::fail(system_error(source.error()));
  auto destination = os::open_folder_nofollow_at(os::kCurrentFolder, pair.destination);
  if (!destination) return base::fail(system_error(destination.error()));

  auto attributes = os::read_user_attributes(source->get());
  if (!attributes) return base::fail(system_error(attributes.error()));
  if (!attributes->empty()) {
    auto features = os::volume_features(pair.destination);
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
  auto item_attributes = os::item_attributes(source->get());
  if (!item_attributes) return base::fail(system_error(item_attributes.error()));
  if (auto set = os::set_compressed(destination->get(), (*item_attributes & os::kItemCompressed) != 0); !set) {
    return base::fail(system_error(set.error()));
  }
  auto status = os::stat_fd(source->get());
  if (!status) return base::fail(system_error(status.error()));
  if (auto moded = os::set_mode_fd(destination->get(), status->mode); !moded) {
    return base::fail(system_error(moded.error()));
  }
  if (auto timed = os::set_times_fd(destination->get(), status->accessed, status->modified); !timed) {
    return base::fail(system_error(timed.error()));
  }
  return {};
}

}  // namespace

base::Status copy_tree(const std::string& source, const std::string& destination, vfs::OperationControl& control,
                       bool allow_without_streams) {
  auto from = system_path(source);
  if (!from) return base::fail(from.error());
  auto to = system_path(destination);
  if (!to) return base::fail(to.error());

  // Phase 1: the checks; nothing is written and each refusal is the answer as it stands.
  auto existing = os::stat_at(os::kCurrentFolder, *to, os::LinkMode::no_follow);
  if (existing) return base::fail(base::ErrorKind::already_exists, destination + " already exists");
  if (existing.error() != ENOENT && existing.error() != ENOTDIR) {
    return base::fail(path_error(existing.error(), "cannot check", destination));
  }
  auto status = os::stat_at(os::kCurrentFolder, *from, os::LinkMode::no_follow);
  if (!status) return base::fail(path_error(status.error(), "cannot read", source));
  if (status->is_dir()) {
    auto canonical_source = os::real_path(*from);
    if (!canonical_source) return base::fail(path_error(canonical_source.error(), "cannot resolve", source));
    auto parts = split_parent(*to);
    const std::string parent = parts ? parts->first : std::string(".");
    auto canonical_parent = os::real_path(parent);
    if (!canonical_parent) {
      return base::fail(path_error(canonical_parent.error(), "cannot resolve parent of", destination));
    }
    if (vfs::path_is_within(*canonical_parent, *canonical_source)) {
      return base::fail(base::ErrorKind::invalid_input, "cannot put " + source + " inside itself");
    }
  }

  // Phase 2: the walk, which removes its output after a failure.
  const transfer::CopyPair root{*from, *to};
  LocalCopySteps steps(root, control, allow_without_streams);
  auto walked = transfer::run_copy_walk(steps, control, root);
  if (walked) return walked;
  if (walked.error().kind == base::ErrorKind::cancelled) return base::cancelled();
  return base::fail(walked.error().kind,
                    "cannot copy " + source + " to " + destination + ": " + walked.error().message);
}

}  // namespace localfs::detail
