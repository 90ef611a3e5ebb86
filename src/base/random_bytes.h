#pragma once
/// Random bytes from the system's random source.

#include <cstddef>

namespace base {

/// Fills `bytes` from the kernel's random source, once it is seeded; false only when the kernel refuses.
/// Keeps no generator of its own, so a worker thread that calls it leaves no state behind when it ends.
[[nodiscard]] bool random_bytes(unsigned char* bytes, std::size_t count);

}  // namespace base
