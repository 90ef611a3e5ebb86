// A lighttpd WebDAV collection on loopback (the WebDAV tests' peer) through the program's WebDAV location,
// beside rclone on the same collection: one large file uploaded and downloaded through the cross-location
// copy (`rclone copy` each way, and `curl -T` and `curl -o` of the same file, which stream it with no spooling)
// and a folder of 10,000 entries listed (`rclone lsf`).
// compare_with_rclone.sh builds and runs it.
//   PLOVIK_BENCH_FILE_MB   the large file in MiB (default 1024)
//   PLOVIK_BENCH_FILES     the entries of the listed folder (default 10000)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "lighttpd_peer.h"
#include "localfs/local_fs.h"
#include "support/remote_bench.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

/// The first line `command` prints.
std::string first_line(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) stop("cannot run " + command);
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !read) stop("failed: " + command);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct Setting {
  Setting() {
    if (!peer.running()) stop(peer.failure());
    dav = peer.location(pool);
    if (!dav) stop("cannot make the WebDAV location");
    // rclone reaches the same collection as the remote ":webdav:", with the same user; it keeps no
    // configuration of its own.
    ::setenv("RCLONE_CONFIG", (local.path() / "rclone.conf").c_str(), 1);
    ::setenv("RCLONE_WEBDAV_URL", peer.collection().c_str(), 1);
    ::setenv("RCLONE_WEBDAV_VENDOR", "other", 1);
    ::setenv("RCLONE_WEBDAV_USER", webdav_testing::kDavUser, 1);
    ::setenv("RCLONE_WEBDAV_PASS", first_line("rclone obscure " + quoted(webdav_testing::kDavPassword)).c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);

    big_bytes = large_file_bytes(1024);
    write_random_file(local.path() / "big.bin", big_bytes);
    // The download's source and the listed folder, put on the server's disk directly.
    fs::create_directories(served("source"));
    fs::copy_file(local.path() / "big.bin", served("source/big.bin"));
    entries = setting_number("PLOVIK_BENCH_FILES", 10'000);
    fs::create_directories(served("many"));
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
      std::ofstream(served("many/entry-" + std::to_string(entry) + ".txt")) << entry;
    }
  }

  /// The file on the server's disk of `relative` below the collection.
  fs::path served(const std::string& relative) const { return fs::path(peer.root()) / relative; }

  static void rclone(const std::string& arguments) {
    run("rclone --retries 1 --low-level-retries 1 -q " + arguments + " >/dev/null");
  }

  /// curl with the collection's user, on the resource `relative` below the collection.
  void curl(const std::string& arguments, const std::string& relative) const {
    run("curl -sS --fail --noproxy '*' -u " +
        quoted(std::string(webdav_testing::kDavUser) + ":" + webdav_testing::kDavPassword) + " " + arguments + " " +
        quoted(peer.collection() + relative));
  }

  webdav_testing::LighttpdPeer peer;
  runtime::ElasticPool pool;
  std::shared_ptr<webdav::WebDavFs> dav;
  std::shared_ptr<localfs::LocalFs> local_fs = std::make_shared<localfs::LocalFs>(pool);
  testing_support::TempDir local;
  std::uint64_t big_bytes = 0;
  std::uint64_t entries = 0;
};

Setting& setting() { return shared<Setting>(); }

vfs::TransferEnd on_server(const std::string& path) { return {setting().dav, "webdav://bench", path}; }
vfs::TransferEnd on_disk(const fs::path& path) { return {setting().local_fs, "local://", path.string()}; }

void BM_WebDavFsUpload(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_disk(s.local.path() / "big.bin"), on_server("/ours.bin")); },
             [&] { remove_local(s.served("ours.bin")); });
}

void BM_RcloneUpload(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { Setting::rclone("copy " + quoted((s.local.path() / "big.bin").string()) + " :webdav:rclone-up"); },
             [&] { remove_local(s.served("rclone-up")); });
}

void BM_CurlUpload(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { s.curl("-T " + quoted((s.local.path() / "big.bin").string()), "curl-up.bin"); },
             [&] { remove_local(s.served("curl-up.bin")); });
}

void BM_WebDavFsDownload(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "ours.bin";
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_server("/source/big.bin"), on_disk(target)); },
             [&] { remove_local(target); });
}

void BM_RcloneDownload(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "rclone-down";
  time_steps(state, s.big_bytes, nothing,
             [&] { Setting::rclone("copy :webdav:source/big.bin " + quoted(target.string())); },
             [&] { remove_local(target); });
}

void BM_CurlDownload(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "curl-down.bin";
  time_steps(state, s.big_bytes, nothing, [&] { s.curl("-o " + quoted(target.string()), "source/big.bin"); },
             [&] { remove_local(target); });
}

void BM_WebDavFsList(benchmark::State& state) {
  Setting& s = setting();
  std::size_t listed = 0;
  time_steps(state, 0, nothing,
             [&] {
               auto rows = s.dav->list_dir("/many");
               if (!rows) stop("listing failed: " + rows.error().message);
               listed = rows->size();
             },
             [&] {
               if (listed != s.entries) stop("the listing holds " + std::to_string(listed) + " entries");
             });
  state.counters["entries"] = static_cast<double>(listed);
}

void BM_RcloneLsf(benchmark::State& state) {
  setting();  // the server and rclone's settings
  time_steps(state, 0, nothing, [&] { Setting::rclone("lsf :webdav:many"); }, nothing);
}

BENCHMARK(BM_WebDavFsUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RcloneUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WebDavFsDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RcloneDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WebDavFsList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RcloneLsf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
