// The S3 tests' loopback peer (tests/peers/s3_server.py) through the program's S3 location, beside curl
// signing the same requests with `--aws-sigv4` against the same peer, the transport's floor: one large object
// uploaded and downloaded through the cross-location copy (one signed PUT after hashing the file, one GET),
// and a folder of 10,000 keys listed (ListObjectsV2 pages of 1,000 keys, one curl each). The peer verifies
// every signature and payload hash on both sides. compare_with_curl.sh builds and runs it.
//   PLOVIK_BENCH_FILE_MB   the large object in MiB (default 1024)
//   PLOVIK_BENCH_FILES     the keys of the listed folder (default 10000)

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "localfs/local_fs.h"
#include "s3/s3_fs.h"
#include "s3_fixture.h"
#include "support/remote_bench.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

/// SHA-256 of nothing: the payload hash of a request without a body.
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// What `command` prints.
std::string output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) stop("cannot run " + command);
  std::string text;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  if (::pclose(pipe) != 0) stop("failed: " + command);
  return text;
}

/// `text` percent-encoded as a query value.
std::string query_value(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

struct Setting {
  Setting() {
    if (peer.port() <= 0) stop("the S3 peer did not start");
    bucket_url = peer.endpoint() + peer.keys().bucket;
    s3 = std::make_shared<s3::S3Fs>(s3::peer_bucket(peer), pool);

    big_bytes = large_file_bytes(1024);
    write_random_file(local.path() / "big.bin", big_bytes);
    // The download's source, written through the location once, untimed.
    copy_across(pool, {local_fs, "local://", (local.path() / "big.bin").string()},
                {s3, "s3://bench", "/source.bin"});
    keys = setting_number("PLOVIK_BENCH_FILES", 10'000);
    std::vector<std::string> names;
    for (std::uint64_t key = 0; key < keys; ++key) names.push_back("many/entry-" + std::to_string(key) + ".txt");
    peer.control("put", {{"keys", names}, {"data", "x"}});
  }

  /// curl signing for the peer's keys, with `payload_hash` as the signed payload hash: hexadecimal digits,
  /// or a shell variable that holds them.
  std::string curl(const std::string& payload_hash) const {
    return "curl -sS --fail --aws-sigv4 " + quoted("aws:amz:" + peer.keys().region + ":s3") + " --user " +
           quoted(peer.keys().access_key + ":" + peer.keys().secret_key) +
           " -H 'Expect:' -H \"x-amz-content-sha256: " + payload_hash + "\" ";
  }

  testing_support::S3Peer peer{PLOVIK_PEERS_DIR};
  runtime::ElasticPool pool;
  std::string bucket_url;
  std::shared_ptr<s3::S3Fs> s3;
  std::shared_ptr<localfs::LocalFs> local_fs = std::make_shared<localfs::LocalFs>(pool);
  testing_support::TempDir local;
  std::uint64_t big_bytes = 0;
  std::uint64_t keys = 0;
};

Setting& setting() { return shared<Setting>(); }

vfs::TransferEnd in_bucket(const std::string& path) { return {setting().s3, "s3://bench", path}; }
vfs::TransferEnd on_disk(const fs::path& path) { return {setting().local_fs, "local://", path.string()}; }

void delete_key(const std::string& key) {
  if (setting().peer.control("delete", {{"key", key}}) != nlohmann::json{{"deleted", true}}) {
    stop(key + " was not written");
  }
}

void BM_S3FsUpload(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_disk(s.local.path() / "big.bin"), in_bucket("/ours.bin")); },
             [&] { delete_key("ours.bin"); });
}

// The payload hash is part of the upload: the service checks it, so any client computes it.
void BM_CurlPut(benchmark::State& state) {
  Setting& s = setting();
  const std::string file = quoted((s.local.path() / "big.bin").string());
  time_steps(state, s.big_bytes, nothing,
             [&] {
               run("hash=$(sha256sum " + file + " | cut -c1-64) && " + s.curl("$hash") + "-T " + file + " " +
                   quoted(s.bucket_url + "/curl.bin") + " >/dev/null");
             },
             [&] { delete_key("curl.bin"); });
}

void BM_S3FsDownload(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "ours.bin";
  time_steps(state, s.big_bytes, nothing, [&] { copy_across(s.pool, in_bucket("/source.bin"), on_disk(target)); },
             [&] { remove_local(target); });
}

void BM_CurlGet(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "curl.bin";
  time_steps(state, s.big_bytes, nothing,
             [&] {
               run(s.curl(kEmptyHash) + "-o " + quoted(target.string()) + " " + quoted(s.bucket_url + "/source.bin"));
             },
             [&] { remove_local(target); });
}

void BM_S3FsList(benchmark::State& state) {
  Setting& s = setting();
  std::size_t listed = 0;
  time_steps(state, 0, nothing,
             [&] {
               auto rows = s.s3->list_dir("/many/");
               if (!rows) stop("listing failed: " + rows.error().message);
               listed = rows->size();
             },
             [&] {
               if (listed != s.keys) stop("the listing holds " + std::to_string(listed) + " entries");
             });
  state.counters["entries"] = static_cast<double>(listed);
}

// The pages one after another, each curl's continuation token taken from the page before. curl signs the
// query as written, so its parameters are in the signature's sorted order.
void BM_CurlListPages(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, 0, nothing,
             [&] {
               std::string token;
               do {
                 const std::string first = token.empty() ? "" : "continuation-token=" + query_value(token) + "&";
                 const std::string query = "?" + first + "delimiter=%2F&list-type=2&prefix=many%2F";
                 const std::string page = output_of(s.curl(kEmptyHash) + quoted(s.bucket_url + query));
                 const std::string open = "<NextContinuationToken>";
                 const auto at = page.find(open);
                 if (at == std::string::npos) {
                   token.clear();
                 } else {
                   const auto from = at + open.size();
                   token = page.substr(from, page.find('<', from) - from);
                 }
               } while (!token.empty());
             },
             nothing);
}

BENCHMARK(BM_S3FsUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_S3FsDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_S3FsList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlListPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
