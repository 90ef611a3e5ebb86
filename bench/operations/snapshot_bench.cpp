// Capturing and verifying the snapshot of a folder of 100,000 entries through the local location, against
// `find -printf` walking the same tree and printing the same fields (path, size, time, mode). The tree is
// $PLOVIK_BENCH_TREE, or else a temporary one made for the run and removed after it: 10 folders of 100
// folders of 99 files (100,010 entries below the root).
//
// Reported besides the times: the snapshot's own memory (the records, their path texts and tags) and the
// process's peak resident memory after the captures.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "localfs/local_fs.h"
#include "operations_support/snapshot.h"
#include "support/bench_tree.h"

namespace {

namespace fs = std::filesystem;

using bench_support::tree;

std::size_t heap_bytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

/// The memory a snapshot holds: its records with the vector's spare room, and each text kept on the heap.
std::size_t snapshot_bytes(const operations_support::EntrySnapshot& snapshot) {
  std::size_t bytes = sizeof snapshot + heap_bytes(snapshot.meta.path) + heap_bytes(snapshot.meta.name);
  if (!snapshot.tree) return bytes;
  bytes += snapshot.tree->capacity() * sizeof(vfs::FileMeta);
  for (const vfs::FileMeta& entry : *snapshot.tree) {
    bytes += heap_bytes(entry.path) + heap_bytes(entry.name);
    if (entry.version_tag) bytes += heap_bytes(*entry.version_tag);
  }
  return bytes;
}

/// The process's peak resident memory in bytes ("VmHWM"), or 0 when it cannot be read.
double peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      double kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

constexpr double kMiB = 1024.0 * 1024.0;

void BM_CaptureEntry(benchmark::State& state) {
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  std::size_t entries = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto snapshot = operations_support::capture_entry(local, tree().path, pool);
    if (!snapshot || !snapshot->tree) {
      state.SkipWithError("capture failed");
      break;
    }
    entries = snapshot->tree->size();
    bytes = snapshot_bytes(*snapshot);
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["snapshot_MiB"] = static_cast<double>(bytes) / kMiB;
  state.counters["bytes_per_entry"] = entries ? static_cast<double>(bytes) / static_cast<double>(entries) : 0;
  state.counters["peak_rss_MiB"] = peak_resident_bytes() / kMiB;
}
BENCHMARK(BM_CaptureEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyUnchanged(benchmark::State& state) {
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  auto snapshot = operations_support::capture_entry(local, tree().path, pool);
  if (!snapshot) {
    state.SkipWithError("capture failed");
    return;
  }
  for (auto _ : state) {
    auto verified = operations_support::verify_unchanged(*snapshot, local, tree().path, pool);
    if (!verified) {
      state.SkipWithError(verified.error().message.c_str());
      break;
    }
  }
  state.counters["peak_rss_MiB"] = peak_resident_bytes() / kMiB;
}
BENCHMARK(BM_VerifyUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintf(benchmark::State& state) {
  std::string command = "find '" + tree().path + "' -printf '%p %s %T@ %m\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
