// The Drive tests' loopback Google peer (tests/peers/drive_server.py) through the program's Drive location,
// beside curl moving the same bytes against the same peer the way a Drive client does: one file uploaded
// through the cross-location copy (a resumable session in 8 MiB chunks: curl_upload.sh) and downloaded
// (one media GET). The peer keeps every file in memory, so after each upload it starts over with an empty
// store and a new sign-in, untimed, and the download's source is put back when it is missing.
// compare_with_curl.sh builds and runs it.
//   PLOVIK_BENCH_FILE_MB   the file in MiB (default 256)

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "gdrive/client.h"
#include "gdrive/drive_fs.h"
#include "localfs/local_fs.h"
#include "remote/http_transport.h"
#include "support/drive_peer.h"
#include "support/remote_bench.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;
using testing_support::DrivePeer;

struct Setting {
  Setting() {
    if (peer.port() <= 0) stop("the Drive peer did not start");
    big_bytes = large_file_bytes(256);
    write_random_file(local.path() / "big.bin", big_bytes);
    start_over();
  }

  /// An empty store, a new sign-in and a new location; the download's source is gone with the rest.
  void start_over() {
    peer.control("reset");
    const nlohmann::json grant = peer.grant();
    if (!grant.is_object()) stop("the peer gave no sign-in");
    access_token = grant["access_token"].get<std::string>();
    auto transport = remote::HttpTransport::build(remote::with_user_agent({}), pool);
    if (!transport) stop("no HTTP transport: " + transport.error().message);
    gdrive::DriveClient::Parts parts;
    parts.oauth = {DrivePeer::kClientId, std::string(DrivePeer::kClientSecret)};
    parts.refresh_token = grant["refresh_token"].get<std::string>();
    parts.endpoints.authorization = peer.url("/o/oauth2/v2/auth");
    parts.endpoints.token = peer.url("/token");
    parts.endpoints.revocation = peer.url("/revoke");
    parts.endpoints.api = peer.url("/drive/v3");
    parts.endpoints.upload = peer.url("/upload/drive/v3/files");
    parts.web_client = *transport;
    drive = std::make_shared<gdrive::DriveFs>(std::make_shared<gdrive::DriveClient>(std::move(parts)));
    source_id.clear();
  }

  /// Puts the download's source, "My Drive/source.bin", back when it is missing.
  void ensure_source() {
    if (!source_id.empty()) return;
    source_id = nlohmann::json::parse(upload_with_curl("source.bin"))["id"].get<std::string>();
  }

  /// curl_upload.sh of the large file as `name`; the new file's JSON.
  std::string upload_with_curl(const std::string& name) const {
    const std::string command = quoted(std::string(PLOVIK_BENCH_DIR) + "/gdrive/curl_upload.sh") + " " +
                                quoted((local.path() / "big.bin").string()) + " " + quoted(name) + " " +
                                quoted(peer.url("/upload/drive/v3/files")) + " " + quoted(access_token);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) stop("cannot run " + command);
    std::string answer;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.append(buffer, got);
    if (::pclose(pipe) != 0) stop("failed: " + command);
    return answer;
  }

  DrivePeer peer{PLOVIK_PEERS_DIR};
  runtime::ElasticPool pool;
  std::string access_token;
  std::string source_id;
  std::shared_ptr<gdrive::DriveFs> drive;
  std::shared_ptr<localfs::LocalFs> local_fs = std::make_shared<localfs::LocalFs>(pool);
  testing_support::TempDir local;
  std::uint64_t big_bytes = 0;
};

Setting& setting() { return shared<Setting>(); }

vfs::TransferEnd on_drive(const std::string& path) { return {setting().drive, "gdrive://bench", path}; }
vfs::TransferEnd on_disk(const fs::path& path) { return {setting().local_fs, "local://", path.string()}; }

void BM_DriveFsUpload(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_disk(s.local.path() / "big.bin"), on_drive("/My Drive/ours.bin")); },
             [&] { s.start_over(); });
}

void BM_CurlResumableUpload(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing, [&] { s.upload_with_curl("curl.bin"); }, [&] { s.start_over(); });
}

void BM_DriveFsDownload(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "ours.bin";
  time_steps(state, s.big_bytes, [&] { s.ensure_source(); },
             [&] { copy_across(s.pool, on_drive("/My Drive/source.bin"), on_disk(target)); },
             [&] { remove_local(target); });
}

void BM_CurlMediaDownload(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "curl.bin";
  time_steps(state, s.big_bytes, [&] { s.ensure_source(); },
             [&] {
               const std::string media = s.peer.url("/drive/v3/files/" + s.source_id + "?alt=media");
               run("curl -sS --fail -H " + quoted("Authorization: Bearer " + s.access_token) + " -o " +
                   quoted(target.string()) + " " + quoted(media));
             },
             [&] { remove_local(target); });
}

BENCHMARK(BM_DriveFsUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlResumableUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DriveFsDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlMediaDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
