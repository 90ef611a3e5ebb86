#pragma once
/// The desktop's icon of a local item, over GIO and the GTK icon theme: GIO names the icon of the item's
/// content type (a link is asked about itself, never its target), the theme renders it. No overlays.
///
/// GIO is read on the calling thread; the theme runs on the GTK main thread through the runner the program
/// hands in, while the caller (a blocking worker) waits. The main thread never waits for the caller. An item
/// on a network mount is named by its name and metadata alone: its contents are never read for an icon.

#include <optional>
#include <string>

#include "os/applications.h"
#include "os/gtk_clipboard.h"

namespace os {

class FileIcons {
 public:
  explicit FileIcons(MainThreadRunner run_on_main);

  /// The pixels of the theme's icon for the item at `path` looked up at `size` pixels, as the theme has it
  /// nearest that size (it may be larger or smaller), or none: no such item, no icon, no display. Blocking:
  /// asks the main thread once.
  std::optional<IconPixels> icon_pixels(const std::string& path, int size) const;

 private:
  MainThreadRunner run_on_main_;
};

}  // namespace os
