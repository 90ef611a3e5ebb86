// One copy of a tree through the local location, timed. `bench_localfs_copy_once [--measured | --described] SOURCE
// DESTINATION` copies SOURCE to the new DESTINATION with `copy_entries` (as a copy command does) and prints
// the wall time in milliseconds; with --measured the tree is measured first by the location's `walk`, as a
// copy run within one location plans its progress total, and the measure's own time goes to the standard
// error; with --described the copy also describes what it wrote, as a copy run asks it to for its undo
// record. `bench_localfs_copy_once --run SOURCE FOLDER` copies SOURCE into the existing FOLDER through the
// whole transfer run (`operations::run_transfer`: registration, plan, copy, undo capture), as the copy
// command runs it. compare_copies.sh runs it turn by turn with `cp -a` (and with the same program of another
// build) on fixed trees, so two builds and the tool see the same files and the same load.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "localfs/local_fs.h"
#include "operations/transfer_run.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"

namespace {

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// The copy command's run of one source into `folder`, with no history and no window.
bool run_copy(const std::string& source, const std::string& folder) {
  runtime::ElasticPool& pool = runtime::task_pool();
  operations::ActiveOperations operations;
  runtime::FifoLock write_slot;
  operations::TransferServices services;
  services.locations = std::make_shared<localfs::LocalFs>(pool);
  services.pool = &pool;
  services.operations = &operations;
  services.emit = [](std::string_view, std::string) { return true; };
  services.write_slot = &write_slot;
  auto result = operations::run_transfer(operations::TransferPolicy{operations::ConflictChoice::error}, services,
                                         "bench", {source}, folder, /*is_move=*/false);
  if (!result) {
    std::fprintf(stderr, "copy failed: %s\n", result.error().message.c_str());
    return false;
  }
  for (const std::string& error : result->errors) std::fprintf(stderr, "copy failed: %s\n", error.c_str());
  return result->errors.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 4 ? argv[1] : "";
  if (argc != 3 && mode != "--measured" && mode != "--run" && mode != "--described") {
    std::fprintf(stderr, "usage: %s [--measured | --run | --described] SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  const char* source = argv[argc - 2];
  const char* destination = argv[argc - 1];
  const auto start = std::chrono::steady_clock::now();
  if (mode == "--run") {
    if (!run_copy(source, destination)) return 1;
    std::printf("%.1f\n", millis_since(start));
    return 0;
  }
  localfs::LocalFs local(runtime::task_pool());
  vfs::OperationControl control;
  if (mode == "--measured") {
    control.total.store(local.walk(source, runtime::task_pool(), {}).bytes);
    std::fprintf(stderr, "measure %.1f ms\n", millis_since(start));
  }
  vfs::WrittenTree written;
  if (mode == "--described") control.written = &written;
  auto copied = local.copy_entries(source, destination, control, vfs::LossPolicy::refuse);
  if (!copied) {
    std::fprintf(stderr, "copy failed: %s\n", copied.error().message.c_str());
    return 1;
  }
  std::printf("%.1f\n", millis_since(start));
  return 0;
}
