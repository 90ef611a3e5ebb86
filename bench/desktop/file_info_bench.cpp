// The desktop icons of 1,000 local files as windows_file_info makes them (on Linux: the shown-name check,
// then `desktop::file_icon_png`: GIO's icon of the item, the GTK theme's pixels on the main thread, our
// resampler and a PNG in the icon cache), one call after another at 32 px, with the cache folder empty
// (cold: every icon looked up, scaled and written) and filled (warm: each answered from its file name),
// beside `gio info -a standard::icon` over the same 1,000 files in one process, which only names the icons.
// "Cold" is our PNG cache's: GTK keeps its theme's lookups in memory after the first run. The program runs
// on a private Xvfb with the GTK main loop on a thread of its own (tests/support/private_display.h), with the
// installed icon themes. Before timing, every file must get an icon from both sides.
// Run with compare_with_gio.sh.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/file_icons.h"
#include "os/file_icons.h"
#include "os/system_path.h"
#include "private_display.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using bench_support::run_tool;

constexpr int kFiles = 1'000;
constexpr std::uint32_t kIconSize = 32;

/// Extensions of many content types, so the theme is asked for many icons.
const std::vector<std::pair<std::string, std::string>> kKinds = {
    {".txt", "plain text\n"},     {".md", "# notes\n"},         {".html", "<html></html>\n"},
    {".json", "{}\n"},            {".c", "int main(){}\n"},     {".py", "print(1)\n"},
    {".sh", "#!/bin/sh\n"},       {".csv", "a,b\n1,2\n"},       {".xml", "<?xml version=\"1.0\"?><a/>\n"},
    {".pdf", "%PDF-1.4\n"},       {".png", "\x89PNG\r\n\x1a\n"}, {".jpg", "\xff\xd8\xff\xe0"},
    {".zip", "PK\x03\x04"},       {".gz", "\x1f\x8b\x08"},      {".mp3", "ID3\x03"},
    {".odt", "PK\x03\x04"},       {".iso", "CD001"},            {".bin", std::string("\0\1\2\3", 4)},
    {".desktop", "[Desktop Entry]\n"}, {"", "no extension\n"}};

struct Bench;
/// Asks both sides for every file's icon once; false unless each answers for all.
bool check_results(const Bench& b);

/// The files and the icon cache, on a private display started on first use, when both sides are asked
/// once: a missing icon ends the program before anything is timed.
struct Bench {
  Bench() {
    if (!testing_support::PrivateDisplay::start()) {
      std::cerr << "no private display: Xvfb and xclip are needed\n";
      std::exit(1);
    }
    std::random_device device;
    root = fs::temp_directory_path() / ("plovik-bench-file-info-" + std::to_string(device()));
    fs::create_directories(root / "files");
    for (int index = 0; index < kFiles; ++index) {
      const auto& [extension, text] = kKinds[static_cast<std::size_t>(index) % kKinds.size()];
      files.push_back((root / "files" / ("item-" + std::to_string(index) + extension)).string());
      std::ofstream(files.back(), std::ios::binary) << text;
    }
    if (!check_results(*this)) {
      std::cerr << "an icon is missing: nothing timed\n";
      end();
      std::exit(1);
    }
  }
  ~Bench() { end(); }

  void end() {
    testing_support::PrivateDisplay::stop();
    fs::remove_all(root);
  }

  std::string cache() const { return (root / "icons").string(); }

  /// One windows_file_info call's work for `path`.
  std::optional<std::string> file_info(const std::string& path) const {
    if (!os::check_shown_names(path)) return std::nullopt;
    return desktop::file_icon_png(icons, path, kIconSize, cache());
  }

  /// Every file's icon, one after another; the number answered.
  int all_icons() const {
    int answered = 0;
    for (const std::string& path : files) answered += file_info(path).has_value() ? 1 : 0;
    return answered;
  }

  std::vector<std::string> gio_info() const {
    std::vector<std::string> argv = {"gio", "info", "-a", "standard::icon"};
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
  }

  fs::path root;
  std::vector<std::string> files;
  os::FileIcons icons{[](std::function<void()> work) { testing_support::PrivateDisplay::run_on_gtk(std::move(work)); }};
};

Bench& bench() {
  static Bench instance;
  return instance;
}

bool check_results(const Bench& b) {
  const int ours = b.all_icons();
  const auto gio = run_tool(b.gio_info(), true);
  std::size_t named = 0;
  for (std::size_t at = gio.output.find("standard::icon:"); at != std::string::npos;
       at = gio.output.find("standard::icon:", at + 1)) {
    ++named;
  }
  std::cerr << "icons: ours " << ours << " of " << kFiles << ", gio info " << named << " of " << kFiles << "\n";
  return ours == kFiles && gio.ok && named == static_cast<std::size_t>(kFiles);
}

void BM_FileInfoCold(benchmark::State& state) {
  const Bench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(b.cache());
    state.ResumeTiming();
    if (b.all_icons() != kFiles) state.SkipWithError("an icon is missing");
  }
  state.counters["files"] = kFiles;
}

void BM_FileInfoWarm(benchmark::State& state) {
  const Bench& b = bench();
  b.all_icons();
  for (auto _ : state) {
    if (b.all_icons() != kFiles) state.SkipWithError("an icon is missing");
  }
  state.counters["files"] = kFiles;
}

void BM_GioInfo(benchmark::State& state) {
  const std::vector<std::string> argv = bench().gio_info();
  for (auto _ : state) {
    auto run = run_tool(argv);
    if (!run.ok) state.SkipWithError("gio info failed");
    benchmark::DoNotOptimize(run.output_bytes);
  }
  state.counters["files"] = kFiles;
}

BENCHMARK(BM_FileInfoCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FileInfoWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GioInfo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
