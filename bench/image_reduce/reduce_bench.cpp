// Reducing 50 photos with the `reduce_images` command (longest side 1920, quality 85, the copies written
// beside them) against `convert in.jpg -filter Lanczos -resize 1920x1920 -quality 85 out.jpg` run on each
// photo in turn; both sides count the bytes they wrote. And rewriting PDFs with the `reduce_pdfs` command
// ("ebook") against the very Ghostscript command line it runs (`pdf::ghostscript_arguments`) started by
// hand on each file in turn, in a session of its own as the command starts it, which shows what the
// command adds around Ghostscript.
//
// The inputs are made once per run in a temporary folder removed afterwards: $PLOVIK_BENCH_PHOTOS photos
// (default 50) of $PLOVIK_BENCH_PHOTO_WIDTH × ¾ of it pixels (default 4000 × 3000, quality 92,
// bench/support/photos.h), and $PLOVIK_BENCH_PDFS PDFs (default 8) of three A4 pages, each page one of those
// photos embedded as it is, written by `gs -sDEVICE=pdfwrite`. The copies are removed after each
// iteration, outside the time.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/images_commands.h"
#include "commands/pdf_commands.h"
#include "localfs/local_fs.h"
#include "navigation/tabs.h"
#include "operations/registry.h"
#include "pdf/ghostscript.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "support/photos.h"
#include "support/run_program.h"
#include "support/settings.h"

namespace {

namespace fs = std::filesystem;
using bench_support::int_setting;
using bench_support::numbered;

struct Bench {
  Bench() {
    std::random_device device;
    root = fs::temp_directory_path() / ("plovik-bench-reduce-" + std::to_string(device()));
    fs::create_directories(photos());
    fs::create_directories(pdfs());
    fs::create_directories(by_hand());
    const int width = int_setting("PLOVIK_BENCH_PHOTO_WIDTH", 4000);
    for (int i = 0; i < int_setting("PLOVIK_BENCH_PHOTOS", 50); ++i) {
      photo_names.push_back(numbered("photo", i, ".jpg"));
      ok = ok && bench_support::write_photo((photos() / photo_names.back()).string(), width, width * 3 / 4, 1000 + i);
    }
    ok = ok && make_pdfs(width);

    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui.emplace();
    photos_tab = show(photos(), backend->ui->left_pane);
    pdfs_tab = show(pdfs(), backend->ui->right_pane);
  }
  ~Bench() { fs::remove_all(root); }

  /// Shows `folder` in `pane`'s only tab; gives the tab's id. The navigation lock is held by the caller.
  std::string show(const fs::path& folder, state::PaneState& pane) {
    const std::string location = "local://" + folder.string();
    auto entries = backend->router->list_dir(location);
    state::TabState tab = session::new_tab_state(*backend, location, entries ? *entries : std::vector<vfs::FileMeta>{});
    pane.insert_tab(0, tab, ++backend->ui->revision);
    return tab.id;
  }

  /// Three photos per PDF, each on an A4 page of its own, fitted to the page width; the JPEG data is
  /// embedded unchanged (DCTDecode), as a scanner or a phone app writes it.
  bool make_pdfs(int width) {
    const int height = width * 3 / 4;
    const fs::path program = root / "pages.ps";
    for (int i = 0; i < int_setting("PLOVIK_BENCH_PDFS", 8); ++i) {
      pdf_names.push_back(numbered("document", i, ".pdf"));
      std::ofstream ps(program);
      ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n";
      for (int page = 0; page < 3; ++page) {
        const std::string photo = (photos() / photo_names[(i * 3 + page) % photo_names.size()]).string();
        ps << "gsave 20 250 translate 555 " << 555 * height / width << " scale /DeviceRGB setcolorspace\n"
           << "<< /ImageType 1 /Width " << width << " /Height " << height
           << " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [" << width << " 0 0 -" << height << " 0 "
           << height << "] /DataSource (" << photo << ") (r) file /DCTDecode filter >> image\n"
           << "grestore showpage\n";
      }
      ps.close();
      if (!bench_support::run_program({"gs", "-q", "-dSAFER", "--permit-file-read=" + photos().string() + "/",
                                       "-sDEVICE=pdfwrite", "-o", (pdfs() / pdf_names.back()).string(),
                                       program.string()})) {
        return false;
      }
    }
    return true;
  }

  fs::path photos() const { return root / "photos"; }
  fs::path pdfs() const { return root / "pdfs"; }
  fs::path by_hand() const { return root / "by-hand"; }

  /// Removes what the command wrote beside the sources in `folder` and what the tools wrote.
  void clear_outputs(const fs::path& folder) const {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().find(" (reduced)") != std::string::npos) fs::remove(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(by_hand())) fs::remove_all(entry.path());
  }

  runtime::ElasticPool pool;
  fs::path root;
  std::vector<std::string> photo_names;
  std::vector<std::string> pdf_names;
  std::shared_ptr<state::Backend> backend;
  std::string photos_tab;
  std::string pdfs_tab;
  bool ok = true;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

commands::ImageServices services(Bench& b, operations::ActiveOperations& operations) {
  return {b.backend, &operations, [](std::string_view, std::string) { return true; }, &b.pool};
}

void BM_ReduceImages(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the photos could not be made");
  operations::ActiveOperations operations;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  int run = 0;
  for (auto _ : state) {
    commands::ReduceImagesRequest request;
    request.side = state::PaneSide::left;
    request.tab_id = b.photos_tab;
    request.names = b.photo_names;
    request.max_side = 1920;
    request.quality = 85;
    request.op_id = "reduce-" + std::to_string(++run);
    auto reply = commands::reduce_images(services(b, operations), request);
    if (!reply) return state.SkipWithError(reply.error().message.c_str());
    if (!reply->outcome.errors.empty()) return state.SkipWithError(reply->outcome.errors.front().c_str());
    state.PauseTiming();
    before = after = 0;
    for (const commands::Reduction& reduction : reply->reductions) {
      before += reduction.before;
      after += reduction.after.value_or(reduction.before);
    }
    b.clear_outputs(b.photos());
    state.ResumeTiming();
  }
  state.counters["input_bytes"] = static_cast<double>(before);
  state.counters["output_bytes"] = static_cast<double>(after);
  state.counters["files"] = static_cast<double>(b.photo_names.size());
}
BENCHMARK(BM_ReduceImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ConvertResize(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the photos could not be made");
  std::uint64_t after = 0;
  for (auto _ : state) {
    for (const std::string& name : b.photo_names) {
      if (!bench_support::run_program({"convert", (b.photos() / name).string(), "-filter", "Lanczos", "-resize",
                                       "1920x1920", "-quality", "85", (b.by_hand() / name).string()})) {
        return state.SkipWithError("convert failed");
      }
    }
    state.PauseTiming();
    after = 0;
    for (const std::string& name : b.photo_names) after += fs::file_size(b.by_hand() / name);
    b.clear_outputs(b.photos());
    state.ResumeTiming();
  }
  state.counters["output_bytes"] = static_cast<double>(after);
  state.counters["files"] = static_cast<double>(b.photo_names.size());
}
BENCHMARK(BM_ConvertResize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ReducePdfs(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the PDFs could not be made");
  operations::ActiveOperations operations;
  std::uint64_t after = 0;
  int run = 0;
  for (auto _ : state) {
    auto reply = commands::reduce_pdfs(services(b, operations), state::PaneSide::right, b.pdfs_tab, b.pdf_names, "ebook",
                                       "reduce-pdfs-" + std::to_string(++run));
    if (!reply) return state.SkipWithError(reply.error().message.c_str());
    if (!reply->outcome.errors.empty()) return state.SkipWithError(reply->outcome.errors.front().c_str());
    state.PauseTiming();
    after = 0;
    for (const commands::Reduction& reduction : reply->reductions) after += reduction.after.value_or(reduction.before);
    b.clear_outputs(b.pdfs());
    state.ResumeTiming();
  }
  state.counters["output_bytes"] = static_cast<double>(after);
  state.counters["files"] = static_cast<double>(b.pdf_names.size());
}
BENCHMARK(BM_ReducePdfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GhostscriptByHand(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the PDFs could not be made");
  std::uint64_t after = 0;
  for (auto _ : state) {
    for (const std::string& name : b.pdf_names) {
      std::vector<std::string> command{"gs"};
      for (std::string& argument : pdf::ghostscript_arguments((b.pdfs() / name).string(), (b.by_hand() / name).string(),
                                                              pdf::PdfQuality::ebook)) {
        command.push_back(std::move(argument));
      }
      // In a session of its own, as the command starts it, so the scheduler treats both runs alike.
      if (!bench_support::run_program(command, true)) return state.SkipWithError("gs failed");
    }
    state.PauseTiming();
    after = 0;
    for (const std::string& name : b.pdf_names) after += fs::file_size(b.by_hand() / name);
    b.clear_outputs(b.pdfs());
    state.ResumeTiming();
  }
  state.counters["output_bytes"] = static_cast<double>(after);
  state.counters["files"] = static_cast<double>(b.pdf_names.size());
}
BENCHMARK(BM_GhostscriptByHand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
