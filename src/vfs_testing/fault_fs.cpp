/*
 * Wraps another location and makes its operations and streams fail, stall, break off or lose bytes
 * on request. The setters change one `State` under its mutex, and the streams share ownership of
 * it, so a fault added later also reaches streams that are already open. `State::apply` is the
 * gate for `admit` and for a stream's read, write and shutdown; the byte limits are tested after
 * it, inside the streams.
 */
#include "vfs_testing/fault_fs.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace vfs_testing {
namespace {

using base::ErrorKind;

constexpr std::chrono::milliseconds kFlagPoll{5};

// An empty field matches anything: a fault with operation "read" and no path hits reads of every
// file.
bool matches(const Fault& fault, std::string_view operation, const std::string& path) {
  return (fault.operation.empty() || fault.operation == operation) && (fault.path.empty() || fault.path == path);
}

}  // namespace

struct FaultFs::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Fault> faults;
  // Nothing sets this back, so after `release` later delays and hangs pass at once as well.
  bool released = false;
  bool dropped = false;
  mutable std::size_t hung = 0;
  std::optional<std::uint64_t> read_limit;
  std::optional<std::uint64_t> write_limit;
  std::optional<std::uint64_t> truncate_limit;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_written = 0;

  /// Applies the matching faults in the order they were added.
  base::Status apply(std::string_view operation, const std::string& path, const std::string& unsupported_text,
                     const vfs::TransferFlags* flags) const {
    std::unique_lock lock(mutex);
    if (dropped) return base::fail(ErrorKind::unreachable, kSessionLost);
    // Copied, because the waits below give up the mutex, and an `add` in that time may grow
    // `faults` and invalidate references into it.
    std::vector<Fault> matching;
    for (const Fault& fault : faults) {
      if (matches(fault, operation, path)) matching.push_back(fault);
    }
    for (const Fault& fault : matching) {
      switch (fault.kind) {
        case Fault::Kind::fail:
          return base::fail(fault.error);
        case Fault::Kind::unsupported:
          return base::fail(ErrorKind::unsupported, unsupported_text);
        case Fault::Kind::delay:
          // After the delay the next fault gets its turn, so a delay followed by a fail answers
          // late with the error.
          changed.wait_for(lock, fault.delay, [this] { return released; });
          break;
        case Fault::Kind::hang: {
          ++hung;
          changed.notify_all();
          // The cancel flag can change without a notify on `changed`, so the wait looks again
          // every 5 ms. Without flags, only `release` ends a hang.
          auto stopped = [&] { return released || (flags && flags->cancelled.load()); };
          while (!stopped()) changed.wait_for(lock, kFlagPoll, stopped);
          --hung;
          // A release wins over a cancel: once released, the remaining faults still apply.
          if (!released) return base::cancelled();
          break;
        }
      }
    }
    // The session may have been dropped while a fault above waited.
    if (dropped) return base::fail(ErrorKind::unreachable, kSessionLost);
    return {};
  }
};

namespace {

/// What a faulted stream of either direction holds: the wrapper's state, the inner stream, and what a fault
/// on one of its steps needs.
template <class Stream>
class FaultStream : public Stream {
 public:
  FaultStream(std::shared_ptr<FaultFs::State> state, std::unique_ptr<Stream> inner, std::string path,
              std::string unsupported, std::shared_ptr<vfs::TransferFlags> flags)
      : state_(std::move(state)),
        inner_(std::move(inner)),
        path_(std::move(path)),
        unsupported_(std::move(unsupported)),
        flags_(std::move(flags)) {}

 protected:
  base::Status apply(std::string_view step) const { return state_->apply(step, path_, unsupported_, flags_.get()); }

  std::shared_ptr<FaultFs::State> state_;
  std::unique_ptr<Stream> inner_;

 private:
  std::string path_;
  std::string unsupported_;
  std::shared_ptr<vfs::TransferFlags> flags_;
};

class FaultReader final : public FaultStream<vfs::ByteReader> {
 public:
  using FaultStream::FaultStream;

  // The count is shared by the wrapper's readers: with a limit of 10 and 8 bytes read, a request
  // for 6 is cut to 2 and the next one fails. A file of exactly 10 bytes thus fails at the read
  // that would have told its end.
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (base::Status ok = apply("read"); !ok) return base::fail(ok.error());
    {
      std::lock_guard lock(state_->mutex);
      if (state_->read_limit) {
        if (state_->bytes_read >= *state_->read_limit) return base::fail(ErrorKind::unreachable, "connection reset");
        size = std::min<std::uint64_t>(size, *state_->read_limit - state_->bytes_read);
      }
    }
    auto count = inner_->read(buffer, size);
    if (count) {
      std::lock_guard lock(state_->mutex);
      state_->bytes_read += *count;
    }
    return count;
  }
};

class FaultWriter final : public FaultStream<vfs::ByteWriter> {
 public:
  using FaultStream::FaultStream;

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (base::Status ok = apply("write"); !ok) return base::fail(ok.error());
    std::size_t passed = size;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->write_limit) {
        if (state_->bytes_written >= *state_->write_limit) return base::fail(ErrorKind::unreachable, "connection reset");
        // Shortens the answer too, so the caller learns that fewer bytes were taken, unlike the
        // truncation below.
        size = std::min<std::uint64_t>(size, *state_->write_limit - state_->bytes_written);
        passed = size;
      }
      if (state_->truncate_limit) {
        // With a truncate limit of 10 and 8 bytes written, a write of 5 passes 2 on yet answers 5,
        // and the next passes none: the caller sees success while the tail is lost. The comparison
        // comes first because the unsigned difference would wrap once the count is past the limit.
        passed = state_->bytes_written >= *state_->truncate_limit
                     ? 0
                     : std::min<std::uint64_t>(size, *state_->truncate_limit - state_->bytes_written);
      }
    }
    std::size_t written = 0;
    // Partial inner writes are finished here, since the answer below claims the whole of `size`.
    while (written < passed) {
      auto count = inner_->write(data + written, passed - written);
      if (!count) return count;
      if (*count == 0) return written;
      written += *count;
    }
    std::lock_guard lock(state_->mutex);
    // Counts the bytes claimed, also those truncation swallowed, so a higher write limit still
    // trips later.
    state_->bytes_written += size;
    return size;
  }

  base::Status flush() override { return inner_->flush(); }

  base::Status shutdown() override {
    if (base::Status ok = apply("shutdown"); !ok) return ok;
    return inner_->shutdown();
  }
};

/// The opened stream behind `Faulted`, or the failure that opened nothing.
template <class Faulted, class Stream>
base::Result<std::unique_ptr<Stream>> faulted(base::Result<std::unique_ptr<Stream>> opened,
                                              std::shared_ptr<FaultFs::State> state, const std::string& path,
                                              std::string unsupported) {
  if (!opened) return base::fail(opened.error());
  return std::unique_ptr<Stream>(
      std::make_unique<Faulted>(std::move(state), std::move(*opened), path, std::move(unsupported), nullptr));
}

/// The opened transfer stream behind `Faulted`, sharing its flags (new ones when it had none), or the
/// failure that opened nothing.
template <class Faulted, class Transfer>
base::Result<Transfer> faulted_transfer(base::Result<Transfer> opened, std::shared_ptr<FaultFs::State> state,
                                        const std::string& path, std::string unsupported) {
  if (!opened) return base::fail(opened.error());
  // The stream and the caller get the same flags, so a cancel raised on the transfer reaches a
  // step that hangs.
  auto flags = opened->flags ? opened->flags : std::make_shared<vfs::TransferFlags>();
  return Transfer{std::make_unique<Faulted>(std::move(state), std::move(opened->stream), path, std::move(unsupported),
                                            flags),
                  flags};
}

}  // namespace

FaultFs::FaultFs(std::shared_ptr<vfs::Vfs> inner)
    : vfs::ForwardingFs(std::move(inner)), state_(std::make_shared<State>()) {}

void FaultFs::add(Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
}

void FaultFs::fail_reads_after(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  // Compared with the total read since the wrapper was made, not since this call: after 100 bytes,
  // a limit of 50 fails the next read.
  state_->read_limit = bytes;
}

void FaultFs::fail_writes_after(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->write_limit = bytes;
}

void FaultFs::truncate_writes_after(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->truncate_limit = bytes;
}

void FaultFs::drop_session() {
  {
    std::lock_guard lock(state_->mutex);
    state_->dropped = true;
  }
  state_->changed.notify_all();
}

void FaultFs::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->changed.notify_all();
}

// True once at least `count` steps hang at the same moment, false on timeout. Steps that have
// stopped hanging no longer count.
bool FaultFs::wait_for_hung(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->hung >= count; });
}

base::Status FaultFs::admit(std::string_view operation, const std::string& path) const {
  return state_->apply(operation, path, unsupported(), nullptr);
}

vfs::FolderSize FaultFs::walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) {
  // Named outright so that the base walk runs on this wrapper, not a forwarded one.
  return Vfs::walk(root, pool, std::move(cancel));
}

base::Result<std::unique_ptr<vfs::ByteReader>> FaultFs::open_read(const std::string& path) {
  return faulted<FaultReader>(vfs::ForwardingFs::open_read(path), state_, path, unsupported());
}

base::Result<vfs::TransferReader> FaultFs::open_read_for_transfer(const std::string& path) {
  return faulted_transfer<FaultReader>(vfs::ForwardingFs::open_read_for_transfer(path), state_, path, unsupported());
}

base::Result<std::unique_ptr<vfs::ByteWriter>> FaultFs::open_write(const std::string& path) {
  return faulted<FaultWriter>(vfs::ForwardingFs::open_write(path), state_, path, unsupported());
}

base::Result<vfs::TransferWriter> FaultFs::open_write_for_transfer(const std::string& path) {
  return faulted_transfer<FaultWriter>(vfs::ForwardingFs::open_write_for_transfer(path), state_, path, unsupported());
}

// Only the content stream is wrapped, in place; the rest of the inner replacement stays as it was.
// Faults on its writes match by `target`.
base::Result<std::unique_ptr<vfs::FileReplacement>> FaultFs::replace_file(const std::string& target) {
  auto replacement = vfs::ForwardingFs::replace_file(target);
  if (!replacement) return replacement;
  (*replacement)->content = std::make_unique<FaultWriter>(state_, std::move((*replacement)->content), target,
                                                          unsupported(), nullptr);
  return replacement;
}

}  // namespace vfs_testing
