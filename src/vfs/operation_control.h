#pragma once
/// The shared control block of one long operation: the cancel and pause flags with their waits, the count
/// of bytes transferred that the progress ticker reads, and the item the operation works on now.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/control.h"

namespace vfs {

class OperationControl : public runtime::ControlBlock {
 public:
  /// Bytes copied so far; added to once per chunk by the copy, read by the progress ticker.
  std::atomic<std::uint64_t> transferred_bytes{0};

  /// The item shown as the one being worked on; the lock is held only for the copy of the text.
  void set_current_item(std::string item) {
    std::lock_guard lock(item_mutex_);
    current_item_ = std::move(item);
  }
  std::string current_item() const {
    std::lock_guard lock(item_mutex_);
    return current_item_;
  }

 private:
  mutable std::mutex item_mutex_;
  std::string current_item_;
};

}  // namespace vfs
