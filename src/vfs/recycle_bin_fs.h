#pragma once
/// The trash shown as a browsable location ("recycle-bin://"). This class answers what needs no disk
/// access (capabilities, names, breadcrumbs, containment) and refuses what can never be done inside the
/// trash; the local backend derives from it and supplies the listing, item access, restore and emptying.
///
/// Paths: "/" is the trash itself; an item is "/" followed by the percent-encoded bytes of its id (the
/// absolute path of its entry under a trash folder's files/), so an id that is not UTF-8 stays addressable
/// and only the name shown gets U+FFFD.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/vfs.h"

namespace vfs {

inline constexpr std::string_view kRecycleBinName = "Recycle Bin";
inline constexpr std::string_view kNothingCanBeCreated = "Nothing can be created in the Recycle Bin";
inline constexpr std::string_view kRestoreToChange = "Restore this item to open or change it";
inline constexpr std::string_view kUseDeleteAndRestore =
    "Use Delete to move items to the Recycle Bin, and Restore to take them out";
inline constexpr std::string_view kAlreadyInRecycleBin = "Already in the Recycle Bin";

/// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two uppercase hexadecimal digits.
std::string percent_encode(std::string_view bytes);

/// The reverse of `percent_encode`; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

/// The trash path of the item with `id`: "/" and the encoded id.
std::string recycle_item_path(std::string_view id);

class RecycleBinFs : public Vfs {
 public:
  // --- answered here, without touching the disk

  bool writes_appear_on_shutdown() const final { return false; }
  /// write, trash and restore_trash set; everything else clear; rename unset.
  Capabilities capabilities(const std::string& path) const final;
  bool path_is_known(const std::string&) const final { return true; }
  /// Always refused: "Nothing can be created in the Recycle Bin".
  base::Result<std::string> join(const std::string& folder, const std::string& name) const final;
  /// The last "/" component of the decoded id, or "{path} has no name".
  base::Result<std::string> file_name(const std::string& path) const final;
  /// "Recycle Bin" for "/"; otherwise the file name in display form, or an empty text.
  std::string display_name(const std::string& path) const final;
  /// "Recycle Bin" at "/", then the item itself: never more than two crumbs.
  std::vector<Crumb> breadcrumbs(const std::string& path) const final;
  /// True when the two are equal, or when the container is the trash itself.
  bool is_same_or_inside(const std::string& path, const std::string& container) const final;
  /// The local folder path the item at `path` was deleted from, the place a person knows it by; none for
  /// "/" and for an item that is no longer there. Default: none.
  virtual std::optional<std::string> origin_folder(const std::string& path);

  // --- refused: nothing can be written into the trash, and items change only after a restore

  /// Refused: a default clean-up would delete a trashed item for good.
  base::Status cleanup_output(const std::string& path) final;
  /// Refused: a move out of the trash is a restore.
  base::Status remove_moved_sources(const std::string& path, FolderDelete folders,
                                    const std::vector<SourceSnapshot>& snapshots) final;
  base::Status create_dir(const std::string& path) final;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) final;
  base::Status create_symlink(const std::string& target, const std::string& path) final;
  base::Status rename(const std::string& from, const std::string& to) final;
  base::Status copy_within(const std::string& from, const std::string& to, OperationControl& control) final;
  base::Status move_within(const std::string& from, const std::string& to, OperationControl& control) final;
  base::Result<std::unique_ptr<ByteReader>> open_read(const std::string& path) final;
  base::Result<std::unique_ptr<ByteWriter>> open_write(const std::string& path) final;
  base::Status set_permissions(const std::string& path, std::uint32_t mode) final;
  base::Status set_modified(const std::string& path, std::int64_t modified) final;
  base::Status trash(const std::vector<std::string>& paths) final;

  // --- the trash itself, supplied by the local backend

  base::Result<std::vector<FileMeta>> list_dir(const std::string& path) override = 0;
  base::Result<std::string> home() override = 0;
  base::Result<std::optional<std::string>> parent(const std::string& path) override = 0;
  base::Result<std::string> resolve(const std::string& path) override = 0;
  base::Result<std::string> free_name(const std::string& folder, const std::string& name) override = 0;
  bool exists(const std::string& path) override = 0;
  base::Result<FileMeta> stat(const std::string& path) override = 0;
  base::Result<ItemDetails> details(const std::string& path) override = 0;
  FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override = 0;
  base::Status delete_entry(const std::string& path, FolderDelete folders) override = 0;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override = 0;
  base::Result<std::string> read_link(const std::string& path) override = 0;
  base::Status restore_from_trash(const std::vector<std::string>& paths) override = 0;
  base::Status empty_trash() override = 0;
  std::vector<Place> places() override = 0;
  std::vector<Volume> volumes() override = 0;
  std::optional<SpaceUsage> space_usage(const std::string& path) override = 0;
};

}  // namespace vfs
