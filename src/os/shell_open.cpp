#include "os/shell_open.h"

#include <gio/gio.h>

#include <memory>

#include "os/system_path.h"

namespace os {

namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

base::Error error_of(GError* raw) {
  std::unique_ptr<GError, GErrorDeleter> error(raw);
  return base::Error{base::ErrorKind::other, error ? error->message : "the default application could not be started"};
}

}  // namespace

base::Status shell_open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "the path holds a NUL byte");
  }
  // A relative path is left to GIO, which refuses it; an absolute one passes the look-alike check first.
  if (path.starts_with('/')) {
    if (auto checked = check_shown_names(path); !checked) return checked;
  }
  GError* error = nullptr;
  std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) return base::fail(error_of(error));
  // GIO starts the handler through an intermediate child that it reaps itself, and closes every descriptor
  // above standard error in the handler.
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return base::fail(error_of(error));
  return {};
}

base::Status open_uri(const std::string& uri) {
  if (uri.find('\0') != std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "the address holds a NUL byte");
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return base::fail(error_of(error));
  return {};
}

}  // namespace os
