// The back end's tab commands with a folder of 300,000 entries shown whole in the left pane, as the window
// asks them with every tab record held by the page: a new tab of that folder, moving that tab to the other
// pane, and closing it there (its listing let go on the task pool, as the program does). Each benchmark runs
// whole rounds of the three commands, so every round starts from the same state, and times only its own
// command.
//
// The folder is $PLOVIK_BENCH_FOLDER, or else a temporary one of 300,000 empty files made for the run and
// removed after it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "localfs/local_fs.h"
#include "navigation/tab_commands.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "session/sessions.h"
#include "state/backend.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolderEntries = 300'000;

struct BenchFolder {
  BenchFolder() {
    if (const char* given = std::getenv("PLOVIK_BENCH_FOLDER"); given != nullptr && *given != '\0') {
      path = fs::canonical(given).string();
      return;
    }
    std::random_device device;
    path = (fs::temp_directory_path() / ("plovik-bench-tabs-" + std::to_string(device()))).string();
    owned = true;
    fs::create_directories(path);
    for (int file = 0; file < kFolderEntries; ++file) std::ofstream(path + "/entry-" + std::to_string(file));
  }
  ~BenchFolder() {
    if (owned) fs::remove_all(path);
  }

  std::string path;
  bool owned = false;
};

BenchFolder& folder() {
  static BenchFolder instance;
  return instance;
}

enum class Step { new_tab, move_tab, close_tab };

/// A back end over the local disk: the folder shown whole in the left pane's one tab, the home folder of
/// the bench (the system's temporary folder) in the right pane's.
class ShownFolder {
 public:
  ShownFolder() {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool_, localfs::LocalServices{});
    backend_ = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    auto entries = backend_->router->list_dir(location_);
    auto other = backend_->router->list_dir(other_);
    if (!entries || !other) {
      error_ = !entries ? entries.error().message : other.error().message;
      return;
    }
    shown_ = entries->size();
    state::UiState ui;
    ui.revision = 1;
    ui.left_pane.insert_tab(0, session::new_tab_state(*backend_, location_, std::move(*entries)), 1);
    ui.right_pane.insert_tab(0, session::new_tab_state(*backend_, other_, std::move(*other)), 1);
    std::lock_guard lock(backend_->navigation_mutex);
    backend_->ui = std::move(ui);
  }

  const std::string& error() const { return error_; }
  std::size_t shown() const { return shown_; }

  /// One round of the three commands; answers the time `timed` took, or sets `error`.
  double round(Step timed) {
    double seconds = 0;
    auto run = [&](Step step, auto command) {
      const auto start = std::chrono::steady_clock::now();
      auto answer = command();
      const auto end = std::chrono::steady_clock::now();
      if (!answer) error_ = answer.error().message;
      if (step == timed) seconds = std::chrono::duration<double>(end - start).count();
      return answer;
    };
    auto made = run(Step::new_tab, [&] { return navigation::new_tab(*backend_, state::PaneSide::left, location_, held()); });
    if (!made) return 0;
    const std::string id = made->pane.active_tab_id;
    auto moved = run(Step::move_tab, [&] {
      return navigation::move_tab(*backend_, state::PaneSide::left, id, std::nullopt, held());
    });
    if (!moved) return 0;
    auto closed = run(Step::close_tab, [&] {
      return navigation::close_tab(*backend_, sessions_, nullptr, state::PaneSide::right, id, held(), &pool_);
    });
    if (!closed) return 0;
    return seconds;
  }

 private:
  /// Every tab the page holds, at its revision.
  state::HeldListings held() {
    state::HeldListings listings;
    std::lock_guard lock(backend_->navigation_mutex);
    for (state::PaneSide side : {state::PaneSide::left, state::PaneSide::right}) {
      for (const state::TabState& tab : backend_->ui->pane(side).tabs) listings[tab.id] = tab.revision;
    }
    return listings;
  }

  std::string location_ = "local://" + folder().path;
  std::string other_ = "local://" + fs::temp_directory_path().string();
  runtime::ElasticPool pool_;
  std::shared_ptr<state::Backend> backend_;
  session::Sessions sessions_;
  std::size_t shown_ = 0;
  std::string error_;
};

void run_rounds(benchmark::State& state, Step timed) {
  ShownFolder shown;
  if (!shown.error().empty()) {
    state.SkipWithError(shown.error().c_str());
    return;
  }
  for (auto _ : state) {
    const double seconds = shown.round(timed);
    if (!shown.error().empty()) {
      state.SkipWithError(shown.error().c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["entries"] = static_cast<double>(shown.shown());
}

void BM_NewTabOfTheShownFolder(benchmark::State& state) { run_rounds(state, Step::new_tab); }
BENCHMARK(BM_NewTabOfTheShownFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_MoveThatTab(benchmark::State& state) { run_rounds(state, Step::move_tab); }
BENCHMARK(BM_MoveThatTab)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_CloseItThere(benchmark::State& state) { run_rounds(state, Step::close_tab); }
BENCHMARK(BM_CloseItThere)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
