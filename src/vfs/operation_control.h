#pragma once
/// The shared control block of one long operation: the one block that the operation registry hands out, that
/// the cancel and pause commands steer, that the progress ticker reads, and that every copy, move and pause
/// point of the location interface takes. One block per registration, shared by `std::shared_ptr` and never
/// reused for another operation.
///
/// Counters and flags are atomics that any thread reads and writes without a lock. Each of the three texts has
/// its own small lock, held only for a copy; a holder that failed inside leaves it poisoned, after which writes
/// are skipped and reads give the empty value.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/control.h"
#include "runtime/poison_lock.h"
#include "vfs/records.h"

namespace vfs {

/// What a copy wrote below the item it made, described as the location's walk listings would describe each
/// entry at the moment the copy finished with it: a caller that keeps a snapshot of the new tree (the undo
/// record) takes it from here instead of walking the copy again. Paths are relative to the item made (names
/// joined by "/", as shown), names are left empty. Only `complete` entries describe the whole tree; a copy
/// that cannot describe some entry exactly leaves it false, and the caller walks the tree as before.
struct WrittenTree {
  bool complete = false;
  /// The identity (`FileMeta::version_tag`) of the item made: the entries describe what lies below it alone.
  std::optional<std::string> identity;
  std::vector<FileMeta> entries;

  friend bool operator==(const WrittenTree&, const WrittenTree&) = default;
};

class OperationControl : public runtime::ControlBlock {
 public:
  /// The item being worked on now (usually its name). Assigns into the kept buffer, so an operation that
  /// names every item allocates only when a name outgrows the longest before it.
  void set_current(std::string_view item) {
    auto guard = current_lock_.lock();
    if (!guard.poisoned()) current_.assign(item);
  }
  std::string current() const {
    auto guard = current_lock_.lock();
    return guard.poisoned() ? std::string() : current_;
  }

  /// The locations the operation reads from.
  void set_source_locations(std::vector<std::string> locations) {
    auto guard = sources_lock_.lock();
    if (!guard.poisoned()) source_locations_ = std::move(locations);
  }
  std::vector<std::string> source_locations() const {
    auto guard = sources_lock_.lock();
    return guard.poisoned() ? std::vector<std::string>() : source_locations_;
  }

  /// The location the operation writes to; none until set.
  void set_destination(std::optional<std::string> location) {
    auto guard = destination_lock_.lock();
    if (!guard.poisoned()) destination_ = std::move(location);
  }
  std::optional<std::string> destination() const {
    auto guard = destination_lock_.lock();
    return guard.poisoned() ? std::nullopt : destination_;
  }

 private:
  mutable runtime::PoisonLock current_lock_;
  std::string current_;
  mutable runtime::PoisonLock sources_lock_;
  std::vector<std::string> source_locations_;
  mutable runtime::PoisonLock destination_lock_;
  std::optional<std::string> destination_;

 public:
  /// The amount of work, in the unit the operation chooses (bytes for transfers), and how much is finished.
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> done{0};
  /// Items finished, left out and failed: only ever incremented by one.
  std::atomic<std::uint64_t> processed{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> failed{0};
  /// The number of items the operation works on.
  std::atomic<std::uint64_t> items{0};
  // The cancelled and paused flags are the base block's (`cancel`, `is_cancelled`, `set_paused`, `is_paused`).
  /// True only while the operation waits for the single write slot.
  std::atomic<bool> queued{false};

  /// Set by the caller of one copy for its duration when it wants the copy's description of what it wrote;
  /// a location's copy that can describe it fills it, any other leaves it as it was (not complete).
  WrittenTree* written = nullptr;

  /// The name the byte copy counts its chunks under: the same counter as `done`.
  std::atomic<std::uint64_t>& transferred_bytes = done;
  /// The names the bounded walk reports its folder under: the same text as `current`.
  void set_current_item(std::string_view item) { set_current(item); }
  std::string current_item() const { return current(); }
};

}  // namespace vfs
