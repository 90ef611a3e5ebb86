#include "transfer/across.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/snapshot.h"
#include "transfer/coordinator.h"
#include "transfer/copy_file.h"
#include "transfer/leftovers.h"
#include "transfer/streams.h"
#include "vfs/slash_paths.h"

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

class AcrossSteps final : public CopySteps {
 public:
  /// With `seen`, the identity of every source entry the copy looked at is added to it.
  AcrossSteps(runtime::ElasticPool& pool, const vfs::TransferEnd& source, const vfs::TransferEnd& target,
              vfs::OperationControl& control, std::vector<std::optional<std::string>>* seen = nullptr)
      : pool_(pool), source_(source), target_(target), control_(control), seen_(seen) {}

  base::Result<InspectedEntry> inspect(const std::string& path) override {
    auto meta = source_.backend->stat(path);
    if (!meta) return base::fail(meta.error());
    if (source_.root_prefix == kLocalPrefix) {
      if (auto checked = check_windows_features(path); !checked) return base::fail(checked.error());
    }
    kept_.insert_or_assign(path, Kept{meta->mode, meta->modified});
    identities_.insert_or_assign(path, meta->version_tag);
    if (seen_ != nullptr) seen_->push_back(meta->version_tag);
    InspectedEntry entry{meta->name, CopyEntryKind::file};
    if (entry.display_name.empty()) {
      if (auto name = source_.backend->file_name(path)) entry.display_name = std::move(*name);
    }
    if (meta->is_symlink) {
      entry.kind = CopyEntryKind::link;
    } else if (meta->is_dir) {
      entry.kind = CopyEntryKind::folder;
    }
    return entry;
  }

  base::Status copy_link(const CopyPair& pair) override {
    auto link = source_.backend->read_link(pair.source);
    if (!link) return base::fail(link.error());
    return target_.backend->create_symlink(*link, pair.destination);
  }

  base::Status create_folder(const std::string& destination) override {
    return target_.backend->create_dir(destination);
  }

  base::Result<std::unique_ptr<CopyChildren>> list_children(const CopyPair& pair) override {
    auto entries = source_.backend->list_dir(pair.source);
    if (!entries) return base::fail(entries.error());
    return std::unique_ptr<CopyChildren>(
        std::make_unique<ListedChildren>(std::move(*entries), *target_.backend, pair.destination));
  }

  base::Status copy_file(const CopyPair& pair, bool& created) override {
    auto identity = identities_.find(pair.source);
    return transfer::copy_file(pool_,
                               FileHandle{source_.backend, source_.root_prefix, pair.source,
                                          identity == identities_.end() ? std::nullopt : identity->second},
                               FileHandle{target_.backend, target_.root_prefix, pair.destination}, control_,
                               kept_of(pair.source).mode, created);
  }

  base::Status finish_folder(const CopyPair& pair) override {
    // A location that keeps no modes or times refuses to set them; the folder is complete without them.
    // The time goes last: writing the children changed it.
    const Kept kept = kept_of(pair.source);
    if (kept.mode) (void)target_.backend->set_permissions(pair.destination, *kept.mode);
    if (kept.modified) (void)target_.backend->set_modified(pair.destination, *kept.modified);
    return {};
  }

  base::Status remove_output(const std::string& destination) override {
    return target_.backend->cleanup_output(destination);
  }

  std::string describe_destination(const std::string& destination) const override {
    return label_of(target_, destination);
  }

 private:
  /// What a copy keeps of a source entry besides its bytes.
  struct Kept {
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> modified;
  };

  Kept kept_of(const std::string& source) const {
    auto found = kept_.find(source);
    return found == kept_.end() ? Kept{} : found->second;
  }

  runtime::ElasticPool& pool_;
  const vfs::TransferEnd& source_;
  const vfs::TransferEnd& target_;
  vfs::OperationControl& control_;
  std::map<std::string, Kept> kept_;
  /// The identity each source entry had when the copy looked at it, for the file's own copy to prove.
  std::map<std::string, std::optional<std::string>> identities_;
  std::vector<std::optional<std::string>>* seen_;
};

base::Error kept_source(const vfs::TransferEnd& target, const std::string& reason) {
  return {base::ErrorKind::other, "Copied to " + label_of(target, target.path) + ", but original kept: " + reason};
}

base::Status copy_with_steps(AcrossSteps& steps, const vfs::TransferEnd& source,
                             const vfs::TransferEnd& target, vfs::OperationControl& control) {
  if (target.backend->exists(target.path)) {
    return base::fail(base::ErrorKind::already_exists, label_of(target, target.path) + " already exists");
  }
  // What a killed copy into the same folder left behind goes before this copy writes there.
  if (!target.backend->writes_appear_on_shutdown()) {
    if (auto folder = vfs::parent_of(target.path)) {
      remove_leftovers_once(*target.backend, target.root_prefix + *folder, *folder,
                            target.root_prefix == kLocalPrefix ? Writers::this_machine : Writers::anywhere);
    }
  }
  return run_copy_walk(steps, control, CopyPair{source.path, target.path});
}

}  // namespace

base::Status copy_across(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                         const vfs::TransferEnd& target, vfs::OperationControl& control) {
  AcrossSteps steps(pool, source, target, control);
  return copy_with_steps(steps, source, target, control);
}

base::Status move_across(runtime::ElasticPool& pool, const vfs::TransferEnd& source,
                         const vfs::TransferEnd& target, vfs::OperationControl& control) {
  auto meta = source.backend->stat(source.path);
  if (!meta) return base::fail(meta.error());
  auto captured = operations::capture_entry(source.backend, source.path, pool);
  if (!captured) return base::fail(captured.error());
  auto record = source.backend->snapshot_sources(source.path);
  if (!record) return base::fail(record.error());
  // The copy notes the identity of everything it read: however the snapshots before and after agree, a
  // copy that read something else than the record holds keeps the source.
  std::vector<std::optional<std::string>> seen;
  AcrossSteps steps(pool, source, target, control, &seen);
  if (auto copied = copy_with_steps(steps, source, target, control); !copied) return copied;
  if (!operations::identities_recorded(*record, std::move(seen))) {
    // What arrived is no copy of the source: it goes, and the source stays as it is.
    base::Error changed{base::ErrorKind::other, operations::change_message(source.path)};
    if (auto removed = steps.remove_output(target.path); !removed) {
      changed.message += "; partial output may remain at " + label_of(target, target.path) + ": " +
                         removed.error().message;
    }
    return base::fail(std::move(changed));
  }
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

}  // namespace transfer
