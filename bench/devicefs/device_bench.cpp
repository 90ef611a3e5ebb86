// A portable device as gvfsd's localtest:// backend on a private session bus (the device tests' peer),
// through the program's device location and the cross-location copy, beside the gio tool on the same
// backend: one large file to and from the device (`gio copy`) and a tree of 10,000 small files to and from
// it (gio_copy_tree.sh: `gio mkdir`, `gio list` and one `gio copy` per folder, GLib 2.74's `gio copy`
// having no recursive mode). localtest:// serves the local disk through gvfsd as mtp:// serves a phone, so
// the device's files are folders of this benchmark's temporary folder. compare_with_gio.sh builds and runs
// it.
//   PLOVIK_BENCH_FILE_MB   the large file in MiB (default 1024)
//   PLOVIK_BENCH_FILES     the small files of the tree (default 10000), in 10 folders

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "devicefs/device_fs.h"
#include "localfs/local_fs.h"
#include "os/device_gio.h"
#include "support/private_gvfs.h"
#include "support/remote_bench.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

struct Setting {
  Setting() {
    // GIO binds to the session bus at its first use: the private bus comes before any GIO call.
    if (gvfs.failure()) stop(*gvfs.failure());
    device = std::make_shared<devicefs::DeviceFs>(std::make_shared<os::GioDeviceShell>(), pool);

    big_bytes = large_file_bytes(1024);
    write_random_file(local.path() / "big.bin", big_bytes);
    write_small_tree(local.path() / "tree", 10, setting_number("PLOVIK_BENCH_FILES", 10'000));
    // The downloads' sources, put on the device's disk directly.
    fs::create_directories(on_device_disk("source"));
    fs::copy_file(local.path() / "big.bin", on_device_disk("source/big.bin"));
    fs::copy(local.path() / "tree", on_device_disk("source/tree"), fs::copy_options::recursive);
  }

  /// Where `relative` below the device's storage folder lies on the local disk.
  fs::path on_device_disk(const std::string& relative) const { return local.path() / "device" / relative; }

  /// The device location's path of `relative` below the device's storage folder.
  std::string device_path(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& part : on_device_disk(relative).lexically_normal()) {
      if (part != "/" && !part.empty()) names.push_back(part.string());
    }
    return devicefs::encode_device_name(os::device_parsing_name("localtest:///", names));
  }

  /// The GIO location of `relative` below the device's storage folder.
  std::string device_uri(const std::string& relative) const {
    return "localtest://" + on_device_disk(relative).lexically_normal().string();
  }

  testing_support::PrivateGvfs gvfs;
  runtime::ElasticPool pool;
  std::shared_ptr<devicefs::DeviceFs> device;
  std::shared_ptr<localfs::LocalFs> local_fs = std::make_shared<localfs::LocalFs>(pool);
  testing_support::TempDir local;
  std::uint64_t big_bytes = 0;
};

Setting& setting() { return shared<Setting>(); }

vfs::TransferEnd on_device(const std::string& relative) {
  return {setting().device, "device://", setting().device_path(relative)};
}
vfs::TransferEnd on_disk(const fs::path& path) { return {setting().local_fs, "local://", path.string()}; }

void gio_copy_tree(const std::string& source, const std::string& target) {
  run(quoted(std::string(PLOVIK_BENCH_DIR) + "/devicefs/gio_copy_tree.sh") + " " + quoted(source) + " " +
      quoted(target) + " >/dev/null");
}

void BM_DeviceFsUploadFile(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_disk(s.local.path() / "big.bin"), on_device("ours.bin")); },
             [&] { remove_local(s.on_device_disk("ours.bin")); });
}

void BM_GioCopyUploadFile(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] {
               run("gio copy " + quoted((s.local.path() / "big.bin").string()) + " " + quoted(s.device_uri("gio.bin")));
             },
             [&] { remove_local(s.on_device_disk("gio.bin")); });
}

void BM_DeviceFsDownloadFile(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "ours.bin";
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_device("source/big.bin"), on_disk(target)); },
             [&] { remove_local(target); });
}

void BM_GioCopyDownloadFile(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "gio.bin";
  time_steps(state, s.big_bytes, nothing,
             [&] { run("gio copy " + quoted(s.device_uri("source/big.bin")) + " " + quoted(target.string())); },
             [&] { remove_local(target); });
}

void BM_DeviceFsUploadTree(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, 0, nothing,
             [&] { copy_across(s.pool, on_disk(s.local.path() / "tree"), on_device("ours-tree")); },
             [&] { remove_local(s.on_device_disk("ours-tree")); });
}

void BM_GioCopyUploadTree(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, 0, nothing,
             [&] { gio_copy_tree((s.local.path() / "tree").string(), s.device_uri("gio-tree")); },
             [&] { remove_local(s.on_device_disk("gio-tree")); });
}

void BM_DeviceFsDownloadTree(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "ours-tree";
  time_steps(state, 0, nothing, [&] { copy_across(s.pool, on_device("source/tree"), on_disk(target)); },
             [&] { remove_local(target); });
}

void BM_GioCopyDownloadTree(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "gio-tree";
  time_steps(state, 0, nothing, [&] { gio_copy_tree(s.device_uri("source/tree"), target.string()); },
             [&] { remove_local(target); });
}

BENCHMARK(BM_DeviceFsUploadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GioCopyUploadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeviceFsDownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GioCopyDownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeviceFsUploadTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GioCopyUploadTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeviceFsDownloadTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GioCopyDownloadTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
