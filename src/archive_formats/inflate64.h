#pragma once
/// A raw inflater for Deflate64 ("enhanced deflate", ZIP method 9), which no system library decodes: deflate
/// with a 64 KiB window, length code 285 carrying 16 extra bits, and distance codes 30 and 31.

#include <memory>

#include "vfs/streams.h"

namespace archive_formats::formats {

/// A reader of the Deflate64 data read from `input`. Corrupt data fails with "invalid Deflate64 data"; input
/// that ends inside the data fails with "unexpected end of Deflate64 data".
std::unique_ptr<vfs::ByteReader> open_inflate64(std::unique_ptr<vfs::ByteReader> input);

}  // namespace archive_formats::formats
