#include "transfer/copy_file.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/race.h"

namespace transfer {
namespace {

/// Copies the control's paused and cancelled flags into the streams' `TransferFlags` every 20 ms while a
/// step runs, for streams that do their work on threads of their own. Stops, and waits for its job to end,
/// when destroyed.
class FlagMirror {
 public:
  FlagMirror(runtime::ElasticPool& pool, vfs::OperationControl& control) : pool_(pool), control_(control) {}
  FlagMirror(const FlagMirror&) = delete;
  FlagMirror& operator=(const FlagMirror&) = delete;

  ~FlagMirror() {
    stop_.request_stop();
    if (job_.valid()) job_.wait();
  }

  void add(std::shared_ptr<vfs::TransferFlags> flags) {
    if (!flags) return;
    {
      std::lock_guard lock(mutex_);
      flags_.push_back(std::move(flags));
    }
    if (!job_.valid()) job_ = pool_.submit([this] { run(); });
  }

 private:
  void run() {
    std::stop_token stop = stop_.get_token();
    std::unique_lock lock(mutex_);
    for (;;) {
      bool paused = control_.is_paused();
      bool cancelled = control_.is_cancelled();
      for (const auto& flags : flags_) {
        flags->paused.store(paused);
        flags->cancelled.store(cancelled);
      }
      if (stop.stop_requested()) return;
      tick_.wait_for(lock, stop, kFlagMirrorTick, [] { return false; });
    }
  }

  runtime::ElasticPool& pool_;
  vfs::OperationControl& control_;
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable_any tick_;
  std::vector<std::shared_ptr<vfs::TransferFlags>> flags_;
  std::future<void> job_;
};

/// What the stream steps touch. Owned jointly by the copy and by the step in flight, so a step abandoned
/// by a cancel still reads into and writes from live memory; the last owner closes the streams.
struct CopyState {
  std::unique_ptr<vfs::ByteReader> reader;
  std::unique_ptr<vfs::ByteWriter> writer;
  std::vector<char> buffer;
};

base::Error stream_failure(const char* verb, const FileHandle& side, const base::Error& cause) {
  return base::Error{cause.kind, std::string("cannot ") + verb + " " + side.label() + ": " + cause.message};
}

base::Error cancelled_during(const char* verb, const FileHandle& side) {
  return base::Error{base::ErrorKind::cancelled,
                     std::string("cannot ") + verb + " " + side.label() + ": " + base::kCancelledMessage};
}

bool differ(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a != b; }

}  // namespace

base::Status copy_stream(runtime::ElasticPool& pool, vfs::TransferReader reader, vfs::TransferWriter writer,
                         const FileHandle& source, const FileHandle& destination, const vfs::FileMeta& start,
                         vfs::OperationControl& control, bool& created) {
  if (!destination.location->writes_appear_on_shutdown()) created = true;

  auto state = std::make_shared<CopyState>();
  state->reader = std::move(reader.stream);
  state->writer = std::move(writer.stream);
  state->buffer.resize(kChunkSize);
  std::uint64_t copied = 0;
  std::stop_token cancel = control.stop_token();

  for (;;) {
    if (base::Status ok = checkpoint(control); !ok) return ok;
    auto read = runtime::race(pool, cancel, [state] { return state->reader->read(state->buffer.data(), kChunkSize); });
    if (!read) return base::fail(cancelled_during("read", source));
    if (!*read) return base::fail(stream_failure("read", source, read->error()));
    std::size_t count = **read;
    if (count == 0) break;
    std::size_t offset = 0;
    while (offset < count) {
      auto written = runtime::race(pool, cancel, [state, offset, count] {
        return state->writer->write(state->buffer.data() + offset, count - offset);
      });
      if (!written) return base::fail(cancelled_during("write", destination));
      if (!*written) return base::fail(stream_failure("write", destination, written->error()));
      if (**written == 0) {
        return base::fail(stream_failure("write", destination,
                                         base::Error{base::ErrorKind::other, "the destination accepted no bytes"}));
      }
      offset += **written;
    }
    copied += count;
    control.transferred_bytes.fetch_add(count);
  }

  if (base::Status ok = checkpoint(control); !ok) return ok;
  auto now = source.location->stat(source.path);
  if (!now) return base::fail(now.error());
  bool size_changed = source.location->path_is_known(source.path) && (copied != start.size || now->size != start.size);
  if (size_changed || differ(now->modified, start.modified) || now->version_tag != start.version_tag) {
    return base::fail(base::ErrorKind::other, source.label() + " changed while copying; original kept");
  }

  auto shut = runtime::race(pool, cancel, [state] { return state->writer->shutdown(); });
  if (!shut) return base::fail(cancelled_during("write", destination));
  if (!*shut) return base::fail(stream_failure("write", destination, shut->error()));
  state->writer.reset();
  created = true;

  auto stored = destination.location->file_metadata(destination.path);
  if (!stored) return base::fail(stored.error());
  if (*stored != copied) {
    return base::fail(base::ErrorKind::other, destination.label() + " is incomplete: " + std::to_string(*stored) +
                                                  " of " + std::to_string(copied) + " bytes written");
  }
  return {};
}

base::Status copy_file(runtime::ElasticPool& pool, const FileHandle& source, const FileHandle& destination,
                       vfs::OperationControl& control, std::optional<std::uint32_t> mode, bool& created) {
  auto start = source.location->stat(source.path);
  if (!start) return base::fail(start.error());
  auto reader = source.location->open_read_for_transfer(source.path);
  if (!reader) return base::fail(reader.error());

  FlagMirror mirror(pool, control);
  mirror.add(reader->flags);
  auto writer = destination.location->open_write_for_transfer(destination.path);
  if (!writer) return base::fail(writer.error());
  mirror.add(writer->flags);

  base::Status copied = copy_stream(pool, std::move(*reader), std::move(*writer), source, destination, *start,
                                    control, created);
  if (!copied) return copied;
  if (mode) (void)destination.location->set_permissions(destination.path, *mode);
  return {};
}

}  // namespace transfer
