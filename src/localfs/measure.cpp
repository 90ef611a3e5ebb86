#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "localfs/local_fs_internal.h"
#include "os/beneath.h"

namespace localfs::detail {
namespace {

struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  bool partial = false;

  void add_file(std::uint64_t size) {
    ++files;
    bytes = size > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                      : bytes + size;
  }
};

/// The folders still to read (a stack: the one found last is read first, which keeps it small) and the
/// number of workers reading a folder now.
class WorkQueue {
 public:
  WorkQueue(std::string root, std::stop_token cancel) : cancel_(std::move(cancel)) {
    pending_.push_back(std::move(root));
  }

  /// The next folder, or none once nothing is pending and nobody is reading (or the measure was
  /// cancelled). Waits while others may still find folders.
  std::optional<std::string> take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (cancel_.stop_requested()) pending_.clear();
      if (!pending_.empty()) {
        std::string folder = std::move(pending_.back());
        pending_.pop_back();
        ++active_;
        return folder;
      }
      if (active_ == 0) return std::nullopt;
      // Woken by every hand-in; the time-out lets an idle worker see a cancel while others read.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  /// Hands in the subfolders found in one folder.
  void finish(std::vector<std::string>& found) {
    std::lock_guard lock(mutex_);
    --active_;
    for (std::string& folder : found) pending_.push_back(std::move(folder));
    found.clear();
    changed_.notify_all();
  }

 private:
  std::stop_token cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> pending_;
  std::size_t active_ = 0;
};

/// Reads one folder, `relative` below the measured folder `top` ("" for `top` itself): files (and links,
/// FIFOs, sockets, devices, never opened) add their own size, subfolders are counted and handed back for
/// reading. Another file system mounted below the root is counted as a folder but not entered. The folder
/// is opened below `top` with no link followed, so one traded for a link since it was found is not read:
/// the measure is partial and counts nothing from outside.
void read_folder(int top, const std::string& relative, std::uint64_t root_device, const std::stop_token& cancel,
                 Totals& totals, std::vector<std::string>& found) {
  const bool is_root = relative.empty();
  auto fd = os::open_folder_beneath(top, relative);
  if (!fd) {
    if (fd.error() != ENOENT) totals.partial = true;
    return;
  }
  auto own = os::stat_fd(fd->get());
  if (!own) {
    totals.partial = true;
    return;
  }
  if (!is_root && (own->device() != root_device || own->is_mount_root)) return;
  os::FolderReader reader(fd->get());
  for (;;) {
    if (cancel.stop_requested()) return;
    auto entry = reader.next();
    if (!entry) {
      totals.partial = true;
      return;
    }
    if (!*entry) return;
    const os::RawEntry& raw = **entry;
    // Only a folder is handed on, so only a folder's path is built: a file is counted by its name alone.
    const auto hand_on = [&] {
      ++totals.dirs;
      found.push_back(is_root ? raw.name : relative + "/" + raw.name);
    };
    if (raw.type == os::EntryType::folder) {
      hand_on();
      continue;
    }
    auto status = os::quick_stat_at(fd->get(), raw.name);
    if (!status) {
      if (status.error() != ENOENT) totals.partial = true;
      continue;
    }
    if (status->is_dir()) {
      hand_on();
    } else {
      totals.add_file(status->size);
    }
  }
}

}  // namespace

vfs::FolderSize measure_tree(const std::string& path, std::stop_token cancel, unsigned threads) {
  auto root = system_path(path);
  if (!root) return vfs::FolderSize{0, 0, 0, true};
  auto status = os::stat_at(os::kCurrentFolder, *root, os::LinkMode::no_follow);
  if (!status) return vfs::FolderSize{0, 0, 0, status.error() != ENOENT};
  if (!status->is_dir()) return vfs::FolderSize{status->size, 1, 0, false};

  // The root is opened once by its path, links on the way followed (the user chose it), and must be the
  // folder just looked at: one traded for a link meanwhile is not measured.
  auto top = os::open_folder(*root);
  if (!top) return vfs::FolderSize{0, 0, 0, top.error() != ENOENT};
  auto opened = os::stat_fd(top->get());
  if (!opened || !os::same_item(*opened, *status)) return vfs::FolderSize{0, 0, 0, true};

  const std::uint64_t root_device = status->device();
  WorkQueue queue("", cancel);
  auto worker = [&](Totals& totals) {
    std::vector<std::string> found;
    while (auto folder = queue.take()) {
      read_folder(top->get(), *folder, root_device, cancel, totals, found);
      queue.finish(found);
    }
  };
  if (threads == 0) threads = 1;
  std::vector<Totals> totals(threads);
  {
    std::vector<std::jthread> extra;
    for (unsigned i = 1; i < threads; ++i) extra.emplace_back([&, i] { worker(totals[i]); });
    worker(totals[0]);
  }
  vfs::FolderSize size;
  for (const Totals& part : totals) {
    size.bytes = part.bytes > std::numeric_limits<std::uint64_t>::max() - size.bytes
                     ? std::numeric_limits<std::uint64_t>::max()
                     : size.bytes + part.bytes;
    size.files += part.files;
    size.dirs += part.dirs;
    size.partial = size.partial || part.partial;
  }
  if (cancel.stop_requested()) size.partial = true;
  return size;
}

}  // namespace localfs::detail
