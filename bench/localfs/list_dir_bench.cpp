// Listing large folders through the local location, against the floor (names read with getdents64, every
// entry statx'ed on 8 threads, names sorted by bytes), against the floor with child counts (the same, and
// every subfolder opened, read and closed on those threads, as listings with child counts do) and against
// `find -printf` printing the same fields (size, time, mode, path). For each folder: list_dir, the streamed
// listing read to its end, the names-only listing, the program's listing of the folder into a tab (the
// change_dir command's run: the stream applied to the tab and each message written as the bytes the page
// pulls, from the call to its answer, which follows the last message), both floors and find. The location
// gets the task pool, as the program gives it, and the tab's run races its waits on that pool too.
//
// The folders are given as PLOVIK_BENCH_FOLDERS="label=path:label=path..."; without it a temporary folder
// of 100,000 entries (99,700 files, 300 subfolders) is made for the run and removed after it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "floor.h"
#include "localfs/local_fs.h"
#include "navigation/listing.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "state/listing_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 99'700;
constexpr int kFolders = 300;

/// A folder made for the run when none is given.
struct MadeFolder {
  MadeFolder() {
    std::random_device device;
    path = (fs::temp_directory_path() / ("plovik-bench-" + std::to_string(device()))).string();
    fs::create_directory(path);
    for (int i = 0; i < kFiles; ++i) std::ofstream(path + "/file" + std::to_string(i) + ".txt") << i;
    for (int i = 0; i < kFolders; ++i) fs::create_directory(path + "/folder" + std::to_string(i));
  }
  ~MadeFolder() { fs::remove_all(path); }

  std::string path;
};

std::vector<std::pair<std::string, std::string>> given_folders() {
  std::vector<std::pair<std::string, std::string>> folders;
  const char* given = std::getenv("PLOVIK_BENCH_FOLDERS");
  std::string text = given != nullptr ? given : "";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (std::size_t equals = item.find('='); equals != std::string::npos) {
      folders.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    start = end + 1;
  }
  return folders;
}

/// A listing that answers every entry at once: list_dir or list_names.
using Listing = base::Result<std::vector<vfs::FileMeta>> (localfs::LocalFs::*)(const std::string&);

void run_whole_listing(benchmark::State& state, const std::string& folder, Listing listing) {
  localfs::LocalFs local(runtime::task_pool());
  std::size_t entries = 0;
  for (auto _ : state) {
    auto listed = (local.*listing)(folder);
    if (!listed) state.SkipWithError(listed.error().message.c_str());
    entries = listed ? listed->size() : 0;
    benchmark::DoNotOptimize(listed);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void run_list_dir(benchmark::State& state, const std::string& folder) {
  run_whole_listing(state, folder, &localfs::LocalFs::list_dir);
}

void run_names(benchmark::State& state, const std::string& folder) {
  run_whole_listing(state, folder, &localfs::LocalFs::list_names);
}

void run_stream(benchmark::State& state, const std::string& folder) {
  localfs::LocalFs local(runtime::task_pool());
  for (auto _ : state) {
    auto stream = local.list_dir_stream(folder);
    if (!stream) state.SkipWithError(stream.error().message.c_str());
    while (stream) {
      auto item = (*stream)->next();
      if (!item) break;
      benchmark::DoNotOptimize(item);
    }
  }
}

/// The process's resident memory, from /proc/self/statm.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

/// A back end over the local disk with one tab in each pane, the left one showing an empty folder; the
/// program's listing lists `folder` into the left tab and then goes back to the empty folder, untimed, so
/// that each round starts from the same state and frees the listing as the program does.
void run_program(benchmark::State& state, const std::string& folder) {
  const fs::path empty = fs::temp_directory_path() / ("plovik-bench-empty-" + std::to_string(std::random_device{}()));
  fs::create_directory(empty);
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(runtime::task_pool(), localfs::LocalServices{});
  auto backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  const std::string empty_location = "local://" + empty.string();
  state::UiState ui;
  ui.revision = 1;
  ui.left_pane.insert_tab(0, session::new_tab_state(*backend, empty_location, {}), 1);
  ui.right_pane.insert_tab(0, session::new_tab_state(*backend, empty_location, {}), 1);
  const std::string tab_id = ui.left_pane.tabs[0].id;
  {
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui = std::move(ui);
  }
  std::size_t messages = 0;
  // As the command's channel: each message written as the page's bytes, handed on at once.
  navigation::SendUpdate channel = [&](const state::ListingUpdate& update) -> base::Status {
    std::string written = state::listing_update_bytes(update);
    ++messages;
    benchmark::DoNotOptimize(written);
    return {};
  };
  auto list = [&](const std::string& location) {
    auto reply = navigation::run_listing(*backend, runtime::task_pool(), navigation::ListingRequest::change(location),
                                         state::PaneSide::left, tab_id, channel);
    if (!reply) return false;
    std::string answer = navigation::serialize_listing_reply(*reply);
    benchmark::DoNotOptimize(answer);
    return true;
  };
  std::size_t round_messages = 0;
  std::optional<double> grown_per_entry;
  for (auto _ : state) {
    messages = 0;
    const long resident_before = resident_bytes();
    const auto start = std::chrono::steady_clock::now();
    const bool listed = list("local://" + folder);
    const auto end = std::chrono::steady_clock::now();
    round_messages = messages;
    // What the process grew by while the tab took its first listing, by entry of the tab (later rounds
    // reuse what the first one freed).
    if (!grown_per_entry) {
      std::lock_guard lock(backend->navigation_mutex);
      const std::size_t rows = backend->ui->left_pane.tabs[0].files.size();
      if (rows > 0) grown_per_entry = static_cast<double>(resident_bytes() - resident_before) / static_cast<double>(rows);
    }
    if (!listed || !list(empty_location)) {
      state.SkipWithError("the listing failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["messages"] = static_cast<double>(round_messages);
  state.counters["grown_per_entry"] = grown_per_entry.value_or(0);
  backend.reset();
  fs::remove_all(empty);
}

void run_floor(benchmark::State& state, const std::string& folder) {
  for (auto _ : state) {
    auto listed = localfs_bench::list_floor(folder);
    benchmark::DoNotOptimize(listed);
  }
}

void run_floor_with_counts(benchmark::State& state, const std::string& folder) {
  for (auto _ : state) {
    auto listed = localfs_bench::list_floor_with_counts(folder);
    benchmark::DoNotOptimize(listed);
  }
}

void run_find(benchmark::State& state, const std::string& folder) {
  std::string command = "find '" + folder + "' -maxdepth 1 -printf '%s %T@ %m %p\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> folders = given_folders();
  std::optional<MadeFolder> made;
  if (folders.empty()) {
    made.emplace();
    folders.emplace_back("100k", made->path);
  }
  for (const auto& [label, path] : folders) {
    using Run = void (*)(benchmark::State&, const std::string&);
    const std::pair<const char*, Run> runs[] = {
        {"list_dir", run_list_dir}, {"stream", run_stream}, {"names", run_names}, {"program", run_program},
        {"floor", run_floor},       {"floor_counts", run_floor_with_counts}, {"find", run_find},
    };
    for (const auto& [name, run] : runs) {
      auto* registered =
          benchmark::RegisterBenchmark((std::string(name) + "/" + label).c_str(),
                                       [run = run, path = path](benchmark::State& state) { run(state, path); })
              ->Unit(benchmark::kMillisecond);
      // The program's rounds time only their listing, not the way back to the empty folder.
      if (run == run_program) {
        registered->UseManualTime();
      } else {
        registered->UseRealTime();
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
