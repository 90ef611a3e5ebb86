#pragma once
/// The data half of a file copy: the bytes of one open regular file into a new, empty file, by the cheapest
/// means the two file systems share. A clone (reflink) shares the extents at once; otherwise each data
/// extent is copied in chunks with copy_file_range, or with pread/pwrite where the kernel cannot copy
/// between the two file systems. Holes are never read or written, so they stay holes wherever the
/// destination supports them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace os {

/// The most bytes one chunk carries: small enough that a pause or cancel is seen within about 20 ms on a
/// local disk, large enough that the per-chunk calls cost nothing measurable.
inline constexpr std::size_t kCopyChunk = std::size_t{4} << 20;

/// The most bytes one chunk carries through the copy's own buffer (pread/pwrite): small enough that the
/// buffer stays in the processor's cache between the read and the write, which makes the copy about a fifth
/// faster than with chunks of `kCopyChunk` (measured to tmpfs, where memory copies are all the work).
inline constexpr std::size_t kBufferChunk = std::size_t{256} << 10;

/// Where the copy's own buffer starts: on a page, the unit the kernel copies from and to the page cache.
inline constexpr std::size_t kBufferAlignment = 4096;

/// What a copy asks of its caller between chunks.
struct CopyHooks {
  /// Called before each chunk (and once before a clone); a nonzero errno stops the copy with that errno.
  std::function<int()> before_chunk;
  /// Called after each chunk with the bytes it carried (a clone reports the whole size at once).
  std::function<void(std::uint64_t)> copied;
};

/// What one copy walk keeps from file to file: the read/write buffer, allocated once at the size of the
/// largest chunk met so far (a new buffer per file was a new mapping, faulted page by page and unmapped
/// again), and the faster means that failed once between the walk's two volumes, so they are not tried again
/// for every file. One memory serves one pair of volumes and one thread at a time: a copy walk never enters
/// a mount below its source and creates every destination folder itself, so all its files share the pair.
/// A means remembered as failed costs only speed: the next means still copies every byte.
class CopyMemory {
 public:
  /// A buffer of at least `bytes` (at most `kBufferChunk`), uninitialised, kept for the next file. It starts
  /// on a `kBufferAlignment` boundary, as the page cache's pages do: the kernel's copy between a page and a
  /// buffer that starts off a cache line (as the allocator's large blocks do, 16 bytes into their mapping)
  /// ran about six times slower on this machine's processors than between two aligned ones.
  char* buffer(std::size_t bytes);
  bool clone_failed = false;
  bool range_copy_failed = false;

 private:
  struct AlignedDelete {
    void operator()(char* block) const;
  };
  std::unique_ptr<char[], AlignedDelete> buffer_;
  std::size_t buffer_size_ = 0;
};

/// Copies the first `size` bytes of `source` into `destination` (opened for writing, empty) and gives the
/// destination exactly `size` bytes, a trailing hole included. A source that ends early leaves the rest a
/// hole: the caller's verification sees the changed source. Returns 0 or the errno of the failed call.
/// `memory`, when given, is the walk's: its buffer is reused and what it remembers as failed is skipped.
int copy_file_data(int source, int destination, std::uint64_t size, const CopyHooks& hooks,
                   CopyMemory* memory = nullptr);

}  // namespace os
