#pragma once
/// A bounded blocking channel between threads: `Channel<T>(capacity)` holds a `Sender` and a `Receiver`,
/// to be moved to the producer and the consumer (`auto [sender, receiver] = Channel<T>(1);`). A fast producer blocks once `capacity` items wait, so it cannot run ahead of a slow consumer.
///
/// Either side can end the exchange:
/// - when every sender is closed or destroyed, the receiver gets the items still buffered, then the end;
/// - when the receiver is closed or destroyed, the buffered items are dropped, a sender blocked on a full
///   channel wakes, and every send from then on fails, so the producer learns that nobody listens and stops.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace runtime {

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
struct Channel;

namespace channel_detail {

template <class T>
struct Shared {
  explicit Shared(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable not_empty;  // an item arrived, or the last sender closed
  std::condition_variable not_full;   // room was made, or the receiver closed
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_closed = false;
};

}  // namespace channel_detail

/// The sending end. Copies are further senders of the same channel; the stream ends when all are closed.
/// One handle is used by one thread at a time; different handles may be used at once.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  /// Closes this handle.
  ~Sender() { close(); }

  /// Hands `item` to the receiver, waiting while the channel is full. Returns false, dropping the item, when
  /// the receiver has closed (also when it closes during the wait) or this handle is closed.
  bool send(T item) { return send(std::move(item), shared_ ? shared_->capacity : 1); }

  /// As `send`, but waits only while `room` items (at least 1) wait, whatever the channel's capacity: for a
  /// producer whose capacity is counted in its largest items and that also sends much smaller ones.
  bool send(T item, std::size_t room) {
    if (!shared_) return false;
    room = room == 0 ? 1 : room;
    std::unique_lock lock(shared_->mutex);
    shared_->not_full.wait(lock, [this, room] {
      return shared_->receiver_closed || shared_->items.size() < room;
    });
    if (shared_->receiver_closed) return false;
    shared_->items.push_back(std::move(item));
    lock.unlock();
    shared_->not_empty.notify_one();
    return true;
  }

  /// True once the receiver has closed: further sends fail.
  bool is_receiver_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_closed;
  }

  /// Gives up this handle; when it was the last sender, the receiver sees the end after the buffered items.
  /// Idempotent.
  void close() {
    if (!shared_) return;
    std::shared_ptr<channel_detail::Shared<T>> shared = std::move(shared_);
    bool last;
    {
      std::lock_guard lock(shared->mutex);
      last = --shared->senders == 0;
    }
    if (last) shared->not_empty.notify_all();
  }

 private:
  friend struct Channel<T>;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

/// How a timed receive ended.
enum class ReceiveStatus {
  item,       ///< an item was taken
  closed,     ///< every sender closed and the buffer is empty: the stream has ended
  timed_out,  ///< no item within the time given; the stream goes on
};

template <class T>
struct Received {
  ReceiveStatus status;
  std::optional<T> item;  ///< set exactly when `status` is `item`
};

/// The receiving end; move-only, used by one thread at a time.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  /// Closes the receiving side.
  ~Receiver() { close(); }

  /// The next item in the order sent, waiting while the channel is empty; nothing once the stream has
  /// ended (every sender closed, buffer drained) or after this handle was closed.
  std::optional<T> receive() {
    Received<T> received = receive_until(std::chrono::steady_clock::time_point::max());
    return std::move(received.item);
  }

  /// As `receive`, but waits at most `timeout`.
  Received<T> receive_for(std::chrono::steady_clock::duration timeout) {
    return receive_until(std::chrono::steady_clock::now() + timeout);
  }

  Received<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    if (!shared_) return {ReceiveStatus::closed, std::nullopt};
    std::unique_lock lock(shared_->mutex);
    auto ready = [this] { return !shared_->items.empty() || shared_->senders == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      shared_->not_empty.wait(lock, ready);
    } else if (!shared_->not_empty.wait_until(lock, deadline, ready)) {
      return {ReceiveStatus::timed_out, std::nullopt};
    }
    if (shared_->items.empty()) return {ReceiveStatus::closed, std::nullopt};
    Received<T> received{ReceiveStatus::item, std::move(shared_->items.front())};
    shared_->items.pop_front();
    lock.unlock();
    // Every waiting sender: senders that wait for different room do not all wait for the same item.
    shared_->not_full.notify_all();
    return received;
  }

  /// Closes the receiving side: drops the buffered items, wakes blocked senders and makes every later send
  /// fail. Idempotent.
  void close() {
    if (!shared_) return;
    std::shared_ptr<channel_detail::Shared<T>> shared = std::move(shared_);
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared->mutex);
      shared->receiver_closed = true;
      dropped.swap(shared->items);
    }
    shared->not_full.notify_all();
    // `dropped` dies here, outside the lock: an item's destructor may do anything.
  }

 private:
  friend struct Channel<T>;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

/// A channel holding at most `capacity` unreceived items (0 counts as 1): its two ends.
template <class T>
struct Channel {
  explicit Channel(std::size_t capacity)
      : Channel(std::make_shared<channel_detail::Shared<T>>(capacity)) {}

  Sender<T> sender;
  Receiver<T> receiver;

 private:
  explicit Channel(const std::shared_ptr<channel_detail::Shared<T>>& shared)
      : sender(shared), receiver(shared) {}
};

}  // namespace runtime
