// A vsftpd server on loopback (the FTP tests' peer) through the program's FTP location and the
// cross-location copy, beside lftp on the same server: one large file uploaded and downloaded (`lftp put`
// and `get`), a tree of small files uploaded and downloaded (`lftp mirror -R` and `mirror`), and that tree
// deleted on the server (`lftp rm -r`). The location logs in anew for every step, so the tree's figures
// show the cost of each login beside lftp's one kept session. compare_with_lftp.sh builds and runs it.
//   PLOVIK_BENCH_FILE_MB       the large file in MiB (default 1024)
//   PLOVIK_BENCH_FILES         the small files of the tree (default 1000), in 10 folders
//   PLOVIK_BENCH_FTP_SECURITY  "explicit" (TLS after AUTH TLS, the default) or "plain"

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ftp/ftp_fs.h"
#include "localfs/local_fs.h"
#include "support/remote_bench.h"
#include "support/temp_dir.h"
#include "vsftpd_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

struct Setting {
  Setting() {
    if (!peer.started()) stop("vsftpd did not start: " + peer.failure());
    // The location trusts the peer's certificate as the FTP tests do; lftp is given it below.
    ::setenv("SSL_CERT_FILE", peer.certificate().c_str(), 1);
    const char* chosen = std::getenv("PLOVIK_BENCH_FTP_SECURITY");
    security = chosen != nullptr && *chosen != '\0' ? chosen : "explicit";
    if (security != "explicit" && security != "plain") stop("PLOVIK_BENCH_FTP_SECURITY: explicit or plain");
    auto config = ftp::protocol::tls_client_config();
    if (!config) stop("no TLS settings: " + config.error().message);
    credentials = peer.credentials(security);
    auto connected =
        ftp::connect(credentials, std::make_shared<ftp::protocol::Connector>(*config), pool);
    if (!connected) stop("cannot log in: " + connected.error().message);
    ftp = std::move(*connected);

    big_bytes = large_file_bytes(1024);
    write_random_file(local.path() / "big.bin", big_bytes);
    write_small_tree(local.path() / "tree", 10, setting_number("PLOVIK_BENCH_FILES", 1000));
    // The downloads' sources, put on the server's disk directly.
    fs::create_directories(served("/pub/source"));
    fs::copy_file(local.path() / "big.bin", served("/pub/source/big.bin"));
    fs::copy(local.path() / "tree", served("/pub/source/tree"), fs::copy_options::recursive);
  }

  /// The served file of location path `path`.
  std::string served(const std::string& path) const { return peer.served_folder() + path; }

  /// lftp logged in to the server as the location is, in "pub", running `commands`.
  void lftp(const std::string& commands) const {
    std::string settings = "set cmd:fail-exit true; set net:max-retries 1; ";
    settings += security == "plain" ? "set ftp:ssl-allow false; "
                                    : "set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file " +
                                          peer.certificate() + "; ";
    const std::string script = settings + "open -u anonymous,guest@example.org -p " +
                               std::to_string(credentials.connection.port) + " localhost; cd pub; " + commands;
    run("lftp -c " + quoted(script) + " >/dev/null");
  }

  ftp_testing::VsftpdPeer peer;
  std::string security;
  ftp::Credentials credentials;
  runtime::ElasticPool pool;
  std::shared_ptr<ftp::FtpFs> ftp;
  std::shared_ptr<localfs::LocalFs> local_fs = std::make_shared<localfs::LocalFs>(pool);
  testing_support::TempDir local;
  std::uint64_t big_bytes = 0;
};

Setting& setting() { return shared<Setting>(); }

vfs::TransferEnd on_server(const std::string& path) { return {setting().ftp, "ftp://bench", path}; }
vfs::TransferEnd on_disk(const fs::path& path) { return {setting().local_fs, "local://", path.string()}; }

void BM_FtpFsUploadFile(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_disk(s.local.path() / "big.bin"), on_server("/pub/ours.bin")); },
             [&] { remove_local(s.served("/pub/ours.bin")); });
}

void BM_LftpPutFile(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, s.big_bytes, nothing,
             [&] { s.lftp("put " + quoted((s.local.path() / "big.bin").string()) + " -o lftp.bin"); },
             [&] { remove_local(s.served("/pub/lftp.bin")); });
}

void BM_FtpFsDownloadFile(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "ours.bin";
  time_steps(state, s.big_bytes, nothing,
             [&] { copy_across(s.pool, on_server("/pub/source/big.bin"), on_disk(target)); },
             [&] { remove_local(target); });
}

void BM_LftpGetFile(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "lftp.bin";
  time_steps(state, s.big_bytes, nothing, [&] { s.lftp("get source/big.bin -o " + quoted(target.string())); },
             [&] { remove_local(target); });
}

void BM_FtpFsUploadTree(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, 0, nothing,
             [&] { copy_across(s.pool, on_disk(s.local.path() / "tree"), on_server("/pub/ours-tree")); },
             [&] { remove_local(s.served("/pub/ours-tree")); });
}

void BM_LftpMirrorUpload(benchmark::State& state) {
  Setting& s = setting();
  time_steps(state, 0, nothing,
             [&] { s.lftp("mirror -R " + quoted((s.local.path() / "tree").string()) + " lftp-tree"); },
             [&] { remove_local(s.served("/pub/lftp-tree")); });
}

void BM_FtpFsDownloadTree(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "ours-tree";
  time_steps(state, 0, nothing,
             [&] { copy_across(s.pool, on_server("/pub/source/tree"), on_disk(target)); },
             [&] { remove_local(target); });
}

void BM_LftpMirrorDownload(benchmark::State& state) {
  Setting& s = setting();
  const fs::path target = s.local.path() / "lftp-tree";
  time_steps(state, 0, nothing, [&] { s.lftp("mirror source/tree " + quoted(target.string())); },
             [&] { remove_local(target); });
}

// The tree is put on the server's disk untimed; only its removal through FTP is timed.
void BM_FtpFsDeleteTree(benchmark::State& state) {
  Setting& s = setting();
  time_steps(
      state, 0,
      [&] { fs::copy(s.local.path() / "tree", s.served("/pub/ours-delete"), fs::copy_options::recursive); },
      [&] {
        if (auto deleted = s.ftp->delete_entry("/pub/ours-delete", vfs::FolderDelete::with_contents); !deleted) {
          stop("delete failed: " + deleted.error().message);
        }
      },
      [&] {
        if (fs::exists(s.served("/pub/ours-delete"))) stop("the tree is still on the server");
      });
}

void BM_LftpDeleteTree(benchmark::State& state) {
  Setting& s = setting();
  time_steps(
      state, 0,
      [&] { fs::copy(s.local.path() / "tree", s.served("/pub/lftp-delete"), fs::copy_options::recursive); },
      [&] { s.lftp("rm -r lftp-delete"); },
      [&] {
        if (fs::exists(s.served("/pub/lftp-delete"))) stop("the tree is still on the server");
      });
}

BENCHMARK(BM_FtpFsUploadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LftpPutFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FtpFsDownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LftpGetFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FtpFsUploadTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LftpMirrorUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FtpFsDownloadTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LftpMirrorDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FtpFsDeleteTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LftpDeleteTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
