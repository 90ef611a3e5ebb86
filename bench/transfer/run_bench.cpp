// The whole transfer run (registration, history, plan, engine, undo capture) of a copy into another
// location: a tree of $PLOVIK_BENCH_RUN_FILES small files (default 100,000, 100 bytes each, 100 in each of
// 1,000 folders) copied from a local folder through the copy between locations, by a fake location that
// counts how often each source folder is read (a listing of it, or a walk or a record of a folder above it).
//
// Two rows, the same run: "recorded plan", where the location offers the plan a record of the source that
// the copy then reads by; and its anchor "measuring walk", where it offers none, so the run measures the
// source by a walk and the copy records its source itself, as every copy between locations did before the
// plan recorded its sources. Each row reports `source_reads`, the reads of the most read source folder per
// copy.
//
// A third row, "through the router", runs the same copy with the program's own router between the run and
// the disk: the source as "local://" + folder, the destination as an SSH host whose session is the same disk
// ("ssh://bench" + folder), the router's copy between backends on the transfer engine. It runs five times and
// reports the medians of its time and of what one copy did: `parses_source`, `parses_destination` and
// `parses_target`, how often the run asked its locations about the source's text, the destination's and the
// copy's target's (the destination joined with the source's name); `parses_below`, how often it asked about
// any text of an item inside the source or the copy (none when nothing is asked per item); `parses_other`,
// every other text; `source_reads`, the reads of the most read source folder (a listing of it, or a walk or
// record of a folder above it); `source_stats`, the looks at the most looked-at source item. The texts with
// their counts are printed once on the standard error.
//
// The asks are counted by a wrapper around the router (tests/support/text_counting_fs.h), the run's
// `TransferServices::locations`: one per text each call takes. Every router call parses the texts it takes,
// so these are the parses the run asks for through its locations; the program is not changed to count them.
// The wrapper does not see: what the router parses inside one call beyond each of its texts once (a copy from
// S3 parses its source again to check that its target is not inside it); the engine's copy between backends
// itself, which is handed the resolved backends and their inner paths and reads and writes them with no text
// to parse (`source_reads` and `source_stats`, counted on the source's backend, show that side); the transfer
// step's own look whether a source is an archive (`location::` `archive_of_location`, once per source); and
// the window's resolution of its texts before the run (the command's destination and sources), which this row
// does not run.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include <iostream>
#include <string_view>

#include "localfs/local_fs.h"
#include "operations/transfer_run.h"
#include "router/router.h"
#include "support/text_counting_fs.h"
#include "transfer/across.h"
#include "vfs/sessions.h"
#include "vfs/forwarding_fs.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t file_count() {
  const char* given = std::getenv("PLOVIK_BENCH_RUN_FILES");
  return given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : 100'000;
}

struct Setting {
  Setting() {
    std::random_device device;
    base = (fs::temp_directory_path() / ("plovik-run-bench-" + std::to_string(device()))).string();
    fs::create_directories(base + "/out");
    const std::string bytes(100, 'x');
    for (std::uint64_t i = 0; i < file_count(); ++i) {
      const std::string folder = base + "/tree/d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100 % 10);
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder + "/f" + std::to_string(i), std::ios::binary) << bytes;
    }
    if (std::system("sync") != 0) std::abort();
  }
  ~Setting() { fs::remove_all(base); }

  std::string base;
};

Setting& setting() {
  static Setting instance;
  return instance;
}

/// The local disk as the source location, counting the reads of each folder.
class CountedSource final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;

  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override {
    note(listed_, path);
    return vfs::ForwardingFs::list_dir(path);
  }
  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& path) override {
    note(listed_, path);
    return vfs::ForwardingFs::list_dir_for_walk(path);
  }
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override {
    note(whole_, root);
    return vfs::ForwardingFs::walk(root, pool, std::move(cancel));
  }
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& path) override {
    note(whole_, path);
    return vfs::ForwardingFs::snapshot_sources(path);
  }
  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    note(looked_, path);
    return vfs::ForwardingFs::stat(path);
  }
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& path) override {
    note(looked_, path);
    return vfs::ForwardingFs::try_stat(path);
  }

  /// The looks (`stat`, `try_stat`) at the most looked-at item below (and with) `root` since the last call;
  /// the counts start anew.
  int most_stats_below(const std::string& root) {
    std::lock_guard lock(mutex_);
    int most = 0;
    for (const auto& [path, count] : looked_) {
      if (path == root || path.starts_with(root + "/")) most = std::max(most, count);
    }
    looked_.clear();
    return most;
  }

  /// The reads of the most read folder below (and with) `root` since the last call; the counts start anew.
  int most_reads_below(const std::string& root) {
    std::lock_guard lock(mutex_);
    int most = 0;
    for (const auto& [folder, count] : listed_) {
      if (folder != root && !folder.starts_with(root + "/")) continue;
      int reads = count;
      for (const auto& [top, whole] : whole_) {
        if (folder == top || folder.starts_with(top + "/")) reads += whole;
      }
      most = std::max(most, reads);
    }
    listed_.clear();
    whole_.clear();
    return most;
  }

 private:
  void note(std::map<std::string, int>& counts, const std::string& path) {
    std::lock_guard lock(mutex_);
    ++counts[path];
  }

  std::mutex mutex_;
  std::map<std::string, int> listed_;
  std::map<std::string, int> whole_;
  std::map<std::string, int> looked_;
};

/// Two locations over one disk, as the router holds two backends: every copy goes from the counted source
/// ("local://") to the disk seen as another location ("other://") through the copy between locations.
class TwoLocations final : public vfs::ForwardingFs {
 public:
  TwoLocations(std::shared_ptr<CountedSource> source, std::shared_ptr<vfs::Vfs> target, runtime::ElasticPool& pool,
               bool offers_record)
      : vfs::ForwardingFs(source), source_(std::move(source)), target_(std::move(target)), pool_(pool),
        offers_record_(offers_record) {}

  bool copies_across(const std::string&, const std::string&) const override { return offers_record_; }
  base::Status copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                            vfs::LossPolicy) override {
    return transfer::copy_across(pool_, {source_, "local://", from}, {target_, "other://", to}, control);
  }
  base::Status copy_recorded(const std::string& from, const std::string& to,
                             const std::vector<vfs::SourceSnapshot>& record, vfs::OperationControl& control,
                             vfs::LossPolicy) override {
    return transfer::copy_across_recorded(pool_, {source_, "local://", from}, {target_, "other://", to}, control,
                                          record);
  }

 private:
  std::shared_ptr<CountedSource> source_;
  std::shared_ptr<vfs::Vfs> target_;
  runtime::ElasticPool& pool_;
  bool offers_record_;
};

void BM_CopyIntoAnotherLocation(benchmark::State& state) {
  const bool offers_record = state.range(0) == 1;
  state.SetLabel(offers_record ? "recorded plan" : "measuring walk");
  runtime::ElasticPool pool;
  auto disk = std::make_shared<localfs::LocalFs>(pool);
  auto source = std::make_shared<CountedSource>(disk);
  operations::ActiveOperations operations;
  runtime::FifoLock write_slot;
  operations::TransferServices services;
  services.locations = std::make_shared<TwoLocations>(source, disk, pool, offers_record);
  services.pool = &pool;
  services.operations = &operations;
  services.emit = [](std::string_view, std::string) { return true; };
  services.write_slot = &write_slot;
  const std::string tree = setting().base + "/tree";
  int run_number = 0;
  int most_reads = 0;
  for (auto _ : state) {
    auto result = operations::run_transfer(operations::TransferPolicy{operations::ConflictChoice::error}, services,
                                           "bench-" + std::to_string(run_number++), {tree}, setting().base + "/out",
                                           /*is_move=*/false);
    if (!result || !result->errors.empty() || result->names.size() != 1) std::abort();
    state.PauseTiming();
    most_reads = std::max(most_reads, source->most_reads_below(tree));
    fs::remove_all(setting().base + "/out/tree");
    state.ResumeTiming();
  }
  state.counters["source_reads"] = most_reads;
  state.counters["files"] = static_cast<double>(file_count());
}

/// The disk as the session of an SSH host: a second location over the same files.
class DiskAsServer final : public vfs::BasicForwardingFs<vfs::SshSession> {
 public:
  using vfs::BasicForwardingFs<vfs::SshSession>::BasicForwardingFs;
  bool is_alive() const override { return true; }
};

bool is_at_or_below(const std::string& text, const std::string& folder) {
  return text == folder || text.starts_with(folder + "/");
}

void BM_CopyThroughRouter(benchmark::State& state) {
  state.SetLabel("through the router");
  runtime::ElasticPool pool;
  auto disk = std::make_shared<localfs::LocalFs>(pool);
  auto source = std::make_shared<CountedSource>(disk);
  router::RouterParts parts;
  parts.local = source;
  parts.copy_across = transfer::copy_across_hook(pool);
  parts.move_across = transfer::move_across_hook(pool);
  parts.copy_across_recorded = transfer::copy_across_recorded_hook(pool);
  operations::ActiveOperations operations;
  runtime::FifoLock write_slot;
  operations::TransferServices services;
  auto router = std::make_shared<router::Router>(std::move(parts));
  router->ssh_sessions().put("bench", std::make_shared<DiskAsServer>(disk));
  auto counted = std::make_shared<testing_support::TextCountingFs>(router);
  services.locations = counted;
  services.pool = &pool;
  services.operations = &operations;
  services.emit = [](std::string_view, std::string) { return true; };
  services.write_slot = &write_slot;
  const std::string tree = setting().base + "/tree";
  const std::string from = "local://" + tree;
  const std::string into = "ssh://bench" + setting().base + "/out";
  const std::string target = into + "/tree";
  static int run_number = 0;
  std::map<std::string, int> asked;
  int most_reads = 0;
  int most_stats = 0;
  (void)counted->take();
  for (auto _ : state) {
    auto result = operations::run_transfer(operations::TransferPolicy{operations::ConflictChoice::error}, services,
                                           "bench-" + std::to_string(run_number++), {from}, into,
                                           /*is_move=*/false);
    if (!result || !result->errors.empty() || result->names.size() != 1) {
      std::cerr << "the copy failed: "
                << (!result ? result.error().message : result->errors.empty() ? "no name" : result->errors.front())
                << "\n";
      std::abort();
    }
    state.PauseTiming();
    asked = counted->take();
    most_reads = std::max(most_reads, source->most_reads_below(tree));
    most_stats = std::max(most_stats, source->most_stats_below(tree));
    fs::remove_all(setting().base + "/out/tree");
    (void)counted->take();
    state.ResumeTiming();
  }
  int below = 0;
  int other = 0;
  for (const auto& [text, count] : asked) {
    if (text == from || text == into || text == target) continue;
    (is_at_or_below(text, from) || is_at_or_below(text, target) ? below : other) += count;
  }
  state.counters["parses_source"] = asked[from];
  state.counters["parses_destination"] = asked[into];
  state.counters["parses_target"] = asked[target];
  state.counters["parses_below"] = below;
  state.counters["parses_other"] = other;
  state.counters["source_reads"] = most_reads;
  state.counters["source_stats"] = most_stats;
  state.counters["files"] = static_cast<double>(file_count());
  static bool printed = false;
  if (!std::exchange(printed, true)) {
    std::cerr << "Asks of one copy through the router, by location text:\n";
    for (const auto& [text, count] : asked) std::cerr << "  " << count << "  " << text << "\n";
  }
}

BENCHMARK(BM_CopyIntoAnotherLocation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CopyThroughRouter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
