// A transfer of a tree of mixed small and large files between two local folders: the whole run of
// transfer_items (registration, history, engine, undo capture), the generic cross-location copy between two
// local roots (64 KiB chunks through the transfer streams), and `cp -a` of the same tree. The tree is
// $PLOVIK_BENCH_COPY_MB megabytes (default 1024): a quarter in 64 MiB files, the rest in files of 4 KiB to
// 1 MiB in nested folders.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/transfers.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "transfer/across.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t tree_bytes() {
  const char* given = std::getenv("PLOVIK_BENCH_COPY_MB");
  return (given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : 1024) << 20;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

struct Setting {
  Setting() {
    std::random_device device;
    base = (fs::temp_directory_path() / ("plovik-transfer-bench-" + std::to_string(device()))).string();
    fs::create_directories(base + "/tree");
    fs::create_directories(base + "/out");
    std::mt19937 random(11);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = static_cast<char>(random());
    auto write = [&block](const std::string& path, std::uint64_t size) {
      std::ofstream out(path, std::ios::binary);
      for (std::uint64_t done = 0; done < size; done += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
      }
    };
    const std::uint64_t total = tree_bytes();
    std::uint64_t made = 0;
    for (int i = 0; made < total / 4; ++i, made += 64u << 20) write(base + "/tree/large" + std::to_string(i), 64u << 20);
    for (int i = 0; made < total; ++i) {
      const std::string folder = base + "/tree/d" + std::to_string(i % 16) + "/e" + std::to_string(i % 7);
      fs::create_directories(folder);
      const std::uint64_t size = 4096u << (random() % 9);
      write(folder + "/f" + std::to_string(i), size);
      made += size;
    }
    run("sync");
  }
  ~Setting() { fs::remove_all(base); }

  std::string base;
};

Setting& setting() {
  static Setting instance;
  return instance;
}

void BM_TransferItems(benchmark::State& state) {
  runtime::ElasticPool pool;
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(pool);
  parts.copy_across = transfer::copy_across_hook(pool);
  parts.move_across = transfer::move_across_hook(pool);
  parts.copy_across_recorded = transfer::copy_across_recorded_hook(pool);
  auto backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  operations::ActiveOperations operations;
  operations::OperationHistory history;
  const operations::TransferServices services = commands::transfers::transfer_services(
      backend, &operations, &history, [](std::string_view, std::string) { return true; }, pool);
  int run_number = 0;
  for (auto _ : state) {
    auto result = commands::transfers::run_transfer_command(
        operations::TransferPolicy{operations::ConflictChoice::error}, services, "bench-" + std::to_string(run_number++),
        {"local://" + setting().base + "/tree"}, "local://" + setting().base + "/out", /*is_move=*/false);
    if (!result || !result->errors.empty()) std::abort();
    state.PauseTiming();
    fs::remove_all(setting().base + "/out/tree");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree_bytes()));
}

void BM_CopyAcross(benchmark::State& state) {
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  for (auto _ : state) {
    vfs::OperationControl control;
    // The source as the local location, the target as a second root written through the disk's own tree
    // writer: the copy between locations, streams checked.
    if (!transfer::copy_across(pool, {local, "local://", setting().base + "/tree"},
                               {local, "other://", setting().base + "/out/tree"}, control)) {
      std::abort();
    }
    state.PauseTiming();
    fs::remove_all(setting().base + "/out/tree");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree_bytes()));
}

void BM_CpA(benchmark::State& state) {
  (void)setting();
  for (auto _ : state) {
    run("cp -a '" + setting().base + "/tree' '" + setting().base + "/out/tree'");
    state.PauseTiming();
    fs::remove_all(setting().base + "/out/tree");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree_bytes()));
}

BENCHMARK(BM_TransferItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyAcross)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
