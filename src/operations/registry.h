#pragma once
/// The registry of active operations and the operation history. Each long operation runs under an id that
/// the interface chooses; the registry shares the operation's control block with the commands that cancel
/// or pause it. Every lock here is held only for a lookup, an insertion, a removal or a copy, never across
/// I/O, because the main thread takes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace operations {

/// The control block of one active operation. The flags are read without a lock at every pause point;
/// setting one also wakes a pause point or a wait that sleeps on `wake_up`.
class OperationControl {
 public:
  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  bool is_paused() const { return paused_.load(std::memory_order_acquire); }

  void cancel();
  void set_paused(bool paused);

  /// Waits while the operation is paused and not cancelled, at most `timeout`; a pause point uses it in
  /// place of a plain sleep, so resuming or cancelling wakes it at once.
  template <class Rep, class Period>
  void wait_while_paused(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(wake_mutex_);
    wake_up_.wait_for(lock, timeout, [this] { return is_cancelled() || !is_paused(); });
  }

 private:
  void notify();

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> paused_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_up_;
};

class ActiveOperations;

/// What a successful registration gives: ending it (destruction) cancels the control block, so background
/// work still holding it stops, and removes the id from the registry.
class OperationRegistration {
 public:
  OperationRegistration(ActiveOperations& registry, std::string id, std::shared_ptr<OperationControl> control);
  OperationRegistration(OperationRegistration&& other) noexcept;
  OperationRegistration& operator=(OperationRegistration&&) = delete;
  ~OperationRegistration();

  const std::string& id() const { return id_; }
  const std::shared_ptr<OperationControl>& control() const { return control_; }

 private:
  ActiveOperations* registry_;
  std::string id_;
  std::shared_ptr<OperationControl> control_;
};

/// The table from operation id to control block, at most `kMaxActiveOperations` entries.
class ActiveOperations {
 public:
  static constexpr std::size_t kMaxActiveOperations = 32;

  /// Fails with "operation id cannot be empty", "Too many active operations; wait for one to finish" (tested
  /// before the duplicate test) or "operation <id> is already running".
  [[nodiscard]] base::Result<OperationRegistration> register_operation(std::string_view id);

  /// The control block registered under `id` (exact text), or null.
  std::shared_ptr<OperationControl> find(std::string_view id) const;

 private:
  friend class OperationRegistration;
  void unregister(const std::string& id);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<OperationControl>, std::less<>> active_;
};

/// One transfer in the operation history, with the fields the interface lists.
struct OperationRecord {
  std::string id;
  std::string label;
  std::string status;
  std::string destination;
  std::vector<std::string> source_locations;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> failed;
  std::vector<std::string> errors;
  std::uint64_t started = 0;
  std::optional<std::uint64_t> finished;  ///< none while the operation runs

  friend bool operator==(const OperationRecord&, const OperationRecord&) = default;
};

/// The operation history, oldest record first, at most `kMaxRecords` records.
class OperationHistory {
 public:
  static constexpr std::size_t kMaxRecords = 100;

  /// Adds `record` at the end; when the history is full, the oldest finished record goes first.
  void append(OperationRecord record);

  /// Copies of every record, the most recently added first.
  [[nodiscard]] base::Result<std::vector<OperationRecord>> newest_first() const;

 private:
  mutable std::mutex mutex_;
  std::deque<OperationRecord> records_;
};

}  // namespace operations
