// The size and batch rename commands on the local disk:
// - `folder_size` of a tree of 100,000 entries ($PLOVIK_BENCH_TREE, or else a temporary one made for the
//   run: 10 folders of 100 folders of 99 files), against `find -printf '%s\n'` and
//   `du -s --apparent-size -B1` over the same tree;
// - `rename_preview` and `rename_batch` of 5,000 files in one folder, each batch renaming every file to a
//   new name and the next one back.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/rename_commands.h"
#include "commands/size_commands.h"
#include "localfs/local_fs.h"
#include "navigation/tabs.h"
#include "operations/registry.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "support/bench_tree.h"

namespace {

namespace fs = std::filesystem;

// Only composes a path under the system temporary folder with a random number after `prefix`.
// Nothing is created here; `RenameFolder` makes the folder itself.
std::string temporary_folder(const char* prefix) {
  std::random_device device;
  return (fs::temp_directory_path() / (prefix + std::to_string(device()))).string();
}

using bench_support::tree;

// Holds what the commands take as arguments: a backend whose router is given only a local
// location, the pools, and the operation records. Each benchmark function makes its own, so no tab
// or history passes from one to another. Members are destroyed in reverse order, so `backend` lets
// go of its router before the pools end.
struct Program {
  Program() {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }

  /// Shows `folder` in the left pane's "tab-1", listed now.
  void show(const std::string& folder) {
    state::UiState ui;
    ui.revision = 1;
    // The state is built in a local `ui`, so listing the folder happens before the navigation
    // mutex is taken and the lock covers only the final assignment.
    state::TabState left = session::new_tab_state(*backend, folder, *backend->router->list_dir(folder));
    // Replaces the tab's id with a fixed one, because the rename benchmarks name the tab as
    // "tab-1" in their calls.
    left.id = "tab-1";
    ui.left_pane.insert_tab(0, std::move(left), 1);
    // The right pane gets a tab on the same folder with an empty listing; the benchmarks only
    // address the left pane.
    ui.right_pane.insert_tab(0, session::new_tab_state(*backend, folder, {}), 1);
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui = std::move(ui);
  }

  runtime::BlockingPool blocking{8};
  runtime::ElasticPool listings;
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations operations;
  operations::OperationHistory history;
};

void BM_folder_size(benchmark::State& state) {
  Program program;
  const std::string root = "local://" + tree().path;
  for (auto _ : state) {
    auto size = commands::folder_size(*program.backend, program.operations, program.listings, root, "size-1");
    // A count of zero files is an error too, so an empty tree cannot pass as a very fast
    // measurement.
    if (!size || size->files == 0) state.SkipWithError("the tree was not measured");
  }
}
BENCHMARK(BM_folder_size)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_find_sizes(benchmark::State& state) {
  // `-mindepth 1` leaves out the root and `! -type d` the folders, so one size is printed per
  // remaining entry. The doubled backslash lets `find` itself turn `\n` into a line break.
  const std::string command = "find '" + tree().path + "' -xdev -mindepth 1 ! -type d -printf '%s\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_find_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_du_apparent(benchmark::State& state) {
  const std::string command = "du -s --apparent-size -B1 '" + tree().path + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("du failed");
  }
}
BENCHMARK(BM_du_apparent)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kBatch = 5000;

// Owns the files for one benchmark function: file12.txt holds the text 12, for example. Removal
// takes the whole folder, so it does not matter which set of names the last batch left.
struct RenameFolder {
  RenameFolder() : path(temporary_folder("plovik-bench-rename-")) {
    fs::create_directories(path);
    for (int i = 0; i < kBatch; ++i) std::ofstream(path + "/file" + std::to_string(i) + ".txt") << i;
  }
  ~RenameFolder() { fs::remove_all(path); }
  std::string path;
};

// Position `i` always carries number `i`, so two lists pair up by index: file7.txt goes with
// renamed7.txt.
std::vector<std::string> names(const std::string& stem) {
  std::vector<std::string> list;
  for (int i = 0; i < kBatch; ++i) list.push_back(stem + std::to_string(i) + ".txt");
  return list;
}

void BM_rename_preview(benchmark::State& state) {
  Program program;
  RenameFolder folder;
  program.show("local://" + folder.path);
  // No batch is run here, so the files keep these names and the same two lists serve every
  // iteration.
  const std::vector<std::string> from = names("file");
  const std::vector<std::string> to = names("renamed");
  for (auto _ : state) {
    auto preview = commands::rename_preview(*program.backend, state::PaneSide::left, "tab-1", from, to);
    if (!preview) state.SkipWithError("the preview failed");
  }
}
BENCHMARK(BM_rename_preview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_rename_batch(benchmark::State& state) {
  Program program;
  RenameFolder folder;
  std::vector<std::string> current = names("file");
  std::vector<std::string> next = names("renamed");
  for (auto _ : state) {
    state.PauseTiming();
    // The previous batch changed the names on disk, so the folder is listed again, untimed, before
    // the preview looks up `current`. Only the batch that takes the preview's id is timed.
    program.show("local://" + folder.path);
    auto preview = commands::rename_preview(*program.backend, state::PaneSide::left, "tab-1", current, next);
    state.ResumeTiming();
    auto outcome = commands::rename_batch(*program.backend, program.listings, program.history, preview->id);
    if (!outcome || !outcome->errors.empty()) state.SkipWithError("the batch failed");
    // The first iteration goes from file0.txt to renamed0.txt, the second from renamed0.txt to
    // file0.txt, so the folder never has to be refilled.
    std::swap(current, next);
  }
}
BENCHMARK(BM_rename_batch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
