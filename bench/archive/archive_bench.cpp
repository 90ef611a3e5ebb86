// Making a .tar.gz and a .zip of one tree on the local disk as the program's create_archive does
// (`archive::build_at`: the target's folder opened once, the archive staged beneath it and published there),
// against `bsdtar -czf` and `zip -6 -r -q` on the same tree.
//
// The tree holds $PLOVIK_BENCH_ARCHIVE_FILES files (default 2,000) in 20 folders, text of 1 to 64 KiB each,
// in a temporary folder removed after the run. Every iteration writes a new archive and removes it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "archive/build.h"
#include "archive/steps.h"
#include "localfs/local_fs.h"
#include "runtime/pool.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  Tree() {
    std::random_device device;
    root = fs::temp_directory_path() / ("plovik-bench-create-" + std::to_string(device()));
    int count = 2000;
    if (const char* given = std::getenv("PLOVIK_BENCH_ARCHIVE_FILES"); given != nullptr && *given != '\0') {
      count = std::atoi(given);
    }
    std::mt19937 random(11);
    for (int i = 0; i < count; ++i) {
      const fs::path file = root / "tree" / ("folder" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".txt");
      fs::create_directories(file.parent_path());
      const std::size_t size = 1024 + random() % (63 * 1024);
      std::string text;
      while (text.size() < size) text += "line " + std::to_string(random() % 100'000) + " of " + std::to_string(i) + "\n";
      text.resize(size);
      std::ofstream(file, std::ios::binary) << text;
    }
    fs::create_directories(root / "out");
  }
  ~Tree() { fs::remove_all(root); }

  fs::path root;
};

Tree& tree() {
  static Tree instance;
  return instance;
}

const char* format_of(benchmark::State& state) { return state.range(0) == 0 ? "tar.gz" : "zip"; }

void BM_BuildArchive(benchmark::State& state) {
  runtime::ElasticPool pool;
  std::shared_ptr<vfs::Vfs> local = std::make_shared<localfs::LocalFs>(pool);
  const std::string format = format_of(state);
  const std::string target = (tree().root / "out" / ("ours." + format)).string();
  auto source = local->stat((tree().root / "tree").string());
  if (!source) return state.SkipWithError(source.error().message.c_str());
  for (auto _ : state) {
    auto control = std::make_shared<vfs::OperationControl>();
    const archive::BuildParts parts{local, nullptr, [](const std::string&) { return base::Result<bool>(false); }, &pool};
    auto built = archive::build_at(parts, {*source}, target, format, std::nullopt, control);
    if (!built) return state.SkipWithError(built.error().error.message.c_str());
    state.PauseTiming();
    state.counters["archive_bytes"] = static_cast<double>(fs::file_size(target));
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetLabel(format);
}
BENCHMARK(BM_BuildArchive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Tool(benchmark::State& state) {
  const std::string quoted = "'" + (tree().root).string() + "'";
  const std::string target = (tree().root / "out" / (std::string("tool.") + format_of(state))).string();
  const std::string command = state.range(0) == 0 ? "bsdtar -czf '" + target + "' -C " + quoted + " tree"
                                                  : "cd " + quoted + " && zip -6 -r -q '" + target + "' tree";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("the tool failed");
    state.PauseTiming();
    state.counters["archive_bytes"] = static_cast<double>(fs::file_size(target));
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetLabel(state.range(0) == 0 ? "bsdtar -czf" : "zip -6 -r");
}
BENCHMARK(BM_Tool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
