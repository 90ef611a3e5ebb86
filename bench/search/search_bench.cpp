// Searches over a deterministic tree of about 100,000 entries on the local disk, beside the outside tools
// that answer the same questions:
//   name     contains "conf" (accents and case folded)   fdfind -u -i --regex <folded>, find -iname '*conf*'
//   glob     "*.md"                                      fdfind -u -i -g '*.md', find -iname '*.md'
//   content  "needle" inside files                       rg --no-config -uu -j 8 -c -m 100 -i <folded>
//   index    "conf" from the saved snapshot, first       plocate -d DB -i -b conf (updatedb of the tree)
//            (snapshot kept, or parsed anew) and repeated
//            (run reused)
// Every search shows hidden entries and leaves out ".git" and "node_modules" (our default ignore set), so
// the tools get -u (or -uu) with those two excluded. Before anything is timed, each side runs once and the
// result sets are compared: fdfind and rg must find exactly our hits; find -iname and plocate -i do not fold
// accents, so they must find our hits less those whose names hold "conf" only with an accent folded, and
// the count of those is printed. A difference ends the program before timing.
//
// The tree is made in $PLOVIK_BENCH_SEARCH_TREE when that folder has no ".complete" marker (kept for the
// next run), or in a temporary folder removed at exit; the snapshot and the plocate database go in
// $PLOVIK_BENCH_SEARCH_WORK (default: the tree's path with "-work"). Run with compare_with_tools.sh.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/walk_limited.h"
#include "index/snapshot.h"
#include "localfs/local_fs.h"
#include "runtime/pool.h"
#include "search/matching.h"
#include "search/running.h"
#include "search/stream.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using bench_support::line_set;
using bench_support::run_tool;

// --- the tree

constexpr int kTops = 20;
constexpr int kSubs = 50;
constexpr int kFilesPerSub = 96;
constexpr std::uint32_t kSeed = 20'260'046;

const std::vector<std::string> kWords = {"report", "notes",  "photo",  "draft",  "readme", "summary", "invoice",
                                         "backup", "data",   "meeting", "plan",  "budget", "letter",  "todo",
                                         "music",  "video",  "script", "build",  "module", "test"};
// Names that hold "conf": the last two only with an accent or a cedilla folded.
const std::vector<std::string> kConfWords = {"config", "conference", "Confetti", "SETUP-CONF", "cönfig", "Çonfort"};
const std::vector<std::string> kExtensions = {".txt", ".log", ".json", ".cpp", ".h", ".csv", ".py"};
const std::vector<std::string> kNeedles = {"needle", "NEEDLE", "Needles", "nëedle", "haystack-needle-x"};

/// The next number of a fixed sequence: mt19937's output is the same on every standard library.
struct Numbers {
  std::mt19937 engine{kSeed};
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(engine() % bound); }
};

std::string file_name(Numbers& numbers, int index, bool hidden) {
  std::string name = hidden ? "." : "";
  name += numbers.below(100) < 4 ? kConfWords[numbers.below(static_cast<std::uint32_t>(kConfWords.size()))]
                                 : kWords[numbers.below(static_cast<std::uint32_t>(kWords.size()))];
  name += "-" + std::to_string(index);
  const std::uint32_t kind = numbers.below(200);
  name += kind < 10 ? ".md" : kind < 11 ? ".conf" : kExtensions[numbers.below(static_cast<std::uint32_t>(kExtensions.size()))];
  return name;
}

void write_file(Numbers& numbers, const fs::path& path) {
  std::string text;
  const std::uint32_t lines = 2 + numbers.below(9);
  const bool needle = numbers.below(100) < 2;
  const std::uint32_t needle_line = needle ? numbers.below(lines) : lines;
  for (std::uint32_t line = 0; line < lines; ++line) {
    const std::uint32_t words = 4 + numbers.below(7);
    for (std::uint32_t word = 0; word < words; ++word) {
      if (word > 0) text += ' ';
      text += kWords[numbers.below(static_cast<std::uint32_t>(kWords.size()))];
    }
    if (line == needle_line) text += " " + kNeedles[numbers.below(static_cast<std::uint32_t>(kNeedles.size()))];
    text += '\n';
  }
  std::ofstream(path, std::ios::binary) << text;
}

/// The tree: 20 folders of 50 folders of 96 files (1 in 97 hidden), a hidden ".cache" of 500 files, a
/// ".git" of 16 folders of 60 objects and a "config", and a "node_modules" of 10 packages of 80 files whose
/// names also hold "conf"; 99,311 entries below the root, within the snapshot's 100,000.
void make_tree(const fs::path& root) {
  Numbers numbers;
  fs::create_directories(root);
  int counter = 0;
  for (int top = 0; top < kTops; ++top) {
    for (int sub = 0; sub < kSubs; ++sub) {
      const fs::path folder = root / ("top-" + std::to_string(top)) / ("sub-" + std::to_string(sub));
      fs::create_directories(folder);
      for (int file = 0; file < kFilesPerSub; ++file) {
        ++counter;
        write_file(numbers, folder / file_name(numbers, counter, counter % 97 == 0));
      }
    }
  }
  fs::create_directories(root / ".cache");
  for (int file = 0; file < 500; ++file) write_file(numbers, root / ".cache" / file_name(numbers, counter++, false));
  for (int object = 0; object < 16; ++object) {
    const fs::path folder = root / ".git" / "objects" / ("0" + std::string(1, "0123456789abcdef"[object]));
    fs::create_directories(folder);
    for (int file = 0; file < 60; ++file) write_file(numbers, folder / ("obj" + std::to_string(object * 60 + file)));
  }
  write_file(numbers, root / ".git" / "config");
  for (int package = 0; package < 10; ++package) {
    const fs::path folder = root / "node_modules" / ("package-" + std::to_string(package));
    fs::create_directories(folder);
    for (int file = 0; file < 80; ++file) write_file(numbers, folder / file_name(numbers, counter++, false));
  }
  std::ofstream(root / ".complete");
}

// --- the program's side

struct Bench;
/// Runs every side once and compares the result sets; false when any differs or fails.
bool check_results(Bench& b);

/// The tree, the program's search state, and the snapshot and database of the index searches. Made on
/// first use, when every side is run once and the result sets compared: a difference ends the program
/// before anything is timed.
struct Bench {
  Bench() {
    if (const char* given = std::getenv("PLOVIK_BENCH_SEARCH_TREE"); given != nullptr && *given != '\0') {
      root = given;
    } else {
      std::random_device device;
      root = fs::temp_directory_path() / ("plovik-bench-search-" + std::to_string(device()));
      owned = true;
    }
    const char* work_given = std::getenv("PLOVIK_BENCH_SEARCH_WORK");
    work = work_given != nullptr && *work_given != '\0' ? fs::path(work_given) : fs::path(root.string() + "-work");
    if (!fs::exists(root / ".complete")) {
      fs::remove_all(root);
      make_tree(root);
    }
    fs::remove(root / ".complete");  // the marker is no entry of the searched tree
    fs::create_directories(work);
    indexes = std::make_unique<search_index::Indexes>((work / "indexes").string());
    if (!check_results(*this)) {
      std::cerr << "the result sets differ: nothing timed\n";
      std::ofstream(root / ".complete");
      if (owned) {
        fs::remove_all(root);
        fs::remove_all(work);
      }
      std::exit(1);
    }
  }
  ~Bench() {
    std::ofstream(root / ".complete");
    if (owned) {
      fs::remove_all(root);
      fs::remove_all(work);
    }
  }

  std::string snapshot_root() const { return "local://" + root.string(); }
  std::string snapshot_file() const { return search_index::snapshot_path((work / "indexes").string(), snapshot_root()); }
  std::string plocate_db() const { return (work / "plocate.db").string(); }

  /// Walks the tree and saves its snapshot, as build_search_index does; gives the number of entries.
  std::size_t build_index() {
    analysis::WalkedTree tree =
        analysis::walk_limited(runtime::task_pool(), location, root.string(), std::make_shared<vfs::OperationControl>());
    if (tree.status != analysis::kWalkComplete) return 0;
    search_index::Snapshot snapshot;
    snapshot.root = snapshot_root();
    snapshot.created = 1;
    for (analysis::WalkedEntry& entry : tree.entries) {
      snapshot.entries.push_back(search_index::Entry{std::move(entry.file), std::move(entry.parts)});
    }
    if (!search_index::write_snapshot(snapshot_file(), snapshot)) return 0;
    return snapshot.entries.size();
  }

  /// One search in `tab`, as search_stream runs it: an index search that reuses no run takes the snapshot
  /// from the indexes' kept ones (read once, then kept while its file is unchanged), or with `parse` reads
  /// and parses the file anew, as the first search after the program starts. Gives the final progress, or
  /// none on a failure; `paths` gets every hit's path when given.
  std::optional<search::SearchProgress> search(const std::string& tab, search::Query query, bool fresh,
                                               std::set<std::string>* paths = nullptr, bool parse = false) {
    query.hidden = true;
    query.limit = search::kMostHits;
    search::SearchRequest request;
    request.fresh = fresh;
    if (query.engine == "index" && (fresh || !search::find_reusable_run(searches.runs, tab, root.string(), query))) {
      if (parse) {
        auto snapshot = search_index::load_snapshot(snapshot_file(), snapshot_root());
        if (!snapshot) return std::nullopt;
        request.snapshot = std::make_shared<const search_index::Snapshot>(std::move(*snapshot));
      } else {
        auto snapshot = indexes->load(snapshot_root());
        if (!snapshot) return std::nullopt;
        request.snapshot = std::move(*snapshot);
      }
    }
    request.op_id = "search-" + std::to_string(++searches_run);
    request.tab_id = tab;
    request.root = root.string();
    request.query = std::move(query);
    request.location = location;
    request.control = std::make_shared<vfs::OperationControl>();
    request.now_ms = 1'800'000'000'000;
    std::mutex lock;
    std::size_t sent = 0;
    auto progress = search::run_search(searches, std::move(request), runtime::task_pool(),
                                       [&](const search::SearchProgress& event) {
                                         // What the window gets: every event as its JSON text.
                                         const std::string text = search::serialize_search_progress(event);
                                         std::lock_guard guard(lock);
                                         sent += text.size();
                                         if (paths == nullptr) return;
                                         for (const search::SearchHit& hit : event.hits) paths->insert(hit.file.path);
                                       });
    benchmark::DoNotOptimize(sent);
    if (!progress) return std::nullopt;
    return std::move(*progress);
  }

  fs::path root;
  fs::path work;
  bool owned = false;
  std::shared_ptr<vfs::Vfs> location = std::make_shared<localfs::LocalFs>(runtime::task_pool());
  /// Made once `work` is known.
  std::unique_ptr<search_index::Indexes> indexes;
  search::Searches searches;
  std::uint64_t searches_run = 0;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

search::Query name_query() { return search::Query{.text = "conf"}; }
search::Query glob_query() { return search::Query{.text = "*.md", .mode = "glob"}; }
search::Query content_query() { return search::Query{.content = std::string("needle")}; }
search::Query index_query() { return search::Query{.engine = "index", .text = "conf"}; }

// --- the tools' command lines

std::vector<std::string> fdfind_name(const fs::path& root) {
  return {"fdfind", "-u", "-i", "--exclude", ".git", "--exclude", "node_modules", "--regex", "--",
          search::fold_text("conf"), root.string()};
}
std::vector<std::string> fdfind_glob(const fs::path& root) {
  return {"fdfind", "-u", "-i", "--exclude", ".git", "--exclude", "node_modules", "--glob", "--", "*.md", root.string()};
}
std::vector<std::string> find_iname(const fs::path& root, const std::string& pattern) {
  return {"find", root.string(), "-mindepth", "1", "(", "-name", ".git", "-o", "-name", "node_modules", ")",
          "-prune", "-o", "-iname", pattern, "-print"};
}
std::vector<std::string> rg_content(const fs::path& root) {
  return {"rg", "--no-config", "-uu", "-j", "8", "-c", "-m", "100", "-i", "-g", "!.git", "-g", "!node_modules", "--",
          search::fold_text("needle"), root.string()};
}
std::vector<std::string> plocate_name(const std::string& database) {
  return {"plocate", "-d", database, "-i", "-b", "conf"};
}

/// fd writes a folder with a final "/"; rg writes "path:count".
std::set<std::string> tool_paths(const std::string& output, bool counted) {
  std::set<std::string> paths;
  for (std::string line : line_set(output)) {
    if (counted) line.erase(line.rfind(':'));
    if (line.size() > 1 && line.back() == '/') line.pop_back();
    paths.insert(line);
  }
  return paths;
}

/// The names that hold "conf" without folding accents (ASCII case ignored).
std::set<std::string> without_accent_only(const std::set<std::string>& paths) {
  std::set<std::string> kept;
  for (const std::string& path : paths) {
    std::string name = fs::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    if (name.find("conf") != std::string::npos) kept.insert(path);
  }
  return kept;
}

bool same_sets(const char* what, const std::set<std::string>& ours, const std::set<std::string>& theirs) {
  if (ours == theirs) {
    std::cerr << "  " << what << ": " << ours.size() << " paths, equal\n";
    return true;
  }
  std::cerr << "  " << what << ": DIFFERENT, ours " << ours.size() << ", theirs " << theirs.size() << "\n";
  int shown = 0;
  for (const std::string& path : ours) {
    if (!theirs.contains(path) && shown++ < 5) std::cerr << "    only ours:   " << path << "\n";
  }
  shown = 0;
  for (const std::string& path : theirs) {
    if (!ours.contains(path) && shown++ < 5) std::cerr << "    only theirs: " << path << "\n";
  }
  return false;
}

bool check_results(Bench& b) {
  std::cerr << "tree " << b.root.string() << "\n";
  const std::size_t indexed = b.build_index();
  std::cerr << "  snapshot: " << indexed << " entries\n";
  if (indexed == 0) return false;
  if (!run_tool({"updatedb", "-l", "0", "--prunepaths", "", "--prunefs", "", "--prunenames", ".git node_modules", "-U",
                 b.root.string(), "-o", b.plocate_db()})
           .ok) {
    std::cerr << "updatedb failed\n";
    return false;
  }
  bool ok = true;
  const auto ours = [&](const char* what, const search::Query& query, const std::string& tab) {
    std::set<std::string> paths;
    auto progress = b.search(tab, query, /*fresh=*/true, &paths);
    if (!progress || progress->status != search::kStatusComplete) {
      std::cerr << "  " << what << ": our search did not complete\n";
      ok = false;
    }
    return paths;
  };
  const auto theirs = [&](const std::vector<std::string>& argv, bool counted) {
    auto run = run_tool(argv, /*keep=*/true, /*no_match_is_ok=*/true);
    if (!run.ok) {
      std::cerr << "  " << argv[0] << " failed\n";
      ok = false;
    }
    return tool_paths(run.output, counted);
  };

  const std::set<std::string> name = ours("name", name_query(), "scan");
  const std::set<std::string> ascii_name = without_accent_only(name);
  std::cerr << "  name: " << name.size() - ascii_name.size()
            << " hits hold \"conf\" only with an accent folded (find and plocate leave them out)\n";
  ok = same_sets("name, fdfind", name, theirs(fdfind_name(b.root), false)) && ok;
  ok = same_sets("name, find -iname", ascii_name, theirs(find_iname(b.root, "*conf*"), false)) && ok;
  const std::set<std::string> glob = ours("glob", glob_query(), "scan");
  ok = same_sets("glob, fdfind", glob, theirs(fdfind_glob(b.root), false)) && ok;
  ok = same_sets("glob, find -iname", glob, theirs(find_iname(b.root, "*.md"), false)) && ok;
  ok = same_sets("content, rg", ours("content", content_query(), "scan"), theirs(rg_content(b.root), true)) && ok;
  const std::set<std::string> indexed_name = ours("index", index_query(), "index");
  ok = same_sets("index, scan", indexed_name, name) && ok;
  ok = same_sets("index, plocate", without_accent_only(indexed_name), theirs(plocate_name(b.plocate_db()), false)) &&
       ok;
  return ok;
}

// --- the timed sides

void search_with(benchmark::State& state, const search::Query& query, const std::string& tab, bool fresh,
                 bool parse = false) {
  Bench& b = bench();
  std::uint64_t scanned = 0;
  for (auto _ : state) {
    auto progress = b.search(tab, query, fresh, nullptr, parse);
    if (!progress || progress->status != search::kStatusComplete) {
      state.SkipWithError("the search did not complete");
      return;
    }
    scanned = progress->scanned;
  }
  state.counters["scanned"] = static_cast<double>(scanned);
}

void tool(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    auto run = run_tool(argv, false, true);
    if (!run.ok) {
      state.SkipWithError((argv[0] + " failed").c_str());
      return;
    }
    benchmark::DoNotOptimize(run.output_bytes);
  }
}

void BM_NameSearch(benchmark::State& state) { search_with(state, name_query(), "scan", true); }
void BM_NameFdfind(benchmark::State& state) { tool(state, fdfind_name(bench().root)); }
void BM_NameFind(benchmark::State& state) { tool(state, find_iname(bench().root, "*conf*")); }
void BM_GlobSearch(benchmark::State& state) { search_with(state, glob_query(), "scan", true); }
void BM_GlobFdfind(benchmark::State& state) { tool(state, fdfind_glob(bench().root)); }
void BM_GlobFind(benchmark::State& state) { tool(state, find_iname(bench().root, "*.md")); }
void BM_ContentSearch(benchmark::State& state) { search_with(state, content_query(), "scan", true); }
void BM_ContentRg(benchmark::State& state) { tool(state, rg_content(bench().root)); }
/// "fresh": the run is built again over the snapshot the indexes keep (its file unchanged).
void BM_IndexFirstSearch(benchmark::State& state) { search_with(state, index_query(), "index", true); }
/// "fresh", the snapshot file read and parsed anew: the first search after the program starts.
void BM_IndexParsedSearch(benchmark::State& state) { search_with(state, index_query(), "index", true, true); }
/// The tab's index run is reused: it never expires.
void BM_IndexRepeatedSearch(benchmark::State& state) { search_with(state, index_query(), "index", false); }
void BM_Plocate(benchmark::State& state) { tool(state, plocate_name(bench().plocate_db())); }

#define SEARCH_BENCHMARK(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
SEARCH_BENCHMARK(BM_NameSearch);
SEARCH_BENCHMARK(BM_NameFdfind);
SEARCH_BENCHMARK(BM_NameFind);
SEARCH_BENCHMARK(BM_GlobSearch);
SEARCH_BENCHMARK(BM_GlobFdfind);
SEARCH_BENCHMARK(BM_GlobFind);
SEARCH_BENCHMARK(BM_ContentSearch);
SEARCH_BENCHMARK(BM_ContentRg);
SEARCH_BENCHMARK(BM_IndexFirstSearch);
SEARCH_BENCHMARK(BM_IndexParsedSearch);
SEARCH_BENCHMARK(BM_IndexRepeatedSearch);
SEARCH_BENCHMARK(BM_Plocate);

}  // namespace

BENCHMARK_MAIN();
