#include "os/device_gio.h"

#include <gio/gio.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

namespace os {
namespace {

constexpr const char* kAttributes =
    "standard::type,standard::name,standard::display-name,standard::is-hidden,standard::size,time::modified,"
    "time::modified-usec";

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

struct GFreeText {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeText>;

base::ErrorKind kind_of(const GError* error) {
  if (error->domain != G_IO_ERROR) return base::ErrorKind::other;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND: return base::ErrorKind::not_found;
    case G_IO_ERROR_EXISTS: return base::ErrorKind::already_exists;
    case G_IO_ERROR_NOT_EMPTY: return base::ErrorKind::not_empty;
    case G_IO_ERROR_PERMISSION_DENIED: return base::ErrorKind::permission;
    case G_IO_ERROR_CANCELLED: return base::ErrorKind::cancelled;
    case G_IO_ERROR_NOT_SUPPORTED: return base::ErrorKind::unsupported;
    case G_IO_ERROR_INVALID_FILENAME:
    case G_IO_ERROR_INVALID_ARGUMENT: return base::ErrorKind::invalid_input;
    // A device that lets a request time out is there but does not answer (a locked phone), which the
    // window answers with Reconnect; one that is gone cannot be reached at all.
    case G_IO_ERROR_TIMED_OUT: return base::ErrorKind::not_responding;
    case G_IO_ERROR_NOT_MOUNTED:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_CONNECTION_CLOSED: return base::ErrorKind::unreachable;
    default: return base::ErrorKind::other;
  }
}

// Takes the error over (frees it).
base::Error take_error(GError* error) {
  base::Error out{kind_of(error), error->message};
  if (out.kind == base::ErrorKind::cancelled) out.message = std::string(kDeviceOperationCancelled);
  g_error_free(error);
  return out;
}

base::Error invalid_location() { return {base::ErrorKind::invalid_input, "Invalid portable-device location"}; }

// The GIO file of a device's root URI, made once and held for the rest of the process. gvfs's client keeps
// one record of a mount for all the GIO files of it and frees that record when the last of them goes, without
// holding off another thread that takes it up for a new file at that moment: files of one device made and
// dropped on several threads at once (a copy's look-ups on the pool) freed the record twice and crashed. While
// the root is held the record never goes, so files of the device may come and go on any thread. A root is a
// name, not a connection: holding it keeps no device mounted or busy.
GFile* held_root(const std::string& root) {
  static std::mutex lock;
  // Never freed: files of the devices may still be in use while the process ends.
  static auto* roots = new std::map<std::string, GFile*, std::less<>>;
  std::lock_guard guard(lock);
  auto [found, added] = roots->try_emplace(root, nullptr);
  if (added) found->second = g_file_new_for_uri(root.c_str());
  return found->second;
}

// The GIO file of a parsing name, or of an absolute local path.
base::Result<GPtr<GFile>> file_for(const std::string& name) {
  if (!name.empty() && name.front() == '/') return GPtr<GFile>(g_file_new_for_path(name.c_str()));
  auto split = split_device_parsing_name(name);
  if (!split) return base::fail(invalid_location());
  GPtr<GFile> file(G_FILE(g_object_ref(held_root(split->root))));
  for (const std::string& level : split->names) {
    if (level == "." || level == ".." || level.find('/') != std::string::npos) return base::fail(invalid_location());
    file.reset(g_file_get_child(file.get(), level.c_str()));
  }
  return file;
}

// The canonical form of a parsing name (or the local path itself).
std::string canonical(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  auto split = split_device_parsing_name(name);
  return split ? device_parsing_name(split->root, split->names) : name;
}

ShellItemInfo info_of(GFileInfo* info, std::string parsing_name) {
  ShellItemInfo item;
  item.parsing_name = std::move(parsing_name);
  const char* display = g_file_info_get_display_name(info);
  const char* name = g_file_info_get_name(info);
  item.name = display != nullptr ? display : (name != nullptr ? name : "");
  item.is_dir = g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY;
  item.hidden = g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_STANDARD_IS_HIDDEN) && g_file_info_get_is_hidden(info);
  if (!item.is_dir && g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_STANDARD_SIZE)) {
    item.size = static_cast<std::uint64_t>(g_file_info_get_size(info));
  }
  if (g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_TIME_MODIFIED)) {
    const std::int64_t seconds = static_cast<std::int64_t>(
        g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED));
    const std::int64_t micros = g_file_info_get_attribute_uint32(info, G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC);
    item.modified = seconds * 1000 + micros / 1000;
  }
  return item;
}

// A GIO cancellable raised with the caller's stop token, so gvfs stops a look-up nobody waits for.
class CancelLink {
 public:
  explicit CancelLink(const std::stop_token& cancel)
      : cancellable_(g_cancellable_new()),
        callback_(cancel, [cancellable = cancellable_.get()] { g_cancellable_cancel(cancellable); }) {}
  GCancellable* get() const { return cancellable_.get(); }

 private:
  GPtr<GCancellable> cancellable_;
  std::stop_callback<std::function<void()>> callback_;
};

class GioItemReader final : public ItemReader {
 public:
  explicit GioItemReader(GPtr<GFileInputStream> stream) : stream_(std::move(stream)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    GError* error = nullptr;
    const gssize got = g_input_stream_read(G_INPUT_STREAM(stream_.get()), buffer, size, nullptr, &error);
    if (got < 0) return base::fail(take_error(error));
    return static_cast<std::size_t>(got);
  }

 private:
  GPtr<GFileInputStream> stream_;
};

base::Status delete_tree(GFile* file, ProgressSink& sink) {
  if (auto ready = sink.before_step(); !ready) return ready;
  GError* error = nullptr;
  GPtr<GFileInfo> info(g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS,
                                         nullptr, &error));
  if (!info) return base::fail(take_error(error));
  if (g_file_info_get_file_type(info.get()) == G_FILE_TYPE_DIRECTORY) {
    GPtr<GFileEnumerator> children(g_file_enumerate_children(file, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                                             G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error));
    if (!children) return base::fail(take_error(error));
    for (;;) {
      GPtr<GFileInfo> child(g_file_enumerator_next_file(children.get(), nullptr, &error));
      if (!child) {
        if (error != nullptr) return base::fail(take_error(error));
        break;
      }
      GPtr<GFile> child_file(g_file_get_child(file, g_file_info_get_name(child.get())));
      if (auto removed = delete_tree(child_file.get(), sink); !removed) return removed;
    }
  }
  if (!g_file_delete(file, nullptr, &error)) return base::fail(take_error(error));
  return {};
}

struct CopyProgress {
  ProgressSink* sink;
  GCancellable* cancellable;
  std::optional<base::Error> stopped;
};

void on_copy_progress(goffset, goffset, gpointer data) {
  auto* progress = static_cast<CopyProgress*>(data);
  if (progress->stopped) return;
  if (auto ready = progress->sink->before_step(); !ready) {
    progress->stopped = ready.error();
    g_cancellable_cancel(progress->cancellable);
  }
}

}  // namespace

base::Result<ShellItemInfo> GioDeviceShell::stat_item(const std::string& parsing_name, std::stop_token cancel) {
  auto file = file_for(parsing_name);
  if (!file) return base::fail(std::move(file.error()));
  CancelLink link(cancel);
  GError* error = nullptr;
  GPtr<GFileInfo> info(
      g_file_query_info(file->get(), kAttributes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, link.get(), &error));
  if (!info) return base::fail(take_error(error));
  return info_of(info.get(), canonical(parsing_name));
}

base::Result<std::vector<ShellItemInfo>> GioDeviceShell::list_children(const std::string& parsing_name,
                                                                       std::stop_token cancel) {
  auto file = file_for(parsing_name);
  if (!file) return base::fail(std::move(file.error()));
  const std::string parent = canonical(parsing_name);
  CancelLink link(cancel);
  GError* error = nullptr;
  GPtr<GFileEnumerator> children(
      g_file_enumerate_children(file->get(), kAttributes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, link.get(), &error));
  if (!children) return base::fail(take_error(error));
  std::vector<ShellItemInfo> items;
  for (;;) {
    GPtr<GFileInfo> child(g_file_enumerator_next_file(children.get(), link.get(), &error));
    if (!child) {
      if (error != nullptr) return base::fail(take_error(error));
      break;
    }
    items.push_back(info_of(child.get(), device_child_name(parent, g_file_info_get_name(child.get()))));
  }
  return items;
}

base::Result<std::unique_ptr<ItemReader>> GioDeviceShell::open_stream(const std::string& parsing_name) {
  auto file = file_for(parsing_name);
  if (!file) return base::fail(std::move(file.error()));
  GError* error = nullptr;
  GPtr<GFileInputStream> stream(g_file_read(file->get(), nullptr, &error));
  if (!stream) return base::fail(take_error(error));
  return std::unique_ptr<ItemReader>(std::make_unique<GioItemReader>(std::move(stream)));
}

base::Status GioDeviceShell::perform(FileActionKind action, const std::optional<std::string>& source,
                                     const std::string& target, ProgressSink& sink) {
  if (auto ready = sink.before_step(); !ready) return ready;
  auto to = file_for(target);
  if (!to) return base::fail(std::move(to.error()));
  GError* error = nullptr;
  switch (action) {
    case FileActionKind::remove: {
      if (auto removed = delete_tree(to->get(), sink); !removed) return removed;
      return sink.after_item(canonical(target));
    }
    case FileActionKind::rename: {
      auto from = file_for(*source);
      if (!from) return base::fail(std::move(from.error()));
      GText name(g_file_get_basename(to->get()));
      GPtr<GFile> renamed(g_file_set_display_name(from->get(), name.get(), nullptr, &error));
      if (!renamed) return base::fail(take_error(error));
      // The receipt is the file GIO answers: the source's folder and the name the device gave it.
      const std::string from_name = canonical(*source);
      GText made(g_file_get_basename(renamed.get()));
      return sink.after_item(device_child_name(from_name.substr(0, from_name.rfind('\\')), made.get()));
    }
    case FileActionKind::make_folder: {
      if (!g_file_make_directory(to->get(), nullptr, &error)) return base::fail(take_error(error));
      return sink.after_item(canonical(target));
    }
    case FileActionKind::copy: {
      auto from = file_for(*source);
      if (!from) return base::fail(std::move(from.error()));
      GPtr<GCancellable> cancellable(g_cancellable_new());
      CopyProgress progress{&sink, cancellable.get(), std::nullopt};
      if (!g_file_copy(from->get(), to->get(), G_FILE_COPY_NOFOLLOW_SYMLINKS, cancellable.get(), on_copy_progress,
                       &progress, &error)) {
        const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
        base::Error failure = take_error(error);
        if (progress.stopped) failure = *progress.stopped;
        if (taken) return base::fail(base::ErrorKind::already_exists, canonical(target) + " already exists");
        // What a failed copy left at the target (which did not exist before) goes, so no partial file stays.
        g_file_delete(to->get(), nullptr, nullptr);
        return base::fail(std::move(failure));
      }
      return sink.after_item(canonical(target));
    }
  }
  return base::fail(base::ErrorKind::invalid_input, "Invalid device operation");
}

base::Result<std::string> shell_item_uri(const std::string& shell_path) {
  auto file = file_for(shell_path);
  if (!file) return base::fail(std::move(file.error()));
  GText uri(g_file_get_uri(file->get()));
  return std::string(uri.get());
}

std::vector<ShellItemInfo> discover_devices(const DeviceMainThreadRunner& run_on_main,
                                            const std::vector<std::string>& schemes) {
  auto answer = std::make_shared<std::promise<std::vector<ShellItemInfo>>>();
  std::future<std::vector<ShellItemInfo>> found = answer->get_future();
  auto find = [answer, schemes] {
    std::vector<ShellItemInfo> devices;
    GPtr<GVolumeMonitor> monitor(g_volume_monitor_get());
    GList* mounts = g_volume_monitor_get_mounts(monitor.get());
    for (GList* link = mounts; link != nullptr; link = link->next) {
      GMount* mount = G_MOUNT(link->data);
      GPtr<GFile> root(g_mount_get_root(mount));
      GText scheme(g_file_get_uri_scheme(root.get()));
      if (!scheme || std::find(schemes.begin(), schemes.end(), scheme.get()) == schemes.end()) continue;
      GText uri(g_file_get_uri(root.get()));
      GText name(g_mount_get_name(mount));
      ShellItemInfo device;
      device.name = name ? name.get() : uri.get();
      device.parsing_name = device_parsing_name(uri.get(), {});
      device.is_dir = true;
      devices.push_back(std::move(device));
    }
    g_list_free_full(mounts, g_object_unref);
    answer->set_value(std::move(devices));
  };
  // Called on the main thread itself, waiting for the main loop would only run out the wait: ask at once.
  if (g_main_context_is_owner(g_main_context_default())) {
    find();
  } else {
    run_on_main(std::move(find));
  }
  if (found.wait_for(kDiscoveryWait) != std::future_status::ready) return {};
  return found.get();
}

}  // namespace os
