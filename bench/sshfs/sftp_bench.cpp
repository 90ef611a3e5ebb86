// An SFTP host over loopback through the program's own client: a 1 GiB download and upload through the
// cross-location copy (the path a transfer takes) and through the location's streams alone, a folder of
// 10,000 files of 4 KiB uploaded and downloaded through the whole transfer command (`transfer_items`'s
// run: registration, history, engine, undo capture), and a 100,000-entry tree listed by the host's find
// (`SftpFs::remote_find`) and by SFTP folder reads (`SftpFs::list_dir`), each beside OpenSSH doing the same
// (`sftp -b` get and put, `get -r` and `put -r`, `ssh host find`). compare_with_openssh.sh starts the
// server, makes the files and sets the environment:
//   PLOVIK_BENCH_SFTP_ROOT    the served folder, holding big.bin (1 GiB), small/ (10,000 files of 4 KiB)
//                             and tree/ (100,000 entries)
//   PLOVIK_BENCH_SFTP_LOCAL   a local folder for downloads
//   PLOVIK_BENCH_SSH_CONFIG   the client configuration naming the host "benchhost"
// and puts first on PATH an "ssh" that runs the real one with that configuration.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/transfers.h"
#include "localfs/local_fs.h"
#include "router/connect.h"
#include "router/router.h"
#include "sshfs/sftp_fs.h"
#include "sshfs/ssh_config.h"
#include "sshfs/ssh_connector.h"
#include "transfer/across.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "benchhost";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "%s is not set: run compare_with_openssh.sh\n", name);
    std::abort();
  }
  return value;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

struct Setting {
  Setting()
      : root(environment("PLOVIK_BENCH_SFTP_ROOT")),
        local_folder(environment("PLOVIK_BENCH_SFTP_LOCAL")),
        ssh_config(environment("PLOVIK_BENCH_SSH_CONFIG")) {
    auto connected = sshfs::connect(ssh_config::SshConfigHost{kHost, kHost, "", 22, std::nullopt});
    if (!connected) {
      std::fprintf(stderr, "cannot connect: %s\n", connected.error().message.c_str());
      std::abort();
    }
    sftp = std::move(*connected);
    big_size = fs::file_size(root + "/big.bin");
  }

  std::string root;
  std::string local_folder;
  std::string ssh_config;
  std::shared_ptr<sshfs::SftpFs> sftp;
  runtime::ElasticPool pool;
  std::shared_ptr<localfs::LocalFs> local = std::make_shared<localfs::LocalFs>(pool);
  std::uintmax_t big_size = 0;
};


Setting& setting() {
  static Setting instance;
  return instance;
}

// The transfer command's services over a router that opens "ssh://benchhost" itself, as the program does.
struct Commands {
  Commands() {
    router::RouterParts parts;
    parts.local = setting().local;
    parts.connectors = std::make_shared<sshfs::SshConnectors>();
    parts.copy_across = transfer::copy_across_hook(setting().pool);
    parts.move_across = transfer::move_across_hook(setting().pool);
    parts.copy_across_recorded = transfer::copy_across_recorded_hook(setting().pool);
    auto router = std::make_shared<router::Router>(std::move(parts));
    // Opening the host's location connects it, as navigating to it does in the program.
    const std::string location = "ssh://benchhost" + setting().root;
    auto host = location::parse_location(location);
    base::Status opened = host ? router::backend_for_path(*router, *host) : base::fail(host.error());
    if (!opened) {
      std::fprintf(stderr, "cannot open ssh://benchhost: %s\n", opened.error().message.c_str());
      std::abort();
    }
    backend = std::make_shared<state::Backend>(std::move(router));
    services = commands::transfers::transfer_services(
        backend, &operations, &history, [](std::string_view, std::string) { return true; }, setting().pool);
  }

  // One copy of `source` into the folder `destination` (location strings); aborts on any error.
  void copy(const std::string& source, const std::string& destination) {
    auto result = commands::transfers::run_transfer_command(
        operations::TransferPolicy{operations::ConflictChoice::error}, services, "bench-" + std::to_string(runs++),
        {source}, destination, /*is_move=*/false);
    if (!result || !result->errors.empty()) {
      std::fprintf(stderr, "transfer failed: %s\n",
                   !result ? "rejected" : result->errors.front().c_str());
      std::abort();
    }
  }

  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations operations;
  operations::OperationHistory history;
  operations::TransferServices services;
  int runs = 0;
};

Commands& command_services() {
  static Commands instance;
  return instance;
}


void across(const vfs::TransferEnd& source, const vfs::TransferEnd& target) {
  vfs::OperationControl control;
  if (auto copied = transfer::copy_across(setting().pool, source, target, control); !copied) {
    std::fprintf(stderr, "copy failed: %s\n", copied.error().message.c_str());
    std::abort();
  }
}

// Times `transfer` writing the 1 GiB file to `target` once per iteration; the target is removed untimed.
template <class Transfer>
void time_file_transfer(benchmark::State& state, const std::string& target, Transfer transfer) {
  for (auto _ : state) {
    transfer();
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setting().big_size));
}

// `sftp -b` running one batch line.
void sftp_batch(const std::string& line) {
  Setting& s = setting();
  const std::string batch = s.local_folder + "/command.batch";
  std::ofstream(batch) << line << "\n";
  run("sftp -q -F '" + s.ssh_config + "' -b '" + batch + "' " + kHost + " >/dev/null");
}

void BM_SftpFsDownload(benchmark::State& state) {
  Setting& s = setting();
  const std::string target = s.local_folder + "/download.bin";
  time_file_transfer(state, target, [&] {
    across({s.sftp, "ssh://benchhost", s.root + "/big.bin"}, {s.local, "local://", target});
  });
}

// The location's read stream alone into a local file, 64 KiB at a time on one thread: the client's share
// of a download, without the transfer engine's steps.
void BM_SftpFsReadStream(benchmark::State& state) {
  Setting& s = setting();
  const std::string target = s.local_folder + "/stream.bin";
  std::vector<char> buffer(64 * 1024);
  time_file_transfer(state, target, [&] {
    auto reader = s.sftp->open_read(s.root + "/big.bin");
    if (!reader) std::abort();
    std::ofstream out(target, std::ios::binary);
    for (;;) {
      auto got = (*reader)->read(buffer.data(), buffer.size());
      if (!got) std::abort();
      if (*got == 0) break;
      out.write(buffer.data(), static_cast<std::streamsize>(*got));
    }
  });
}

void BM_SftpGet(benchmark::State& state) {
  Setting& s = setting();
  const std::string target = s.local_folder + "/sftp-get.bin";
  time_file_transfer(state, target, [&] { sftp_batch("get " + s.root + "/big.bin " + target); });
}

void BM_SftpFsUpload(benchmark::State& state) {
  Setting& s = setting();
  const std::string target = s.root + "/upload.bin";
  time_file_transfer(state, target, [&] {
    across({s.local, "local://", s.root + "/big.bin"}, {s.sftp, "ssh://benchhost", target});
  });
}

// The location's write stream alone from a local file, 64 KiB at a time on one thread.
void BM_SftpFsWriteStream(benchmark::State& state) {
  Setting& s = setting();
  const std::string target = s.root + "/stream-upload.bin";
  std::vector<char> buffer(64 * 1024);
  time_file_transfer(state, target, [&] {
    auto writer = s.sftp->open_write(target);
    if (!writer) std::abort();
    std::ifstream in(s.root + "/big.bin", std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      if (!(*writer)->write(buffer.data(), static_cast<std::size_t>(in.gcount()))) std::abort();
    }
    if (!(*writer)->shutdown()) std::abort();
  });
}

void BM_SftpPut(benchmark::State& state) {
  Setting& s = setting();
  const std::string target = s.root + "/sftp-put.bin";
  time_file_transfer(state, target, [&] { sftp_batch("put " + s.root + "/big.bin " + target); });
}

// Times `transfer` copying the 10,000-file folder to `target` once per iteration; the copy is removed untimed.
template <class Transfer>
void time_small_files(benchmark::State& state, const std::string& target, Transfer transfer) {
  for (auto _ : state) {
    transfer();
    state.PauseTiming();
    if (fs::is_empty(target)) std::abort();
    fs::remove_all(target);
    state.ResumeTiming();
  }
}

void BM_SftpFsSmallUpload(benchmark::State& state) {
  Setting& s = setting();
  fs::create_directories(s.root + "/up");
  time_small_files(state, s.root + "/up/small", [&] {
    command_services().copy("local://" + s.root + "/small", "ssh://benchhost" + s.root + "/up");
  });
}

void BM_SftpPutSmall(benchmark::State& state) {
  Setting& s = setting();
  time_small_files(state, s.root + "/sftp-up", [&] { sftp_batch("put -r " + s.root + "/small " + s.root + "/sftp-up"); });
}

void BM_SftpFsSmallDownload(benchmark::State& state) {
  Setting& s = setting();
  fs::create_directories(s.local_folder + "/down");
  time_small_files(state, s.local_folder + "/down/small", [&] {
    command_services().copy("ssh://benchhost" + s.root + "/small", "local://" + s.local_folder + "/down");
  });
}

void BM_SftpGetSmall(benchmark::State& state) {
  Setting& s = setting();
  time_small_files(state, s.local_folder + "/sftp-down",
                   [&] { sftp_batch("get -r " + s.root + "/small " + s.local_folder + "/sftp-down"); });
}

void BM_SftpFsRemoteFind(benchmark::State& state) {
  Setting& s = setting();
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    auto stream = s.sftp->remote_find(s.root + "/tree", vfs::HostSearchOptions{{}, true, true, false});
    if (!stream) std::abort();
    while (auto item = stream->next()) {
      if (item->kind != vfs::HostSearchItem::Kind::batch) continue;
      entries += item->candidates.size();
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_SftpFsListTree(benchmark::State& state) {
  Setting& s = setting();
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    std::vector<std::string> folders{s.root + "/tree"};
    while (!folders.empty()) {
      const std::string folder = std::move(folders.back());
      folders.pop_back();
      auto listed = s.sftp->list_dir(folder);
      if (!listed) std::abort();
      entries += listed->size();
      for (const auto& entry : *listed) {
        if (entry.is_dir && !entry.is_symlink) folders.push_back(entry.path);
      }
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_SshFind(benchmark::State& state) {
  Setting& s = setting();
  for (auto _ : state) run("ssh -F '" + s.ssh_config + "' " + kHost + " find '" + s.root + "/tree' >/dev/null");
}

BENCHMARK(BM_SftpFsDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpFsReadStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpFsUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpFsWriteStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpFsSmallUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpPutSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpFsSmallDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpGetSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SftpFsRemoteFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SftpFsListTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SshFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
