#pragma once
// The tree of 100,000 entries that the walking benchmarks share: $PLOVIK_BENCH_TREE, or else a temporary
// one made on first use and removed at exit: 10 folders of 100 folders of 99 files (100,010 entries below
// the root).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace bench_support {

struct BenchTree {
  BenchTree() {
    if (const char* given = std::getenv("PLOVIK_BENCH_TREE"); given != nullptr && *given != '\0') {
      path = given;
      return;
    }
    std::random_device device;
    path = (std::filesystem::temp_directory_path() / ("plovik-bench-tree-" + std::to_string(device()))).string();
    owned = true;
    for (int top = 0; top < 10; ++top) {
      for (int sub = 0; sub < 100; ++sub) {
        std::string folder = path + "/top" + std::to_string(top) + "/folder" + std::to_string(sub);
        std::filesystem::create_directories(folder);
        for (int file = 0; file < 99; ++file) std::ofstream(folder + "/file" + std::to_string(file) + ".txt") << file;
      }
    }
  }
  ~BenchTree() {
    if (owned) std::filesystem::remove_all(path);
  }
  BenchTree(const BenchTree&) = delete;
  BenchTree& operator=(const BenchTree&) = delete;

  std::string path;
  bool owned = false;
};

/// The one tree of the process.
inline BenchTree& tree() {
  static BenchTree instance;
  return instance;
}

}  // namespace bench_support
