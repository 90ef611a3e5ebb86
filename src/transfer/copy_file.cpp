#include "transfer/copy_file.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include "location/location.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/temporary_names.h"
#include "runtime/race.h"
#include "transfer/write_journal.h"
#include "vfs/device_location.h"
#include "vfs/slash_paths.h"
#include "vfs/staged_folder.h"
#include "vfs/version_tags.h"
#include "vfs/write_all.h"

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

/// What the copy's job shares with the copy's own thread: the streams, the chunk buffer, and the state that
/// the copy's thread watches. Owned jointly by the copy and by the job, so a job abandoned by a cancel still
/// reads into and writes from live memory; the last owner closes the streams. The job never touches the
/// operation's control block once the copy has ended: it looks at the pause flag only under the pipe's mutex
/// while `stopped` is false, and the copy sets `stopped` under that mutex before it returns.
struct Pipe {
  std::unique_ptr<vfs::ByteReader> reader;
  std::unique_ptr<vfs::ByteWriter> writer;
  std::vector<char> buffer;

  std::mutex mutex;
  std::condition_variable resumed;  // to the job: the copy has ended, or may go on after a pause
  std::condition_variable settled;  // to the copy's thread: the data is written, or the job failed
  const vfs::OperationControl* control = nullptr;  // valid while `stopped` is false
  bool stopped = false;  // the copy has ended: the job stops at its next look
  bool reading = false;  // a read call is in flight
  bool writing = false;  // a write call is in flight
  bool all_written = false;
  std::optional<base::Error> read_error;
  std::optional<base::Error> write_error;
  std::atomic<std::uint64_t> written{0};

  bool ended() const { return all_written || read_error || write_error; }
};

/// Reads a chunk and writes it, chunk after chunk, on one job: the streams keep their own requests in
/// flight (an SFTP reader's read-ahead, a socket's buffers), so a hand-off of every chunk to a second job
/// would add only a wake-up per chunk, which costs most when the machine is busy. A pause holds the job
/// before its next read; the chunk in hand is written first.
void copy_chunks(const std::shared_ptr<Pipe>& pipe) {
  char* const data = pipe->buffer.data();
  const std::size_t size = pipe->buffer.size();
  for (;;) {
    {
      std::unique_lock lock(pipe->mutex);
      pipe->resumed.wait(lock, [&] { return pipe->stopped || !pipe->control->is_paused(); });
      if (pipe->stopped) return;
      pipe->reading = true;
    }
    auto count = pipe->reader->read(data, size);
    {
      std::lock_guard lock(pipe->mutex);
      pipe->reading = false;
      if (!count) pipe->read_error = std::move(count.error());
      if (count && *count == 0) pipe->all_written = true;
      if (pipe->ended()) {
        pipe->settled.notify_all();
        return;
      }
      if (pipe->stopped) return;
      pipe->writing = true;
    }
    auto put = vfs::write_all(*pipe->writer, data, *count);
    std::lock_guard lock(pipe->mutex);
    pipe->writing = false;
    if (!put) {
      pipe->write_error = std::move(put.error());
      pipe->settled.notify_all();
      return;
    }
    pipe->written.fetch_add(*count);
  }
}

/// A file that stands under its final name while a location writes it, so that a stopped write leaves it
/// partial there: an FTP upload (exact-name STOU, nothing staged).
bool stands_while_written(const FileHandle& destination) {
  return destination.root_prefix.starts_with(location::remote_prefix(location::RemoteKind::Ftp)) &&
         destination.location->writes_appear_on_shutdown();
}

base::Error stream_failure(const char* verb, const FileHandle& side, const base::Error& cause) {
  return base::Error{cause.kind, std::string("cannot ") + verb + " " + side.label() + ": " + cause.message};
}

base::Error cancelled_during(const char* verb, const FileHandle& side) {
  return base::Error{base::ErrorKind::cancelled,
                     std::string("cannot ") + verb + " " + side.label() + ": " + base::kCancelledMessage};
}

bool differ(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a != b; }

/// Runs the copy's job until every byte is written, the job fails or the operation is cancelled, waking the
/// job on every tick so it sees a resume, and counting progress meanwhile.
base::Status pump(runtime::ElasticPool& pool, const std::shared_ptr<Pipe>& pipe, const FileHandle& source,
                  const FileHandle& destination, vfs::OperationControl& control, std::uint64_t& copied) {
  bool cancelled = false;
  std::stop_callback on_cancel(control.stop_token(), [&pipe] {
    { std::lock_guard lock(pipe->mutex); }
    pipe->settled.notify_all();
  });
  pipe->control = &control;
  if (!pool.post([pipe] { copy_chunks(pipe); })) throw std::logic_error("copy: the pool is shut down");
  auto count_progress = [&] {
    const std::uint64_t now = pipe->written.load();
    control.transferred_bytes.fetch_add(now - copied);
    copied = now;
  };
  std::unique_lock lock(pipe->mutex);
  for (;;) {
    cancelled = control.is_cancelled();
    if (cancelled || pipe->ended()) break;
    // The job tests the pause flag when woken: a resume is seen within one tick.
    pipe->resumed.notify_all();
    pipe->settled.wait_for(lock, kFlagMirrorTick);
    count_progress();
  }
  pipe->stopped = true;
  pipe->resumed.notify_all();
  count_progress();
  if (cancelled) {
    // A stream that sees the cancel through its own flags ends its call with an error before this thread
    // wakes: that call was still in flight when the user cancelled, so the failure names its side too.
    if (pipe->writing || pipe->write_error) return base::fail(cancelled_during("write", destination));
    if (pipe->reading || pipe->read_error) return base::fail(cancelled_during("read", source));
    return base::cancelled();
  }
  if (pipe->read_error) return base::fail(stream_failure("read", source, *pipe->read_error));
  if (pipe->write_error) return base::fail(stream_failure("write", destination, *pipe->write_error));
  return {};
}

/// Where a staged copy writes: its folder as checked once (`vfs::StagedFolder`), the target and the hidden
/// name beside it that the bytes are written under until they are complete, both in that folder.
struct StagedPlace {
  vfs::StagedFolder folder;
  std::string target;
  std::string hidden;
};

base::Result<StagedPlace> staged_place(const FileHandle& destination) {
  auto folder = vfs::parent_of(destination.path);
  auto name = destination.location->file_name(destination.path);
  if (!folder || !name) return base::fail(base::ErrorKind::invalid_input, destination.label() + " has no folder");
  auto checked = vfs::StagedFolder::check(*destination.location, *folder);
  if (!checked) return base::fail(checked.error());
  auto target = destination.location->join(checked->path(), *name);
  if (!target) return base::fail(target.error());
  auto hidden = destination.location->join(checked->path(), os::temporary_name(kTemporaryPrefix));
  if (!hidden) return base::fail(hidden.error());
  return StagedPlace{std::move(*checked), std::move(*target), std::move(*hidden)};
}

/// Removes a failed copy's staging file; the message of the failure says where it remains when that fails.
base::Error without_staging(base::Error failure, const FileHandle& destination, const StagedPlace& place) {
  const std::string& staging = place.hidden;
  if (auto removed = vfs::remove_staged(*destination.location, place.folder, staging); !removed) {
    failure.message += "; partial output may remain at " + destination.root_prefix + staging + ": " +
                       removed.error().message;
  }
  return failure;
}

/// The source's stat, then its reader; a device's open looks the file up itself, and that look is the stat.
base::Result<OpenedSource> look_and_open(const FileHandle& source) {
  if (auto* device = dynamic_cast<vfs::DeviceLocation*>(source.location.get())) {
    auto opened = device->open_looked_at(source.path);
    if (!opened) return base::fail(opened.error());
    return OpenedSource{std::move(opened->looked_at), std::move(opened->reader)};
  }
  auto start = source.location->stat(source.path);
  if (!start) return base::fail(start.error());
  auto reader = source.location->open_read_for_transfer(source.path);
  if (!reader) return base::fail(reader.error());
  return OpenedSource{std::move(*start), std::move(*reader)};
}

}  // namespace

base::Result<OpenedSource> open_source(const FileHandle& source) {
  auto opened = look_and_open(source);
  if (!opened) return base::fail(opened.error());
  const vfs::FileMeta& start = opened->start;
  const vfs::TransferReader& reader = opened->reader;
  // A folder on the way swapped for a link between the looks would have the copy read another file.
  const bool other_file =
      (source.identity && !vfs::same_version(start.version_tag, source.identity)) ||
      (reader.version_tag && start.version_tag && !vfs::same_version(reader.version_tag, start.version_tag));
  if (other_file) return base::fail(os::file_error(os::kNotSameItem, "cannot read " + source.label()));
  return opened;
}

base::Status copy_stream(runtime::ElasticPool& pool, OpenedSource input, OpenedOutput output,
                         const FileHandle& source, const FileHandle& destination, vfs::OperationControl& control,
                         bool& created) {
  const vfs::FileMeta& start = input.start;
  if (output.exists_from_open) created = true;
  if (base::Status ok = checkpoint(control); !ok) return ok;

  FlagMirror mirror(pool, control);
  mirror.add(input.reader.flags);
  mirror.add(output.writer.flags);
  auto pipe = std::make_shared<Pipe>();
  pipe->reader = std::move(input.reader.stream);
  pipe->writer = std::move(output.writer.stream);
  pipe->buffer.resize(kChunkSize);
  std::uint64_t copied = 0;
  if (base::Status pumped = pump(pool, pipe, source, destination, control, copied); !pumped) return pumped;

  if (base::Status ok = checkpoint(control); !ok) return ok;
  auto now = source.location->stat(source.path);
  if (!now) return base::fail(now.error());
  bool size_changed = source.location->path_is_known(source.path) && (copied != start.size || now->size != start.size);
  if (size_changed || differ(now->modified, start.modified) ||
      !vfs::same_version(now->version_tag, start.version_tag)) {
    return base::fail(base::ErrorKind::other, source.label() + " changed while copying; original kept");
  }

  // An FTP file stands under its final name while its bytes go out, which begins with the shutdown: the
  // upload is announced to the journal, where the location notes it before its first byte, so a start
  // after a kill knows the file is incomplete.
  std::shared_ptr<UploadJournal> uploads = stands_while_written(destination) ? upload_journal() : nullptr;
  bool whole = false;
  struct EndUpload {
    UploadJournal* journal;
    std::size_t id;
    const bool& whole;
    ~EndUpload() {
      if (journal) journal->end(id, whole);
    }
  } end_upload{uploads.get(), 0, whole};
  if (uploads) {
    end_upload.id = uploads->begin({destination.root_prefix + destination.path,
                                    destination.root_prefix + vfs::parent_of(destination.path).value_or("/"),
                                    source.label(), copied});
  }

  // The job has ended: the writer is the copy's own again.
  std::shared_ptr<vfs::ByteWriter> written = std::move(pipe->writer);
  auto shut = runtime::race(pool, control.stop_token(), [written] { return written->shutdown(); });
  if (!shut) return base::fail(cancelled_during("write", destination));
  if (!*shut) return base::fail(stream_failure("write", destination, shut->error()));
  written.reset();
  created = true;

  auto stored = output.stored_size();
  if (!stored) return base::fail(stored.error());
  if (*stored != copied) {
    return base::fail(base::ErrorKind::other, destination.label() + " is incomplete: " + std::to_string(*stored) +
                                                  " of " + std::to_string(copied) + " bytes written");
  }
  whole = true;
  return {};
}

base::Status copy_file(runtime::ElasticPool& pool, const FileHandle& source, const FileHandle& destination,
                       vfs::OperationControl& control, std::optional<std::uint32_t> mode, bool& created,
                       Staging staging) {
  auto input = open_source(source);
  if (!input) return base::fail(input.error());
  const std::optional<std::int64_t> modified = input->start.modified;

  // A location whose files appear only once complete is written directly, and so is a file of a tree
  // that is hidden itself; anywhere else the bytes go under a hidden name beside the target, which takes
  // the target's name only when it is complete.
  const bool appear_whole = destination.location->writes_appear_on_shutdown();
  const bool staged = !appear_whole && staging == Staging::beside;
  std::string written_path = destination.path;
  // A staged copy names its folder as checked from here on, so the hidden file is made, published and
  // removed in that folder even when a link takes the folder's name meanwhile.
  std::optional<StagedPlace> place;
  if (staged) {
    auto placed = staged_place(destination);
    if (!placed) return base::fail(placed.error());
    place = std::move(*placed);
    auto taken = destination.location->destination_taken(place->target);
    if (!taken) return base::fail(taken.error());
    if (*taken) return base::fail(base::ErrorKind::already_exists, destination.label() + " already exists");
    written_path = place->hidden;
  }
  auto writer = destination.location->open_write_for_transfer(written_path);
  if (!writer) return base::fail(writer.error());

  bool written = false;
  auto location = destination.location;
  OpenedOutput output{std::move(*writer), [location, written_path] { return location->file_metadata(written_path); },
                      !appear_whole};
  base::Status copied =
      copy_stream(pool, std::move(*input), std::move(output), source, destination, control, written);
  // A location that keeps no modes or times refuses to set them; the copy is complete without them.
  auto keep_attributes = [&](const std::string& path) {
    if (mode) (void)destination.location->set_permissions(path, *mode);
    if (modified) (void)destination.location->set_modified(path, *modified);
  };
  if (!staged) {
    created = created || written;
    if (!copied) return copied;
    keep_attributes(destination.path);
    return {};
  }
  if (!copied) return base::fail(without_staging(std::move(copied.error()), destination, *place));
  keep_attributes(written_path);
  if (auto same = place->folder.confirm(*destination.location); !same) {
    return base::fail(without_staging(std::move(same.error()), destination, *place));
  }
  // The rename never replaces: a target that appeared meanwhile keeps its place and this copy fails.
  if (auto placed = destination.location->rename(written_path, place->target); !placed) {
    return base::fail(without_staging(std::move(placed.error()), destination, *place));
  }
  created = true;
  return {};
}

}  // namespace transfer
