// Copying and moving a tree of mixed small and large files through the local location, against `cp -a`
// and `mv` on the same tree: on one file system, from it to a tmpfs mount, and a move across the two.
// The tree is $PLOVIK_BENCH_COPY_MB megabytes (default 1024): a quarter in 64 MiB files, the rest in files of
// 4 KiB to 1 MiB in nested folders. The tmpfs mount needs root; without it the cross-file-system cases are
// skipped. Also reports the longest time between two progress steps of one large file: the pause and
// cancel latency of a copy. The location gets the task pool, as the program gives it.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "localfs/local_fs.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t tree_bytes() {
  const char* given = std::getenv("PLOVIK_BENCH_COPY_MB");
  const std::uint64_t megabytes = given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : 1024;
  return megabytes << 20;
}

void write_file(const std::string& path, std::uint64_t size, std::mt19937& random) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(random());
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
  }
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

struct Setting {
  Setting() {
    std::random_device device;
    base = (fs::temp_directory_path() / ("plovik-copy-bench-" + std::to_string(device()))).string();
    fs::create_directories(base + "/tree");
    std::mt19937 random(7);
    const std::uint64_t total = tree_bytes();
    std::uint64_t made = 0;
    for (int i = 0; made < total / 4; ++i, made += 64u << 20) {
      write_file(base + "/tree/large" + std::to_string(i), 64u << 20, random);
    }
    for (int i = 0; made < total; ++i) {
      const std::string folder = base + "/tree/d" + std::to_string(i % 16) + "/e" + std::to_string(i % 7);
      fs::create_directories(folder);
      const std::uint64_t size = 4096u << (random() % 9);  // 4 KiB to 1 MiB
      write_file(folder + "/f" + std::to_string(i), size, random);
      made += size;
    }
    // Start from written-back data, so no case pays for the writing of the tree.
    run("sync");
    fs::create_directory(base + "/ram");
    const std::string mount = "mount -t tmpfs -o size=" + std::to_string(2 * total + (256u << 20)) +
                              " plovik-bench '" + base + "/ram'";
    ram_mounted = ::geteuid() == 0 && std::system(mount.c_str()) == 0;
  }
  ~Setting() {
    if (ram_mounted) (void)std::system(("umount -l '" + base + "/ram'").c_str());
    fs::remove_all(base);
  }

  std::string base;
  bool ram_mounted = false;
};

Setting& setting() {
  static Setting instance;
  return instance;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

/// The destination of a case: beside the tree, or on the tmpfs mount.
std::string target(bool to_ram) { return setting().base + (to_ram ? "/ram/copy" : "/copy"); }

void BM_CopyEntries(benchmark::State& state) {
  const bool to_ram = state.range(0) != 0;
  // The tree is made on the first call, before any timing starts.
  if (!setting().ram_mounted && to_ram) return state.SkipWithError("no tmpfs mount (needs root)");
  localfs::LocalFs local(runtime::task_pool());
  for (auto _ : state) {
    vfs::OperationControl control;
    if (!local.copy_entries(setting().base + "/tree", target(to_ram), control, vfs::LossPolicy::refuse)) std::abort();
    state.PauseTiming();
    fs::remove_all(target(to_ram));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree_bytes()));
}

void BM_CpA(benchmark::State& state) {
  const bool to_ram = state.range(0) != 0;
  // The tree is made on the first call, before any timing starts.
  if (!setting().ram_mounted && to_ram) return state.SkipWithError("no tmpfs mount (needs root)");
  for (auto _ : state) {
    run("cp -a " + quoted(setting().base + "/tree") + " " + quoted(target(to_ram)));
    state.PauseTiming();
    fs::remove_all(target(to_ram));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree_bytes()));
}

/// Moves a fresh copy of the tree to the tmpfs mount, with the local location or with `mv`.
void move_across(benchmark::State& state, bool with_mv) {
  if (!setting().ram_mounted) return state.SkipWithError("no tmpfs mount (needs root)");
  localfs::LocalFs local(runtime::task_pool());
  const std::string source = setting().base + "/to-move";
  for (auto _ : state) {
    state.PauseTiming();
    run("cp -a " + quoted(setting().base + "/tree") + " " + quoted(source));
    state.ResumeTiming();
    if (with_mv) {
      run("mv " + quoted(source) + " " + quoted(target(true)));
    } else {
      vfs::OperationControl control;
      if (!local.move_within(source, target(true), control)) std::abort();
    }
    state.PauseTiming();
    fs::remove_all(target(true));
    state.ResumeTiming();
  }
}

void BM_MoveWithin(benchmark::State& state) { move_across(state, false); }
void BM_Mv(benchmark::State& state) { move_across(state, true); }

/// The longest time between two progress steps while one 64 MiB file is copied: how late a pause or
/// cancel can be seen.
void BM_ProgressInterval(benchmark::State& state) {
  const bool to_ram = state.range(0) != 0;
  // The tree is made on the first call, before any timing starts.
  if (!setting().ram_mounted && to_ram) return state.SkipWithError("no tmpfs mount (needs root)");
  localfs::LocalFs local(runtime::task_pool());
  double longest = 0;
  for (auto _ : state) {
    vfs::OperationControl control;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      auto last = std::chrono::steady_clock::now();
      std::uint64_t seen = 0;
      while (!done) {
        const std::uint64_t now_bytes = control.transferred_bytes.load();
        const auto now = std::chrono::steady_clock::now();
        if (now_bytes != seen) {
          seen = now_bytes;
          longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
          last = now;
        }
      }
    });
    const bool copied =
        local.copy_entries(setting().base + "/tree/large0", target(to_ram), control, vfs::LossPolicy::refuse)
            .has_value();
    done = true;
    watcher.join();
    if (!copied) std::abort();
    state.PauseTiming();
    fs::remove(target(to_ram));
    state.ResumeTiming();
  }
  state.counters["longest_step_ms"] = longest;
}

BENCHMARK(BM_CopyEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpA)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MoveWithin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProgressInterval)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
