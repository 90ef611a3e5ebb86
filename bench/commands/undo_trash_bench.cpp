// Moving 10,000 files to the trash with `trash_items` and taking that back with `undo` (one recovery record
// per item, restored as one group), each the library call the window's command makes, on the same disk and
// the bench's own trash. The anchor is the trash itself: the undo is timed against it (ratio undo / trash).
//
// As a user has it: the folder is shown in a tab and watched by the folder watcher the program runs, and
// the disk has written everything back (`sync`) before each timed step, so neither the trash nor the undo
// pays for the writes of the step before it. The undo is timed until its answer; the removal of the spent
// trash records it leaves to the pool is waited for untimed, so that it weighs on no later step.
//
// Everything happens in a temporary folder removed after the run; making the files, showing the folder and
// emptying the trash are left out of the times. Run with compare_undo_trash.sh.

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <benchmark/benchmark.h>

#include "commands/files/files.h"
#include "commands/rename_commands.h"
#include "commands/undo_command.h"
#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "navigation/tabs.h"
#include "operations/registry.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "volumes/change_sets.h"
#include "watcher/folder_watcher.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10'000;

struct Bench {
  Bench() {
    std::random_device device;
    root = fs::temp_directory_path() / ("plovik-bench-undo-" + std::to_string(device()));
    fs::create_directories(work());
    fs::create_directories(root / "data");
    localfs::TrashPlaces places{os::current_trash_config(), [] { return std::vector<std::string>(); }};
    places.config.home_trash = (root / "data" / "Trash").string();
    localfs::LocalServices services;
    services.trash = places;
    auto changes = std::make_shared<volumes::WatchState>();
    auto started = watcher::FolderWatcher::start(watcher::kDebounceTime, changes, [](std::vector<std::string>) {});
    if (!started) {
      std::fprintf(stderr, "the folder watcher cannot start: %s\n", started.error().message.c_str());
      std::exit(1);
    }
    folder_watcher = std::move(*started);
    services.changes = changes;
    services.watcher = folder_watcher->link();
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(runtime::task_pool(), std::move(services));
    parts.recycle_bin = std::make_shared<localfs::LocalRecycleBinFs>(places);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui.emplace();
  }
  ~Bench() {
    folder_watcher.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path work() const { return root / "work"; }

  /// Empties the trash, makes the 10,000 files and shows them in the left pane's only tab; gives the tab.
  std::string prepare() {
    std::error_code ignored;
    fs::remove_all(root / "data" / "Trash", ignored);
    names.clear();
    for (int file = 0; file < kFiles; ++file) {
      names.push_back("file" + std::to_string(file) + ".txt");
      std::ofstream(work() / names.back()) << "x";
    }
    const std::string location = "local://" + work().string();
    auto entries = backend->router->list_dir(location);
    state::TabState tab = session::new_tab_state(*backend, location, entries ? *entries : std::vector<vfs::FileMeta>{});
    {
      std::lock_guard lock(backend->navigation_mutex);
      backend->ui->left_pane.tabs.clear();
      backend->ui->left_pane.insert_tab(0, tab, ++backend->ui->revision);
    }
    // The folder the tab shows is watched, as the window has it.
    navigation::watch_open_folders(*backend);
    ::sync();
    return tab.id;
  }

  /// Waits (at most a minute) until the trash's info/ folder is empty: the undo's pool job has removed the
  /// records of the items it put back.
  void wait_for_spent_records() const {
    const fs::path info = root / "data" / "Trash" / "info";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::error_code error;
    while (!fs::is_empty(info, error) && !error && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool trash(const std::string& tab) {
    auto trashed =
        commands::files::trash_items(*backend, runtime::task_pool(), history, state::PaneSide::left, tab, names);
    return trashed && trashed->errors.empty();
  }

  fs::path root;
  std::shared_ptr<state::Backend> backend;
  operations::OperationHistory history;
  std::vector<std::string> names;
  std::unique_ptr<watcher::FolderWatcher> folder_watcher;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_TrashItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string tab = bench().prepare();
    state.ResumeTiming();
    if (!bench().trash(tab)) state.SkipWithError("trash_items failed");
  }
  state.counters["files"] = kFiles;
}

void BM_UndoTrashItems(benchmark::State& state) {
  const operations::ApplyRenamePlan rename_plan = commands::batch_rename_plan(*bench().backend);
  for (auto _ : state) {
    state.PauseTiming();
    const bool trashed = bench().trash(bench().prepare());
    ::sync();
    state.ResumeTiming();
    if (!trashed) {
      state.SkipWithError("trash_items failed");
      break;
    }
    auto undone = commands::undo_last(*bench().backend, runtime::task_pool(), bench().history, rename_plan);
    if (!undone || !undone->errors.empty() || !fs::exists(bench().work() / bench().names.back())) {
      state.SkipWithError("undo failed");
    }
    state.PauseTiming();
    bench().wait_for_spent_records();
    state.ResumeTiming();
  }
  state.counters["files"] = kFiles;
}

BENCHMARK(BM_TrashItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UndoTrashItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
