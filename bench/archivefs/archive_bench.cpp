// Listing and reading every member of a .tar.gz and a .zip through the archive location, against
// `bsdtar -tf` and `bsdtar -xOf > /dev/null` on the same files.
//
// Each iteration starts from a new `ZipFS`, so the member table is built every time, as on the first
// visit of an archive. Reading a member of a compressed TAR decompresses the stream from its start (and
// only members held from the listing are served from memory), so reading every member costs time that
// grows with the square of the member count; bsdtar extracts in one pass. The .zip reads each member
// from its own offset.
//
// The archives are made from a tree of $PLOVIK_BENCH_ARCHIVE_FILES files (default 500) in 10 folders,
// text of 1 to 32 KiB each, in a temporary folder removed after the run.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "archivefs/zip_fs.h"
#include "runtime/pool.h"

namespace {

namespace fs = std::filesystem;

struct Archives {
  Archives() {
    std::random_device device;
    root = fs::temp_directory_path() / ("plovik-bench-archives-" + std::to_string(device()));
    const fs::path tree = root / "tree";
    int count = 500;
    if (const char* given = std::getenv("PLOVIK_BENCH_ARCHIVE_FILES"); given != nullptr && *given != '\0') {
      count = std::atoi(given);
    }
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
      const fs::path file = tree / ("folder" + std::to_string(i % 10)) / ("file" + std::to_string(i) + ".txt");
      fs::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary);
      const std::size_t size = 1024 + random() % (31 * 1024);
      std::string text;
      while (text.size() < size) {
        text += "line " + std::to_string(random() % 100'000) + " of file " + std::to_string(i) + "\n";
      }
      text.resize(size);
      out << text;
    }
    const std::string quoted = "'" + tree.string() + "'";
    tar_gz = (root / "tree.tar.gz").string();
    zip = (root / "tree.zip").string();
    ok = std::system(("tar -czf '" + tar_gz + "' -C " + quoted + " .").c_str()) == 0 &&
         std::system(("cd " + quoted + " && zip -q -r '" + zip + "' .").c_str()) == 0;
    files = count;
  }
  ~Archives() { fs::remove_all(root); }

  const std::string& path(std::int64_t kind) const { return kind == 0 ? tar_gz : zip; }

  fs::path root;
  std::string tar_gz;
  std::string zip;
  int files = 0;
  bool ok = false;
};

Archives& archives() {
  static Archives instance;
  return instance;
}

runtime::WorkerPool& readers() {
  static runtime::BlockingPool pool(4);
  return pool;
}

/// Lists every folder of the archive from the root down; answers the member files, or none on a failure.
std::vector<std::string> list_all(archivefs::ZipFS& fs, benchmark::State& state) {
  std::vector<std::string> files;
  std::vector<std::string> folders{"/"};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    auto entries = fs.list_dir(folder);
    if (!entries) {
      state.SkipWithError(entries.error().message.c_str());
      return {};
    }
    for (const auto& entry : *entries) (entry.is_dir ? folders : files).push_back(entry.path);
  }
  return files;
}

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "tar.gz" : "zip"); }

void BM_ZipFsList(benchmark::State& state) {
  if (!archives().ok) return state.SkipWithError("the archives could not be made");
  std::size_t members = 0;
  for (auto _ : state) {
    archivefs::ZipFS fs(archives().path(state.range(0)), readers());
    members = list_all(fs, state).size();
  }
  state.counters["members"] = static_cast<double>(members);
  label(state);
}
BENCHMARK(BM_ZipFsList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipFsReadAll(benchmark::State& state) {
  if (!archives().ok) return state.SkipWithError("the archives could not be made");
  std::vector<char> buffer(64 * 1024);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    archivefs::ZipFS fs(archives().path(state.range(0)), readers());
    bytes = 0;
    for (const std::string& file : list_all(fs, state)) {
      auto reader = fs.open_read(file);
      if (!reader) return state.SkipWithError(reader.error().message.c_str());
      for (;;) {
        auto got = (*reader)->read(buffer.data(), buffer.size());
        if (!got) return state.SkipWithError(got.error().message.c_str());
        if (*got == 0) break;
        bytes += *got;
      }
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  label(state);
}
BENCHMARK(BM_ZipFsReadAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void run_bsdtar(benchmark::State& state, const char* options) {
  if (!archives().ok) return state.SkipWithError("the archives could not be made");
  const std::string command =
      std::string("bsdtar ") + options + " '" + archives().path(state.range(0)) + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("bsdtar failed");
  }
  label(state);
}

void BM_BsdtarList(benchmark::State& state) { run_bsdtar(state, "-tf"); }
BENCHMARK(BM_BsdtarList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BsdtarExtract(benchmark::State& state) { run_bsdtar(state, "-xOf"); }
BENCHMARK(BM_BsdtarExtract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
