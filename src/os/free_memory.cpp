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
// How much an arena grows by when it needs room, and keeps as free top when it gives memory back. Each
// growth or giving back takes the process's memory-map lock for writing; at glibc's 128 KiB a search walk
// that names 100,000 entries took it some 400 times on its listing threads. The web engine's allocator takes
// the same lock under its own spin lock while the window's thread hands an event to the page, and its
// real-time message thread spins for that lock: one preempted writer stalled the window for the real-time
// share of a second (about 950 ms). In steps of 8 MiB the walk takes it a handful of times; what an arena
// keeps free stays about what `kKeptTop` already let it keep.
constexpr int kGrowthStep = kKeptTop;

}  // namespace

void return_large_blocks_at_once() noexcept {
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  (void)mallopt(M_TRIM_THRESHOLD, kKeptTop);
  (void)mallopt(M_TOP_PAD, kGrowthStep);
}

void release_free_memory() noexcept { (void)malloc_trim(0); }

}  // namespace os
