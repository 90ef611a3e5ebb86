// Thumbnails of 200 local PDFs and 200 local JPEGs through the `thumbnail` command, one file after
// another from an empty cache, against `pdftoppm -png -f 1 -l 1 -scale-to 320` and
// `convert -thumbnail 320x320` (to PNG, as the command stores) run on the same files in turn.
//
// The inputs are made once per run in a temporary folder removed afterwards: $PLOVIK_BENCH_THUMBNAIL_FILES
// PDFs (default 200), the pages of one PostScript program of text and shapes split into one A4 file each by
// `gs -sDEVICE=pdfwrite -o document%03d.pdf`, and as many photo-like JPEGs of $PLOVIK_BENCH_THUMBNAIL_WIDTH
// × ¾ of it pixels (default 2048 × 1536, bench/support/photos.h). The cache and the tools' outputs are
// emptied before every iteration, outside the time.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/previews_commands.h"
#include "localfs/local_fs.h"
#include "operations/registry.h"
#include "pdf_render/pdf_render.h"
#include "preview/thumbnails.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "support/photos.h"
#include "support/run_program.h"
#include "support/settings.h"

namespace {

namespace fs = std::filesystem;
using bench_support::int_setting;
using bench_support::numbered;

/// A PostScript program of `pages` A4 pages, each a heading, a few paragraphs of words and some shaded
/// boxes, different on every page.
std::string document_program(int pages) {
  std::mt19937 random(31);
  static const char* const kWords[] = {"file",  "folder", "archive", "preview", "window", "pane",    "copy",
                                       "move",  "rename", "search",  "server",  "remote", "picture", "text"};
  std::string ps = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 11 scalefont setfont\n";
  for (int page = 0; page < pages; ++page) {
    ps += "/Helvetica-Bold findfont 20 scalefont setfont 60 780 moveto (Report page " + std::to_string(page + 1) +
          ") show\n/Times-Roman findfont 11 scalefont setfont\n";
    for (int line = 0; line < 40; ++line) {
      std::string text;
      while (text.size() < 80) text += std::string(kWords[random() % 14]) + " ";
      ps += "60 " + std::to_string(750 - line * 14) + " moveto (" + text + ") show\n";
    }
    for (int box = 0; box < 4; ++box) {
      ps += "0." + std::to_string(2 + random() % 7) + " setgray " + std::to_string(60 + box * 120) + " 80 100 " +
            std::to_string(40 + random() % 100) + " rectfill\n";
    }
    ps += "0 setgray showpage\n";
  }
  return ps;
}

struct Bench {
  Bench() {
    std::random_device device;
    root = fs::temp_directory_path() / ("plovik-bench-thumbnails-" + std::to_string(device()));
    fs::create_directories(inputs());
    fs::create_directories(tool_outputs());
    const int files = int_setting("PLOVIK_BENCH_THUMBNAIL_FILES", 200);
    std::ofstream(root / "documents.ps") << document_program(files);
    ok = bench_support::run_program({"gs", "-q", "-dSAFER", "-sDEVICE=pdfwrite", "-o",
                                     (inputs() / "document%03d.pdf").string(), (root / "documents.ps").string()});
    const int width = int_setting("PLOVIK_BENCH_THUMBNAIL_WIDTH", 2048);
    for (int i = 1; i <= files; ++i) {
      pdfs.push_back((inputs() / numbered("document", i, ".pdf")).string());
      ok = ok && fs::exists(pdfs.back());
      jpegs.push_back((inputs() / numbered("photo", i, ".jpg")).string());
      ok = ok && bench_support::write_photo(jpegs.back(), width, width * 3 / 4, 5000 + i);
    }
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }
  ~Bench() { fs::remove_all(root); }

  fs::path inputs() const { return root / "inputs"; }
  fs::path cache() const { return root / "cache"; }
  fs::path tool_outputs() const { return root / "tools"; }
  const std::vector<std::string>& files(benchmark::State& state) const { return state.range(0) == 0 ? pdfs : jpegs; }

  void clear_outputs() const {
    fs::remove_all(cache());
    for (const auto& entry : fs::directory_iterator(tool_outputs())) fs::remove(entry.path());
  }

  runtime::ElasticPool pool;
  pdf_render::RenderPool renders;
  fs::path root;
  std::vector<std::string> pdfs;
  std::vector<std::string> jpegs;
  std::shared_ptr<state::Backend> backend;
  bool ok = false;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void label(benchmark::State& state, std::size_t files) {
  state.SetLabel(state.range(0) == 0 ? "pdf" : "jpeg");
  state.counters["files"] = static_cast<double>(files);
}

void BM_ThumbnailCommand(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the inputs could not be made");
  operations::ActiveOperations operations;
  preview::Previews previews(b.cache().string());
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.clear_outputs();
    state.ResumeTiming();
    for (const std::string& file : b.files(state)) {
      auto made = commands::thumbnail(previews, *b.backend, operations, b.pool, b.renders, "local://" + file,
                                      "thumbnail-" + std::to_string(++run));
      if (!made) return state.SkipWithError((file + ": " + made.error().message).c_str());
    }
  }
  label(state, b.files(state).size());
}
BENCHMARK(BM_ThumbnailCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ThumbnailTool(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the inputs could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    b.clear_outputs();
    state.ResumeTiming();
    int index = 0;
    for (const std::string& file : b.files(state)) {
      const std::string out = (b.tool_outputs() / ("out" + std::to_string(++index))).string();
      const bool done = state.range(0) == 0
                            ? bench_support::run_program({"pdftoppm", "-png", "-f", "1", "-l", "1", "-scale-to", "320", file, out})
                            : bench_support::run_program({"convert", file, "-thumbnail", "320x320", out + ".png"});
      if (!done) return state.SkipWithError((file + ": the tool failed").c_str());
    }
  }
  label(state, b.files(state).size());
}
BENCHMARK(BM_ThumbnailTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
