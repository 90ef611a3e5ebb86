// Listing a home trash of 10,000 items through the Recycle Bin location (RecycleBinFs::list_dir: every
// record read and parsed, every item's entry described, names made distinct) against `trash-list` on the
// same trash. The items are 9,900 files and 100 folders of 10 entries each; 1,000 names are trashed twice
// from different folders, so their rows carry "(from folder)".
//
// The trash is made in a temporary data folder for the run and removed after it; trash-list runs with
// that folder as its XDG_DATA_HOME.
//
// Putting 1,000 trashed files back two ways through the local location: one `restore_trashed` per recovery
// record against one `restore_from_trash` of all 1,000 (the Recycle Bin's restore). Making and trashing the
// files is left out of the times.
//
// The undo of a trash of 10,000 files beside the trash itself, as the local location does them:
// `trash_recoverable_many` of the 10,000 paths (what the trash command calls) and `restore_trashed_many` of
// their records (what its undo calls), each timed alone, with the trashes of every mount of the machine
// looked at as in the program; the ratio undo / trash is the row's figure. Beside
// them, one `restore_trashed` per record, the way an undo restored its items before.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "os/trash.h"
#include "runtime/pool.h"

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

constexpr int kRestored = 1'000;

/// A work folder and a home trash of its own, both in one temporary folder. With `every_mount`, the other
/// trashes looked at are those of every mount of the machine, as in the program (the mount table read each
/// time they are asked for); else none.
struct RestoreBench {
  explicit RestoreBench(bool every_mount = false) {
    std::random_device device;
    root = (fs::temp_directory_path() / ("plovik-bench-restore-" + std::to_string(device()))).string();
    fs::create_directories(root + "/work");
    localfs::TrashPlaces places{os::TrashConfig{root + "/data/Trash", static_cast<std::uint32_t>(::getuid())},
                                [] { return std::vector<std::string>(); }};
    if (every_mount) places.topdirs = localfs::TrashPlaces::current(nullptr).topdirs;
    localfs::LocalServices services;
    services.trash = places;
    local = std::make_unique<localfs::LocalFs>(runtime::task_pool(), std::move(services));
  }
  ~RestoreBench() { fs::remove_all(root); }

  /// Empties the trash and makes `count` files; gives their paths.
  std::vector<std::string> make_files(int count) {
    fs::remove_all(root + "/data");
    std::vector<std::string> paths;
    for (int file = 0; file < count; ++file) {
      paths.push_back(root + "/work/restored" + std::to_string(file) + ".txt");
      std::ofstream(paths.back()) << "x";
    }
    return paths;
  }

  /// Makes `count` files, trashes them with recovery records and gives the records.
  std::vector<vfs::TrashRecovery> trash_files(int count = kRestored) {
    vfs::TrashOutcome outcome = local->trash_recoverable_many(make_files(count));
    return outcome.failures.empty() ? outcome.records : std::vector<vfs::TrashRecovery>();
  }

  std::string root;
  std::unique_ptr<localfs::LocalFs> local;
};

RestoreBench& restore_bench() {
  static RestoreBench instance;
  return instance;
}

RestoreBench& undo_bench() {
  static RestoreBench instance(/*every_mount=*/true);
  return instance;
}

void BM_RestoreTrashedOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<vfs::TrashRecovery> records = restore_bench().trash_files();
    state.ResumeTiming();
    if (records.size() != kRestored) {
      state.SkipWithError("trash failed");
      break;
    }
    for (const vfs::TrashRecovery& record : records) {
      if (!restore_bench().local->restore_trashed(record)) state.SkipWithError("restore_trashed failed");
    }
  }
  state.counters["files"] = kRestored;
}
BENCHMARK(BM_RestoreTrashedOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RestoreFromTrash(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<vfs::TrashRecovery> records = restore_bench().trash_files();
    std::vector<std::string> paths;
    for (const vfs::TrashRecovery& record : records) paths.push_back(record.path);
    state.ResumeTiming();
    if (records.size() != kRestored) {
      state.SkipWithError("trash failed");
      break;
    }
    if (!restore_bench().local->restore_from_trash(paths)) state.SkipWithError("restore_from_trash failed");
  }
  state.counters["files"] = kRestored;
}
BENCHMARK(BM_RestoreFromTrash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int kUndone = 10'000;

void BM_TrashRecoverable10k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> paths = undo_bench().make_files(kUndone);
    state.ResumeTiming();
    vfs::TrashOutcome outcome = undo_bench().local->trash_recoverable_many(paths);
    if (!outcome.failures.empty() || outcome.records.size() != kUndone) state.SkipWithError("trash failed");
  }
  state.counters["files"] = kUndone;
}
BENCHMARK(BM_TrashRecoverable10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RestoreTrashedMany10k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<vfs::TrashRecovery> records = undo_bench().trash_files(kUndone);
    state.ResumeTiming();
    if (records.size() != kUndone) {
      state.SkipWithError("trash failed");
      break;
    }
    for (const base::Status& restored : undo_bench().local->restore_trashed_many(records)) {
      if (!restored) state.SkipWithError("restore_trashed_many failed");
    }
  }
  state.counters["files"] = kUndone;
}
BENCHMARK(BM_RestoreTrashedMany10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RestoreTrashedOneByOne10k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<vfs::TrashRecovery> records = undo_bench().trash_files(kUndone);
    state.ResumeTiming();
    if (records.size() != kUndone) {
      state.SkipWithError("trash failed");
      break;
    }
    for (const vfs::TrashRecovery& record : records) {
      if (!undo_bench().local->restore_trashed(record)) state.SkipWithError("restore_trashed failed");
    }
  }
  state.counters["files"] = kUndone;
}
BENCHMARK(BM_RestoreTrashedOneByOne10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
