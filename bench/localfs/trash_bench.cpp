// Listing a home trash of 10,000 items through the Recycle Bin location (RecycleBinFs::list_dir: every
// record read and parsed, every item's entry described, names made distinct) against `trash-list` on the
// same trash. The items are 9,900 files and 100 folders of 10 entries each; 1,000 names are trashed twice
// from different folders, so their rows carry "(from folder)".
//
// The trash is made in a temporary data folder for the run and removed after it; trash-list runs with
// that folder as its XDG_DATA_HOME.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "localfs/recycle_bin.h"
#include "os/trash.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 10'000;
constexpr int kFolders = 100;
constexpr int kRepeatedNames = 1'000;

struct BenchTrash {
  BenchTrash() {
    std::random_device device;
    data = (fs::temp_directory_path() / ("plovik-bench-trash-" + std::to_string(device()))).string();
    const std::string trash = data + "/Trash";
    fs::create_directories(trash + "/files");
    fs::create_directories(trash + "/info");
    for (int item = 0; item < kItems; ++item) {
      const int unique = kItems - kRepeatedNames;
      const std::string name = "file" + std::to_string(item % unique) + (item < kFolders ? "" : ".txt");
      const std::string stored = item < unique ? name : "again-" + name;
      const std::string origin = "/home/u/" + std::string(item < unique ? "docs" : "older") + "/" + name;
      if (item < kFolders) {
        fs::create_directory(trash + "/files/" + stored);
        for (int child = 0; child < 10; ++child) std::ofstream(trash + "/files/" + stored + "/" + std::to_string(child));
      } else {
        std::ofstream(trash + "/files/" + stored) << "content of " << name;
      }
      std::ofstream(trash + "/info/" + stored + ".trashinfo")
          << "[Trash Info]\nPath=" << os::encode_trash_path(origin) << "\nDeletionDate=2024-05-01T14:03:09\n";
    }
  }
  ~BenchTrash() { fs::remove_all(data); }

  std::string data;
};

BenchTrash& bench_trash() {
  static BenchTrash instance;
  return instance;
}

void BM_RecycleBinList(benchmark::State& state) {
  localfs::TrashPlaces places;
  places.config = os::TrashConfig{bench_trash().data + "/Trash", 0};
  places.topdirs = [] { return std::vector<std::string>(); };
  localfs::LocalRecycleBinFs bin(places);
  std::size_t entries = 0;
  for (auto _ : state) {
    auto listed = bin.list_dir("/");
    if (!listed) {
      state.SkipWithError(listed.error().message.c_str());
      return;
    }
    entries = listed->size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_RecycleBinList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrashCliList(benchmark::State& state) {
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + bench_trash().data + "' XDG_DATA_HOME='" +
                              bench_trash().data + "' trash-list | wc -l > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("trash-list failed");
  }
}
BENCHMARK(BM_TrashCliList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
