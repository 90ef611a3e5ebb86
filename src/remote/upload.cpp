#include "remote/upload.h"

#include <exception>
#include <future>
#include <utility>

#include "runtime/pool.h"

namespace remote {
namespace {

constexpr const char* kBrokenPipe = "Broken pipe";

}  // namespace

/// What the writer and the upload task share.
class UploadState {
 public:
  UploadState(runtime::WorkerPool& pool, UploadOptions options, UploadFunction upload)
      : pool(pool), options(std::move(options)), upload(std::move(upload)) {}

  runtime::WorkerPool& pool;
  const UploadOptions options;
  const UploadFunction upload;
  /// Made at the first write (or at the shutdown of an empty upload), so an upload never written to
  /// leaves no file open meanwhile.
  std::optional<os::SpoolFile> file;
  std::uint64_t size = 0;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<vfs::TransferFlags> flags = std::make_shared<vfs::TransferFlags>();
  /// The first failure of a write: every later write and the shutdown answer it.
  std::optional<base::Error> failure;

  /// The temporary file, made when it is first needed; the failure is kept.
  base::Status ensure_file() {
    if (file) return {};
    auto made = os::SpoolFile::create(options.spool_folder);
    if (!made) return keep(std::move(made.error()));
    file.emplace(std::move(*made));
    return {};
  }

  base::Status keep(base::Error error) {
    failure = error;
    return base::fail(std::move(error));
  }
};

UploadWriter::UploadWriter(std::shared_ptr<UploadState> state) : state_(std::move(state)) {}

UploadWriter::~UploadWriter() { state_->cancelled->store(true); }

base::Status UploadWriter::take_outcome() {
  UploadState& state = *state_;
  if (state.failure) return base::fail(*state.failure);
  if (state.cancelled->load() || state.flags->cancelled.load()) return base::cancelled();
  if (base::Status made = state.ensure_file(); !made) return made;
  if (auto rewound = state.file->rewind(); !rewound) return rewound;
  auto promise = std::make_shared<std::promise<base::Status>>();
  auto outcome = promise->get_future();
  const bool posted = state.pool.post([state = state_, promise] {
    try {
      promise->set_value(state->upload(SpooledUpload{std::move(*state->file), state->size, state->cancelled,
                                                     state->flags}));
    } catch (const std::exception& error) {
      promise->set_value(base::fail(std::string("upload task failed: ") + error.what()));
    } catch (...) {
      promise->set_value(base::fail("upload task failed"));
    }
  });
  try {
    if (posted) return outcome.get();
  } catch (const std::future_error&) {
    // The pool dropped the task unrun: it is shutting down.
  }
  return base::fail("upload task was cancelled before it ran");
}

base::Result<std::size_t> UploadWriter::write(const char* data, std::size_t size) {
  UploadState& state = *state_;
  if (outcome_) return base::fail(base::ErrorKind::unreachable, kBrokenPipe);
  if (state.failure) return base::fail(*state.failure);
  if (size == 0) return std::size_t{0};
  const std::optional<UploadLimit>& limit = state.options.limit;
  if (limit && (state.size > limit->bytes || size > limit->bytes - state.size)) {
    return base::fail(state.keep(base::Error{base::ErrorKind::limit, limit->message}).error());
  }
  if (base::Status made = state.ensure_file(); !made) return base::fail(made.error());
  if (auto written = state.file->write_all(data, size); !written) {
    return base::fail(state.keep(std::move(written.error())).error());
  }
  state.size += size;
  return size;
}

base::Status UploadWriter::flush() { return {}; }

base::Status UploadWriter::shutdown() {
  if (!outcome_) outcome_ = take_outcome();
  return *outcome_;
}

vfs::TransferWriter spawn_upload(runtime::WorkerPool& pool, UploadOptions options, UploadFunction upload) {
  auto state = std::make_shared<UploadState>(pool, std::move(options), std::move(upload));
  auto flags = state->flags;
  return vfs::TransferWriter{std::make_unique<UploadWriter>(std::move(state)), std::move(flags)};
}

}  // namespace remote
