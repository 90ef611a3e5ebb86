// Extracting a large .tar.gz and a large .zip with the `extract_archives` command (mode "folder", into
// an "out" folder given as the destination) against `bsdtar -xf` of the same archive into a new folder in
// that same "out" folder.
//
// The archives are made once with `bsdtar -czf` and `zip -6 -r -q` from one tree: $PLOVIK_BENCH_EXTRACT_FILES
// text files of 1 to 64 KiB (default 2,000) in 20 folders, and $PLOVIK_BENCH_EXTRACT_MB megabytes (default
// 256) of 16 MiB files, alternately text lines and random bytes. Everything lives in a temporary folder
// removed after the run; the extracted tree is removed after each iteration, outside the time. With
// $PLOVIK_BENCH_EXTRACT_KEEP naming a folder, the archives are made there once and kept for later runs
// (a trace of the extraction alone); delete the folder after changing the sizes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/archives_commands.h"
#include "localfs/local_fs.h"
#include "navigation/tabs.h"
#include "operations/registry.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "support/settings.h"

namespace {

namespace fs = std::filesystem;
using bench_support::int_setting;

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

struct Bench {
  Bench() {
    if (const char* kept = std::getenv("PLOVIK_BENCH_EXTRACT_KEEP"); kept != nullptr && *kept != '\0') {
      root = kept;
      keep = true;
    } else {
      std::random_device device;
      root = fs::temp_directory_path() / ("plovik-bench-extract-" + std::to_string(device()));
    }
    fs::remove_all(out());
    fs::create_directories(out());
    if (keep && fs::exists(archive(0)) && fs::exists(archive(1))) {
      ok = true;
    } else {
      make_archives();
    }

    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    const std::string location = "local://" + archives().string();
    auto entries = backend->router->list_dir(location);
    state::TabState tab = session::new_tab_state(*backend, location, entries ? *entries : std::vector<vfs::FileMeta>{});
    tab_id = tab.id;
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui.emplace();
    backend->ui->left_pane.insert_tab(0, tab, ++backend->ui->revision);
  }
  ~Bench() { fs::remove_all(keep ? out() : root); }

  void make_archives() {
    fs::remove_all(root / "tree");
    make_tree(root / "tree");
    fs::remove_all(archives());
    fs::create_directories(archives());
    const std::string quoted = "'" + root.string() + "'";
    ok = std::system(("bsdtar -czf '" + archive(0) + "' -C " + quoted + " tree").c_str()) == 0 &&
         std::system(("cd " + quoted + " && zip -6 -r -q '" + archive(1) + "' tree").c_str()) == 0;
    fs::remove_all(root / "tree");
    ok = ok && std::system("sync") == 0;
  }

  static void make_tree(const fs::path& tree) {
    std::mt19937 random(23);
    const int files = int_setting("PLOVIK_BENCH_EXTRACT_FILES", 2000);
    for (int i = 0; i < files; ++i) {
      const std::size_t size = 1024 + random() % (63 * 1024);
      std::string text;
      while (text.size() < size) text += "line " + std::to_string(random() % 100'000) + " of " + std::to_string(i) + "\n";
      text.resize(size);
      write_file(tree / ("folder" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".txt"), text);
    }
    const int large = int_setting("PLOVIK_BENCH_EXTRACT_MB", 256) / 16;
    for (int i = 0; i < large; ++i) {
      std::string bytes;
      bytes.reserve(16u << 20);
      if (i % 2 == 0) {
        while (bytes.size() < (16u << 20)) bytes += "record " + std::to_string(random()) + " value " + std::to_string(random() % 1000) + "\n";
      } else {
        while (bytes.size() < (16u << 20)) bytes += static_cast<char>(random());
      }
      bytes.resize(16u << 20);
      write_file(tree / "large" / ("part" + std::to_string(i) + ".bin"), bytes);
    }
  }

  fs::path archives() const { return root / "archives"; }
  fs::path out() const { return root / "out"; }
  std::string archive_name(std::int64_t kind) const { return kind == 0 ? "tree.tar.gz" : "tree.zip"; }
  std::string archive(std::int64_t kind) const { return (archives() / archive_name(kind)).string(); }

  /// The bytes below `folder`, which the run then removes; the disk is synced after, so that the writing
  /// back of one run's files never falls into the next run's time.
  static std::uintmax_t take_away(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    fs::remove_all(folder);
    (void)std::system("sync");
    return bytes;
  }

  runtime::ElasticPool pool;
  fs::path root;
  std::shared_ptr<state::Backend> backend;
  std::string tab_id;
  bool keep = false;
  bool ok = false;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "tar.gz" : "zip");
  std::error_code failed;
  const std::uintmax_t size = fs::file_size(bench().archive(state.range(0)), failed);
  if (!failed) state.counters["archive_bytes"] = static_cast<double>(size);
}

void BM_ExtractArchives(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the archives could not be made");
  operations::ActiveOperations operations;
  const commands::ArchiveServices services{b.backend, &operations, [](std::string_view, std::string) { return true; },
                                           &b.pool};
  int run = 0;
  for (auto _ : state) {
    auto outcome = commands::extract_archives(services, state::PaneSide::left, b.tab_id, {b.archive_name(state.range(0))},
                                              "folder", "local://" + b.out().string(), "extract-" + std::to_string(++run));
    if (!outcome) return state.SkipWithError(outcome.error().message.c_str());
    if (!outcome->errors.empty()) return state.SkipWithError(outcome->errors.front().c_str());
    state.PauseTiming();
    state.counters["bytes"] = static_cast<double>(Bench::take_away(b.out() / "tree"));
    state.ResumeTiming();
  }
  label(state);
}
BENCHMARK(BM_ExtractArchives)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BsdtarExtract(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the archives could not be made");
  const fs::path target = b.out() / "tree";
  const std::string command = "mkdir '" + target.string() + "' && bsdtar -xf '" + b.archive(state.range(0)) + "' -C '" +
                              target.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("bsdtar failed");
    state.PauseTiming();
    state.counters["bytes"] = static_cast<double>(Bench::take_away(target));
    state.ResumeTiming();
  }
  label(state);
}
BENCHMARK(BM_BsdtarExtract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
