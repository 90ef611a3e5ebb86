#pragma once
/// The byte writer of a file this computer has open for writing: each write goes straight to the file, and
/// the shutdown closes it, answering the close's failure (where a full disk or a server's refusal shows).

#include <memory>

#include "vfs/streams.h"

namespace vfs {

/// A writer that owns `fd` (a file open for writing) and closes it at shutdown or when destroyed.
std::unique_ptr<ByteWriter> descriptor_writer(int fd);

}  // namespace vfs
