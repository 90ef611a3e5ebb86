#pragma once
// What the benchmarks of the server and device locations share: their sizes, the files they move, the
// outside tools they run, and the cross-location copy they time. Their compare_with_*.sh scripts take the
// sizes as arguments and hand them over in the environment:
//   PLOVIK_BENCH_FILE_MB   the size of the one large file, in MiB
//   PLOVIK_BENCH_FILES     the number of small files in the tree
// A step that cannot go on throws `std::runtime_error` (`stop`); `time_steps` and `shared` turn that into
// `fail`, which ends the process with every static object destroyed, so the peers the benchmarks hold (each
// a member of their shared setting) are ended by their process ids.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/pool.h"
#include "transfer/across.h"
#include "vfs/operation_control.h"

namespace bench_support {

/// Reports `what` and ends the process, destroying its static objects.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::exit(1);
}

/// Gives up the current step with `what`.
[[noreturn]] inline void stop(const std::string& what) { throw std::runtime_error(what); }

/// The one `Setting` of the process, made on first use outside the timed loops. A setting that cannot be
/// made ends the process after its members made so far were destroyed.
template <class Setting>
Setting& shared() {
  try {
    static Setting instance;
    return instance;
  } catch (const std::exception& problem) {
    fail(problem.what());
  }
}

/// The number in the environment variable `name`, or `fallback` when it is unset or empty.
inline std::uint64_t setting_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}

/// The large file's size in bytes: PLOVIK_BENCH_FILE_MB MiB, `fallback_mb` when unset.
inline std::uint64_t large_file_bytes(std::uint64_t fallback_mb) {
  return setting_number("PLOVIK_BENCH_FILE_MB", fallback_mb) << 20;
}

/// `text` quoted for the shell.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

/// Runs `command` through the shell; any failure stops the step.
inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) stop("failed: " + command);
}

/// `bytes` pseudo-random bytes (incompressible, so no layer gains by compressing them) at `path`.
inline void write_random_file(const std::filesystem::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 generator(bytes);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::uint64_t left = bytes; left > 0;) {
    for (auto& word : block) word = generator();
    const std::uint64_t now = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(now));
    left -= now;
  }
  if (!out.flush()) stop("cannot write " + path.string());
}

/// `files` small files (1 to 8 KiB) spread evenly over `folders` folders "folder-NN" below `root`.
inline void write_small_tree(const std::filesystem::path& root, std::uint64_t folders, std::uint64_t files) {
  std::mt19937 generator(7);
  std::string bytes(8192, '\0');
  for (std::uint64_t folder = 0; folder < folders; ++folder) {
    char name[32];
    std::snprintf(name, sizeof name, "folder-%02llu", static_cast<unsigned long long>(folder));
    std::filesystem::create_directories(root / name);
    const std::uint64_t first = files * folder / folders;
    const std::uint64_t end = files * (folder + 1) / folders;
    for (std::uint64_t file = first; file < end; ++file) {
      for (char& c : bytes) c = static_cast<char>(generator());
      const std::size_t size = 1024 + generator() % 7169;
      std::ofstream(root / name / ("file-" + std::to_string(file) + ".bin"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(size));
    }
  }
}

/// The cross-location copy of `source` to the free path `target`, as the program runs every transfer
/// between two locations; a failure stops the step.
inline void copy_across(runtime::ElasticPool& pool, const vfs::TransferEnd& source, const vfs::TransferEnd& target) {
  vfs::OperationControl control;
  if (auto copied = transfer::copy_across(pool, source, target, control); !copied) {
    stop("copy failed: " + copied.error().message);
  }
}

/// Runs `prepare`, untimed, then `step`, timed, then `reset`, untimed, once per iteration; counts `bytes`
/// per iteration. A step that stops ends the process (`fail`).
template <class Prepare, class Step, class Reset>
void time_steps(benchmark::State& state, std::uint64_t bytes, Prepare prepare, Step step, Reset reset) {
  try {
    for (auto _ : state) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
      step();
      state.PauseTiming();
      reset();
      state.ResumeTiming();
    }
  } catch (const std::exception& problem) {
    fail(problem.what());
  }
  if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

/// Nothing: for a step that needs no preparation or reset.
inline void nothing() {}

/// Removes `path` and everything in it from the local disk.
inline void remove_local(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace bench_support
