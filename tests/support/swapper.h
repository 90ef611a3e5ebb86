#pragma once
// A thread that trades two names on one file system (renameat2 with RENAME_EXCHANGE) over and over, as
// another program attacking an operation would: a folder the operation acts in and a link to an outside
// folder, say; and what the race tests compare before and after.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace testing_support {

/// Trades `a` and `b` (a folder and a link, say) over and over from its construction until `stop` or its
/// destruction, at most `max_exchanges` times, then leaves them as they were at the start. It counts the
/// trades made while the code under test ran, between the constructor's return and `stop`, so that a race
/// case can show that it raced at all.
class Swapper {
 public:
  /// Far more exchanges than one operation takes; the swapper stops earlier when the operation ends.
  static constexpr int kMaxExchanges = 200'000;

  Swapper(std::string a, std::string b, int max_exchanges = kMaxExchanges)
      : a_(std::move(a)), b_(std::move(b)), max_exchanges_(max_exchanges) {
    thread_ = std::thread([this] {
      int made = 0;
      while (!stop_.load() && made < max_exchanges_) {
        if (exchange()) exchanges_.store(++made);
        started_.store(true);
      }
      // The trade that puts the two names back is not one the code under test saw.
      if (made % 2 == 1) exchange();
    });
    // The first trade is tried before the code under test starts; only the trades after it are counted.
    while (!started_.load()) std::this_thread::yield();
    at_start_ = exchanges_.load();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  ~Swapper() { stop(); }

  /// Stops the trading; the two names are as at the start afterwards. Answers the number of trades made
  /// since the constructor returned (the same on every call).
  int stop() {
    stop_.store(true);
    if (thread_.joinable()) {
      thread_.join();
      counted_ = exchanges_.load() - at_start_;
    }
    return counted_;
  }

 private:
  bool exchange() { return ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0; }

  std::string a_;
  std::string b_;
  int max_exchanges_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<int> exchanges_{0};
  int at_start_ = 0;
  int counted_ = 0;
  std::thread thread_;
};

/// What the runs of one race case came to, printed for the record.
struct RaceTally {
  int runs = 0;
  int completed = 0;
  int refused = 0;
  int outside_reads = 0;
  int outside_changes = 0;
  int lost = 0;
  /// Copies that completed with a traded link copied as the link it was when the copy recorded it.
  int links_copied = 0;
  int exchanges = 0;
  /// Files the run was to replace that were after it neither replaced nor in place (only in the trash, say).
  int unsettled = 0;
  /// Hidden items of the program's own (".plovik-...") found in the folder after a run.
  int hidden_left = 0;
  std::set<std::string> refusals;

  void print(const std::string& name) const {
    std::cout << "[race] " << name << ": " << runs << " runs, " << exchanges << " exchanges, " << completed
              << " completed (" << links_copied << " of them with the link as it stood when recorded), " << refused
              << " refused, " << outside_reads << " outside reads, " << outside_changes << " outside changes, "
              << lost << " lost files, " << unsettled << " files neither replaced nor in place, " << hidden_left
              << " hidden items left\n";
    for (const std::string& text : refusals) std::cout << "[race]   refused: " << text << "\n";
  }
};

/// Every regular file below `root` (links not followed) by path relative to it, with its content.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root))) return files;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) {
      files[it->path().lexically_relative(root).string()] = read_file(it->path());
    }
  }
  return files;
}

/// What the outside folder held, for the checks that it was never written, removed or changed: every file's
/// content, and every entry with its permission bits (the folder itself as "[entry] .").
inline std::map<std::string, std::string> outside_state(const std::filesystem::path& outside) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> state = files_below(outside);
  auto mode_of = [](const fs::path& path) {
    return std::to_string(static_cast<unsigned>(fs::symlink_status(path).permissions()));
  };
  state["[entry] ."] = mode_of(outside);
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    state["[entry] " + entry.path().lexically_relative(outside).string()] = mode_of(entry.path());
  }
  return state;
}

/// After an operation that moved the name the swapper had traded the folder to (a folder found as the link
/// all along is moved as the link), the swapper could not trade the folder back, and its files are under
/// `link`'s name. Answers them (none while `link` is the link) and puts the link to `outside` back.
inline std::map<std::string, std::string> take_traded_folder(const std::filesystem::path& link,
                                                             const std::filesystem::path& outside) {
  namespace fs = std::filesystem;
  if (fs::is_symlink(link)) return {};
  std::map<std::string, std::string> files = files_below(link);
  fs::remove_all(link);
  fs::create_directory_symlink(outside, link);
  return files;
}

}  // namespace testing_support
