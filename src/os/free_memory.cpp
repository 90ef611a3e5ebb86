#include "os/free_memory.h"

#include <malloc.h>

namespace os {

namespace {

// glibc's own starting values; setting them fixes them, which is what stops the raising.
constexpr int kLargeBlock = 128 * 1024;

}  // namespace

void return_large_blocks_at_once() noexcept {
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  (void)mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

void release_free_memory() noexcept { (void)malloc_trim(0); }

}  // namespace os
