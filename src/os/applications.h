#pragma once
/// The desktop's applications for opening items, over GIO: which applications the desktop lists for a
/// content type (its desktop files and mimeapps.list), which it recommends and which is the default, each
/// application's icon as pixels, and starting one application on a list of items.
///
/// Lists are read on the calling thread (GIO's application lists are thread-safe); the icon theme and the
/// launch run on the GTK main thread through the runner the program hands in, while the caller (a blocking
/// worker) waits. The main thread never waits for the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/gtk_clipboard.h"

namespace os {

/// One application offered for a content type.
struct AppChoice {
  std::string id;                   ///< the desktop-file id, such as "org.gnome.TextEditor.desktop"
  std::string name;                 ///< the display name, or the id when that is empty
  std::optional<std::string> icon;  ///< the path of a PNG file of the application's icon
  bool recommended = false;         ///< the desktop recommends it for the type
  bool is_default = false;          ///< the type's default application

  friend bool operator==(const AppChoice&, const AppChoice&) = default;
};

/// Where an application's icon comes from: the theme's file and its modification time.
struct IconSource {
  std::string path;
  std::int64_t modified_ns = 0;  ///< seconds × 10⁹ + nanoseconds
};

/// An icon's pixels: 8-bit RGBA rows from the top, 4 bytes a pixel.
struct IconPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

/// The side of an icon the caller asks for.
inline constexpr int kAppIconSize = 64;

inline constexpr std::string_view kFolderContentType = "inode/directory";

/// The content type of an item by its name alone (no data is read): "inode/directory" for a folder,
/// otherwise GIO's guess from the name.
std::string content_type_of(std::string_view name, bool folder);

class Applications {
 public:
  explicit Applications(MainThreadRunner run_on_main);

  /// Every application GIO lists for `content_type`, in GIO's order, with `recommended` and `is_default`
  /// set and no icon. An unknown type gives an empty list. Blocking.
  std::vector<AppChoice> choices_for(const std::string& content_type) const;

  /// The icon file of application `app_id` at `kAppIconSize` in the desktop's icon theme, or none (no such
  /// application, no icon, no display). Blocking: asks the main thread.
  std::optional<IconSource> icon_source(const std::string& app_id) const;

  /// The pixels of `app_id`'s icon at `kAppIconSize` × `kAppIconSize`, or none. Blocking: asks the main
  /// thread.
  std::optional<IconPixels> icon_pixels(const std::string& app_id) const;

  /// Makes `app_id` the default application of `content_type` in the user's mimeapps.list (GIO writes the
  /// file whole, in one step). "no application {id}" when GIO does not list it for the type; "cannot set the
  /// default application: {}" with GIO's text when writing fails. Blocking.
  base::Status set_default(const std::string& content_type, const std::string& app_id) const;

  /// Starts the application `app_id` of `content_type` on `paths` (absolute local paths and device items'
  /// parsing names, os/device_items.h) as one list, in
  /// order, and returns once it has started. "no application {id}" when GIO does not list it for the
  /// type; "cannot open the files: {}" when a path cannot become a file; "cannot start the application:
  /// {}" with GIO's text when the launch fails. Blocking: the launch runs on the main thread.
  base::Status launch(const std::string& content_type, const std::string& app_id,
                      const std::vector<std::string>& paths) const;

 private:
  MainThreadRunner run_on_main_;
};

}  // namespace os
