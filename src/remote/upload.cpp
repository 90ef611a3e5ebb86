#include "remote/upload.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/pool.h"

namespace remote {
namespace {

constexpr std::size_t kSpoolChunk = 64 * 1024;
constexpr const char* kBrokenPipe = "Broken pipe";

}  // namespace

/// An in-memory byte pipe of bounded size between one writer thread and one reader thread.
class BytePipe {
 public:
  /// Accepts up to `size` bytes, waiting while the pipe is full; 0 once the reader has closed.
  std::size_t write(const char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reader_closed_ || buffer_.size() - start_ < kUploadPipeBytes; });
    if (reader_closed_ || writer_closed_) return 0;
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    const std::size_t taken = std::min(size, kUploadPipeBytes - (buffer_.size() - start_));
    buffer_.append(data, taken);
    lock.unlock();
    changed_.notify_all();
    return taken;
  }

  enum class ReadEnd { data, end, aborted };

  /// Moves up to `size` buffered bytes into `out`, waiting while the pipe is empty.
  ReadEnd read(std::string& out, std::size_t size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || writer_closed_ || buffer_.size() > start_; });
    if (aborted_) return ReadEnd::aborted;
    if (buffer_.size() == start_) return ReadEnd::end;
    const std::size_t taken = std::min(size, buffer_.size() - start_);
    out.assign(buffer_, start_, taken);
    start_ += taken;
    lock.unlock();
    changed_.notify_all();
    return ReadEnd::data;
  }

  void close_writer() { set([this] { writer_closed_ = true; }); }
  void close_reader() { set([this] { reader_closed_ = true; }); }
  /// The task stops at its next read.
  void abort() {
    set([this] {
      aborted_ = true;
      writer_closed_ = true;
    });
  }

 private:
  template <class Change>
  void set(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool writer_closed_ = false;
  bool reader_closed_ = false;
  bool aborted_ = false;
};

/// What the writer and the task share.
class UploadState {
 public:
  BytePipe pipe;
  std::atomic<bool> completed{false};
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<vfs::TransferFlags> flags = std::make_shared<vfs::TransferFlags>();
  std::future<base::Status> outcome;
};

namespace {

base::Status spool_and_upload(UploadState& state, const UploadOptions& options, const UploadFunction& upload) {
  auto file = os::SpoolFile::create(options.spool_folder);
  if (!file) return base::fail(std::move(file.error()));
  const std::uint64_t most = options.limit ? options.limit->bytes + 1 : UINT64_MAX;
  std::uint64_t copied = 0;
  std::string chunk;
  while (copied < most) {
    const auto end = state.pipe.read(chunk, static_cast<std::size_t>(std::min<std::uint64_t>(kSpoolChunk, most - copied)));
    if (end == BytePipe::ReadEnd::aborted) return base::cancelled();
    if (end == BytePipe::ReadEnd::end) break;
    if (auto written = file->write_all(chunk.data(), chunk.size()); !written) {
      state.pipe.close_reader();
      return base::fail(std::move(written.error()));
    }
    copied += chunk.size();
  }
  state.pipe.close_reader();
  if (options.limit && copied > options.limit->bytes) return base::fail(base::ErrorKind::limit, options.limit->message);
  if (!state.completed.load() || state.cancelled->load() || state.flags->cancelled.load()) return base::cancelled();
  if (auto rewound = file->rewind(); !rewound) return rewound;
  return upload(SpooledUpload{std::move(*file), copied, state.cancelled, state.flags});
}

}  // namespace

UploadWriter::UploadWriter(std::shared_ptr<UploadState> state) : state_(std::move(state)) {}

UploadWriter::~UploadWriter() {
  state_->cancelled->store(true);
  if (!outcome_ && !state_->completed.load()) state_->pipe.abort();
  state_->pipe.close_writer();
}

base::Status UploadWriter::take_outcome() {
  if (!outcome_) {
    try {
      outcome_ = state_->outcome.get();
    } catch (const std::future_error&) {
      outcome_ = base::fail("upload task was cancelled before it ran");
    } catch (const std::exception& error) {
      outcome_ = base::fail(std::string("upload task failed: ") + error.what());
    }
  }
  return *outcome_;
}

base::Result<std::size_t> UploadWriter::write(const char* data, std::size_t size) {
  if (size == 0) return std::size_t{0};
  const std::size_t taken = outcome_ ? 0 : state_->pipe.write(data, size);
  if (taken > 0) return taken;
  const bool first = !outcome_;
  auto outcome = take_outcome();
  if (first && !outcome) return base::fail(outcome.error());
  return base::fail(base::ErrorKind::unreachable, kBrokenPipe);
}

base::Status UploadWriter::flush() { return {}; }

base::Status UploadWriter::shutdown() {
  if (outcome_) return *outcome_;
  state_->completed.store(true);
  state_->pipe.close_writer();
  return take_outcome();
}

vfs::TransferWriter spawn_upload(runtime::WorkerPool& pool, UploadOptions options, UploadFunction upload) {
  auto state = std::make_shared<UploadState>();
  auto promise = std::make_shared<std::promise<base::Status>>();
  state->outcome = promise->get_future();
  auto flags = state->flags;
  const bool posted = pool.post([state, promise, options = std::move(options), upload = std::move(upload)] {
    try {
      promise->set_value(spool_and_upload(*state, options, upload));
    } catch (const std::exception& error) {
      promise->set_value(base::fail(std::string("upload task failed: ") + error.what()));
    } catch (...) {
      promise->set_value(base::fail("upload task failed"));
    }
  });
  if (!posted) promise->set_value(base::fail("upload task was cancelled before it ran"));
  return vfs::TransferWriter{std::make_unique<UploadWriter>(std::move(state)), std::move(flags)};
}

}  // namespace remote
