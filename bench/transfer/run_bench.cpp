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

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "localfs/local_fs.h"
#include "operations/transfer_run.h"
#include "transfer/across.h"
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

BENCHMARK(BM_CopyIntoAnotherLocation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
