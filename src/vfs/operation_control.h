#pragma once
/// The shared control block of one long operation: the cancel and pause flags with their waits, and the
/// count of bytes transferred that the progress ticker reads.

#include <atomic>
#include <cstdint>

#include "runtime/control.h"

namespace vfs {

class OperationControl : public runtime::ControlBlock {
 public:
  /// Bytes copied so far; added to once per chunk by the copy, read by the progress ticker.
  std::atomic<std::uint64_t> transferred_bytes{0};
};

}  // namespace vfs
