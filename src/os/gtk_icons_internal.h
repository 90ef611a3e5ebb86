#pragma once
/// What the icon lookups of src/os share: waiting for work handed to the GTK main thread, and reading a
/// rendered icon's pixels. Internal to src/os.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "os/applications.h"

namespace os::gtk_icons {

/// How long a caller waits for the main thread before it gives up: far above a launch's or a lookup's time.
inline constexpr std::chrono::seconds kMainThreadWait{30};

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectDeleter>;

/// Runs `work` on the main thread and waits for the value it sets; none when the main thread does not answer.
template <class T, class Work>
std::optional<T> on_main(const MainThreadRunner& run, Work work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  run([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the runner dropped the task: the main loop has ended
  }
}

/// The pixels of `loaded` as 8-bit RGBA, whatever layout the icon file had; none for an empty picture.
inline std::optional<IconPixels> pixbuf_pixels(GdkPixbuf* loaded) {
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return std::nullopt;
  }
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  if (width <= 0 || height <= 0) return std::nullopt;
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf.get());
  IconPixels out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  out.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int row = 0; row < height; ++row) {
    const guchar* start = data + static_cast<std::ptrdiff_t>(row) * stride;
    out.rgba.insert(out.rgba.end(), start, start + static_cast<std::ptrdiff_t>(width) * 4);
  }
  return out;
}

}  // namespace os::gtk_icons
