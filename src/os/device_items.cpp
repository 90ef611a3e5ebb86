/*
 * Converts between portable-device parsing names and their root and level names, and runs one
 * delete, rename, new-folder or copy through a DeviceShell. run_file_operation passes the engine a
 * ProgressSink tied to a shared DeviceOperationState. The engine's progress calls wait there
 * during a pause and fail on a cancel, and each finished item leaves a receipt in it. The receipt
 * is then compared with the requested target, because a device may store an item under another
 * name. A new folder or copy that ends up wrong is deleted again through a nested delete.
 */
#include "os/device_items.h"

#include <chrono>
#include <thread>

#include "base/ascii.h"

namespace os {
namespace {

// Pauses are polled, so a resume or cancel is noticed after about this long.
constexpr std::chrono::milliseconds kPauseSleep{20};

// The percent sign is escaped too, so a name that really contains "%5C" becomes "%255C" and reads
// back unchanged instead of turning into a backslash.
std::string escape_level(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\\') {
      out += "%5C";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_level(std::string_view level) {
  std::string out;
  out.reserve(level.size());
  for (std::size_t i = 0; i < level.size(); ++i) {
    // Only the codes for percent and backslash are decoded; any other percent sign, or one with
    // fewer than two characters after it, stays as it is.
    if (level[i] == '%' && i + 2 < level.size()) {
      const std::string_view code = level.substr(i + 1, 2);
      if (code == "25") {
        out += '%';
        i += 2;
        continue;
      }
      if (code == "5C" || code == "5c") {
        out += '\\';
        i += 2;
        continue;
      }
    }
    out += level[i];
  }
  return out;
}

base::Error invalid_operation() { return {base::ErrorKind::invalid_input, "Invalid device operation"}; }

// The target must name a level to make: a level below a device root, or a local path below a folder.
bool names_a_level(std::string_view target) {
  // A device root has no levels, so no action, not even a delete, can target the device itself.
  if (auto split = split_device_parsing_name(target)) return !split->names.empty();
  // "/a" passes; "/" and "/a/" do not.
  return target.size() > 1 && target.front() == '/' && target.back() != '/';
}

std::string removal_text(const base::Status& removed) {
  return removed ? std::string("was removed") : "could not be removed: " + removed.error().message;
}

}  // namespace

// Splits at raw backslashes first and unescapes each level afterwards, so "DCIM\a%5Cb" below a
// root gives the two names "DCIM" and "a\b". The root is returned exactly as written, percent
// signs included.
std::optional<DeviceItemPath> split_device_parsing_name(std::string_view parsing_name) {
  if (parsing_name.size() <= kThisPc.size() || !base::equal_ignoring_ascii_case(parsing_name.substr(0, kThisPc.size()), kThisPc) ||
      parsing_name[kThisPc.size()] != '\\') {
    return std::nullopt;
  }
  std::string_view rest = parsing_name.substr(kThisPc.size() + 1);
  DeviceItemPath path;
  std::size_t cut = rest.find('\\');
  path.root = std::string(rest.substr(0, cut));
  if (path.root.empty()) return std::nullopt;
  while (cut != std::string_view::npos) {
    rest = rest.substr(cut + 1);
    cut = rest.find('\\');
    const std::string_view level = rest.substr(0, cut);
    // Doubled and trailing backslashes end up here and make the whole name invalid.
    if (level.empty()) return std::nullopt;
    path.names.push_back(unescape_level(level));
  }
  return path;
}

// Inverse of split_device_parsing_name: levels are escaped, while the root goes in untouched.
std::string device_parsing_name(std::string_view root, const std::vector<std::string>& names) {
  std::string out(kThisPc);
  out += '\\';
  out += root;
  for (const std::string& name : names) {
    out += '\\';
    out += escape_level(name);
  }
  return out;
}

// The parent must already be in escaped form; only the new level is escaped here.
std::string device_child_name(std::string_view parent, std::string_view name) {
  return std::string(parent) + "\\" + escape_level(name);
}

// A null flag counts as not set. Cancelling or abandoning also ends a pause, and is tested after
// the loop so that it is reported even when nothing was paused.
base::Status DeviceOperationState::wait_while_paused() const {
  auto flag = [](const std::atomic<bool>* value) { return value != nullptr && value->load(std::memory_order_acquire); };
  while (flag(control_.paused) && !abandoned() && !flag(control_.cancelled)) std::this_thread::sleep_for(kPauseSleep);
  if (abandoned() || flag(control_.cancelled)) {
    return base::fail(base::ErrorKind::cancelled, std::string(kDeviceOperationCancelled));
  }
  return {};
}

void DeviceOperationState::record_receipt(Receipt receipt) {
  std::lock_guard guard(receipt_lock_);
  receipt_ = std::move(receipt);
}

Receipt DeviceOperationState::take_receipt() {
  std::lock_guard guard(receipt_lock_);
  // Leaves the slot empty, so a receipt is handed out once.
  return std::exchange(receipt_, std::monostate{});
}

base::Status ProgressSink::after_item(base::Result<std::string> made) {
  // Recorded before the wait: if a cancel arrives during the pause, run_file_operation still
  // learns which item was made and can delete it. A later receipt replaces an earlier one.
  state_->record_receipt(made ? Receipt(ReceiptOutput{std::move(*made)}) : Receipt(std::move(made.error())));
  return state_->wait_while_paused();
}

base::Result<ShellItemInfo> stat_item(DeviceShell& shell, const std::string& parsing_name, std::stop_token cancel) {
  return shell.stat_item(parsing_name, std::move(cancel));
}

base::Result<std::optional<std::string>> parent_parsing_name(DeviceShell& shell, const std::string& parsing_name,
                                                             std::stop_token cancel) {
  auto item = shell.stat_item(parsing_name, std::move(cancel));
  if (!item) return base::fail(std::move(item.error()));
  // Uses the name the device answered with, which may differ from the one asked for.
  return parent_of_answered(item->parsing_name);
}

base::Result<std::optional<std::string>> parent_of_answered(const std::string& answered_parsing_name) {
  auto split = split_device_parsing_name(answered_parsing_name);
  if (!split) return base::fail(base::ErrorKind::invalid_input, "Invalid portable-device location");
  // A device root is valid but has no parent: success with an empty optional, not an error.
  if (split->names.empty()) return std::optional<std::string>();
  split->names.pop_back();
  return std::optional<std::string>(device_parsing_name(split->root, split->names));
}

base::Status run_file_operation(DeviceShell& shell, std::string_view action, const std::optional<std::string>& source,
                                const std::string& target, const std::shared_ptr<DeviceOperationState>& state) {
  if (auto ready = state->wait_while_paused(); !ready) return ready;
  std::optional<FileActionKind> kind;
  if (action == "delete") kind = FileActionKind::remove;
  if (action == "rename") kind = FileActionKind::rename;
  if (action == "mkdir") kind = FileActionKind::make_folder;
  if (action == "copy") kind = FileActionKind::copy;
  // An engine never replaces, so a copy onto an existing target is refused by the copy itself (nothing is
  // written) and answered below: only a rename and a new folder look first, and a file copied to or from a
  // device costs one request less.
  const auto taken = [&] { return base::fail(base::ErrorKind::already_exists, target + " already exists"); };
  if (kind != FileActionKind::remove && kind != FileActionKind::copy && shell.stat_item(target)) return taken();
  if (!kind || !names_a_level(target) ||
      ((kind == FileActionKind::rename || kind == FileActionKind::copy) && !source)) {
    return base::fail(invalid_operation());
  }

  ProgressSink sink(state);
  base::Status performed = shell.perform(*kind, source, target, sink);
  Receipt receipt = state->take_receipt();
  // This must come before the cleanup below, since the item at the target was there before the
  // copy and must not be deleted.
  if (!performed && kind == FileActionKind::copy && performed.error().kind == base::ErrorKind::already_exists) {
    return taken();
  }

  const bool makes_output = kind == FileActionKind::make_folder || kind == FileActionKind::copy;
  if (!performed) {
    // The engine can fail after finishing an item, for example when cancelled in after_item. A
    // rename is excluded because its output is the user's own item, not a spare copy.
    if (const auto* output = std::get_if<ReceiptOutput>(&receipt); makes_output && output && !output->name.empty()) {
      base::Status removed = delete_item(shell, output->name);
      if (!removed) {
        return base::fail(performed.error().kind, performed.error().message + "; partial output " + output->name +
                                                      " could not be removed: " + removed.error().message);
      }
    }
    return performed;
  }
  if (std::holds_alternative<std::monostate>(receipt)) {
    return base::fail("The device returned no completion receipt");
  }
  if (auto* failure = std::get_if<base::Error>(&receipt)) return base::fail(std::move(*failure));
  const std::string& output = std::get<ReceiptOutput>(receipt).name;
  // Case differences are accepted, so "a.jpg" stored as "A.JPG" succeeds, while "a (1).jpg" counts
  // as a different output.
  if (kind == FileActionKind::remove || base::equal_ignoring_ascii_case(output, target)) return {};
  if (kind == FileActionKind::rename) {
    return base::fail("The device renamed the item to " + output + "; review it before continuing");
  }
  // The item is a fresh folder or copy under a name nobody asked for, so it is removed, and the
  // operation fails even if that removal works.
  const base::Status removed = delete_item(shell, output);
  return base::fail("Destination changed during the operation; unexpected output " + output + " " + removal_text(removed));
}

base::Status delete_item(DeviceShell& shell, const std::string& parsing_name) {
  // Uses its own state, so a cancel raised on the caller's operation does not stop the cleanup. A
  // delete never reaches the cleanup branches, so the nesting ends here.
  return run_file_operation(shell, "delete", std::nullopt, parsing_name, std::make_shared<DeviceOperationState>());
}

}  // namespace os
