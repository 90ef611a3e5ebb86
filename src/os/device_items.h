#pragma once
/// Items of portable devices (phones, cameras, media players) and the file operations on them, over an
/// exchangeable device layer: GIO/gvfs for real devices (device_gio.h), a folder-backed fake for tests
/// (device_folders.h).
///
/// An item is named by its parsing name: the This PC prefix "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\",
/// the device's root URI (which holds no "\"), then the names of the levels below it, each joined with
/// "\", a "%" and a "\" inside a name written "%25" and "%5C". Where an operation reads or writes local
/// files (a copy to or from the computer), an absolute local path stands in place of a parsing name.
///
/// Every call here blocks; callers run them on workers. A file operation runs through the layer's engine,
/// which calls back before every step and after every finished item; those callbacks are where a paused
/// operation holds, a cancelled or abandoned one stops, and the engine reports the item it made (the
/// receipt), which `run_file_operation` checks against what was asked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace os {

/// The parsing name of This PC, which holds every device.
inline constexpr std::string_view kThisPc = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

/// The failure of an operation that was cancelled, or abandoned by its caller (kind `cancelled`).
inline constexpr std::string_view kDeviceOperationCancelled = "Operation was cancelled";

/// One item of a device.
struct ShellItemInfo {
  std::optional<std::int64_t> modified;  ///< milliseconds since 1970-01-01 UTC; none when the device has none
  std::string name;                      ///< the display name
  std::string parsing_name;
  std::uint64_t size = 0;  ///< 0 when the device gives none
  bool is_dir = false;
  bool hidden = false;

  friend bool operator==(const ShellItemInfo&, const ShellItemInfo&) = default;
};

/// A parsing name taken apart: the device's root URI and the names below it, unescaped.
struct DeviceItemPath {
  std::string root;
  std::vector<std::string> names;
};

/// Splits a parsing name; none when it does not begin with the This PC prefix (any letter case) and a
/// root, or when a level is empty.
std::optional<DeviceItemPath> split_device_parsing_name(std::string_view parsing_name);
/// The parsing name of `names` below the device root `root`.
std::string device_parsing_name(std::string_view root, const std::vector<std::string>& names);
/// The parsing name of the child `name` of the item `parent`.
std::string device_child_name(std::string_view parent, std::string_view name);

/// The paused and cancelled flags of the operation an action runs for; `owner` keeps them alive. Both may
/// be null (nothing steers the action).
struct ShellControl {
  std::shared_ptr<const void> owner;
  const std::atomic<bool>* paused = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
};

/// What the engine reported for the last finished item: nothing yet, the parsing name (or local path) of
/// the item it made (empty when it named none), or the failure of that item.
struct ReceiptOutput {
  std::string name;
};
using Receipt = std::variant<std::monostate, ReceiptOutput, base::Error>;

/// Shared by the caller of one file operation, the operation and the engine's callbacks.
class DeviceOperationState {
 public:
  explicit DeviceOperationState(ShellControl control = {}) : control_(std::move(control)) {}

  /// Raised by a caller that stops waiting: the action stops at its next callback. Never lowered.
  void abandon() { abandoned_.store(true, std::memory_order_release); }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  /// The pause point: holds in 20 ms sleeps while the control says paused (and neither cancel nor abandon
  /// came), then fails with `kDeviceOperationCancelled` when the action was cancelled or abandoned.
  base::Status wait_while_paused() const;

  /// Replaces the receipt; the last finished item decides.
  void record_receipt(Receipt receipt);
  /// Takes the receipt out, leaving none.
  Receipt take_receipt();

 private:
  ShellControl control_;
  std::atomic<bool> abandoned_{false};
  std::mutex receipt_lock_;
  Receipt receipt_;
};

/// The engine's callbacks for one operation.
class ProgressSink {
 public:
  explicit ProgressSink(std::shared_ptr<DeviceOperationState> state) : state_(std::move(state)) {}

  /// Before the operation, before each item and at each progress step: the pause point. A failure must end
  /// the engine's work with that failure.
  base::Status before_step() { return state_->wait_while_paused(); }
  /// After each finished item: records its result (the made item's parsing name or local path, or the
  /// failure), then the pause point.
  base::Status after_item(base::Result<std::string> made);

 private:
  std::shared_ptr<DeviceOperationState> state_;
};

/// What the engine is asked to do.
enum class FileActionKind { remove, rename, make_folder, copy };

/// A readable byte stream over one device file.
class ItemReader {
 public:
  virtual ~ItemReader() = default;
  /// Up to `size` bytes; 0 at the end.
  virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

/// The device layer. Every member is safe to call from several threads at once.
class DeviceShell {
 public:
  virtual ~DeviceShell() = default;

  /// The item at `parsing_name`, links never followed. A raised `cancel` asks the device to stop the
  /// look-up early (a caller that stopped waiting); its answer is then dropped.
  virtual base::Result<ShellItemInfo> stat_item(const std::string& parsing_name, std::stop_token cancel = {}) = 0;

  /// The children of a folder, in the device's order; one child that cannot be read fails the listing.
  /// `cancel` as for `stat_item`.
  virtual base::Result<std::vector<ShellItemInfo>> list_children(const std::string& parsing_name,
                                                                 std::stop_token cancel = {}) = 0;

  /// A stream over the file's bytes; fails with kind `unsupported` when the device offers no stream for it
  /// (it can then only be copied whole).
  virtual base::Result<std::unique_ptr<ItemReader>> open_stream(const std::string& parsing_name) = 0;

  /// The engine: carries out one action, calling `sink` before every step and after the item is finished.
  /// `target` names the result (the item to delete, the renamed item's new name, the new folder, the copy);
  /// `source` the item renamed or copied. Never replaces an existing item: a copy onto one writes nothing
  /// and fails with kind `already_exists`. Answers the first failure.
  virtual base::Status perform(FileActionKind action, const std::optional<std::string>& source,
                               const std::string& target, ProgressSink& sink) = 0;
};

/// The item at `parsing_name` (`DeviceShell::stat_item`).
base::Result<ShellItemInfo> stat_item(DeviceShell& shell, const std::string& parsing_name, std::stop_token cancel = {});

/// The parsing name of the item's parent, none when the item is a device itself (its parent is This PC).
/// Fails when the item cannot be looked up.
base::Result<std::optional<std::string>> parent_parsing_name(DeviceShell& shell, const std::string& parsing_name,
                                                             std::stop_token cancel = {});

/// The parent of an item that the device has just answered for, from the parsing name in its answer
/// (`ShellItemInfo::parsing_name`, the device's own form of it): none when the item is a device itself.
/// Asks the device nothing; a name that does not split fails with "Invalid portable-device location".
base::Result<std::optional<std::string>> parent_of_answered(const std::string& answered_parsing_name);

/// Runs one file operation, `action` one of "delete", "rename", "mkdir" and "copy", and checks the engine's
/// receipt:
/// - cancelled or abandoned before the start: "Operation was cancelled" (kind `cancelled`);
/// - "rename", "mkdir" and "copy" onto an existing target: "{target} already exists", nothing done;
/// - an unknown action, "rename" or "copy" without a source, a target without a level to make:
///   "Invalid device operation" (kind `invalid_input`);
/// - no receipt: "The device returned no completion receipt";
/// - a rename that ended under another name: "The device renamed the item to {name}; review it before
///   continuing";
/// - a new folder or copy under another name: that output is deleted, "Destination changed during the
///   operation; unexpected output {name} was removed" (or "could not be removed: {error}");
/// - a new folder or copy that failed after making output: the output is deleted and the failure answered,
///   or "{failure}; partial output {name} could not be removed: {error}".
/// A receipt naming the target in other ASCII letter case counts as the target.
base::Status run_file_operation(DeviceShell& shell, std::string_view action, const std::optional<std::string>& source,
                                const std::string& target, const std::shared_ptr<DeviceOperationState>& state);

/// "delete" of `parsing_name` with nothing steering it: the clean-up of unexpected output.
base::Status delete_item(DeviceShell& shell, const std::string& parsing_name);

}  // namespace os
