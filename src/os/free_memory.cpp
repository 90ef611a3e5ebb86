#include "os/free_memory.h"

#include <malloc.h>

namespace os {

namespace {

// glibc's own starting value for the mapping limit; setting it fixes it, which is what stops the raising.
constexpr int kLargeBlock = 128 * 1024;
// The free top an arena keeps. Each giving back costs a system call that flushes every CPU's address cache;
// at 128 KiB a loop that frees one mid-sized block per step (a regular expression's scratch space, once per
// name a search walks) gave memory back hundreds of times a second and ran at a fraction of its speed.
// Large listings are released explicitly (`release_free_memory`), whatever this keeps.
constexpr int kKeptTop = 8 * 1024 * 1024;

}  // namespace

void return_large_blocks_at_once() noexcept {
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  (void)mallopt(M_TRIM_THRESHOLD, kKeptTop);
}

void release_free_memory() noexcept { (void)malloc_trim(0); }

}  // namespace os
