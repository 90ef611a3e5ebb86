#include "os/file_icons.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "os/gtk_icons_internal.h"

namespace os {

FileIcons::FileIcons(MainThreadRunner run_on_main) : run_on_main_(std::move(run_on_main)) {}

std::optional<IconPixels> FileIcons::icon_pixels(const std::string& path, int size) const {
  // The query may read the file's first bytes to guess its type: it stays off the main thread.
  gtk_icons::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  gtk_icons::GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                                          G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr));
  if (!info) return std::nullopt;
  GIcon* named = g_file_info_get_icon(info.get());
  if (named == nullptr) return std::nullopt;
  std::shared_ptr<GIcon> icon(G_ICON(g_object_ref(named)), g_object_unref);
  using Pixels = std::optional<IconPixels>;
  auto pixels = gtk_icons::on_main<Pixels>(run_on_main_, [icon, size]() -> Pixels {
    if (gdk_display_get_default() == nullptr) return std::nullopt;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr) return std::nullopt;
    gtk_icons::GObjectPtr<GtkIconInfo> found(
        gtk_icon_theme_lookup_by_gicon(theme, icon.get(), size, static_cast<GtkIconLookupFlags>(0)));
    if (!found) return std::nullopt;
    gtk_icons::GObjectPtr<GdkPixbuf> loaded(gtk_icon_info_load_icon(found.get(), nullptr));
    if (!loaded) return std::nullopt;
    return gtk_icons::pixbuf_pixels(loaded.get());
  });
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

}  // namespace os
