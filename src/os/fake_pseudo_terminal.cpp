/*
 * Stands in for real terminals in memory, so tests can play the child program. `open` makes a
 * session wrapped in an opening, and `start` records the launch and lists the session among the
 * owner's children. The same session object then serves as terminal, as child and as the test's
 * handle. One mutex guards its buffers and flags, and one condition variable wakes readers and
 * waiters when output arrives or the session ends.
 */
#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "os/file_errors.h"
#include "os/pseudo_terminal.h"

namespace os {
namespace {

/// One fake terminal and the child started in it, sharing one state: output the test prints is read by the
/// terminal's reader, input written to the terminal is kept for the test.
class FakeSession final : public FakePseudoTerminals::FakeChild, public PseudoTerminal, public TerminalChild {
 public:
  FakeSession(TerminalSize size) : size_(at_least_one_cell(size)) {}

  void started(TerminalLaunch launch) {
    std::lock_guard lock(mutex_);
    launch_ = std::move(launch);
  }

  // FakeChild
  const TerminalLaunch& launch() const override { return launch_; }
  void print(std::string bytes) override {
    std::lock_guard lock(mutex_);
    output_ += bytes;
    changed_.notify_all();
  }
  void exit() override {
    std::lock_guard lock(mutex_);
    exited_ = true;
    changed_.notify_all();
  }
  std::string input() const override {
    std::lock_guard lock(mutex_);
    return input_;
  }
  TerminalSize size() const override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  bool killed() const override {
    std::lock_guard lock(mutex_);
    return killed_;
  }

  // PseudoTerminal
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    // Output left over from before an exit or hang-up is still handed out, and a count of 0
    // follows only once the buffer is empty. With "hello" buffered and a size of 3, the calls give
    // "hel", then "lo", then block or answer 0.
    changed_.wait(lock, [this] { return !output_.empty() || exited_ || hung_up_; });
    const std::size_t count = std::min(size, output_.size());
    std::memcpy(buffer, output_.data(), count);
    output_.erase(0, count);
    return count;
  }
  base::Result<std::size_t> read_until(char* buffer, std::size_t size,
                                       std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    // A count of 0 here means either that the deadline passed or that the session ended; the
    // result does not tell them apart.
    changed_.wait_until(lock, deadline, [this] { return !output_.empty() || exited_ || hung_up_; });
    const std::size_t count = std::min(size, output_.size());
    std::memcpy(buffer, output_.data(), count);
    output_.erase(0, count);
    return count;
  }
  base::Status write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    // Only the child's exit makes writing fail; after `hang_up` alone, input is still collected.
    if (exited_) return base::fail(base::Error{base::ErrorKind::unreachable, file_error_text(EIO)});
    input_ += bytes;
    return {};
  }
  base::Status resize(TerminalSize size) override {
    std::lock_guard lock(mutex_);
    size_ = at_least_one_cell(size);
    return {};
  }
  bool runs_foreground_job(int) override { return false; }
  void hang_up() override {
    std::lock_guard lock(mutex_);
    hung_up_ = true;
    changed_.notify_all();
  }

  // TerminalChild
  int pid() const override { return 0; }
  void wait_for_exit() override {
    std::unique_lock lock(mutex_);
    // A hang-up does not satisfy this wait: the child ends only through `exit` or `kill`, so a
    // test must call one of them to free the waiter.
    changed_.wait(lock, [this] { return exited_; });
  }
  void kill() override {
    std::lock_guard lock(mutex_);
    // Killing also counts as exiting, which wakes both blocked readers and `wait_for_exit`;
    // `killed_` stays false after a plain `exit`.
    killed_ = true;
    exited_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TerminalLaunch launch_;
  TerminalSize size_;
  std::string output_;
  std::string input_;
  bool exited_ = false;
  bool hung_up_ = false;
  bool killed_ = false;
};

}  // namespace

class FakeOpening final : public PseudoTerminalOpening {
 public:
  FakeOpening(FakePseudoTerminals& owner, std::shared_ptr<FakeSession> session)
      : PseudoTerminalOpening(session), owner_(owner), session_(std::move(session)) {}

  base::Result<std::shared_ptr<TerminalChild>> start(const TerminalLaunch& launch) override {
    if (std::find(owner_.missing_.begin(), owner_.missing_.end(), launch.program) != owner_.missing_.end()) {
      // A program listed as missing fails as a real launch would, and no child is recorded for it.
      return base::fail(base::Error{base::ErrorKind::not_found, file_error_text(ENOENT)});
    }
    // The launch is stored before the session joins the list, so a test that finds the child
    // through `children()` already sees its launch.
    session_->started(launch);
    std::lock_guard lock(owner_.mutex_);
    owner_.children_.push_back(session_);
    return std::shared_ptr<TerminalChild>(session_);
  }

 private:
  // Held by reference: the owner must outlive its openings.
  FakePseudoTerminals& owner_;
  std::shared_ptr<FakeSession> session_;
};

base::Result<std::unique_ptr<PseudoTerminalOpening>> FakePseudoTerminals::open(TerminalSize size) {
  return std::unique_ptr<PseudoTerminalOpening>(new FakeOpening(*this, std::make_shared<FakeSession>(size)));
}

std::vector<std::shared_ptr<FakePseudoTerminals::FakeChild>> FakePseudoTerminals::children() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can walk the list while further children start.
  return children_;
}

}  // namespace os
