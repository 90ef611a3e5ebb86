// Deleting a tree of 100,000 files (100 folders of 1,000) with `delete_items` against `rm -rf`, and moving
// 1,000 files to the trash with `trash_items` against `trash-put` and `gio trash`, all on the same disk.
// Putting 1,000 trashed files back two ways: `undo` of their trash (one recovery record per item) against
// `restore_items` of the same 1,000 in the Recycle Bin (one call for all).
//
// Everything happens in a temporary folder removed after the run; the trash is that folder's own (its
// XDG_DATA_HOME for the other tools, the local location's home trash for ours). Making the files and
// clearing the trash are left out of the times.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

namespace {

namespace fs = std::filesystem;

constexpr int kTreeFolders = 100;
constexpr int kFilesPerFolder = 1'000;
constexpr int kTrashedFiles = 1'000;

struct Bench {
  Bench() {
    std::random_device device;
    root = fs::temp_directory_path() / ("plovik-bench-files-" + std::to_string(device()));
    fs::create_directories(work());
    fs::create_directories(data());
    localfs::TrashPlaces places{os::current_trash_config(), [] { return std::vector<std::string>(); }};
    places.config.home_trash = (data() / "Trash").string();
    localfs::LocalServices services;
    services.trash = places;
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(runtime::task_pool(), std::move(services));
    parts.recycle_bin = std::make_shared<localfs::LocalRecycleBinFs>(places);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui.emplace();
  }
  ~Bench() { fs::remove_all(root); }

  fs::path work() const { return root / "work"; }
  fs::path data() const { return root / "data"; }

  /// Shows the work folder in the left pane's only tab; gives the tab's id.
  std::string show_work() { return show("local://" + work().string(), state::PaneSide::left); }

  /// Shows `location` in the only tab of the pane on `side`; gives the tab's id.
  std::string show(const std::string& location, state::PaneSide side) {
    auto entries = backend->router->list_dir(location);
    state::TabState tab = session::new_tab_state(*backend, location, entries ? *entries : std::vector<vfs::FileMeta>{});
    std::lock_guard lock(backend->navigation_mutex);
    state::PaneState& pane = side == state::PaneSide::left ? backend->ui->left_pane : backend->ui->right_pane;
    pane.tabs.clear();
    pane.insert_tab(0, tab, ++backend->ui->revision);
    return tab.id;
  }

  /// Empties the trash and moves 1,000 fresh loose files there; gives their names.
  std::vector<std::string> trash_loose_files() {
    fs::remove_all(data() / "Trash");
    const std::vector<std::string> names = make_loose_files();
    auto trashed = commands::files::trash_items(*backend, runtime::task_pool(), history,
        state::PaneSide::left, show_work(), names);
    if (!trashed || !trashed->errors.empty()) return {};
    return names;
  }

  void make_tree() const {
    for (int folder = 0; folder < kTreeFolders; ++folder) {
      const fs::path dir = work() / "tree" / std::to_string(folder);
      fs::create_directories(dir);
      for (int file = 0; file < kFilesPerFolder; ++file) std::ofstream(dir / ("f" + std::to_string(file)));
    }
  }

  std::vector<std::string> make_loose_files() const {
    std::vector<std::string> names;
    for (int file = 0; file < kTrashedFiles; ++file) {
      names.push_back("loose" + std::to_string(file) + ".txt");
      std::ofstream(work() / names.back()) << "x";
    }
    return names;
  }

  /// Runs `tool` over every loose file in the work folder, with the bench's own data folder.
  bool run_over_loose_files(const std::string& tool) const {
    const std::string command = "cd '" + work().string() + "' && ls | env -i PATH=/usr/bin:/bin HOME='" +
                                root.string() + "' XDG_DATA_HOME='" + data().string() + "' xargs " + tool +
                                " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  fs::path root;
  std::shared_ptr<state::Backend> backend;
  operations::OperationHistory history;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_DeleteItemsTree(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    bench().make_tree();
    const std::string tab = bench().show_work();
    state.ResumeTiming();
    auto deleted = commands::files::delete_items(*bench().backend, runtime::task_pool(), bench().history,
        state::PaneSide::left, tab, {"tree"});
    if (!deleted || !deleted->errors.empty()) state.SkipWithError("delete_items failed");
  }
  state.counters["files"] = kTreeFolders * kFilesPerFolder;
}
BENCHMARK(BM_DeleteItemsTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RmTree(benchmark::State& state) {
  const std::string command = "rm -rf '" + (bench().work() / "tree").string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    bench().make_tree();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("rm -rf failed");
  }
  state.counters["files"] = kTreeFolders * kFilesPerFolder;
}
BENCHMARK(BM_RmTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TrashItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(bench().data() / "Trash");
    const std::vector<std::string> names = bench().make_loose_files();
    const std::string tab = bench().show_work();
    state.ResumeTiming();
    auto trashed = commands::files::trash_items(*bench().backend, runtime::task_pool(), bench().history,
        state::PaneSide::left, tab, names);
    if (!trashed || !trashed->errors.empty()) state.SkipWithError("trash_items failed");
  }
  state.counters["files"] = kTrashedFiles;
}
BENCHMARK(BM_TrashItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UndoTrashItems(benchmark::State& state) {
  const operations::ApplyRenamePlan rename_plan = commands::batch_rename_plan(*bench().backend);
  for (auto _ : state) {
    state.PauseTiming();
    const bool trashed = !bench().trash_loose_files().empty();
    state.ResumeTiming();
    if (!trashed) {
      state.SkipWithError("trash_items failed");
      break;
    }
    auto undone = commands::undo_last(*bench().backend, runtime::task_pool(), bench().history, rename_plan);
    if (!undone || !undone->errors.empty()) state.SkipWithError("undo failed");
  }
  state.counters["files"] = kTrashedFiles;
}
BENCHMARK(BM_UndoTrashItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RestoreItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> names = bench().trash_loose_files();
    const std::string bin = bench().show("recycle-bin:///", state::PaneSide::right);
    state.ResumeTiming();
    if (names.empty()) {
      state.SkipWithError("trash_items failed");
      break;
    }
    auto restored = commands::files::restore_items(*bench().backend, runtime::task_pool(), bench().history,
        state::PaneSide::right, bin, names);
    if (!restored || !restored->errors.empty()) state.SkipWithError("restore_items failed");
  }
  state.counters["files"] = kTrashedFiles;
}
BENCHMARK(BM_RestoreItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void trash_with(benchmark::State& state, const std::string& tool) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(bench().data() / "Trash");
    bench().make_loose_files();
    state.ResumeTiming();
    if (!bench().run_over_loose_files(tool)) state.SkipWithError((tool + " failed").c_str());
  }
  state.counters["files"] = kTrashedFiles;
}

void BM_TrashPut(benchmark::State& state) { trash_with(state, "trash-put"); }
BENCHMARK(BM_TrashPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GioTrash(benchmark::State& state) { trash_with(state, "gio trash"); }
BENCHMARK(BM_GioTrash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
