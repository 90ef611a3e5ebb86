#pragma once
/// The user's trashes as one browsable folder, "recycle-bin://": every item of the home trash and of the
/// per-volume trashes, listed with the time it was deleted, restored to where it came from, or deleted for
/// good. Names, capabilities and refusals come from `vfs::RecycleBinFs`; this class reads and changes the
/// trashes through the trash library (`os/trash.h`). It keeps no state: every call reads the trashes afresh.

#include <string>
#include <vector>

#include "localfs/local_fs.h"
#include "os/trash.h"
#include "vfs/recycle_bin_fs.h"

namespace localfs {

inline constexpr std::string_view kNoLongerInRecycleBin = "No longer in the Recycle Bin";

class LocalRecycleBinFs final : public vfs::RecycleBinFs {
 public:
  explicit LocalRecycleBinFs(TrashPlaces places);

  /// Only "/" ("Restore this item to open or change it" inside an item): one entry per item in the trashes'
  /// order, unsorted. An item whose name no other item has keeps it; repeated names become "name (from
  /// origin folder)", those that still repeat "name (from origin folder, deleted YYYY-MM-DD hh:mm:ss)" in
  /// local time, and names that repeat even so (deleted in one second) get a digest of the id
  /// (`entry_names::distinct_names`).
  /// modified = deletion seconds x 1000 (saturating); a folder (not a link) has size 0 and its direct entry
  /// count; anything else is a file of its own size (a link: the length of its target text); an item whose
  /// entry cannot be read is a file of size 0. "cannot read the Recycle Bin: {}".
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// "/".
  base::Result<std::string> home() override;
  /// None for "/", "/" for any other path.
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  /// "/" for empty text; anything else unchanged.
  base::Result<std::string> resolve(const std::string& path) override;
  /// The proposed name, unchanged.
  base::Result<std::string> free_name(const std::string& folder, const std::string& name) override;
  /// True for "/" without reading the trashes; otherwise whether `stat` succeeds.
  bool exists(const std::string& path) override;
  /// "Recycle Bin" for "/", modified when its newest item was deleted (unknown while it is empty or cannot
  /// be read); an item with its own name (not the listing's);
  /// "No longer in the Recycle Bin" when no item has the path.
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  /// Every detail empty.
  base::Result<vfs::ItemDetails> details(const std::string& path) override;
  /// The item's recorded origin folder, read from its own record.
  std::optional<std::string> origin_folder(const std::string& path) override;
  /// What the trash holds, measured as local trees (`LocalFs::walk`): for "/" every item, each folder item
  /// counted as a folder too; for an item the tree below it (a file: its size and 1 file). A path no item
  /// has gives all zero; trashes that cannot be read give all zero, partial.
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;
  /// Deletes the item for good with everything in it, whatever `folders` says; "No longer in the Recycle
  /// Bin" for "/" and for a path no item has, "cannot delete: {}".
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  /// The size from `stat` (0 for a folder), or its failure.
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  /// "not a link".
  base::Result<std::string> read_link(const std::string& path) override;
  /// Restores the items the paths name, in one request; paths that name no item are passed over, a path
  /// given twice restores its item once. "cannot restore: {}" (nothing moves when any target is taken, two
  /// items share one, or an origin folder is missing).
  base::Status restore_from_trash(const std::vector<std::string>& paths) override;
  /// `restore_from_trash`, an item whose name is taken being refused, left in the bin or put back under a
  /// free "(copy N)" name as `taken` says.
  base::Status restore_from_trash_with(const std::vector<std::string>& paths, vfs::TakenName taken) override;
  /// Deletes every item for good; "cannot empty the Recycle Bin: {}".
  base::Status empty_trash() override;
  /// None.
  std::vector<vfs::Place> places() override;
  std::vector<vfs::Volume> volumes() override;
  std::optional<vfs::SpaceUsage> space_usage(const std::string& path) override;

  /// Every item, or "cannot read the Recycle Bin: {}".
  base::Result<std::vector<os::TrashedItem>> read_items() const;
  /// The items whose path ("/" and the encoded id) is one of `paths`, in the trashes' order.
  base::Result<std::vector<os::TrashedItem>> select_items(const std::vector<std::string>& paths) const;
  /// The entry of `item` shown as `name`.
  static vfs::FileMeta item_entry(const os::TrashedItem& item, const std::string& name);
  /// The listing's entries.
  base::Result<std::vector<vfs::FileMeta>> list_items() const;

 private:
  TrashPlaces places_;
};

}  // namespace localfs
