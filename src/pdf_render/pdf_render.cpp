/*
 * Renders one page of a local PDF into PNG bytes held in memory. A request is queued on the pool
 * and waited for until its deadline; on the pool thread the path becomes a URI, poppler opens the
 * document and the page, and cairo draws it on a white image surface and encodes it. A failure of
 * the render itself returns early with the shared prefix, once the C objects taken so far are
 * released.
 */
#include "pdf_render/pdf_render.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>

#include <cairo.h>
#include <poppler.h>

#include "base/processors.h"

namespace pdf_render {
namespace {

base::Result<std::string> cannot_render(std::string_view why) {
  return base::fail(base::ErrorKind::other, std::string(kCannotRender) + std::string(why));
}

/// Owns one GObject reference.
template <class T>
struct GObjectRef {
  T* object = nullptr;
  // Runs on the early returns too. Null, which poppler hands back on failure, is skipped.
  ~GObjectRef() {
    if (object) g_object_unref(object);
  }
};

// Cairo delivers the PNG in pieces; `closure` is the string that collects them.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// With `bound` 1000, a 595 × 842 page gets 1000 * 595 / 842 = 706.65, so 707 pixels; a very thin
// page still gets 1.
std::uint32_t scaled_side(std::uint32_t bound, double side, double longer) {
  return static_cast<std::uint32_t>(std::max(1.0, std::round(bound * side / longer)));
}

}  // namespace

// 2 processors give 2 threads, 6 give 3 and 16 give 4.
RenderPool::RenderPool() : pool_(std::clamp<std::size_t>(base::usable_processors() / 2, 2, 4)) {}

base::Result<std::string> render_page_now(const std::string& path, std::uint32_t page, std::uint32_t bound) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code) return cannot_render(code.message());
  if (!std::filesystem::is_regular_file(status)) return cannot_render("Not a regular file");

  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error->message;
    g_error_free(error);
    return cannot_render(message);
  }
  GObjectRef<PopplerDocument> document{poppler_document_new_from_file(uri, nullptr, &error)};
  g_free(uri);
  if (!document.object) {
    std::string message = error ? error->message : "PDF document is damaged";
    if (error) g_error_free(error);
    return cannot_render(message);
  }
  const int pages = poppler_document_get_n_pages(document.object);
  // Page 0 is refused before `page - 1` could wrap around.
  if (page == 0 || page > static_cast<std::uint32_t>(std::max(pages, 0))) return cannot_render("no such page");
  GObjectRef<PopplerPage> sheet{poppler_document_get_page(document.object, static_cast<int>(page - 1))};
  if (!sheet.object) return cannot_render("no such page");
  double width = 0;
  double height = 0;
  poppler_page_get_size(sheet.object, &width, &height);
  // Written as negations so that NaN is refused as well.
  if (!(width > 0) || !(height > 0)) return cannot_render("page too large");
  const bool wide = width >= height;
  const std::uint32_t pixels_wide = wide ? bound : scaled_side(bound, width, height);
  const std::uint32_t pixels_high = wide ? scaled_side(bound, height, width) : bound;
  // Cairo image surfaces take at most 32767 pixels a side.
  if (pixels_wide > 32767 || pixels_high > 32767) return cannot_render("page too large");

  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pixels_wide), static_cast<int>(pixels_high));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::string message = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return cannot_render(message);
  }
  cairo_t* context = cairo_create(surface);
  // A new ARGB32 surface is transparent, so the white ground is painted first, before the scale
  // applies.
  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_paint(context);
  // Each axis has its own factor, so the page fills the surface exactly even though one side was
  // rounded.
  cairo_scale(context, pixels_wide / width, pixels_high / height);
  poppler_page_render(sheet.object, context);
  cairo_destroy(context);
  std::string png;
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface, append_png, &png);
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return cannot_render(cairo_status_to_string(written));
  if (png.size() > std::numeric_limits<std::uint32_t>::max()) return cannot_render("page too large");
  return png;
}

base::Result<std::string> render_pdf_page(RenderPool& renders, const std::string& path, std::uint32_t page,
                                          std::uint32_t bound, std::chrono::steady_clock::time_point deadline) {
  // `path` is captured by value because the render may outlive this call after a timeout. Time
  // spent queued counts against the deadline.
  std::future<base::Result<std::string>> rendered =
      renders.pool().submit([path, page, bound] { return render_page_now(path, page, bound); });
  if (rendered.wait_until(deadline) != std::future_status::ready) {
    return base::fail(base::ErrorKind::other, std::string(kTimedOut));
  }
  return rendered.get();
}

}  // namespace pdf_render
