#include "devicefs/device_fs.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "location/location.h"
#include "os/device_spool.h"
#include "os/file_errors.h"
#include "os/text_case.h"
#include "transfer/across.h"
#include "vfs/chunk_stream.h"
#include "vfs/listing_order.h"
#include "vfs/names.h"

namespace devicefs {
namespace {

constexpr std::string_view kRootPrefix = "device://";

base::Error unsupported_here(std::string message) { return {base::ErrorKind::unsupported, std::move(message)}; }

base::Result<std::string> decode(const std::string& path) {
  auto decoded = location::parse_device_location(path);
  if (!decoded) return base::fail(decoded.error());
  return std::string(*decoded);
}

std::shared_ptr<os::DeviceOperationState> state_for(const std::shared_ptr<vfs::TransferFlags>& flags) {
  return std::make_shared<os::DeviceOperationState>(os::ShellControl{flags, &flags->paused, &flags->cancelled});
}

// A device stream as the chunk pump reads it: the pause point before every read.
class PausingReader final : public vfs::ByteReader {
 public:
  PausingReader(std::unique_ptr<os::ItemReader> stream, std::shared_ptr<os::DeviceOperationState> state)
      : stream_(std::move(stream)), state_(std::move(state)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (auto ready = state_->wait_while_paused(); !ready) return base::fail(ready.error());
    return stream_->read(buffer, size);
  }

 private:
  std::unique_ptr<os::ItemReader> stream_;
  std::shared_ptr<os::DeviceOperationState> state_;
};

// The caller's reader: dropping it abandons the reading task, which stops at its next pause point.
class DeviceReader final : public vfs::ByteReader {
 public:
  DeviceReader(std::unique_ptr<vfs::ByteReader> chunks, std::shared_ptr<os::DeviceOperationState> state)
      : chunks_(std::move(chunks)), state_(std::move(state)) {}
  ~DeviceReader() override { state_->abandon(); }
  base::Result<std::size_t> read(char* buffer, std::size_t size) override { return chunks_->read(buffer, size); }

 private:
  std::unique_ptr<vfs::ByteReader> chunks_;
  std::shared_ptr<os::DeviceOperationState> state_;
};

// Bytes go into the local spool; shutting down copies the spool onto the device under the target's name, so
// the file appears there only complete. Dropping the writer removes the spool and abandons a running copy.
class DeviceWriter final : public vfs::ByteWriter {
 public:
  DeviceWriter(std::shared_ptr<os::DeviceShell> shell, std::string target, std::unique_ptr<os::DeviceSpool> spool,
               std::shared_ptr<os::DeviceOperationState> state)
      : shell_(std::move(shell)), target_(std::move(target)), spool_(std::move(spool)), state_(std::move(state)) {}
  ~DeviceWriter() override { state_->abandon(); }

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (!spool_ || finished_) return base::fail(os::file_error(EPIPE, "cannot write to the device file"));
    if (auto written = spool_->write(data, size); !written) return base::fail(written.error());
    return size;
  }
  base::Status flush() override { return {}; }
  base::Status shutdown() override {
    if (finished_) return {};
    if (!spool_) return base::fail(os::file_error(EPIPE, "cannot write to the device file"));
    std::unique_ptr<os::DeviceSpool> spool = std::move(spool_);
    if (auto closed = spool->close_payload(); !closed) return closed;
    base::Status copied = os::run_file_operation(*shell_, "copy", spool->payload_path(), target_, state_);
    spool.reset();
    if (!copied) return copied;
    finished_ = true;
    return {};
  }

 private:
  std::shared_ptr<os::DeviceShell> shell_;
  std::string target_;
  std::unique_ptr<os::DeviceSpool> spool_;
  std::shared_ptr<os::DeviceOperationState> state_;
  bool finished_ = false;
};

}  // namespace

base::Result<std::vector<std::pair<os::ShellItemInfo, std::optional<std::string>>>> parent_chain(
    os::DeviceShell& shell, const std::string& parsing_name, std::stop_token cancel) {
  std::vector<std::pair<os::ShellItemInfo, std::optional<std::string>>> chain;
  std::optional<std::string> current = parsing_name;
  while (current) {
    if (chain.size() >= kMaxParentChain) return base::fail(base::ErrorKind::limit, "Device hierarchy is too deep");
    auto item = os::stat_item(shell, *current, cancel);
    if (!item) return base::fail(std::move(item.error()));
    auto parent = os::parent_of_answered(item->parsing_name);
    if (!parent) return base::fail(std::move(parent.error()));
    current = *parent;
    chain.emplace_back(std::move(*item), *parent ? std::optional<std::string>(encode_device_name(**parent)) : std::nullopt);
  }
  return chain;
}

DeviceFs::DeviceFs(std::shared_ptr<os::DeviceShell> shell, runtime::ElasticPool& pool,
                   std::chrono::milliseconds lookup_deadline)
    : shell_(std::move(shell)), pool_(pool), deadline_(lookup_deadline) {}

template <class T, class Step>
base::Result<T> DeviceFs::lookup(Step step) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<base::Result<T>> result;
  };
  // The deadline counts from before the step is queued: waiting for a worker is part of the wait.
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  auto slot = std::make_shared<Slot>();
  std::stop_source stop;
  // The step owns what it touches: it may outlive this call when the device does not answer.
  const bool queued = pool_.post([slot, shell = shell_, step = std::move(step), token = stop.get_token()]() mutable {
    base::Result<T> result = step(*shell, token);
    {
      std::lock_guard lock(slot->mutex);
      slot->result.emplace(std::move(result));
    }
    slot->done.notify_all();
  });
  if (!queued) return base::fail("The device worker has stopped");
  std::unique_lock lock(slot->mutex);
  if (!slot->done.wait_until(lock, deadline, [&] { return slot->result.has_value(); })) {
    stop.request_stop();
    return base::fail(base::ErrorKind::not_responding, std::string(kNoDeviceResponse));
  }
  return std::move(*slot->result);
}

vfs::FileMeta DeviceFs::add_top_level(const vfs::DeviceItem& item) {
  return device_entry_from_item(*names_, device_item_info(item), std::nullopt);
}

vfs::Capabilities DeviceFs::capabilities(const std::string& path) const {
  vfs::Capabilities capabilities;
  capabilities.write = breadcrumbs(path).size() >= 2;
  capabilities.preview = true;
  return capabilities;
}

base::Result<std::vector<vfs::FileMeta>> DeviceFs::list_dir(const std::string& path) {
  auto decoded = decode(path);
  if (!decoded) return base::fail(decoded.error());
  auto items = lookup<std::vector<os::ShellItemInfo>>([name = *decoded](os::DeviceShell& shell, std::stop_token cancel) {
    auto children = shell.list_children(name, cancel);
    if (children && children->size() > kMaxListing) {
      return base::Result<std::vector<os::ShellItemInfo>>(
          base::fail(base::ErrorKind::limit, "Device listing exceeds 100,000 entries"));
    }
    return children;
  });
  if (!items) return base::fail(items.error());
  std::vector<vfs::FileMeta> entries;
  entries.reserve(items->size());
  for (os::ShellItemInfo& item : *items) entries.push_back(device_entry_from_item(*names_, std::move(item), path));
  vfs::sort_listing(entries);
  return entries;
}

base::Result<std::string> DeviceFs::home() { return base::fail("Choose a portable device in This PC"); }

base::Result<std::optional<std::string>> DeviceFs::parent(const std::string& path) {
  auto decoded = decode(path);
  if (!decoded) return base::fail(decoded.error());
  auto parent = lookup<std::optional<std::string>>(
      [name = *decoded](os::DeviceShell& shell, std::stop_token cancel) {
        return os::parent_parsing_name(shell, name, cancel);
      });
  if (!parent) return base::fail(parent.error());
  if (!*parent) return std::optional<std::string>();
  return std::optional<std::string>(encode_device_name(**parent));
}

base::Result<std::string> DeviceFs::resolve(const std::string& path) {
  auto decoded = decode(path);
  if (!decoded) return base::fail(decoded.error());
  using Chain = std::vector<std::pair<os::ShellItemInfo, std::optional<std::string>>>;
  auto chain = lookup<Chain>([name = *decoded](os::DeviceShell& shell, std::stop_token cancel) {
    return parent_chain(shell, name, cancel);
  });
  if (!chain) return base::fail(chain.error());
  if (chain->empty()) return base::fail("Device is unavailable");
  const std::string canonical = encode_device_name(chain->front().first.parsing_name);
  for (auto& [item, parent] : *chain) (void)device_entry_from_item(*names_, std::move(item), std::move(parent));
  return canonical;
}

base::Result<std::string> DeviceFs::join(const std::string& folder, const std::string& name) const {
  // The device layer names files in bytes, as the system does: a name past 255 bytes cannot be made.
  if (name.size() > 255) return base::fail(base::ErrorKind::invalid_input, std::string(vfs::kNameLongerThan255Bytes));
  return device_join(folder, name);
}

base::Result<std::string> DeviceFs::file_name(const std::string& path) const { return device_file_name(*names_, path); }

std::string DeviceFs::display_name(const std::string& path) const { return device_display_name(*names_, path); }

std::vector<vfs::Crumb> DeviceFs::breadcrumbs(const std::string& path) const { return names_->trail(path); }

bool DeviceFs::is_same_or_inside(const std::string& path, const std::string& container) const {
  auto inner = decode(path);
  auto folder = decode(container);
  if (!inner || !folder) return false;
  if (inner->size() == folder->size() && base::equal_ignoring_ascii_case(*inner, *folder)) return true;
  return os::lower_case(*inner).starts_with(os::lower_case(*folder) + "\\");
}

base::Result<vfs::FileMeta> DeviceFs::stat(const std::string& path) {
  auto decoded = decode(path);
  if (!decoded) return base::fail(decoded.error());
  using Found = std::pair<os::ShellItemInfo, std::optional<std::string>>;
  auto found = lookup<Found>([name = *decoded](os::DeviceShell& shell, std::stop_token cancel) -> base::Result<Found> {
    // One look-up: the parent follows from the name the device answered.
    auto item = os::stat_item(shell, name, cancel);
    if (!item) return base::fail(std::move(item.error()));
    auto parent = os::parent_of_answered(item->parsing_name);
    if (!parent) return base::fail(std::move(parent.error()));
    return Found{std::move(*item), *parent ? std::optional<std::string>(encode_device_name(**parent)) : std::nullopt};
  });
  if (!found) return base::fail(found.error());
  return device_entry_from_item(*names_, std::move(found->first), std::move(found->second));
}

vfs::FolderSize DeviceFs::walk(const std::string& root, runtime::WorkerPool&, std::stop_token cancel) {
  vfs::FolderSize size;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    if (cancel.stop_requested()) {
      size.partial = true;
      break;
    }
    const std::string path = std::move(stack.back());
    stack.pop_back();
    auto entry = stat(path);
    if (!entry) {
      size.partial = true;
      continue;
    }
    if (!entry->is_dir) {
      ++size.files;
      size.bytes = entry->size > UINT64_MAX - size.bytes ? UINT64_MAX : size.bytes + entry->size;
      continue;
    }
    if (path != root) ++size.dirs;
    auto children = list_dir(path);
    if (!children) {
      size.partial = true;
      continue;
    }
    for (vfs::FileMeta& child : *children) stack.push_back(std::move(child.path));
  }
  return size;
}

base::Status DeviceFs::require_storage_folder(const std::string& path) const {
  if (breadcrumbs(path).size() < 2) return base::fail(base::ErrorKind::invalid_input, std::string(kChooseStorageFolder));
  return {};
}

base::Status DeviceFs::run_device_operation(const std::string& target, const std::optional<std::string>& other,
                                            std::string_view verb) {
  auto state = std::make_shared<os::DeviceOperationState>();
  base::Status result = os::run_file_operation(*shell_, verb, other, target, state);
  state->abandon();
  return result;
}

base::Status DeviceFs::create_dir(const std::string& path) {
  if (auto guard = require_storage_folder(path); !guard) return guard;
  auto decoded = decode(path);
  if (!decoded) return base::fail(decoded.error());
  return run_device_operation(*decoded, std::nullopt, "mkdir");
}

base::Status DeviceFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (template_path) {
    // A copy of its own: no running operation's pause or cancel reaches it.
    vfs::OperationControl control;
    return copy_within(*template_path, path, control);
  }
  auto writer = open_write(path);
  if (!writer) return base::fail(writer.error());
  return (*writer)->shutdown();
}

base::Status DeviceFs::create_symlink(const std::string&, const std::string&) {
  return base::fail(unsupported_here("Portable devices do not support symbolic links"));
}

base::Status DeviceFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  if (auto guard = require_storage_folder(path); !guard) return guard;
  auto decoded = decode(path);
  if (!decoded) return base::fail(decoded.error());
  if (folders == vfs::FolderDelete::only_if_empty) {
    auto entry = stat(path);
    if (!entry) return base::fail(entry.error());
    if (entry->is_dir) {
      auto children = list_dir(path);
      if (!children) return base::fail(children.error());
      if (!children->empty()) return base::fail(base::ErrorKind::not_empty, entry->name + " is not empty");
    }
  }
  return run_device_operation(*decoded, std::nullopt, "delete");
}

base::Status DeviceFs::rename(const std::string& from, const std::string& to) {
  if (auto guard = require_storage_folder(from); !guard) return guard;
  auto from_parent = parent(from);
  if (!from_parent) return base::fail(from_parent.error());
  auto target = decode(to);
  if (!target) return base::fail(target.error());
  const std::size_t cut = target->rfind('\\');
  const std::optional<std::string> to_parent =
      cut == std::string::npos ? std::nullopt : std::optional<std::string>(encode_device_name(target->substr(0, cut)));
  if (to_parent != *from_parent) {
    return base::fail(base::ErrorKind::invalid_input, "Rename must stay in the same device folder");
  }
  auto source = decode(from);
  if (!source) return base::fail(source.error());
  return run_device_operation(*target, *source, "rename");
}

base::Status DeviceFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (is_same_or_inside(to, from)) return base::fail(base::ErrorKind::invalid_input, "Cannot copy a device folder into itself");
  auto self = std::static_pointer_cast<vfs::Vfs>(shared_from_this());
  return transfer::copy_across(pool_, {self, std::string(kRootPrefix), from}, {self, std::string(kRootPrefix), to},
                               control);
}

base::Status DeviceFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (is_same_or_inside(to, from)) return base::fail(base::ErrorKind::invalid_input, "Cannot move a device folder into itself");
  auto self = std::static_pointer_cast<vfs::Vfs>(shared_from_this());
  return transfer::move_across(pool_, {self, std::string(kRootPrefix), from}, {self, std::string(kRootPrefix), to},
                               control);
}

base::Result<std::unique_ptr<vfs::ByteReader>> DeviceFs::open_read(const std::string& path) {
  auto reader = open_read_for_transfer(path);
  if (!reader) return base::fail(reader.error());
  return std::move(reader->stream);
}

base::Result<vfs::TransferReader> DeviceFs::open_read_for_transfer(const std::string& path) {
  auto opened = open_looked_at(path);
  if (!opened) return base::fail(opened.error());
  return std::move(opened->reader);
}

base::Result<vfs::LookedReader> DeviceFs::open_looked_at(const std::string& path) {
  auto decoded = decode(path);
  if (!decoded) return base::fail(decoded.error());
  // A missing item or a folder fails at the open, as at every location, within the look-up's deadline: a
  // device that fetches a whole file before its stream answers does so on the reading task, unwaited.
  auto entry = stat(path);
  if (!entry) return base::fail(entry.error());
  if (entry->is_dir) return base::fail(base::ErrorKind::invalid_input, entry->name + " is a folder");
  auto flags = std::make_shared<vfs::TransferFlags>();
  auto state = state_for(flags);
  // Runs on the reading task: the item's own stream, else a whole copy into a local spool when the device
  // offers no stream for it.
  auto open = [shell = shell_, name = *decoded, state]() -> base::Result<std::unique_ptr<vfs::ByteReader>> {
    auto stream = shell->open_stream(name);
    if (!stream && stream.error().kind == base::ErrorKind::unsupported) {
      auto spool = os::DeviceSpool::create();
      if (!spool) return base::fail(spool.error());
      const std::string payload = (*spool)->payload_path();
      if (auto copied = os::run_file_operation(*shell, "copy", name, payload, state); !copied) {
        return base::fail(copied.error());
      }
      stream = os::DeviceSpool::read_payload(std::move(*spool));
    }
    if (!stream) return base::fail(stream.error());
    return std::unique_ptr<vfs::ByteReader>(std::make_unique<PausingReader>(std::move(*stream), state));
  };
  auto chunks = vfs::spawn_member_reader(pool_, std::move(open), std::nullopt, flags);
  vfs::LookedReader opened{std::move(*entry), {}};
  opened.reader.stream = std::make_unique<DeviceReader>(std::move(chunks), state);
  opened.reader.flags = flags;
  return opened;
}

base::Result<std::unique_ptr<vfs::ByteWriter>> DeviceFs::open_write(const std::string& path) {
  // A taken name is refused before anything is written.
  if (auto guard = require_storage_folder(path); !guard) return base::fail(guard.error());
  if (exists(path)) return base::fail(base::ErrorKind::already_exists, "Destination already exists");
  auto writer = open_write_for_transfer(path);
  if (!writer) return base::fail(writer.error());
  return std::move(writer->stream);
}

base::Result<vfs::TransferWriter> DeviceFs::open_write_for_transfer(const std::string& path) {
  if (auto guard = require_storage_folder(path); !guard) return base::fail(guard.error());
  // No look-up of the name first: a copy has already found its target free, and the finishing copy onto
  // the device never replaces, so a name taken since is refused there (`already_exists`) with nothing of
  // this file on the device. That saves the device one request per file copied.
  auto spool = os::DeviceSpool::create();
  if (!spool) return base::fail(spool.error());
  if (auto created = (*spool)->create_payload(); !created) return base::fail(created.error());
  auto flags = std::make_shared<vfs::TransferFlags>();
  auto target = decode(path);
  if (!target) return base::fail(target.error());
  vfs::TransferWriter writer;
  writer.stream = std::make_unique<DeviceWriter>(shell_, std::move(*target), std::move(*spool), state_for(flags));
  writer.flags = flags;
  return writer;
}

base::Result<std::uint64_t> DeviceFs::file_metadata(const std::string& path) {
  auto entry = stat(path);
  if (!entry) return base::fail(entry.error());
  return entry->size;
}

base::Result<std::string> DeviceFs::read_link(const std::string&) {
  return base::fail(unsupported_here("Portable devices do not support symbolic links"));
}

base::Status DeviceFs::set_permissions(const std::string&, std::uint32_t) {
  return base::fail(unsupported_here("Portable devices do not expose Unix permissions"));
}

base::Status DeviceFs::trash(const std::vector<std::string>&) {
  return base::fail(unsupported_here("Portable devices do not have a Recycle Bin; use Delete Permanently"));
}

base::Status DeviceFs::restore_from_trash(const std::vector<std::string>&) {
  return base::fail(unsupported_here("Portable devices do not have a Recycle Bin"));
}

base::Status DeviceFs::empty_trash() { return base::fail(unsupported_here("Portable devices do not have a Recycle Bin")); }

}  // namespace devicefs
