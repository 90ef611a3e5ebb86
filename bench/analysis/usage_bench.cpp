// Folder usage of a real system folder (/usr, or $PLOVIK_BENCH_USAGE_ROOT) beside the tools a user would
// run instead, on the same folder and warm caches (each side reads the same metadata; nothing here drops
// the machine's caches, which would slow every other program on it):
//   BM_FolderUsage     analysis::folder_usage through the local location (the library call), with the
//                      location's listings at once or $PLOVIK_BENCH_USAGE_WORKERS
//   BM_UsageCommand    the folder_usage command's path: the router's location, the operation's registration
//                      and drive probe, and the answer written as the JSON the window receives (only in
//                      bench_analysis_usage_command, which links the commands)
//   BM_DuApparent      du -sb
//   BM_DuAllocated     du -s -B1 -x (the same count as ours: allocated bytes, one mount)
//   BM_Gdu             gdu -n -s, when installed
// Before anything is timed, our root's bytes are compared with du -s -B1 -x's; a difference ends the
// program. Run with compare_usage.sh.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/usage.h"
#include "localfs/local_fs.h"
#include "runtime/pool.h"
#include "support/run_tool.h"
#if PLOVIK_USAGE_COMMAND_BENCH
#include "commands/analysis_commands.h"
#include "operations/registry.h"
#include "router/router.h"
#include "volumes/probe_guard.h"
#endif

namespace {

using bench_support::run_tool;

std::string measured_root() {
  const char* given = std::getenv("PLOVIK_BENCH_USAGE_ROOT");
  return given != nullptr && *given != '\0' ? given : "/usr";
}

struct Bench {
#if PLOVIK_USAGE_COMMAND_BENCH
  Bench() {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(runtime::task_pool());
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }
#endif

  /// The location's own number of listings at once, or $PLOVIK_BENCH_USAGE_WORKERS to try another.
  std::uint64_t workers() const {
    const char* given = std::getenv("PLOVIK_BENCH_USAGE_WORKERS");
    return given != nullptr && *given != '\0' ? std::stoull(given) : local->limits(root).walk_concurrency;
  }

  analysis::FolderUsage library() const {
    return analysis::folder_usage(runtime::task_pool(), local, root, workers(),
                                  std::make_shared<vfs::OperationControl>(), std::nullopt,
                                  [](const analysis::UsageProgress&) {});
  }

  std::string root = measured_root();
  std::shared_ptr<vfs::Vfs> local = std::make_shared<localfs::LocalFs>(runtime::task_pool());

#if PLOVIK_USAGE_COMMAND_BENCH
  /// The command's work: registered, probed, measured through the router and written out.
  std::string command() {
    const commands::AnalysisServices services{backend, &operations, nullptr, &runtime::task_pool()};
    auto usage = commands::folder_usage(services, probes, "local://" + root, "usage-" + std::to_string(++runs),
                                        [](const analysis::UsageProgress& progress) {
                                          base::JsonWriter out;
                                          analysis::serialize_usage_progress(out, progress);
                                          benchmark::DoNotOptimize(out.take());
                                        });
    if (!usage) return {};
    base::JsonWriter out;
    analysis::serialize_folder_usage(out, *usage);
    return out.take();
  }

  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations operations;
  volumes::ProbeGuard probes{runtime::task_pool()};
  int runs = 0;
#endif
};

Bench& bench() {
  static Bench instance;
  return instance;
}

bool check() {
  const analysis::FolderUsage usage = bench().library();
  const auto du = run_tool({"du", "-s", "-B1", "-x", bench().root}, true);
  const std::uint64_t du_bytes = du.output.empty() ? 0 : std::stoull(du.output);
  std::cerr << bench().root << ": ours " << usage.root.bytes << " bytes (" << usage.inventory.files << " files, "
            << usage.inventory.dirs << " folders, " << usage.inventory.status << "), du -s -B1 -x " << du_bytes
            << (usage.root.bytes == du_bytes ? ", equal\n" : ", DIFFERENT\n");
  return usage.root.bytes == du_bytes && usage.inventory.status == analysis::kWalkComplete;
}

void BM_FolderUsage(benchmark::State& state) {
  for (auto _ : state) {
    const analysis::FolderUsage usage = bench().library();
    if (usage.inventory.status != analysis::kWalkComplete) state.SkipWithError("folder_usage did not complete");
    benchmark::DoNotOptimize(usage.root.bytes);
  }
}

#if PLOVIK_USAGE_COMMAND_BENCH
void BM_UsageCommand(benchmark::State& state) {
  for (auto _ : state) {
    const std::string answer = bench().command();
    if (answer.empty()) state.SkipWithError("the folder_usage command failed");
    benchmark::DoNotOptimize(answer.size());
  }
}
#endif

void tool(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    // du reports the odd unreadable entry with status 1 and still prints its total.
    auto run = run_tool(argv, false, /*no_match_is_ok=*/true);
    if (!run.ok) {
      state.SkipWithError((argv[0] + " failed").c_str());
      return;
    }
    benchmark::DoNotOptimize(run.output_bytes);
  }
}

void BM_DuApparent(benchmark::State& state) { tool(state, {"du", "-sb", bench().root}); }
void BM_DuAllocated(benchmark::State& state) { tool(state, {"du", "-s", "-B1", "-x", bench().root}); }
void BM_Gdu(benchmark::State& state) { tool(state, {"gdu", "-n", "-s", bench().root}); }

#define USAGE_BENCHMARK(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
USAGE_BENCHMARK(BM_FolderUsage);
#if PLOVIK_USAGE_COMMAND_BENCH
USAGE_BENCHMARK(BM_UsageCommand);
#endif
USAGE_BENCHMARK(BM_DuApparent);
USAGE_BENCHMARK(BM_DuAllocated);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!check()) {
    std::cerr << "the answers differ: nothing timed\n";
    return 1;
  }
  if (std::system("command -v gdu > /dev/null 2>&1") == 0) {
    benchmark::RegisterBenchmark("BM_Gdu", BM_Gdu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
