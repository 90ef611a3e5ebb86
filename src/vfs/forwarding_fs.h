#pragma once
/// The base of locations that wrap another: every operation passes to the inner location, so a wrapper
/// overrides only the operations it changes.
///
/// An operation is passed on whole: the inner location's own defaults run inside the inner location, so a
/// wrapper that changes `list_dir` and wants the walks to see that change overrides `list_dir_for_walk` too.
/// `open_walk` alone is not passed on: a walk through a wrapper lists through the wrapper's own walk listings,
/// so what a wrapper changes in them reaches the walk.
///
/// Every operation that may block asks `admit(operation, path)` before it is passed on, and a refusal is its
/// answer: the refusal itself where the operation can fail, otherwise its empty answer (false from `exists`,
/// no places, volumes, space usage or server-side search, a trash outcome that holds the message, a measure
/// marked partial). `operation` is the operation's own name ("stat", "delete_entry"); `path` is the one it
/// acts on: the source of a rename, copy or move, the target of `save_replace`, the folder of `free_name`,
/// the first of several paths, the item of a restore record, and "" when there is none. Immediate operations
/// never ask: they must not block.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vfs/transfer_ends.h"
#include "vfs/vfs.h"

namespace vfs {

/// `Interface` is `Vfs` or an interface derived from it that the wrapper must also implement.
template <class Interface>
class BasicForwardingFs : public Interface {
  static_assert(std::is_base_of_v<Vfs, Interface>, "a forwarding location is a location");

 public:
  explicit BasicForwardingFs(std::shared_ptr<Vfs> inner) : inner_(std::move(inner)) {}

  const std::shared_ptr<Vfs>& inner() const { return inner_; }

  // --- kind, capabilities, transfer clean-up, move sources, recoverable trash

  bool writes_appear_on_shutdown() const override { return inner_->writes_appear_on_shutdown(); }
  Capabilities capabilities(const std::string& path) const override { return inner_->capabilities(path); }
  bool renames_folders_whole() const override { return inner_->renames_folders_whole(); }
  TreeCopyPace tree_copy_pace() const override { return inner_->tree_copy_pace(); }
  base::Status cleanup_output(const std::string& path) override {
    return pass("cleanup_output", path, [&] { return inner_->cleanup_output(path); });
  }
  base::Result<std::vector<SourceSnapshot>> snapshot_sources(const std::string& path) override {
    return pass("snapshot_sources", path, [&] { return inner_->snapshot_sources(path); });
  }
  base::Status remove_moved_sources(const std::string& path, FolderDelete folders,
                                    const std::vector<SourceSnapshot>& snapshots) override {
    return pass("remove_moved_sources", path, [&] { return inner_->remove_moved_sources(path, folders, snapshots); });
  }
  bool path_is_known(const std::string& path) const override { return inner_->path_is_known(path); }
  base::Result<TrashRecovery> trash_recoverable(const std::string& path) override {
    return pass("trash_recoverable", path, [&] { return inner_->trash_recoverable(path); });
  }
  TrashOutcome trash_recoverable_many(const std::vector<std::string>& paths) override {
    if (base::Status admitted = admit("trash_recoverable_many", first_of(paths)); !admitted) {
      return TrashOutcome{{}, {std::move(admitted.error())}};
    }
    return inner_->trash_recoverable_many(paths);
  }
  TrashOutcome trash_listed_many(const std::vector<FileMeta>& listed) override {
    if (base::Status admitted = admit("trash_listed_many", listed.empty() ? std::string() : listed.front().path);
        !admitted) {
      return TrashOutcome{{}, {std::move(admitted.error())}};
    }
    return inner_->trash_listed_many(listed);
  }
  base::Status restore_trashed(const TrashRecovery& record) override {
    return pass("restore_trashed", record.path, [&] { return inner_->restore_trashed(record); });
  }

  // --- listings, limits, server-side search

  base::Result<std::vector<FileMeta>> list_dir(const std::string& path) override {
    return pass("list_dir", path, [&] { return inner_->list_dir(path); });
  }
  base::Result<ListingStream> list_dir_stream(const std::string& path) override {
    return pass("list_dir_stream", path, [&] { return inner_->list_dir_stream(path); });
  }
  base::Result<std::vector<FileMeta>> list_dir_for_walk(const std::string& path) override {
    return pass("list_dir_for_walk", path, [&] { return inner_->list_dir_for_walk(path); });
  }
  base::Result<UsageListing> list_dir_with_usage(const std::string& path) override {
    return pass("list_dir_with_usage", path, [&] { return inner_->list_dir_with_usage(path); });
  }
  LocationLimits limits(const std::string& path) const override { return inner_->limits(path); }
  bool skip_in_walks(const std::string& path) const override { return inner_->skip_in_walks(path); }
  std::optional<std::string> folder_identity(const FileMeta& folder) const override {
    return inner_->folder_identity(folder);
  }
  HostSearchStream remote_find(const std::string& root, const HostSearchOptions& options) override {
    if (!admit("remote_find", root)) return nullptr;
    return inner_->remote_find(root, options);
  }
  std::optional<HostGrep> remote_grep(const std::string& root, const HostGrepRequest& request) override {
    if (!admit("remote_grep", root)) return std::nullopt;
    return inner_->remote_grep(root, request);
  }

  // --- home, parent, resolve, names

  base::Result<std::string> home() override {
    return pass("home", "", [&] { return inner_->home(); });
  }
  base::Result<std::optional<std::string>> parent(const std::string& path) override {
    return pass("parent", path, [&] { return inner_->parent(path); });
  }
  base::Result<std::string> resolve(const std::string& path) override {
    return pass("resolve", path, [&] { return inner_->resolve(path); });
  }
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override {
    return inner_->join(folder, name);
  }
  base::Result<std::string> file_name(const std::string& path) const override { return inner_->file_name(path); }
  std::string display_name(const std::string& path) const override { return inner_->display_name(path); }
  std::vector<Crumb> breadcrumbs(const std::string& path) const override { return inner_->breadcrumbs(path); }
  std::optional<std::string> breadcrumb_parent(const std::string& path) const override {
    return inner_->breadcrumb_parent(path);
  }
  bool is_same_or_inside(const std::string& path, const std::string& container) const override {
    return inner_->is_same_or_inside(path, container);
  }
  base::Result<std::string> free_name(const std::string& folder, const std::string& name) override {
    return pass("free_name", folder, [&] { return inner_->free_name(folder, name); });
  }

  // --- existence, metadata, details, tree size

  bool exists(const std::string& path) override { return admit("exists", path) && inner_->exists(path); }
  base::Result<FileMeta> stat(const std::string& path) override {
    return pass("stat", path, [&] { return inner_->stat(path); });
  }
  base::Result<std::optional<FileMeta>> try_stat(const std::string& path) override {
    return pass("try_stat", path, [&] { return inner_->try_stat(path); });
  }
  base::Result<bool> destination_taken(const std::string& path) override {
    return pass("destination_taken", path, [&] { return inner_->destination_taken(path); });
  }
  base::Result<std::optional<FileMeta>> destination_entry(const std::string& path) override {
    return pass("destination_entry", path, [&] { return inner_->destination_entry(path); });
  }
  base::Result<bool> is_folder(const std::string& path) override {
    return pass("is_folder", path, [&] { return inner_->is_folder(path); });
  }
  base::Result<ItemDetails> details(const std::string& path) override {
    return pass("details", path, [&] { return inner_->details(path); });
  }
  FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override {
    if (!admit("walk", root)) return FolderSize{.partial = true};
    return inner_->walk(root, pool, std::move(cancel));
  }

  // --- create, delete, rename, copy, move

  base::Status create_dir(const std::string& path) override {
    return pass("create_dir", path, [&] { return inner_->create_dir(path); });
  }
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override {
    return pass("create_file", path, [&] { return inner_->create_file(path, template_path); });
  }
  std::string unsupported() const override { return inner_->unsupported(); }
  base::Status create_symlink(const std::string& target, const std::string& path) override {
    return pass("create_symlink", path, [&] { return inner_->create_symlink(target, path); });
  }
  base::Status delete_entry(const std::string& path, FolderDelete folders) override {
    return pass("delete_entry", path, [&] { return inner_->delete_entry(path, folders); });
  }
  base::Status delete_listed(const FileMeta& listed, FolderDelete folders) override {
    return pass("delete_listed", listed.path, [&] { return inner_->delete_listed(listed, folders); });
  }
  base::Status rename(const std::string& from, const std::string& to) override {
    return pass("rename", from, [&] { return inner_->rename(from, to); });
  }
  base::Status rename_listed(const FileMeta& listed, const std::string& to) override {
    return pass("rename_listed", listed.path, [&] { return inner_->rename_listed(listed, to); });
  }
  base::Status copy_within(const std::string& from, const std::string& to, OperationControl& control) override {
    return pass("copy_within", from, [&] { return inner_->copy_within(from, to, control); });
  }
  base::Status copy_entries(const std::string& from, const std::string& to, OperationControl& control,
                            LossPolicy loss) override {
    return pass("copy_entries", from, [&] { return inner_->copy_entries(from, to, control, loss); });
  }
  bool copies_across(const std::string& from, const std::string& to) const override {
    return inner_->copies_across(from, to);
  }
  base::Status copy_recorded(const std::string& from, const std::string& to, const std::vector<SourceSnapshot>& record,
                             OperationControl& control, LossPolicy loss) override {
    return pass("copy_recorded", from, [&] { return inner_->copy_recorded(from, to, record, control, loss); });
  }
  base::Result<std::unique_ptr<TreeWriter>> open_tree_writer(const TreeWriterRequest& request) override {
    return pass("open_tree_writer", request.target, [&] { return inner_->open_tree_writer(request); });
  }
  base::Status copy_entries_below(const std::string& from, const std::string& to, const std::string& source_folder,
                                  const std::string& destination_folder, OperationControl& control,
                                  LossPolicy loss) override {
    return pass("copy_entries_below", from, [&] {
      return inner_->copy_entries_below(from, to, source_folder, destination_folder, control, loss);
    });
  }
  base::Status move_within(const std::string& from, const std::string& to, OperationControl& control) override {
    return pass("move_within", from, [&] { return inner_->move_within(from, to, control); });
  }
  /// The inner location's end; one that the inner location holds itself is held on this wrapper instead, so
  /// that the calls on it pass through what the wrapper changes.
  base::Result<TransferEnd> hold(const std::string& path) override {
    return pass("hold", path, [&]() -> base::Result<TransferEnd> {
      auto end = inner_->hold(path);
      if (end && end->backend == inner_) end->backend = this->shared_from_this();
      return end;
    });
  }
  /// Ends held on this wrapper are copied or moved through its own calls; any other pair passes on, with no
  /// text of this location to admit.
  base::Status transfer_held(const TransferEnd& from, const TransferEnd& to, OperationControl& control,
                             const HeldTransfer& how) override {
    if (from.backend.get() == this || to.backend.get() == this) return Vfs::transfer_held(from, to, control, how);
    return pass("transfer_held", "", [&] { return inner_->transfer_held(from, to, control, how); });
  }

  // --- streams, stored size, links, permissions, link creation

  base::Result<std::unique_ptr<ByteReader>> open_read(const std::string& path) override {
    return pass("open_read", path, [&] { return inner_->open_read(path); });
  }
  base::Result<TransferReader> open_read_for_transfer(const std::string& path) override {
    return pass("open_read_for_transfer", path, [&] { return inner_->open_read_for_transfer(path); });
  }
  base::Result<std::unique_ptr<ByteWriter>> open_write(const std::string& path) override {
    return pass("open_write", path, [&] { return inner_->open_write(path); });
  }
  base::Result<TransferWriter> open_write_for_transfer(const std::string& path) override {
    return pass("open_write_for_transfer", path, [&] { return inner_->open_write_for_transfer(path); });
  }
  base::Result<std::uint64_t> file_metadata(const std::string& path) override {
    return pass("file_metadata", path, [&] { return inner_->file_metadata(path); });
  }
  base::Result<std::string> read_link(const std::string& path) override {
    return pass("read_link", path, [&] { return inner_->read_link(path); });
  }
  base::Status set_permissions(const std::string& path, std::uint32_t mode) override {
    return pass("set_permissions", path, [&] { return inner_->set_permissions(path, mode); });
  }
  base::Status set_modified(const std::string& path, std::int64_t modified) override {
    return pass("set_modified", path, [&] { return inner_->set_modified(path, modified); });
  }
  bool can_create_symlinks(const std::string& path) const override { return inner_->can_create_symlinks(path); }

  // --- save, trash, places, volumes, space, change watching

  base::Status save_replace(const std::string& replacement, const std::string& target) override {
    return pass("save_replace", target, [&] { return inner_->save_replace(replacement, target); });
  }
  base::Result<std::unique_ptr<FileReplacement>> replace_file(const std::string& target) override {
    return pass("replace_file", target, [&] { return inner_->replace_file(target); });
  }
  base::Status trash(const std::vector<std::string>& paths) override {
    return pass("trash", first_of(paths), [&] { return inner_->trash(paths); });
  }
  base::Status restore_from_trash(const std::vector<std::string>& paths) override {
    return pass("restore_from_trash", first_of(paths), [&] { return inner_->restore_from_trash(paths); });
  }
  /// Without a choice, `restore_from_trash`, so that a wrapper which puts back its own way is asked.
  base::Status restore_from_trash_with(const std::vector<std::string>& paths, TakenName taken) override {
    if (taken == TakenName::refuse) return restore_from_trash(paths);
    return pass("restore_from_trash", first_of(paths), [&] { return inner_->restore_from_trash_with(paths, taken); });
  }
  base::Status empty_trash() override {
    return pass("empty_trash", "", [&] { return inner_->empty_trash(); });
  }
  std::vector<Place> places() override {
    if (!admit("places", "")) return {};
    return inner_->places();
  }
  std::vector<Volume> volumes() override {
    if (!admit("volumes", "")) return {};
    return inner_->volumes();
  }
  std::optional<SpaceUsage> space_usage(const std::string& path) override {
    if (!admit("space_usage", path)) return std::nullopt;
    return inner_->space_usage(path);
  }
  void watch_folders(const std::vector<std::string>& folders) override { inner_->watch_folders(folders); }
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override {
    return inner_->take_changes(folder);
  }
  void clear_changes(const std::string& folder) override { inner_->clear_changes(folder); }

  // --- names-only listing

  using Vfs::list_names;
  base::Result<std::vector<FileMeta>> list_names(const std::string& path, const Vfs::NameFilter& keep) override {
    return pass("list_names", path, [&] { return inner_->list_names(path, keep); });
  }

 protected:
  /// Asked before each operation that may block is passed on; a failure refuses the operation. Default:
  /// every operation passes.
  virtual base::Status admit(std::string_view /*operation*/, const std::string& /*path*/) const { return {}; }

 private:
  static std::string first_of(const std::vector<std::string>& paths) {
    return paths.empty() ? std::string() : paths.front();
  }

  /// `call()` once the operation is admitted, else the refusal.
  template <class Call>
  auto pass(std::string_view operation, const std::string& path, Call call) -> decltype(call()) {
    if (base::Status admitted = admit(operation, path); !admitted) return base::fail(std::move(admitted.error()));
    return call();
  }

  std::shared_ptr<Vfs> inner_;
};

using ForwardingFs = BasicForwardingFs<Vfs>;

}  // namespace vfs
