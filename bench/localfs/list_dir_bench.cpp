// Listing one large folder through the local location, against `find -printf` printing the same fields
// (size, time, mode, path) for the same folder. The folder is $PLOVIK_BENCH_FOLDER, or else a temporary
// folder of 100,000 files and 300 subfolders made for the run and removed after it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "localfs/local_fs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100'000;
constexpr int kFolders = 300;

struct BenchFolder {
  BenchFolder() {
    if (const char* given = std::getenv("PLOVIK_BENCH_FOLDER"); given != nullptr && *given != '\0') {
      path = given;
      return;
    }
    std::random_device device;
    path = (fs::temp_directory_path() / ("plovik-bench-" + std::to_string(device()))).string();
    fs::create_directory(path);
    owned = true;
    for (int i = 0; i < kFiles; ++i) std::ofstream(path + "/file" + std::to_string(i) + ".txt") << i;
    for (int i = 0; i < kFolders; ++i) fs::create_directory(path + "/folder" + std::to_string(i));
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

void BM_LocalFsListDir(benchmark::State& state) {
  runtime::BlockingPool pool(1);
  localfs::LocalFs local(pool);
  std::size_t entries = 0;
  for (auto _ : state) {
    auto listed = local.list_dir(folder().path);
    if (!listed) state.SkipWithError(listed.error().message.c_str());
    entries = listed ? listed->size() : 0;
    benchmark::DoNotOptimize(listed);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_LocalFsListDir)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalFsListDirStream(benchmark::State& state) {
  runtime::BlockingPool pool(1);
  localfs::LocalFs local(pool);
  for (auto _ : state) {
    auto stream = local.list_dir_stream(folder().path);
    if (!stream) state.SkipWithError(stream.error().message.c_str());
    while (stream) {
      auto item = (*stream)->next();
      if (!item) break;
      benchmark::DoNotOptimize(item);
    }
  }
}
BENCHMARK(BM_LocalFsListDirStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintf(benchmark::State& state) {
  std::string command = "find '" + folder().path + "' -maxdepth 1 -printf '%s %T@ %m %p\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
