#include "os/copy_engine.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "os/full_io.h"

namespace os {
namespace {

/// How the data of one extent is moved; a file system pair that cannot do the faster way drops to the
/// next one for the rest of the file.
enum class CopyMethod { kernel_range, read_write };

/// The errnos of copy_file_range that mean "not between these two files", not a failed copy.
bool range_copy_unavailable(int error) {
  return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS || error == EBADF;
}

class ExtentCopier {
 public:
  ExtentCopier(int source, int destination, std::uint64_t size, const CopyHooks& hooks, CopyMemory& memory)
      : source_(source),
        destination_(destination),
        buffer_size_(static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kBufferChunk))),
        hooks_(hooks),
        memory_(memory),
        method_(memory.range_copy_failed ? CopyMethod::read_write : CopyMethod::kernel_range) {}

  /// Copies [begin, end); returns 0 or errno. A source that ends early stops the extent quietly.
  int copy(off_t begin, off_t end) {
    off_t offset = begin;
    while (offset < end) {
      if (hooks_.before_chunk) {
        if (const int stop = hooks_.before_chunk(); stop != 0) return stop;
      }
      const std::size_t chunk = method_ == CopyMethod::kernel_range ? kCopyChunk : kBufferChunk;
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - offset, static_cast<off_t>(chunk)));
      ssize_t moved = 0;
      if (method_ == CopyMethod::kernel_range) {
        moved = retry_interrupted([&] {
          loff_t in = offset;
          loff_t out = offset;
          return ::copy_file_range(source_, &in, destination_, &out, want, 0);
        });
        if (moved < 0) {
          if (!range_copy_unavailable(errno)) return errno;
          method_ = CopyMethod::read_write;
          // EBADF may belong to this file alone (opened for appending): only a refusal between the two
          // file systems is kept for the rest of the walk.
          if (errno != EBADF) memory_.range_copy_failed = true;
          continue;
        }
      } else {
        // Uninitialised, and no larger than the largest file so far: small files are the common case.
        char* const buffer = memory_.buffer(buffer_size_);
        moved = retry_interrupted([&] { return ::pread(source_, buffer, std::min(want, buffer_size_), offset); });
        if (moved < 0) return errno;
        if (const int error = write_all_at(destination_, buffer, static_cast<std::size_t>(moved), offset);
            error != 0) {
          return error;
        }
      }
      if (moved == 0) return 0;  // the source is shorter than it was: the verification reports it
      offset += moved;
      reached_ = offset;
      if (hooks_.copied) hooks_.copied(static_cast<std::uint64_t>(moved));
    }
    return 0;
  }

  /// The end of the last byte written: the destination's size, as it started empty.
  off_t reached() const { return reached_; }

 private:
  int source_;
  int destination_;
  std::size_t buffer_size_;
  const CopyHooks& hooks_;
  CopyMemory& memory_;
  CopyMethod method_;
  off_t reached_ = 0;
};

/// The errnos of FICLONE that mean the two file systems cannot share extents (rather than this one file).
bool clone_unavailable(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS;
}

}  // namespace

void CopyMemory::AlignedDelete::operator()(char* block) const {
  ::operator delete[](block, std::align_val_t{kBufferAlignment});
}

char* CopyMemory::buffer(std::size_t bytes) {
  bytes = std::clamp<std::size_t>(bytes, 1, kBufferChunk);
  if (bytes > buffer_size_) {
    // Whole pages: a buffer that grows for a larger file later grows by pages, never by a few bytes.
    bytes = (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
    buffer_.reset();
    buffer_.reset(static_cast<char*>(::operator new[](bytes, std::align_val_t{kBufferAlignment})));
    buffer_size_ = bytes;
  }
  return buffer_.get();
}

int copy_file_data(int source, int destination, std::uint64_t size, const CopyHooks& hooks,
                   CopyMemory* memory) {
  CopyMemory own;
  CopyMemory& kept = memory != nullptr ? *memory : own;
  const off_t length = static_cast<off_t>(size);
  if (length > 0 && !kept.clone_failed) {
    // A clone is one atomic call: no pause point inside it.
    if (hooks.before_chunk) {
      if (const int stop = hooks.before_chunk(); stop != 0) return stop;
    }
    if (::ioctl(destination, FICLONE, source) == 0) {
      if (hooks.copied) hooks.copied(size);
      return ::ftruncate(destination, length) == 0 ? 0 : errno;
    }
    if (clone_unavailable(errno)) kept.clone_failed = true;
  }
  ExtentCopier copier(source, destination, size, hooks, kept);
  off_t offset = 0;
  // Most files have no hole: one question, where the first hole begins, finds the data from the start in
  // one call. A hole at the start, or a file system that cannot tell, goes through the extent loop below.
  if (length > 0) {
    if (const off_t first_hole = ::lseek(source, 0, SEEK_HOLE); first_hole > 0) {
      const off_t data_end = std::min(first_hole, length);
      if (const int error = copier.copy(0, data_end); error != 0) return error;
      offset = data_end;
    }
  }
  while (offset < length) {
    off_t data = ::lseek(source, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole remains
      if (errno != EINVAL) return errno;
      data = offset;  // a file system without hole queries: all of it is data
    }
    if (data >= length) break;
    off_t hole = ::lseek(source, data, SEEK_HOLE);
    if (hole < 0 || hole > length) hole = length;
    if (const int error = copier.copy(data, hole); error != 0) return error;
    offset = hole;
  }
  // A trailing hole, or a source that ended early, leaves the destination short of `size`.
  if (copier.reached() != length && ::ftruncate(destination, length) != 0) return errno;
  return 0;
}

}  // namespace os
