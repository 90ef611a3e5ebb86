#include "vfs_testing/fault_fs.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace vfs_testing {
namespace {

using base::ErrorKind;

constexpr std::chrono::milliseconds kFlagPoll{5};

bool matches(const Fault& fault, std::string_view operation, const std::string& path) {
  return (fault.operation.empty() || fault.operation == operation) && (fault.path.empty() || fault.path == path);
}

}  // namespace

struct FaultFs::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Fault> faults;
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
          changed.wait_for(lock, fault.delay, [this] { return released; });
          break;
        case Fault::Kind::hang: {
          ++hung;
          changed.notify_all();
          auto stopped = [&] { return released || (flags && flags->cancelled.load()); };
          while (!stopped()) changed.wait_for(lock, kFlagPoll, stopped);
          --hung;
          if (!released) return base::cancelled();
          break;
        }
      }
    }
    if (dropped) return base::fail(ErrorKind::unreachable, kSessionLost);
    return {};
  }
};

namespace {

class FaultReader final : public vfs::ByteReader {
 public:
  FaultReader(std::shared_ptr<FaultFs::State> state, std::unique_ptr<vfs::ByteReader> inner, std::string path,
              std::string unsupported, std::shared_ptr<vfs::TransferFlags> flags)
      : state_(std::move(state)),
        inner_(std::move(inner)),
        path_(std::move(path)),
        unsupported_(std::move(unsupported)),
        flags_(std::move(flags)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (base::Status ok = state_->apply("read", path_, unsupported_, flags_.get()); !ok) return base::fail(ok.error());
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

 private:
  std::shared_ptr<FaultFs::State> state_;
  std::unique_ptr<vfs::ByteReader> inner_;
  std::string path_;
  std::string unsupported_;
  std::shared_ptr<vfs::TransferFlags> flags_;
};

class FaultWriter final : public vfs::ByteWriter {
 public:
  FaultWriter(std::shared_ptr<FaultFs::State> state, std::unique_ptr<vfs::ByteWriter> inner, std::string path,
              std::string unsupported, std::shared_ptr<vfs::TransferFlags> flags)
      : state_(std::move(state)),
        inner_(std::move(inner)),
        path_(std::move(path)),
        unsupported_(std::move(unsupported)),
        flags_(std::move(flags)) {}

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (base::Status ok = state_->apply("write", path_, unsupported_, flags_.get()); !ok) return base::fail(ok.error());
    std::size_t passed = size;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->write_limit) {
        if (state_->bytes_written >= *state_->write_limit) return base::fail(ErrorKind::unreachable, "connection reset");
        size = std::min<std::uint64_t>(size, *state_->write_limit - state_->bytes_written);
        passed = size;
      }
      if (state_->truncate_limit) {
        passed = state_->bytes_written >= *state_->truncate_limit
                     ? 0
                     : std::min<std::uint64_t>(size, *state_->truncate_limit - state_->bytes_written);
      }
    }
    std::size_t written = 0;
    while (written < passed) {
      auto count = inner_->write(data + written, passed - written);
      if (!count) return count;
      if (*count == 0) return written;
      written += *count;
    }
    std::lock_guard lock(state_->mutex);
    state_->bytes_written += size;
    return size;
  }

  base::Status flush() override { return inner_->flush(); }

  base::Status shutdown() override {
    if (base::Status ok = state_->apply("shutdown", path_, unsupported_, flags_.get()); !ok) return ok;
    return inner_->shutdown();
  }

 private:
  std::shared_ptr<FaultFs::State> state_;
  std::unique_ptr<vfs::ByteWriter> inner_;
  std::string path_;
  std::string unsupported_;
  std::shared_ptr<vfs::TransferFlags> flags_;
};

}  // namespace

FaultFs::FaultFs(std::shared_ptr<vfs::Vfs> inner) : inner_(std::move(inner)), state_(std::make_shared<State>()) {}

void FaultFs::add(Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
}

void FaultFs::fail_reads_after(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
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

bool FaultFs::wait_for_hung(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->hung >= count; });
}

base::Status FaultFs::gate(const char* operation, const std::string& path) const {
  return state_->apply(operation, path, unsupported(), nullptr);
}

#define PLOVIK_GATE(operation, path)                                         \
  if (base::Status gate_status = gate(operation, path); !gate_status) \
  return base::fail(gate_status.error())

bool FaultFs::kind_flag() const { return inner_->kind_flag(); }

vfs::Capabilities FaultFs::capabilities(const std::string& path) const { return inner_->capabilities(path); }

base::Status FaultFs::cleanup_output(const std::string& path) {
  PLOVIK_GATE("cleanup_output", path);
  return inner_->cleanup_output(path);
}

base::Result<std::vector<vfs::SourceSnapshot>> FaultFs::snapshot_sources(const std::string& path) {
  PLOVIK_GATE("snapshot_sources", path);
  return inner_->snapshot_sources(path);
}

base::Status FaultFs::remove_moved_sources(const std::string& path, bool recursive,
                                           const std::vector<vfs::SourceSnapshot>& snapshots) {
  PLOVIK_GATE("remove_moved_sources", path);
  return inner_->remove_moved_sources(path, recursive, snapshots);
}

bool FaultFs::path_is_known(const std::string& path) const { return inner_->path_is_known(path); }

base::Result<vfs::TrashRecovery> FaultFs::trash_recoverable(const std::string& path) {
  PLOVIK_GATE("trash_recoverable", path);
  return inner_->trash_recoverable(path);
}

vfs::TrashOutcome FaultFs::trash_recoverable_many(const std::vector<std::string>& paths) {
  if (base::Status ok = gate("trash_recoverable_many", ""); !ok) {
    return vfs::TrashOutcome{{}, {ok.error().message}};
  }
  return inner_->trash_recoverable_many(paths);
}

base::Status FaultFs::restore_trashed(const vfs::TrashRecovery& record) {
  PLOVIK_GATE("restore_trashed", record.path);
  return inner_->restore_trashed(record);
}

base::Result<std::vector<vfs::FileMeta>> FaultFs::list_dir(const std::string& path) {
  PLOVIK_GATE("list_dir", path);
  return inner_->list_dir(path);
}

base::Result<vfs::ListingStream> FaultFs::list_dir_stream(const std::string& path) {
  PLOVIK_GATE("list_dir_stream", path);
  return inner_->list_dir_stream(path);
}

base::Result<std::vector<vfs::FileMeta>> FaultFs::list_dir_for_walk(const std::string& path) {
  PLOVIK_GATE("list_dir_for_walk", path);
  return inner_->list_dir_for_walk(path);
}

base::Result<vfs::UsageListing> FaultFs::list_dir_with_usage(const std::string& path) {
  PLOVIK_GATE("list_dir_with_usage", path);
  return inner_->list_dir_with_usage(path);
}

vfs::LocationLimits FaultFs::limits(const std::string& path) const { return inner_->limits(path); }

bool FaultFs::skip_in_walks(const std::string& path) const { return inner_->skip_in_walks(path); }

vfs::HostSearchStream FaultFs::remote_find(const std::string& root, const vfs::HostSearchOptions& options) {
  if (!gate("remote_find", root)) return nullptr;
  return inner_->remote_find(root, options);
}

std::optional<vfs::HostGrep> FaultFs::remote_grep(const std::string& root, const vfs::HostGrepRequest& request) {
  if (!gate("remote_grep", root)) return std::nullopt;
  return inner_->remote_grep(root, request);
}

base::Result<std::string> FaultFs::home() {
  PLOVIK_GATE("home", "");
  return inner_->home();
}

base::Result<std::optional<std::string>> FaultFs::parent(const std::string& path) {
  PLOVIK_GATE("parent", path);
  return inner_->parent(path);
}

base::Result<std::string> FaultFs::resolve(const std::string& path) {
  PLOVIK_GATE("resolve", path);
  return inner_->resolve(path);
}

base::Result<std::string> FaultFs::join(const std::string& folder, const std::string& name) const {
  return inner_->join(folder, name);
}

base::Result<std::string> FaultFs::file_name(const std::string& path) const { return inner_->file_name(path); }

std::string FaultFs::display_name(const std::string& path) const { return inner_->display_name(path); }

std::vector<vfs::Crumb> FaultFs::breadcrumbs(const std::string& path) const { return inner_->breadcrumbs(path); }

std::optional<std::string> FaultFs::breadcrumb_parent(const std::string& path) const {
  return inner_->breadcrumb_parent(path);
}

bool FaultFs::is_same_or_inside(const std::string& path, const std::string& container) const {
  return inner_->is_same_or_inside(path, container);
}

base::Result<std::string> FaultFs::free_name(const std::string& folder, const std::string& name) {
  PLOVIK_GATE("free_name", folder);
  return inner_->free_name(folder, name);
}

bool FaultFs::exists(const std::string& path) {
  if (!gate("exists", path)) return false;
  return inner_->exists(path);
}

base::Result<vfs::FileMeta> FaultFs::stat(const std::string& path) {
  PLOVIK_GATE("stat", path);
  return inner_->stat(path);
}

base::Result<std::optional<vfs::FileMeta>> FaultFs::try_stat(const std::string& path) {
  PLOVIK_GATE("try_stat", path);
  return inner_->try_stat(path);
}

base::Result<vfs::ItemDetails> FaultFs::details(const std::string& path) {
  PLOVIK_GATE("details", path);
  return inner_->details(path);
}

vfs::FolderSize FaultFs::walk(const std::string& root, std::stop_token cancel) {
  // The measurement goes through this wrapper's own listings and stats, so their faults apply.
  return Vfs::walk(root, std::move(cancel));
}

base::Status FaultFs::create_dir(const std::string& path) {
  PLOVIK_GATE("create_dir", path);
  return inner_->create_dir(path);
}

base::Status FaultFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  PLOVIK_GATE("create_file", path);
  return inner_->create_file(path, template_path);
}

std::string FaultFs::unsupported() const { return inner_->unsupported(); }

base::Status FaultFs::create_symlink(const std::string& target, const std::string& path) {
  PLOVIK_GATE("create_symlink", path);
  return inner_->create_symlink(target, path);
}

base::Status FaultFs::delete_entry(const std::string& path, bool recursive) {
  PLOVIK_GATE("delete", path);
  return inner_->delete_entry(path, recursive);
}

base::Status FaultFs::rename(const std::string& from, const std::string& to) {
  PLOVIK_GATE("rename", from);
  return inner_->rename(from, to);
}

base::Status FaultFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  PLOVIK_GATE("copy_within", from);
  return inner_->copy_within(from, to, control);
}

base::Status FaultFs::copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                                   bool allow_loss) {
  PLOVIK_GATE("copy_entries", from);
  return inner_->copy_entries(from, to, control, allow_loss);
}

base::Status FaultFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  PLOVIK_GATE("move_within", from);
  return inner_->move_within(from, to, control);
}

base::Result<std::unique_ptr<vfs::ByteReader>> FaultFs::open_read(const std::string& path) {
  PLOVIK_GATE("open_read", path);
  auto stream = inner_->open_read(path);
  if (!stream) return base::fail(stream.error());
  return std::unique_ptr<vfs::ByteReader>(
      std::make_unique<FaultReader>(state_, std::move(*stream), path, unsupported(), nullptr));
}

base::Result<vfs::TransferReader> FaultFs::open_read_for_transfer(const std::string& path) {
  PLOVIK_GATE("open_read_for_transfer", path);
  auto reader = inner_->open_read_for_transfer(path);
  if (!reader) return base::fail(reader.error());
  auto flags = reader->flags ? reader->flags : std::make_shared<vfs::TransferFlags>();
  return vfs::TransferReader{
      std::make_unique<FaultReader>(state_, std::move(reader->stream), path, unsupported(), flags), flags};
}

base::Result<std::unique_ptr<vfs::ByteWriter>> FaultFs::open_write(const std::string& path) {
  PLOVIK_GATE("open_write", path);
  auto stream = inner_->open_write(path);
  if (!stream) return base::fail(stream.error());
  return std::unique_ptr<vfs::ByteWriter>(
      std::make_unique<FaultWriter>(state_, std::move(*stream), path, unsupported(), nullptr));
}

base::Result<vfs::TransferWriter> FaultFs::open_write_for_transfer(const std::string& path) {
  PLOVIK_GATE("open_write_for_transfer", path);
  auto writer = inner_->open_write_for_transfer(path);
  if (!writer) return base::fail(writer.error());
  auto flags = writer->flags ? writer->flags : std::make_shared<vfs::TransferFlags>();
  return vfs::TransferWriter{
      std::make_unique<FaultWriter>(state_, std::move(writer->stream), path, unsupported(), flags), flags};
}

base::Result<std::uint64_t> FaultFs::file_metadata(const std::string& path) {
  PLOVIK_GATE("file_metadata", path);
  return inner_->file_metadata(path);
}

base::Result<std::string> FaultFs::read_link(const std::string& path) {
  PLOVIK_GATE("read_link", path);
  return inner_->read_link(path);
}

base::Status FaultFs::set_permissions(const std::string& path, std::uint32_t mode) {
  PLOVIK_GATE("set_permissions", path);
  return inner_->set_permissions(path, mode);
}

bool FaultFs::can_create_symlinks(const std::string& path) const { return inner_->can_create_symlinks(path); }

base::Status FaultFs::save_replace(const std::string& replacement, const std::string& target) {
  PLOVIK_GATE("save_replace", target);
  return inner_->save_replace(replacement, target);
}

base::Status FaultFs::trash(const std::vector<std::string>& paths) {
  PLOVIK_GATE("trash", paths.empty() ? std::string() : paths.front());
  return inner_->trash(paths);
}

base::Status FaultFs::restore_from_trash(const std::vector<std::string>& paths) {
  PLOVIK_GATE("restore_from_trash", paths.empty() ? std::string() : paths.front());
  return inner_->restore_from_trash(paths);
}

base::Status FaultFs::empty_trash() {
  PLOVIK_GATE("empty_trash", "");
  return inner_->empty_trash();
}

std::vector<vfs::Place> FaultFs::places() {
  if (!gate("places", "")) return {};
  return inner_->places();
}

std::vector<vfs::Volume> FaultFs::volumes() {
  if (!gate("volumes", "")) return {};
  return inner_->volumes();
}

std::optional<vfs::SpaceUsage> FaultFs::space_usage(const std::string& path) {
  if (!gate("space_usage", path)) return std::nullopt;
  return inner_->space_usage(path);
}

void FaultFs::watch_folders(const std::vector<std::string>& folders) { inner_->watch_folders(folders); }

std::optional<std::vector<std::string>> FaultFs::take_changes(const std::string& folder) {
  return inner_->take_changes(folder);
}

void FaultFs::clear_changes(const std::string& folder) { inner_->clear_changes(folder); }

#undef PLOVIK_GATE

}  // namespace vfs_testing
