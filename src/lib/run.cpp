#include "lib/run.h"

#include <cstdio>

#include "lib/version.h"

namespace lib {

int run(int /*argc*/, char** /*argv*/) {
  std::printf("Plovik %s\n", kVersion);
  std::fprintf(stderr, "plovik: this build has no window yet; only the tests can be run\n");
  return 1;
}

}  // namespace lib
