#pragma once
/// "device://" locations: the items of portable devices, reached through the device layer (os/device_items.h).
/// The inner path is the percent-encoded parsing name of the item.
///
/// Contracts beside those of `vfs::Vfs`:
/// - Look-ups (resolve, parent, stat and everything built on it, list_dir, each step of walk) wait at most
///   the look-up deadline (30 s), counted from before the step is queued; a device that does not answer
///   fails them with `kNoDeviceResponse` (kind `not_responding`), and the late answer is dropped unread.
/// - File operations and streams have no time limit: they end by themselves, by their transfer's pause and
///   cancel, or when their caller drops them.
/// - Nothing is changed at a device's top level ("Choose a storage folder on the device"); nothing is ever
///   replaced; a file written to a device appears only once its writer was shut down successfully.
/// - Items are registered in the name map by listings, stats and resolves, so trails show display names.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "devicefs/device_names.h"
#include "os/device_items.h"
#include "runtime/pool.h"
#include "vfs/device_location.h"

namespace devicefs {

inline constexpr std::chrono::milliseconds kLookupDeadline{30'000};
inline constexpr std::size_t kMaxListing = 100'000;
inline constexpr std::size_t kMaxParentChain = 256;

inline constexpr std::string_view kNoDeviceResponse =
    "Portable device did not respond. Unlock it or reconnect its USB cable, then refresh.";
inline constexpr std::string_view kChooseStorageFolder = "Choose a storage folder on the device";

class DeviceFs final : public vfs::DeviceLocation {
 public:
  /// Files of one tree copy to or from a device in flight at once.
  static constexpr std::size_t kTreeCopyFilesInFlight = 4;
  /// A device file of at least this size is copied alone.
  static constexpr std::uint64_t kTreeCopyAloneFromBytes = std::uint64_t{1} << 20;

  /// Steps run on `pool` (which must outlive every stream handed out); look-ups wait `lookup_deadline`.
  DeviceFs(std::shared_ptr<os::DeviceShell> shell, runtime::ElasticPool& pool,
           std::chrono::milliseconds lookup_deadline = kLookupDeadline);

  vfs::FileMeta add_top_level(const vfs::DeviceItem& item) override;

  bool writes_appear_on_shutdown() const override { return true; }
  vfs::Capabilities capabilities(const std::string& path) const override;
  /// Four files of a tree copy in flight, a file of 1 MiB or more alone, and a listing that stands for a
  /// look. gvfs asks a device (MTP, PTP, AFC) for one request at a time and queues the others in arrival,
  /// so several files in flight never reach the device together: while it answers one, the next file's
  /// request already waits, and the local work of each file (the spool, the disk) runs beside it, where one
  /// file at a time left the device idle between them. The device copies or fetches a file in one request
  /// (a copy onto the device, or an open that fetches the whole file first) that every request queued
  /// behind it waits for: the look-ups of the files beside a large one would run out their deadline while it
  /// is copied. Below that size a request takes well under a second even on a slow device, so the few
  /// queued together stay far within the deadline. A device lists its items with the very attributes its
  /// stat asks for, and tells no identity that a second look could prove.
  vfs::TreeCopyPace tree_copy_pace() const override {
    return {kTreeCopyFilesInFlight, kTreeCopyAloneFromBytes, true};
  }
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  base::Result<std::string> home() override;
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override;
  /// The Windows name rules (device storage is FAT-like), and at most 255 bytes.
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override;
  base::Result<std::string> file_name(const std::string& path) const override;
  std::string display_name(const std::string& path) const override;
  std::vector<vfs::Crumb> breadcrumbs(const std::string& path) const override;
  /// True when `path` decodes to the same item as `container` (ASCII letter case ignored) or to one below
  /// it (full lower-case forms compared); false when either does not decode. No device call.
  bool is_same_or_inside(const std::string& path, const std::string& container) const override;
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override;
  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  base::Status create_symlink(const std::string& target, const std::string& path) override;
  /// A folder goes with everything in it; with `only_if_empty` a folder that holds anything fails with
  /// kind `not_empty` first.
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  /// Only the last name may change: "Rename must stay in the same device folder".
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  /// Looks the item up first (a missing item fails here); the bytes then come from a reading task in 64 KiB
  /// chunks, through the item's stream or, for an item without one, a whole local copy.
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override;
  /// `open_read_for_transfer` answering the look it opens with: one look-up of the item per open.
  base::Result<vfs::LookedReader> open_looked_at(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  base::Result<std::string> read_link(const std::string& path) override;
  base::Status set_permissions(const std::string& path, std::uint32_t mode) override;
  base::Status trash(const std::vector<std::string>& paths) override;
  base::Status restore_from_trash(const std::vector<std::string>& paths) override;
  base::Status empty_trash() override;
  std::vector<vfs::Place> places() override { return {}; }

  const DeviceNames& names() const { return *names_; }

 private:
  /// Runs `step` (given the shell and a stop token) on the pool and waits for it until the look-up
  /// deadline, which raises the token.
  template <class T, class Step>
  base::Result<T> lookup(Step step);
  /// "Choose a storage folder on the device" when the trail of `path` has fewer than two crumbs.
  base::Status require_storage_folder(const std::string& path) const;
  /// One file operation ("delete", "rename", "mkdir") on the calling thread, steered by nobody.
  base::Status run_device_operation(const std::string& target, const std::optional<std::string>& other,
                                    std::string_view verb);

  std::shared_ptr<os::DeviceShell> shell_;
  runtime::ElasticPool& pool_;
  std::chrono::milliseconds deadline_;
  std::shared_ptr<DeviceNames> names_ = std::make_shared<DeviceNames>();
};

/// The parent chain of a parsing name, item first and the device last, each with its parent's encoded
/// path (none for the device): at most 256 entries ("Device hierarchy is too deep"). Blocking.
base::Result<std::vector<std::pair<os::ShellItemInfo, std::optional<std::string>>>> parent_chain(
    os::DeviceShell& shell, const std::string& parsing_name, std::stop_token cancel = {});

}  // namespace devicefs
