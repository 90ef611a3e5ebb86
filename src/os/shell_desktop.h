#pragma once
/// What the shell actions ask of the desktop itself: a menu at the pointer over the program's window, a
/// folder picker, the file manager's item and properties windows over D-Bus
/// (org.freedesktop.FileManager1), and the desktop's settings page for default applications.
///
/// The menu, the picker and the D-Bus calls run on the GTK main thread through the runner the program
/// hands in, without ever blocking it; the calling thread (a command task) waits for the answer. The main
/// thread never waits for the caller.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/gtk_clipboard.h"

typedef struct _GtkWindow GtkWindow;

namespace os {

inline constexpr std::string_view kNoPropertiesFileManager = "No file manager on this desktop can show properties";
inline constexpr std::string_view kNoItemsFileManager = "No file manager on this desktop can show the items";
inline constexpr std::string_view kNoDefaultAppsPage = "This desktop has no settings page for default applications";
inline constexpr std::string_view kNoOwnerWindow = "the window is not open";
inline constexpr std::string_view kMenuNotShown = "the menu could not be shown";
inline constexpr std::string_view kPickedFolderNotLocal = "the chosen folder is not on this computer";
inline constexpr std::string_view kMainThreadGone = "channel closed";

/// The window that owns the menus and dialogs; asked on the main thread, null when none is open.
using OwnerWindow = std::function<GtkWindow*()>;

class ShellDesktop {
 public:
  virtual ~ShellDesktop() = default;

  /// Shows `labels` as a menu at the pointer over the owner window and answers the index of the entry
  /// chosen, or none when the menu was dismissed. Fails with `kNoOwnerWindow` without a window and
  /// `kMenuNotShown` when the desktop refuses the menu.
  virtual base::Result<std::optional<std::size_t>> choose_from_menu(const std::vector<std::string>& labels) = 0;

  /// Asks for one existing folder with the desktop's folder picker, owned by the window: the folder's
  /// absolute local path, or none when the picker was closed. A folder without a local path fails with
  /// `kPickedFolderNotLocal`.
  virtual base::Result<std::optional<std::string>> pick_folder() = 0;

  /// Opens the file manager on `paths` (shell paths: absolute local paths and device items, handed over
  /// as their URIs) with the items selected. Fails with `kNoItemsFileManager` when no file manager answers.
  virtual base::Status show_items(const std::vector<std::string>& paths) = 0;

  /// Opens the file manager's properties window of `paths` (shell paths, as for `show_items`). Fails with
  /// `kNoPropertiesFileManager` when no file manager answers or none implements it.
  virtual base::Status show_item_properties(const std::vector<std::string>& paths) = 0;

  /// Starts the desktop's settings page for default applications, the first installed of GNOME's and
  /// KDE's; `kNoDefaultAppsPage` when neither is.
  virtual base::Status open_default_apps_settings() = 0;
};

/// The desktop's own: GTK for the menu and the picker, the session bus for the file manager.
class GtkShellDesktop final : public ShellDesktop {
 public:
  GtkShellDesktop(MainThreadRunner run_on_main, OwnerWindow owner);

  base::Result<std::optional<std::size_t>> choose_from_menu(const std::vector<std::string>& labels) override;
  base::Result<std::optional<std::string>> pick_folder() override;
  base::Status show_items(const std::vector<std::string>& paths) override;
  base::Status show_item_properties(const std::vector<std::string>& paths) override;
  base::Status open_default_apps_settings() override;

 private:
  MainThreadRunner run_on_main_;
  OwnerWindow owner_;
};

/// The programs tried for the default-applications page, in order.
std::vector<std::vector<std::string>> default_apps_commands();

}  // namespace os
