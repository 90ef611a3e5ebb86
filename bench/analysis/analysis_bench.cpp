// Folder analysis on two generated trees of 97,020 entries each on the local disk, beside the outside tools
// that answer the same questions:
//   folder_usage of the source tree                      du -s -B1 -x
//   compare_folders source against destination           rsync -rlni --delete SRC/ DST/
//   compare_folders with content verification            rsync -rlnic --delete SRC/ DST/
//   folder_report (inventory and duplicates)             fdupes -r, jdupes -r -z
// and the two commands as the window calls them, dispatched by the program's command table on the task pool
// and timed from the call to the answer text handed to the window:
//   compare_folders source against destination           rsync -rlni --delete SRC/ DST/
//   folder_report of one top folder (4,800 files) shown   jdupes -r -z on that folder
// The destination is a copy of the source (cp -a) with files removed, added, grown, rewritten at the same
// size and time, touched 10 s later, a folder removed and a file turned into a folder. The source's files
// draw their contents from 20,000 texts (empty ones among them), so it holds many groups of duplicates.
// Before anything is timed, each side runs once and the answers are compared: the usage root's bytes with
// du's; the relative paths of the rows that are not equal (not "equal", "metadata_equal" or "container")
// with rsync's itemized and deleted paths; the duplicate groups, as sets of paths, with fdupes' and
// jdupes'. A difference ends the program before timing.
//
// The trees are made in $PLOVIK_BENCH_ANALYSIS_TREES ("source" and "destination", kept for the next run
// once complete), or in a temporary folder removed at exit. Run with compare_with_tools.sh.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/comparison.h"
#include "analysis/content_digest.h"
#include "analysis/report.h"
#include "analysis/usage.h"
#include "commands/dispatcher.h"
#include "commands/table.h"
#include "ipc/call.h"
#include "localfs/local_fs.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "router/router.h"
#include "state/backend.h"
#include "runtime/pool.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using bench_support::line_set;
using bench_support::run_tool;

constexpr int kTops = 20;
constexpr int kSubs = 50;
constexpr int kFilesPerSub = 96;
constexpr std::uint32_t kTexts = 20'000;
constexpr std::uint32_t kSeed = 20'260'052;

/// Text number `index` of the pool: empty for one in 1,000, else 64 to 575 bytes fixed by the index.
std::string pooled_text(std::uint32_t index) {
  if (index % 1000 == 0) return {};
  std::mt19937 engine(kSeed + index);
  std::string text(64 + engine() % 512, ' ');
  for (char& c : text) c = static_cast<char>('a' + engine() % 26);
  text.back() = '\n';
  return text;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void make_source(const fs::path& root) {
  std::mt19937 engine(kSeed);
  for (int top = 0; top < kTops; ++top) {
    for (int sub = 0; sub < kSubs; ++sub) {
      const fs::path folder = root / ("top-" + std::to_string(top)) / ("sub-" + std::to_string(sub));
      fs::create_directories(folder);
      for (int file = 0; file < kFilesPerSub; ++file) {
        write_text(folder / ("file-" + std::to_string(file) + ".dat"), pooled_text(engine() % kTexts));
      }
    }
  }
}

/// The destination: the source copied with its times, then changed in every way a comparison tells apart.
bool make_destination(const fs::path& source, const fs::path& root) {
  if (!run_tool({"cp", "-a", source.string(), root.string()}).ok) return false;
  int counter = 0;
  for (int top = 0; top < kTops; ++top) {
    for (int sub = 0; sub < kSubs; ++sub) {
      const fs::path folder = root / ("top-" + std::to_string(top)) / ("sub-" + std::to_string(sub));
      if (sub % 10 == 0) write_text(folder / "extra.txt", "only in the destination\n");
      for (int file = 0; file < kFilesPerSub; ++file, ++counter) {
        const fs::path path = folder / ("file-" + std::to_string(file) + ".dat");
        const auto time = fs::last_write_time(path);
        switch (counter % 500) {
          case 1:  // removed: "missing"
            fs::remove(path);
            break;
          case 2:  // other bytes, same size and time: equal by metadata, different by content
            write_text(path, std::string(fs::file_size(path), 'Z'));
            fs::last_write_time(path, time);
            break;
          case 3:  // grown: "different"
            std::ofstream(path, std::ios::binary | std::ios::app) << "more\n";
            break;
          case 4:  // touched only: "different" by time, "equal" by content
            fs::last_write_time(path, time + std::chrono::seconds(10));
            break;
          default:
            break;
        }
      }
    }
  }
  fs::remove_all(root / "top-3" / "sub-7");
  const fs::path turned = root / "top-5" / "sub-9" / "file-0.dat";
  fs::remove(turned);
  fs::create_directories(turned);
  write_text(turned / "inside.txt", "a folder where the source has a file\n");
  return true;
}

struct Bench;
/// Runs every side once and compares the answers; false when any differs or fails.
bool check_results(Bench& b);

/// The two trees, made on first use, when every side is run once and the answers compared: a difference
/// ends the program before anything is timed.
struct Bench {
  Bench() {
    if (const char* given = std::getenv("PLOVIK_BENCH_ANALYSIS_TREES"); given != nullptr && *given != '\0') {
      base = given;
    } else {
      std::random_device device;
      base = fs::temp_directory_path() / ("plovik-bench-analysis-" + std::to_string(device()));
      owned = true;
    }
    if (!fs::exists(base / ".complete")) {
      fs::remove_all(base);
      fs::create_directories(base);
      make_source(source());
      made = make_destination(source(), destination());
      if (made) std::ofstream(base / ".complete");
    }
    show_small();
    if (!check_results(*this)) {
      std::cerr << "the answers differ: nothing timed\n";
      if (owned) fs::remove_all(base);
      std::exit(1);
    }
  }
  ~Bench() {
    if (owned) fs::remove_all(base);
  }

  fs::path source() const { return base / "source"; }
  fs::path destination() const { return base / "destination"; }
  /// The small tree of the duplicates through the command: one top folder of the source.
  fs::path small() const { return source() / "top-0"; }

  /// Dispatches `command` with `arguments` as the window does and waits for its answer: the text handed to
  /// the window, or empty when the command refused.
  std::string call(const std::string& command, std::string arguments) const {
    struct Shared {
      std::mutex mutex;
      std::condition_variable answered;
      std::optional<commands::Answer> answer;
    };
    auto shared = std::make_shared<Shared>();
    ipc::AnswerSink sink = [shared](commands::Answer answer) {
      std::lock_guard lock(shared->mutex);
      if (!shared->answer) shared->answer = std::move(answer);
      shared->answered.notify_all();
    };
    if (!dispatcher->dispatch(ipc::Call(command, std::move(arguments), "bench", std::move(sink)))) return {};
    std::unique_lock lock(shared->mutex);
    shared->answered.wait(lock, [&] { return shared->answer.has_value(); });
    if (shared->answer->kind == commands::AnswerKind::rejection) {
      std::cerr << command << " refused: " << shared->answer->body << "\n";
      return {};
    }
    return std::move(shared->answer->body);
  }
  std::string compare_command() const {
    return call("compare_folders", "{\"source\":\"" + source().string() + "\",\"destination\":\"" +
                                       destination().string() + "\",\"verify\":false,\"opId\":\"compare-" +
                                       std::to_string(++runs) + "\"}");
  }
  std::string report_command() const {
    return call("folder_report", "{\"paneId\":\"left\",\"tabId\":\"tab-1\",\"opId\":\"report-" +
                                     std::to_string(++runs) + "\"}");
  }

  analysis::FolderUsage usage() const {
    return analysis::folder_usage(runtime::task_pool(), location, source().string(),
                                  location->limits(source().string()).walk_concurrency,
                                  std::make_shared<vfs::OperationControl>(), std::nullopt,
                                  [](const analysis::UsageProgress&) {});
  }
  base::Result<analysis::FolderComparison> compare(bool verify) const {
    return analysis::compare_folders(runtime::task_pool(), location, source().string(), destination().string(), verify,
                                     std::make_shared<vfs::OperationControl>(), analysis::kVerificationBudget);
  }
  analysis::FolderReport report() const {
    // Every entry is local: its tag is its device and inode, so two entries with one tag are one file.
    return analysis::folder_report(runtime::task_pool(), location, source().string(),
                                   std::make_shared<vfs::OperationControl>(), analysis::kVerificationBudget,
                                   [](const vfs::FileMeta&) { return true; });
  }

  fs::path base;
  bool owned = false;
  bool made = true;
  std::shared_ptr<vfs::Vfs> location = std::make_shared<localfs::LocalFs>(runtime::task_pool());

  /// The program's state and command table as the program sets them up: the commands' blocking steps on
  /// the blocking pool, the commands themselves and their listings on the task pool; the left pane's one
  /// tab shows the small tree.
  std::shared_ptr<state::Backend> backend = [] {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(runtime::task_pool());
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();
  std::unique_ptr<commands::Dispatcher> dispatcher = [this] {
    auto states = std::make_shared<commands::StateRegistry>();
    states->manage(backend);
    states->manage(std::make_shared<operations::ActiveOperations>());
    states->manage(std::make_shared<operations::EventSink>(
        operations::EventSink{[](std::string_view, std::string) { return true; }}));
    states->freeze();
    return std::make_unique<commands::Dispatcher>(
        commands::command_table(commands::pool_runner(runtime::blocking_pool()), runtime::task_pool()), states,
        commands::pool_runner(runtime::task_pool()));
  }();
  mutable int runs = 0;

  /// Shows the small tree in the left pane's one tab, as navigating there leaves it.
  void show_small() {
    auto files = backend->router->list_dir(small().string());
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui.emplace();
    state::TabState tab;
    tab.id = "tab-1";
    tab.current_path = small().string();
    tab.files = files ? std::move(*files) : std::vector<vfs::FileMeta>{};
    backend->ui->left_pane.tabs = {std::move(tab)};
    backend->ui->left_pane.active_tab_id = "tab-1";
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

std::vector<std::string> du(const Bench& b) { return {"du", "-s", "-B1", "-x", b.source().string()}; }
std::vector<std::string> rsync(const Bench& b, bool checksum) {
  return {"rsync", checksum ? "-rlnic" : "-rlni", "--delete", b.source().string() + "/", b.destination().string() + "/"};
}
std::vector<std::string> fdupes(const Bench& b) { return {"fdupes", "-r", "-q", b.source().string()}; }
std::vector<std::string> jdupes(const Bench& b) { return {"jdupes", "-r", "-z", "-q", b.source().string()}; }
std::vector<std::string> jdupes_small(const Bench& b) { return {"jdupes", "-r", "-z", "-q", b.small().string()}; }

/// The relative paths rsync would change: "<flags> <path>" and "*deleting   <path>", folders without "/".
std::set<std::string> rsync_paths(const std::string& output) {
  std::set<std::string> paths;
  for (const std::string& line : line_set(output)) {
    const std::size_t gap = line.find(' ');
    if (gap == std::string::npos) continue;
    std::string path = line.substr(line.find_first_not_of(' ', gap));
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "." && path != "./") paths.insert(path);
  }
  return paths;
}

std::set<std::string> changed_rows(const analysis::FolderComparison& comparison) {
  std::set<std::string> paths;
  for (const analysis::ComparisonRow& row : comparison.rows) {
    if (row.status != analysis::kRowEqual && row.status != analysis::kRowMetadataEqual &&
        row.status != analysis::kRowContainer) {
      paths.insert(row.relative);
    }
  }
  return paths;
}

using Groups = std::set<std::set<std::string>>;

/// Groups separated by empty lines.
Groups tool_groups(const std::string& output) {
  Groups groups;
  std::set<std::string> group;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.empty()) {
      if (!group.empty()) groups.insert(std::move(group));
      group.clear();
    } else {
      group.insert(line);
    }
    start = end + 1;
  }
  if (!group.empty()) groups.insert(std::move(group));
  return groups;
}

Groups report_groups(const analysis::FolderReport& report) {
  Groups groups;
  for (const auto& found : report.duplicates) {
    std::set<std::string> group;
    for (const vfs::FileMeta& file : found) group.insert(file.path);
    groups.insert(std::move(group));
  }
  return groups;
}

template <class Set>
bool same(const char* what, const Set& ours, const Set& theirs) {
  std::cerr << "  " << what << ": ours " << ours.size() << ", theirs " << theirs.size()
            << (ours == theirs ? ", equal\n" : ", DIFFERENT\n");
  return ours == theirs;
}

void show_difference(const std::set<std::string>& ours, const std::set<std::string>& theirs) {
  int shown = 0;
  for (const std::string& path : ours) {
    if (!theirs.contains(path) && shown++ < 5) std::cerr << "    only ours:   " << path << "\n";
  }
  shown = 0;
  for (const std::string& path : theirs) {
    if (!ours.contains(path) && shown++ < 5) std::cerr << "    only theirs: " << path << "\n";
  }
}

bool check_results(Bench& b) {
  std::cerr << "trees " << b.base.string() << "\n";
  if (!b.made) {
    std::cerr << "the destination could not be made\n";
    return false;
  }
  bool ok = true;

  const analysis::FolderUsage usage = b.usage();
  const auto du_run = run_tool(du(b), true);
  const std::uint64_t du_bytes = du_run.ok ? std::stoull(du_run.output) : 0;
  std::cerr << "  usage: ours " << usage.root.bytes << " bytes (" << usage.root.items << " items, "
            << usage.inventory.status << "), du " << du_bytes << (usage.root.bytes == du_bytes ? ", equal\n" : ", DIFFERENT\n");
  ok = usage.root.bytes == du_bytes && ok;

  for (const bool verify : {false, true}) {
    auto comparison = b.compare(verify);
    const auto rsync_run = run_tool(rsync(b, verify), true);
    if (!comparison || !rsync_run.ok || comparison->status != analysis::kComparisonComplete) {
      std::cerr << "  comparison" << (verify ? " with verification" : "") << " failed\n";
      ok = false;
      continue;
    }
    std::cerr << "  comparison" << (verify ? " with verification" : "") << ": " << comparison->rows.size() << " rows\n";
    const auto ours = changed_rows(*comparison);
    const auto theirs = rsync_paths(rsync_run.output);
    if (!same(verify ? "rows not equal, rsync -rlnic" : "rows not equal, rsync -rlni", ours, theirs)) {
      show_difference(ours, theirs);
      ok = false;
    }
  }

  const analysis::FolderReport report = b.report();
  std::cerr << "  report: " << report.inventory.files << " files, " << report.verified_bytes << " bytes digested, status "
            << report.inventory.status << "\n";
  const Groups ours = report_groups(report);
  for (const auto& argv : {fdupes(b), jdupes(b)}) {
    const auto run = run_tool(argv, true);
    ok = run.ok && same((argv[0] + " groups").c_str(), ours, tool_groups(run.output)) && ok;
  }

  // The commands answer, and the small tree's duplicates are jdupes' there.
  const std::string compared = b.compare_command();
  std::cerr << "  compare_folders command: " << compared.size() << " bytes of answer\n";
  ok = !compared.empty() && ok;
  const std::string reported = b.report_command();
  std::cerr << "  folder_report command on " << b.small().string() << ": " << reported.size() << " bytes of answer\n";
  ok = !reported.empty() && ok;
  const analysis::FolderReport small = analysis::folder_report(
      runtime::task_pool(), b.location, b.small().string(), std::make_shared<vfs::OperationControl>(),
      analysis::kVerificationBudget, [](const vfs::FileMeta&) { return true; });
  const auto small_run = run_tool(jdupes_small(b), true);
  ok = small_run.ok && same("small tree, jdupes groups", report_groups(small), tool_groups(small_run.output)) && ok;
  return ok;
}

void BM_FolderUsage(benchmark::State& state) {
  const Bench& b = bench();
  for (auto _ : state) {
    const analysis::FolderUsage usage = b.usage();
    if (usage.inventory.status != analysis::kWalkComplete) state.SkipWithError("folder_usage did not complete");
    benchmark::DoNotOptimize(usage.root.bytes);
  }
}

void compare_with(benchmark::State& state, bool verify) {
  const Bench& b = bench();
  for (auto _ : state) {
    auto comparison = b.compare(verify);
    if (!comparison || comparison->status != analysis::kComparisonComplete) {
      state.SkipWithError("compare_folders did not complete");
      return;
    }
    benchmark::DoNotOptimize(comparison->rows.size());
  }
}

void BM_CompareFolders(benchmark::State& state) { compare_with(state, false); }
void BM_CompareFoldersVerified(benchmark::State& state) { compare_with(state, true); }

void BM_FolderReport(benchmark::State& state) {
  const Bench& b = bench();
  for (auto _ : state) {
    const analysis::FolderReport report = b.report();
    if (report.inventory.status != analysis::kWalkComplete) state.SkipWithError("folder_report did not complete");
    benchmark::DoNotOptimize(report.duplicates.size());
  }
}

void tool(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    auto run = run_tool(argv);
    if (!run.ok) {
      state.SkipWithError((argv[0] + " failed").c_str());
      return;
    }
    benchmark::DoNotOptimize(run.output_bytes);
  }
}

void BM_CompareCommand(benchmark::State& state) {
  const Bench& b = bench();
  for (auto _ : state) {
    const std::string answer = b.compare_command();
    if (answer.empty()) return state.SkipWithError("the compare_folders command refused");
    benchmark::DoNotOptimize(answer.size());
  }
}

void BM_ReportCommand(benchmark::State& state) {
  const Bench& b = bench();
  for (auto _ : state) {
    const std::string answer = b.report_command();
    if (answer.empty()) return state.SkipWithError("the folder_report command refused");
    benchmark::DoNotOptimize(answer.size());
  }
}

void BM_Du(benchmark::State& state) { tool(state, du(bench())); }
void BM_Rsync(benchmark::State& state) { tool(state, rsync(bench(), false)); }
void BM_RsyncChecksum(benchmark::State& state) { tool(state, rsync(bench(), true)); }
void BM_Fdupes(benchmark::State& state) { tool(state, fdupes(bench())); }
void BM_Jdupes(benchmark::State& state) { tool(state, jdupes(bench())); }
void BM_JdupesSmall(benchmark::State& state) { tool(state, jdupes_small(bench())); }

#define ANALYSIS_BENCHMARK(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
ANALYSIS_BENCHMARK(BM_FolderUsage);
ANALYSIS_BENCHMARK(BM_Du);
ANALYSIS_BENCHMARK(BM_CompareFolders);
ANALYSIS_BENCHMARK(BM_Rsync);
ANALYSIS_BENCHMARK(BM_CompareFoldersVerified);
ANALYSIS_BENCHMARK(BM_RsyncChecksum);
ANALYSIS_BENCHMARK(BM_FolderReport);
ANALYSIS_BENCHMARK(BM_Fdupes);
ANALYSIS_BENCHMARK(BM_Jdupes);
ANALYSIS_BENCHMARK(BM_CompareCommand);
ANALYSIS_BENCHMARK(BM_ReportCommand);
ANALYSIS_BENCHMARK(BM_JdupesSmall);

}  // namespace

BENCHMARK_MAIN();
