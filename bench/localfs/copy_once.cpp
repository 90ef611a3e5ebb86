// One copy of a tree through the local location, timed: `bench_localfs_copy_once [--measured] SOURCE
// DESTINATION` copies SOURCE to the new DESTINATION with `copy_entries` (as a copy command does) and prints
// the wall time in milliseconds; with --measured the tree is measured first by the location's `walk`, as a
// copy run within one location plans its progress total; the time printed includes the measure, whose own
// time goes to the standard error.
// compare_copies.sh runs it turn by turn with `cp -a` (and with the same program of another build) on fixed
// trees, so two builds and the tool see the same files and the same load.

#include <chrono>
#include <cstdio>
#include <string_view>

#include "localfs/local_fs.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"

int main(int argc, char** argv) {
  const bool measured = argc == 4 && std::string_view(argv[1]) == "--measured";
  if (argc != 3 && !measured) {
    std::fprintf(stderr, "usage: %s [--measured] SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  const char* source = argv[argc - 2];
  const char* destination = argv[argc - 1];
  runtime::BlockingPool pool(1);
  localfs::LocalFs local(pool);
  vfs::OperationControl control;
  const auto start = std::chrono::steady_clock::now();
  if (measured) {
    control.total.store(local.walk(source, runtime::task_pool(), {}).bytes);
    const auto walked = std::chrono::steady_clock::now();
    std::fprintf(stderr, "measure %.1f ms\n", std::chrono::duration<double, std::milli>(walked - start).count());
  }
  auto copied = local.copy_entries(source, destination, control, vfs::LossPolicy::refuse);
  const auto end = std::chrono::steady_clock::now();
  if (!copied) {
    std::fprintf(stderr, "copy failed: %s\n", copied.error().message.c_str());
    return 1;
  }
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(end - start).count());
  return 0;
}
