#pragma once
/// An in-memory location for tests: absolute "/"-paths, folders, files and symbolic links (never followed),
/// held in one map behind one lock. It keeps every contract of the location interface (the conformance
/// suite holds it to them): nothing is ever overwritten, a missing entry fails with `not_found`, a non-empty
/// folder is deleted only recursively.
///
/// Options make it stand in for other kinds of location: files that appear only when their writer is shut
/// down (`writes_appear_on_shutdown`), sizes that are not exact (`path_is_known`), version tags, and
/// case-insensitive names.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vfs/forwarding_fs.h"

namespace vfs_testing {

struct MemFsOptions {
  bool writes_appear_on_shutdown = false;  ///< a written file appears only once its writer is shut down
  bool path_is_known = true;               ///< the sizes it reports are exact
  bool version_tags = false;               ///< every file carries a tag that changes with each write
  bool case_insensitive = false;           ///< names compare without regard to ASCII letter case
};

class MemFs final : public vfs::Vfs {
 public:
  /// The `unsupported()` text, distinct from the interface default so tests can tell them apart.
  static constexpr std::string_view kUnsupported = "The in-memory location does not support this operation";

  explicit MemFs(MemFsOptions options = {});

  // --- test set-up, outside the interface

  /// Creates or replaces the file at `path` (its parent folders are created) with `content`.
  void put_file(const std::string& path, std::string_view content);
  /// Creates the folder and its missing parents.
  void put_folder(const std::string& path);
  /// Appends to an existing file, as another writer would; the file's time and tag change.
  void append(const std::string& path, std::string_view content);
  /// The content of the file at `path`, or none.
  std::optional<std::string> content(const std::string& path) const;
  void set_version_tag(const std::string& path, std::optional<std::string> tag);
  /// Makes `stat`, listings and `file_metadata` report `size` for the file instead of its content's size.
  void set_reported_size(const std::string& path, std::optional<std::uint64_t> size);

  // --- the location interface

  bool writes_appear_on_shutdown() const override { return options_.writes_appear_on_shutdown; }
  vfs::Capabilities capabilities(const std::string& path) const override;
  bool path_is_known(const std::string&) const override { return options_.path_is_known; }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override;
  /// The Linux name rule: not empty, ".", "..", no "/" or NUL, at most 255 bytes.
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  bool is_same_or_inside(const std::string& path, const std::string& container) const override;
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  std::string unsupported() const override { return std::string(kUnsupported); }
  base::Status create_symlink(const std::string& target, const std::string& path) override;
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  base::Result<std::string> read_link(const std::string& path) override;
  base::Status set_permissions(const std::string& path, std::uint32_t mode) override;
  base::Status set_modified(const std::string& path, std::int64_t modified) override;
  bool can_create_symlinks(const std::string&) const override { return true; }
  std::vector<vfs::Place> places() override;

 private:
  struct Node;
  struct Writer;
  friend struct Writer;
  using Entry = std::shared_ptr<Node>;
  using Tree = std::map<std::string, Entry>;

  std::string key_of(std::string_view normalized) const;
  base::Result<std::string> normalize(const std::string& path) const;
  /// Runs `step(normalized path, entry)` under the lock on the entry `path` names; a path that is not
  /// absolute, or names nothing, fails without it.
  template <class Step>
  auto with_entry(const std::string& path, Step step);
  /// Creates an entry at the free `path` under the lock: a new node that `fill(node)` completes first (a
  /// file unless it says otherwise); its failure creates nothing.
  template <class Fill>
  base::Status create(const std::string& path, Fill fill);
  /// The node at a normalized path; the caller holds the lock.
  std::shared_ptr<Node> find(const std::string& normalized) const;
  /// Checks that `normalized` is free and its parent is a folder; the caller holds the lock.
  base::Status check_new(const std::string& normalized, const std::string& verb) const;
  void insert(const std::string& normalized, std::shared_ptr<Node> node);
  void touch(Node& node);
  vfs::FileMeta meta_of(const std::string& normalized, const Node& node) const;
  bool has_children(const std::string& normalized) const;
  base::Status publish(const std::string& normalized, std::shared_ptr<Node> node);

  MemFsOptions options_;
  mutable std::mutex mutex_;
  Tree tree_;                   ///< key (normalized path, folded when case-insensitive) to node
  std::int64_t clock_ = 1'700'000'000'000;  ///< modification times, one tick per change
  std::uint64_t generation_ = 0;            ///< source of version tags
};

/// A location that passes everything to `memory`, an in-memory location, but has no places. Tests derive
/// from it and replace only the operations they hold, fail, follow or record.
class MemoryBackedFs : public vfs::ForwardingFs {
 public:
  explicit MemoryBackedFs(MemFsOptions options = {}) : MemoryBackedFs(std::make_shared<MemFs>(options)) {}

  const std::shared_ptr<MemFs> memory;

  std::vector<vfs::Place> places() override { return {}; }

 private:
  explicit MemoryBackedFs(std::shared_ptr<MemFs> tree) : vfs::ForwardingFs(tree), memory(std::move(tree)) {}
};

}  // namespace vfs_testing
