/*
 * Plays portable devices out of plain folders: each subfolder of `folder_` acts as one device, and
 * what it holds as the device's items. A device parsing name or an absolute local path goes
 * through `locate`, which gives an open parent folder and a name, and the operations then work
 * relative to that descriptor. Knobs kept per parsing name, in a map under a lock, shape delays,
 * refusals and reported details. `perform` talks to a ProgressSink: `before_step` decides whether
 * work goes on, and `after_item` receives the name of the finished item.
 */
#include "os/device_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/percent_encoding.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/full_io.h"
#include "os/rename_no_replace.h"
#include "os/tree_removal.h"

namespace os {
namespace {

constexpr std::string_view kScheme = "fake-device://";
constexpr std::size_t kCopyChunk = 64 * 1024;

base::Error errno_error(int code) { return {error_kind(code), file_error_text(code)}; }

// One item as the fake reaches it: the open folder that holds it and its name there.
struct Located {
  // Held open so that later calls stay in this folder even if its path is renamed meanwhile.
  UniqueFd parent;
  std::string name;
  std::string parsing_name;  ///< the canonical parsing name, or the local path
  bool is_root = false;
};

// Accepts a single path component. A slash or ".." would lead out of the intended folder, and a
// NUL would cut the name short in c_str().
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<std::string> device_folder_of(std::string_view root) {
  if (!root.starts_with(kScheme) || !root.ends_with("/")) return std::nullopt;
  // For the bare scheme, which also ends in a slash, the length wraps round to npos and substr
  // gives an empty name, which `is_plain_name` refuses.
  auto name = base::percent_decode(root.substr(kScheme.size(), root.size() - kScheme.size() - 1),
                                   base::BadEscapes::refused);
  if (!name || !is_plain_name(*name)) return std::nullopt;
  return name;
}

// Owns the descriptor and reads it front to back; a read of 0 bytes means the end of the file.
class FdItemReader final : public ItemReader {
 public:
  explicit FdItemReader(UniqueFd fd) : fd_(std::move(fd)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    const ssize_t got = retry_interrupted([&] { return ::read(fd_.get(), buffer, size); });
    if (got < 0) return base::fail(errno_error(errno));
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::string FolderDeviceShell::root_of(const std::string& name) {
  return std::string(kScheme) + base::percent_encode(name, base::Slashes::encoded) + "/";
}

namespace {

// Only the parent folder has to exist: the item itself is not looked at, so `perform` can also
// locate a target that is still to be made.
base::Result<Located> locate(const std::string& folder, const std::string& parsing_name) {
  if (!parsing_name.empty() && parsing_name.front() == '/') {
    // "/tmp/a" splits into "/tmp" and "a", and "/a" into "/" and "a". A trailing slash leaves an
    // empty name, which fails with EINVAL.
    const std::size_t cut = parsing_name.rfind('/');
    Located local;
    local.name = parsing_name.substr(cut + 1);
    if (!is_plain_name(local.name)) return base::fail(errno_error(EINVAL));
    auto parent = open_folder(cut == 0 ? std::string("/") : parsing_name.substr(0, cut));
    if (!parent) return base::fail(errno_error(parent.error()));
    local.parent = std::move(*parent);
    local.parsing_name = parsing_name;
    return local;
  }
  auto split = split_device_parsing_name(parsing_name);
  if (!split) return base::fail(base::ErrorKind::invalid_input, "Invalid portable-device location");
  auto device = device_folder_of(split->root);
  if (!device) return base::fail(errno_error(ENOENT));
  for (const std::string& name : split->names) {
    if (!is_plain_name(name)) return base::fail(errno_error(ENOENT));
  }
  auto top = open_folder(folder);
  if (!top) return base::fail(errno_error(top.error()));
  Located item;
  item.parsing_name = device_parsing_name(split->root, split->names);
  // No names below the root means the device itself, whose parent is the top folder.
  if (split->names.empty()) {
    item.parent = std::move(*top);
    item.name = *device;
    item.is_root = true;
    return item;
  }
  // Joins all but the last name: device "Phone" with names "DCIM" and "a.jpg" opens "Phone/DCIM"
  // and keeps "a.jpg" as the item's name. With a single name the parent is just "Phone".
  std::string relative = *device;
  for (std::size_t i = 0; i + 1 < split->names.size(); ++i) relative += "/" + split->names[i];
  auto parent = open_folder_beneath(top->get(), relative);
  if (!parent) return base::fail(errno_error(parent.error()));
  item.parent = std::move(*parent);
  item.name = split->names.back();
  return item;
}

// The parsing name (or local path) of `name` beside the located item.
std::string sibling_name(const Located& item, const std::string& name) {
  // Local paths are cut after their last slash, device names after their last backslash.
  if (!item.parsing_name.empty() && item.parsing_name.front() == '/') {
    return item.parsing_name.substr(0, item.parsing_name.rfind('/') + 1) + name;
  }
  return item.parsing_name.substr(0, item.parsing_name.rfind('\\') + 1) + name;
}

// A slow device: waits `delay`, or less when the caller stops waiting.
base::Status wait_out(std::chrono::milliseconds delay, const std::stop_token& cancel) {
  if (delay.count() <= 0) return {};
  // Nothing notifies this local condition variable; only the stop token or the timeout ends the
  // wait.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate stays false, so a spurious wake-up goes back to waiting and wait_for returns
  // false either way. The stop token then tells a cancel from a delay that ran out.
  if (woken.wait_for(lock, cancel, delay, [] { return false; }) || cancel.stop_requested()) {
    return base::fail(base::ErrorKind::cancelled, std::string(kDeviceOperationCancelled));
  }
  return {};
}

ShellItemInfo info_of(const FileStatus& status, std::string name, std::string parsing_name, const FakeItemKnobs& knobs) {
  ShellItemInfo info;
  info.name = std::move(name);
  info.parsing_name = std::move(parsing_name);
  info.is_dir = status.is_dir();
  info.hidden = knobs.hidden;
  // With this knob set, size and time keep the defaults of ShellItemInfo.
  if (!knobs.no_size_or_time) {
    info.size = info.is_dir ? 0 : status.size;
    // Milliseconds: 12 s and 345,678,901 ns give 12,345.
    info.modified = status.modified.seconds * 1000 + status.modified.nanoseconds / 1'000'000;
  }
  return info;
}

}  // namespace

// Has no way to report an error: a top folder that cannot be opened gives an empty list, and a
// failed read ends the loop with the names found so far.
std::vector<ShellItemInfo> FolderDeviceShell::devices() {
  std::vector<ShellItemInfo> found;
  auto top = open_folder(folder_);
  if (!top) return found;
  FolderReader reader(top->get());
  std::vector<std::string> names;
  while (auto entry = reader.next()) {
    if (!*entry) break;
    names.push_back((*entry)->name);
  }
  // Directory order is unspecified; sorting keeps the list stable between calls.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto status = stat_at(top->get(), name, LinkMode::no_follow);
    // Links are not followed, so a link to a folder does not count as a device.
    if (!status || !status->is_dir()) continue;
    const std::string parsing_name = device_parsing_name(root_of(name), {});
    found.push_back(info_of(*status, name, parsing_name, knobs_of(parsing_name)));
  }
  return found;
}

// The key is the exact string given, with no normalising, and a second call replaces the earlier
// knobs as a whole.
void FolderDeviceShell::set_knobs(const std::string& parsing_name, FakeItemKnobs knobs) {
  std::lock_guard guard(knobs_lock_);
  knobs_.insert_or_assign(parsing_name, std::move(knobs));
}

// Returns a copy, so callers use the knobs without holding the lock. A name without an entry gets
// the defaults.
FakeItemKnobs FolderDeviceShell::knobs_of(const std::string& parsing_name) {
  std::lock_guard guard(knobs_lock_);
  const auto found = knobs_.find(parsing_name);
  return found == knobs_.end() ? FakeItemKnobs{} : found->second;
}

base::Result<ShellItemInfo> FolderDeviceShell::stat_item(const std::string& parsing_name, std::stop_token cancel) {
  const FakeItemKnobs knobs = knobs_of(parsing_name);
  // The wait comes before the lookup, so the result shows the item as it is after the delay.
  if (auto waited = wait_out(knobs.delay, cancel); !waited) return base::fail(waited.error());
  auto item = locate(folder_, parsing_name);
  if (!item) return base::fail(std::move(item.error()));
  auto status = stat_at(item->parent.get(), item->name, LinkMode::no_follow);
  if (!status) return base::fail(errno_error(status.error()));
  // A plain file in the top folder is no device, in line with `devices`.
  if (item->is_root && !status->is_dir()) return base::fail(errno_error(ENOENT));
  return info_of(*status, item->name, item->parsing_name, knobs);
}

base::Result<std::vector<ShellItemInfo>> FolderDeviceShell::list_children(const std::string& parsing_name,
                                                                          std::stop_token cancel) {
  const FakeItemKnobs knobs = knobs_of(parsing_name);
  if (auto waited = wait_out(knobs.delay, cancel); !waited) return base::fail(waited.error());
  auto item = locate(folder_, parsing_name);
  if (!item) return base::fail(std::move(item.error()));
  auto folder = open_folder_beneath(item->parent.get(), item->name);
  if (!folder) return base::fail(errno_error(folder.error()));
  std::vector<ShellItemInfo> children;
  FolderReader reader(folder->get());
  for (;;) {
    auto entry = reader.next();
    // Unlike in `devices`, a failed read fails the whole listing instead of shortening it.
    if (!entry) return base::fail(errno_error(entry.error()));
    if (!*entry) break;
    const std::string name = std::move((*entry)->name);
    auto status = stat_at(folder->get(), name, LinkMode::no_follow);
    // An entry that vanishes between the read and this call fails the listing too.
    if (!status) return base::fail(errno_error(status.error()));
    std::string child = device_child_name(item->parsing_name, name);
    // Looked up before `child` is moved from in the next statement.
    const FakeItemKnobs child_knobs = knobs_of(child);
    children.push_back(info_of(*status, name, std::move(child), child_knobs));
  }
  // These children exist only in the listing, not on disk; the third is "generated-000003".
  for (std::size_t i = 1; i <= knobs.generated_children; ++i) {
    // Large enough for any count: 10 characters of prefix, at most 20 digits of a 64-bit number
    // and the NUL make 31.
    char name[32];
    std::snprintf(name, sizeof name, "generated-%06zu", i);
    ShellItemInfo generated;
    generated.name = name;
    generated.parsing_name = device_child_name(item->parsing_name, name);
    children.push_back(std::move(generated));
  }
  return children;
}

base::Result<std::unique_ptr<ItemReader>> FolderDeviceShell::open_stream(const std::string& parsing_name) {
  const FakeItemKnobs knobs = knobs_of(parsing_name);
  // There is no stop token here, so the delay is slept in full.
  if (knobs.delay.count() > 0) std::this_thread::sleep_for(knobs.delay);
  if (knobs.no_stream) return base::fail(base::ErrorKind::unsupported, "The device offers no stream for this item");
  auto item = locate(folder_, parsing_name);
  if (!item) return base::fail(std::move(item.error()));
  const int fd = ::openat(item->parent.get(), item->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::fail(errno_error(errno));
  UniqueFd file(fd);
  auto status = stat_fd(file.get());
  if (!status) return base::fail(errno_error(status.error()));
  // Opening a folder read-only succeeds on Linux, so it has to be refused here rather than at the
  // first read.
  if (status->is_dir()) return base::fail(errno_error(EISDIR));
  return std::unique_ptr<ItemReader>(std::make_unique<FdItemReader>(std::move(file)));
}

// `source` must hold a value for rename and copy; the other actions do not read it.
base::Status FolderDeviceShell::perform(FileActionKind action, const std::optional<std::string>& source,
                                        const std::string& target, ProgressSink& sink) {
  const FakeItemKnobs target_knobs = knobs_of(target);
  // Runs once the work is done. Without a receipt the sink is only asked whether to go on and
  // never learns the name; an error from the sink becomes the result, but nothing is undone.
  auto finish = [&](const std::string& made, bool no_receipt) -> base::Status {
    if (no_receipt) return sink.before_step();
    return sink.after_item(made);
  };
  // Asked before anything is located, so a refusal leaves both sides untouched.
  if (auto ready = sink.before_step(); !ready) return ready;
  auto to = locate(folder_, target);
  if (!to) return base::fail(std::move(to.error()));

  switch (action) {
    case FileActionKind::remove: {
      if (target_knobs.refuse_delete) return base::fail(errno_error(EACCES));
      if (auto removed = remove_tree_at(to->parent.get(), to->name); !removed) {
        return base::fail(errno_error(removed.error()));
      }
      return finish(to->parsing_name, target_knobs.no_receipt);
    }
    case FileActionKind::rename: {
      auto from = locate(folder_, *source);
      if (!from) return base::fail(std::move(from.error()));
      const FakeItemKnobs source_knobs = knobs_of(*source);
      // Like the device's engine, a rename gives the item a new name in its own folder.
      const std::string name = source_knobs.lands_as.value_or(to->name);
      // An existing item of that name makes the rename fail instead of being replaced.
      if (auto renamed = rename_no_replace_at(from->parent.get(), from->name, from->parent.get(), name); !renamed) {
        return base::fail(errno_error(renamed.error()));
      }
      return finish(sibling_name(*from, name), source_knobs.no_receipt || target_knobs.no_receipt);
    }
    case FileActionKind::make_folder: {
      const std::string name = target_knobs.lands_as.value_or(to->name);
      if (::mkdirat(to->parent.get(), name.c_str(), 0755) != 0) return base::fail(errno_error(errno));
      // Reports the name the folder really got, which differs from the requested one when
      // `lands_as` is set.
      return finish(sibling_name(*to, name), target_knobs.no_receipt);
    }
    case FileActionKind::copy: {
      auto from = locate(folder_, *source);
      if (!from) return base::fail(std::move(from.error()));
      const int in_fd = ::openat(from->parent.get(), from->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (in_fd < 0) return base::fail(errno_error(errno));
      UniqueFd in(in_fd);
      if (auto status = stat_fd(in.get()); !status || status->is_dir()) {
        return base::fail(errno_error(status ? EISDIR : status.error()));
      }
      const std::string name = target_knobs.lands_as.value_or(to->name);
      // O_EXCL refuses an existing file, so the unlink in `fail_copy` concerns a name this call
      // created.
      const int out_fd =
          ::openat(to->parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (out_fd < 0) return base::fail(errno_error(errno));
      UniqueFd out(out_fd);
      // The engine never leaves a partial copy of its own failure behind.
      auto fail_copy = [&](base::Error error) -> base::Status {
        // Closes the file before its name is removed; after the release below there is nothing
        // left to close.
        out = UniqueFd();
        ::unlinkat(to->parent.get(), name.c_str(), 0);
        return base::fail(std::move(error));
      };
      std::string buffer(kCopyChunk, '\0');
      for (;;) {
        // The sink is asked before each read, so a cancel takes effect within one chunk. A 150 KiB
        // file normally takes reads of 64, 64 and 22 KiB and a last one of 0, hence four
        // questions.
        if (auto ready = sink.before_step(); !ready) return fail_copy(ready.error());
        const ssize_t got = retry_interrupted([&] { return ::read(in.get(), buffer.data(), buffer.size()); });
        if (got < 0) return fail_copy(errno_error(errno));
        if (got == 0) break;
        if (const int written = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got)); written != 0) {
          return fail_copy(errno_error(written));
        }
      }
      // Closed by hand because a late write error may show only here. Releasing first keeps
      // UniqueFd from closing the same number again.
      if (::close(out.release()) != 0) return fail_copy(errno_error(errno));
      return finish(sibling_name(*to, name), target_knobs.no_receipt);
    }
  }
  // Reached only when `action` matches none of the cases, since each of them returns.
  return base::fail(base::ErrorKind::invalid_input, "Invalid device operation");
}

}  // namespace os
