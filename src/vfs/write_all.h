#pragma once
/// The one loop that moves a whole buffer into a location's write stream, with one rule for a stream that
/// takes nothing.

#include <cstddef>

#include "base/result.h"
#include "vfs/streams.h"

namespace vfs {

/// Writes all `size` bytes of `data` to `writer`, continuing after partial writes. A writer that takes
/// nothing of a non-empty write fails the write as unreachable storage, as a descriptor that takes nothing
/// answers EIO; any other failure keeps the writer's own error.
base::Status write_all(ByteWriter& writer, const char* data, std::size_t size);

}  // namespace vfs
