// Refreshing a tab on a watched folder of 100,000 entries, as the "refresh_dirs" command does, against
// `ls -f | wc -l` on the same folder. Two cases:
//  - incremental: one file is created, the folder watcher (on the kernel's notifications) records it, and
//    the refresh re-reads just that path from the folder's change set;
//  - full: one file is created and recorded, then the change set is made unknown (as lost notifications
//    would), so the refresh lists the folder in full and compares it with the tab's entries.
// Only the refresh is timed; creating the file and waiting for the watcher are not.
//
// The folder is $PLOVIK_BENCH_FOLDER, or else a temporary one of 100,000 empty files made for the run and
// removed after it. The files the benchmark creates are removed when it ends.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "localfs/local_fs.h"
#include "navigation/refresh.h"
#include "navigation/tabs.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "volumes/change_sets.h"
#include "watcher/folder_watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFolderEntries = 100'000;
/// The watcher's debounce only delays the wait for its notice, which is not timed; a short one keeps the
/// run short.
constexpr auto kDebounce = 5ms;
/// The longest wait for the watcher to report a created file.
constexpr auto kWatcherWait = 5s;

struct BenchFolder {
  BenchFolder() {
    if (const char* given = std::getenv("PLOVIK_BENCH_FOLDER"); given != nullptr && *given != '\0') {
      path = fs::canonical(given).string();
      return;
    }
    std::random_device device;
    path = (fs::temp_directory_path() / ("plovik-bench-folder-" + std::to_string(device()))).string();
    owned = true;
    fs::create_directories(path);
    for (int file = 0; file < kFolderEntries; ++file) std::ofstream(path + "/file" + std::to_string(file));
  }
  ~BenchFolder() {
    if (owned) {
      fs::remove_all(path);
      return;
    }
    for (const std::string& created : created_files) fs::remove(created);
  }

  std::string path;
  bool owned = false;
  std::vector<std::string> created_files;
};

BenchFolder& folder() {
  static BenchFolder instance;
  return instance;
}

/// The paths the watcher has delivered, for waiting until it has seen a change.
class Notices {
 public:
  void add(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    seen_.insert(paths.begin(), paths.end());
    arrived_.notify_all();
  }
  /// True once a notice named `path`, within `kWatcherWait`.
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kWatcherWait, [&] { return seen_.contains(path); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::set<std::string> seen_;
};

/// A back end over the local disk with the folder watcher running, and one tab on the folder, listed and
/// watched as an open tab is.
class WatchedTab {
 public:
  WatchedTab() {
    auto started = watcher::FolderWatcher::start(kDebounce, changes_,
                                                 [this](std::vector<std::string> paths) { notices_.add(paths); });
    if (!started) {
      error_ = started.error().message;
      return;
    }
    watcher_ = std::move(*started);
    localfs::LocalServices services;
    services.changes = changes_;
    services.watcher = watcher_->link();
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool_, services);
    backend_ = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));

    auto entries = backend_->router->list_dir(location_);
    if (!entries) {
      error_ = entries.error().message;
      return;
    }
    state::UiState ui;
    ui.revision = 1;
    ui.left_pane.insert_tab(0, session::new_tab_state(*backend_, location_, std::move(*entries)), 1);
    {
      std::lock_guard lock(backend_->navigation_mutex);
      backend_->ui = std::move(ui);
    }
    navigation::watch_open_folders(*backend_);
  }

  /// Why the setup failed; empty when it did not.
  const std::string& error() const { return error_; }

  /// Creates a new file in the folder and waits until the watcher has recorded it; false when it did not
  /// in time.
  bool create_and_wait() {
    const std::string path = folder().path + "/created-" + std::to_string(++created_);
    std::ofstream(path).close();
    folder().created_files.push_back(path);
    return notices_.wait_for(path);
  }

  /// Forgets the folder's recorded changes: its change set is unknown until the next refresh.
  void forget_changes() { changes_->clear(folder().path); }

  /// What the "refresh_dirs" command does for the folder's location.
  failure::Outcome<state::StateDelta> refresh() {
    return navigation::refresh_tabs(*backend_, pool_, std::vector<std::string>{location_}, true);
  }

  /// The number of entries the tab shows.
  std::size_t shown() {
    std::lock_guard lock(backend_->navigation_mutex);
    return backend_->ui->left_pane.tabs[0].files.size();
  }

 private:
  std::string location_ = "local://" + folder().path;
  runtime::ElasticPool pool_;
  std::shared_ptr<volumes::WatchState> changes_ = std::make_shared<volumes::WatchState>();
  Notices notices_;
  std::unique_ptr<watcher::FolderWatcher> watcher_;
  std::shared_ptr<state::Backend> backend_;
  std::string error_;
  int created_ = 0;
};

/// One timed refresh after one change; `forget` makes the change set unknown first.
void run_refreshes(benchmark::State& state, bool forget) {
  WatchedTab tab;
  if (!tab.error().empty()) {
    state.SkipWithError(tab.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (!tab.create_and_wait()) {
      state.SkipWithError("the watcher did not report the created file in time");
      break;
    }
    if (forget) tab.forget_changes();
    const auto start = std::chrono::steady_clock::now();
    auto delta = tab.refresh();
    const auto end = std::chrono::steady_clock::now();
    if (!delta) {
      state.SkipWithError(delta.error().message.c_str());
      break;
    }
    // Either way the refresh sends the one new entry as a change of the tab.
    if (delta->deltas.size() != 1 || delta->deltas[0].upserted.size() != 1) {
      state.SkipWithError("the refresh did not report exactly the created file");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["entries"] = static_cast<double>(tab.shown());
}

void BM_RefreshIncremental(benchmark::State& state) { run_refreshes(state, false); }
BENCHMARK(BM_RefreshIncremental)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_RefreshFull(benchmark::State& state) { run_refreshes(state, true); }
BENCHMARK(BM_RefreshFull)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_LsCount(benchmark::State& state) {
  std::string command = "ls -f '" + folder().path + "' | wc -l > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
  }
}
BENCHMARK(BM_LsCount)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
