#pragma once
/// A gate on the reads of one real file or the listings of one folder: every read, by any process, waits
/// until the test lets it through. A test holds a copy inside its data (or a walk inside a listing) this
/// way, with nothing in the code under test changed, and pauses, cancels or changes the source while the
/// work is known to stand there.
///
/// The gate uses the kernel's read permission events (fanotify), which need root, as the mount tests do.

#include <chrono>
#include <deque>
#include <string>

#include "support/waiting.h"

namespace testing_support {

class ReadGate {
 public:
  /// Closes the gate on `path`. `ok()` tells whether the kernel allowed it.
  explicit ReadGate(const std::string& path);
  /// Opens the gate: a held read and every later one go through.
  ~ReadGate();
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  bool ok() const { return events_ >= 0; }

  /// Waits until a read of the file is held at the gate; false after `limit`. The read stays held until
  /// `allow` or `open`.
  bool wait_for_read(std::chrono::milliseconds limit = kWaitLimit);
  /// Lets the oldest held read through; the next read is held again.
  void allow();
  /// Lets every held read and every later one through.
  void open();

 private:
  void answer(int event);
  void take_events();

  int events_ = -1;
  bool closed_ = false;
  std::deque<int> held_;
};

}  // namespace testing_support
