// Sustained terminal output: `cat` of a 100 MB file in a terminal session whose window acknowledges every
// chunk at once (the pacing holds it to about one 64 KiB chunk per 8 ms, some 8 MB/s), beside the same
// `cat` through util-linux `script -q -c 'cat FILE' /dev/null`, a bare pseudo-terminal read as fast as it
// comes. Each side fails unless the whole file arrived. Compare their bytes_per_second. Run with
// compare_with_script.sh, which builds the release build and interleaves repetitions of both.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "ipc/channel.h"
#include "os/pseudo_terminal.h"
#include "terminal/terminals.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 100'000'000;
constexpr std::string_view kMarker = "CAT-DONE";

/// The 100 MB file of printable lines, made once per run.
const std::string& big_file() {
  static const std::string path = [] {
    const std::string file = (fs::temp_directory_path() / "plovik-terminal-bench.txt").string();
    if (!fs::exists(file) || fs::file_size(file) != kFileSize) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      const std::string line(99, 'x');
      for (std::size_t written = 0; written < kFileSize; written += 100) out << line << '\n';
    }
    return file;
  }();
  return path;
}

/// The window's end: acknowledges each chunk as it arrives and notes when the marker has been printed.
class AcknowledgingWindow : public ipc::MessageSink {
 public:
  bool post(std::uint32_t id, std::uint64_t, Kind kind, std::string data) override {
    if (kind != Kind::bytes) return true;
    {
      std::lock_guard lock(mutex_);
      received_ += data.size();
      ++chunks_;
      tail_ = (tail_ + data).substr(tail_.size() + data.size() > 64 ? tail_.size() + data.size() - 64 : 0);
      if (tail_.find(kMarker) != std::string::npos) done_ = true;
    }
    changed_.notify_all();
    if (terminals_) terminals_->acknowledge(id, data.size());
    return true;
  }
  void watch(terminal::Terminals* terminals) { terminals_ = terminals; }
  std::size_t wait_for_marker() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return received_;
  }
  /// The chunks the channel carried so far.
  std::size_t chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  terminal::Terminals* terminals_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t received_ = 0;
  std::size_t chunks_ = 0;
  std::string tail_;
  bool done_ = false;
};

void BM_TerminalSessionCat(benchmark::State& state) {
  const std::string& file = big_file();
  double bytes_per_chunk = 0;
  for (auto _ : state) {
    terminal::Terminals terminals(os::system_pseudo_terminals(), [] {
      os::Environment environment = os::own_environment();
      environment.emplace_back("SHELL", "/bin/sh");
      return environment;
    });
    auto window = std::make_shared<AcknowledgingWindow>();
    window->watch(&terminals);
    if (!terminals.open(1, fs::temp_directory_path().string(), {24, 80}, ipc::Channel(window, 1))) {
      state.SkipWithError("cannot open a terminal");
      return;
    }
    terminals.write(1, "cat '" + file + "'; echo CAT-\"\"DONE\r");
    const std::size_t received = window->wait_for_marker();
    bytes_per_chunk = static_cast<double>(received) / static_cast<double>(std::max<std::size_t>(window->chunks(), 1));
    terminals.close(1);
    // The terminal writes each line feed as CR LF: the whole file has come when at least its size has.
    if (received < kFileSize) {
      state.SkipWithError("the session delivered less than the file");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  // The pacing lets one chunk pass every 8 ms: the rate is this size divided by 8 ms.
  state.counters["bytes_per_chunk"] = bytes_per_chunk;
}
BENCHMARK(BM_TerminalSessionCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ScriptCat(benchmark::State& state) {
  const std::string command = "script -q -c \"cat '" + big_file() + "'\" /dev/null";
  std::string buffer(65536, '\0');
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot start script");
      return;
    }
    std::size_t received = 0;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) received += got;
    if (::pclose(pipe) != 0 || received < kFileSize) {
      state.SkipWithError("script delivered less than the file");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ScriptCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
