#pragma once
/// The CRC-32 of ZIP and gzip, as zlib's `crc32` gives it, at the speed of the processor's carry-less
/// multiplication where it has one: an extraction checks every byte it writes, and zlib's table loop was
/// a tenth of the time of unpacking a large archive.

#include <cstddef>
#include <cstdint>

namespace archive_formats {

/// `crc` (0 for nothing yet) carried on over the `size` bytes at `bytes`; equal to zlib's
/// `crc32(crc, bytes, size)` for every input, split anywhere.
std::uint32_t crc32_update(std::uint32_t crc, const char* bytes, std::size_t size);

}  // namespace archive_formats
