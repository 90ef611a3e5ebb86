// Listing large folders through the local location, against the floor (names read with getdents64, every
// entry statx'ed on 8 threads, names sorted by bytes), against the floor with child counts (the same, and
// every subfolder opened, read and closed on those threads, as listings with child counts do) and against
// `find -printf` printing the same fields (size, time, mode, path). For each folder: list_dir, the streamed
// listing read to its end, the names-only listing, both floors and find.
//
// The folders are given as PLOVIK_BENCH_FOLDERS="label=path:label=path..."; without it a temporary folder
// of 100,000 entries (99,700 files, 300 subfolders) is made for the run and removed after it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "floor.h"
#include "localfs/local_fs.h"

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
  runtime::BlockingPool pool(1);
  localfs::LocalFs local(pool);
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
  runtime::BlockingPool pool(1);
  localfs::LocalFs local(pool);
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
        {"list_dir", run_list_dir}, {"stream", run_stream}, {"names", run_names},
        {"floor", run_floor},       {"floor_counts", run_floor_with_counts}, {"find", run_find},
    };
    for (const auto& [name, run] : runs) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + label).c_str(),
                                   [run = run, path = path](benchmark::State& state) { run(state, path); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
