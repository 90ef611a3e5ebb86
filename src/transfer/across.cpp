#include "transfer/across.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "operations/snapshot.h"
#include "os/file_errors.h"
#include "os/files.h"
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

class AcrossSteps final : public CopySteps {
 public:
  /// Every source entry must be one of `recorded`; each file read proves it is the entry looked at.
  AcrossSteps(runtime::ElasticPool& pool, const vfs::TransferEnd& source, const vfs::TransferEnd& target,
              vfs::OperationControl& control, RecordedItems& recorded)
      : pool_(pool), source_(source), target_(target), control_(control), recorded_(recorded) {}

  base::Result<InspectedEntry> inspect(const std::string& path) override {
    auto meta = source_.backend->stat(path);
    if (!meta) return base::fail(meta.error());
    // A folder on the way swapped for a link, or an item renamed in since the record, is another item:
    // nothing of it is read, not even its attributes.
    if (!recorded_.admit(meta->version_tag)) return base::fail(replaced(path));
    if (source_.root_prefix == kLocalPrefix) {
      if (auto checked = check_windows_features(path); !checked) return base::fail(checked.error());
    }
    looked_at_.insert_or_assign(path, LookedAt{meta->mode, meta->modified, meta->version_tag});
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
    // The text read must be the link's that was looked at: an item traded into its place meanwhile is another,
    // and so is an item that is no link (invalid input) where a link was looked at.
    auto now = source_.backend->stat(pair.source);
    auto looked_at = looked_at_.find(pair.source);
    if ((now && looked_at != looked_at_.end() && now->version_tag != looked_at->second.identity) ||
        (!link && link.error().kind == base::ErrorKind::invalid_input)) {
      return base::fail(replaced(pair.source));
    }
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
    const LookedAt looked_at = looked_at_of(pair.source);
    return transfer::copy_file(pool_, FileHandle{source_.backend, source_.root_prefix, pair.source, looked_at.identity},
                               FileHandle{target_.backend, target_.root_prefix, pair.destination}, control_,
                               looked_at.mode, created);
  }

  base::Status finish_folder(const CopyPair& pair) override {
    // A location that keeps no modes or times refuses to set them; the folder is complete without them.
    // The time goes last: writing the children changed it.
    const LookedAt kept = looked_at_of(pair.source);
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
  base::Error replaced(const std::string& path) const {
    return os::file_error(os::kNotSameItem, "cannot read " + label_of(source_, path));
  }

  /// A source entry as the copy looked at it: what the copy keeps of it besides its bytes, and the identity
  /// the file's own copy proves.
  struct LookedAt {
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> modified;
    std::optional<std::string> identity;
  };

  LookedAt looked_at_of(const std::string& source) const {
    auto found = looked_at_.find(source);
    return found == looked_at_.end() ? LookedAt{} : found->second;
  }

  runtime::ElasticPool& pool_;
  const vfs::TransferEnd& source_;
  const vfs::TransferEnd& target_;
  vfs::OperationControl& control_;
  std::map<std::string, LookedAt> looked_at_;
  RecordedItems& recorded_;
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
  // What a killed copy into the same folder left behind goes before this copy writes there.
  if (!target.backend->writes_appear_on_shutdown()) {
    if (auto folder = vfs::parent_of(target.path)) {
      remove_leftovers_once(*target.backend, target.root_prefix + *folder, *folder,
                            target.root_prefix == kLocalPrefix ? Writers::this_machine : Writers::anywhere);
    }
  }
  RecordedItems recorded(*record);
  AcrossSteps steps(pool, source, target, control, recorded);
  if (auto copied = run_copy_walk(steps, control, CopyPair{source.path, target.path}); !copied) return copied;
  if (recorded.all_read()) return {};
  // What arrived is no copy of the items asked for: it goes.
  base::Error changed{base::ErrorKind::other, operations::change_message(source.path)};
  if (auto removed = steps.remove_output(target.path); !removed) {
    changed.message +=
        "; partial output may remain at " + label_of(target, target.path) + ": " + removed.error().message;
  }
  return base::fail(std::move(changed));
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

}  // namespace transfer
