/*
 * Finds desktop applications by id through GIO and turns them into plain values, icon data or a
 * running program. Each call reads GIO's lists again and keeps nothing, so an id from an earlier
 * `choices_for` may no longer be found. Icon queries search all applications, while `set_default`
 * and `launch` search only those listed for the content type. Work for the main thread goes
 * through `on_main` in closures that hold their own references and copies, and an empty outer
 * result from it counts as failure.
 */
#include "os/applications.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>

#include "os/device_gio.h"
#include "os/gtk_icons_internal.h"

namespace os {
namespace {

using gtk_icons::GObjectPtr;
using gtk_icons::on_main;

// Drops one reference per element as well as the list cells, because GIO hands these lists over
// with their contents. An element needed after the list must get a reference of its own.
struct AppListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using AppList = std::unique_ptr<GList, AppListDeleter>;

// GIO may answer a null id for an application without a desktop file; it becomes an empty string
// here.
std::string id_of(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  return id == nullptr ? std::string() : std::string(id);
}

// Compares ids rather than pointers, since separate GIO queries may return different objects for
// one application. A null list is GLib's empty list and gives false.
bool lists_id(GList* apps, const std::string& id) {
  for (GList* item = apps; item != nullptr; item = item->next) {
    if (id_of(G_APP_INFO(item->data)) == id) return true;
  }
  return false;
}

/// The application of `content_type` whose id is `app_id`, or null.
GAppInfo* find_app(const std::string& content_type, const std::string& app_id) {
  AppList all(g_app_info_get_all_for_type(content_type.c_str()));
  for (GList* item = all.get(); item != nullptr; item = item->next) {
    // The extra reference is taken before `all` releases its elements on return; the caller must
    // drop it.
    if (id_of(G_APP_INFO(item->data)) == app_id) return G_APP_INFO(g_object_ref(item->data));
  }
  return nullptr;
}

/// The application whose id is `app_id` among all the desktop knows, or null.
GAppInfo* find_any_app(const std::string& app_id) {
  AppList all(g_app_info_get_all());
  for (GList* item = all.get(); item != nullptr; item = item->next) {
    if (id_of(G_APP_INFO(item->data)) == app_id) return G_APP_INFO(g_object_ref(item->data));
  }
  return nullptr;
}

/// The icon `app_id` names, read off the main thread (it may read desktop files); null when there is none.
std::shared_ptr<GIcon> icon_of(const std::string& app_id) {
  GObjectPtr<GAppInfo> app(find_any_app(app_id));
  if (!app) return nullptr;
  GIcon* icon = g_app_info_get_icon(app.get());
  if (icon == nullptr) return nullptr;
  // The icon belongs to `app`, which is released on return, so the result holds its own reference.
  return std::shared_ptr<GIcon>(G_ICON(g_object_ref(icon)), g_object_unref);
}

/// The theme's file for `icon` at the icon size, looked up on the main thread; null without a display.
GtkIconInfo* lookup_icon(GIcon* icon) {
  // The default icon theme belongs to a screen, so the display has to be checked before asking for
  // it.
  if (gdk_display_get_default() == nullptr) return nullptr;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr) return nullptr;
  return gtk_icon_theme_lookup_by_gicon(theme, icon, kAppIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
}

}  // namespace

std::string content_type_of(std::string_view name, bool folder) {
  // Decided before any guess, or a folder called "photos.png" would be typed as an image.
  if (folder) return std::string(kFolderContentType);
  // The temporary string supplies the terminating null that a `string_view` need not have.
  std::unique_ptr<gchar, decltype(&g_free)> type(g_content_type_guess(std::string(name).c_str(), nullptr, 0, nullptr),
                                                 &g_free);
  return type ? std::string(type.get()) : std::string();
}

Applications::Applications(MainThreadRunner run_on_main) : run_on_main_(std::move(run_on_main)) {}

std::vector<AppChoice> Applications::choices_for(const std::string& content_type) const {
  std::vector<AppChoice> choices;
  if (content_type.empty()) return choices;
  AppList all(g_app_info_get_all_for_type(content_type.c_str()));
  AppList recommended(g_app_info_get_recommended_for_type(content_type.c_str()));
  // FALSE also accepts a default application that cannot take URIs.
  GObjectPtr<GAppInfo> fallback_default(g_app_info_get_default_for_type(content_type.c_str(), FALSE));
  const std::string default_id = fallback_default ? id_of(fallback_default.get()) : std::string();
  for (GList* item = all.get(); item != nullptr; item = item->next) {
    auto* app = G_APP_INFO(item->data);
    std::string id = id_of(app);
    // The other methods find an application only by its id, so one without an id could not be used
    // later.
    if (id.empty()) continue;
    const char* display = g_app_info_get_display_name(app);
    AppChoice choice;
    choice.name = display != nullptr && *display != '\0' ? std::string(display) : id;
    choice.recommended = lists_id(recommended.get(), id);
    choice.is_default = !default_id.empty() && id == default_id;
    // Moved last, because the name and both flags are worked out from `id` above.
    choice.id = std::move(id);
    choices.push_back(std::move(choice));
  }
  return choices;
}

std::optional<IconSource> Applications::icon_source(const std::string& app_id) const {
  std::shared_ptr<GIcon> icon = icon_of(app_id);
  if (!icon) return std::nullopt;
  auto path = on_main<std::optional<std::string>>(run_on_main_, [icon]() -> std::optional<std::string> {
    GObjectPtr<GtkIconInfo> info(lookup_icon(icon.get()));
    if (!info) return std::nullopt;
    // An icon without a file of its own has a null filename. The string belongs to `info`, so it
    // is copied out.
    const char* file = gtk_icon_info_get_filename(info.get());
    if (file == nullptr) return std::nullopt;
    return std::string(file);
  });
  // The outer optional is empty when the main thread gave no answer, the inner one when no icon
  // file was found.
  if (!path || !*path) return std::nullopt;
  // Follows links, so a linked theme icon reports the modification time of the file it leads to.
  struct stat status {};
  if (::stat((*path)->c_str(), &status) != 0) return std::nullopt;
  // Widened before multiplying to keep the product in 64 bits: 2 s and 5 ns give 2000000005.
  return IconSource{std::move(**path),
                    static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::optional<IconPixels> Applications::icon_pixels(const std::string& app_id) const {
  std::shared_ptr<GIcon> icon = icon_of(app_id);
  if (!icon) return std::nullopt;
  auto pixels = on_main<std::optional<IconPixels>>(run_on_main_, [icon]() -> std::optional<IconPixels> {
    GObjectPtr<GtkIconInfo> info(lookup_icon(icon.get()));
    if (!info) return std::nullopt;
    // Needs no filename, unlike `icon_source`. The error is not requested, so a failed load shows
    // only as null.
    GObjectPtr<GdkPixbuf> loaded(gtk_icon_info_load_icon(info.get(), nullptr));
    if (!loaded) return std::nullopt;
    return gtk_icons::pixbuf_pixels(loaded.get());
  });
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

base::Status Applications::set_default(const std::string& content_type, const std::string& app_id) const {
  std::shared_ptr<GAppInfo> app(find_app(content_type, app_id), g_object_unref);
  if (!app) return base::fail("no application " + app_id);
  GError* error = nullptr;
  if (g_app_info_set_as_default_for_type(app.get(), content_type.c_str(), &error)) return {};
  std::string message = "cannot set the default application: " + std::string(error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return base::fail(std::move(message));
}

base::Status Applications::launch(const std::string& content_type, const std::string& app_id,
                                  const std::vector<std::string>& paths) const {
  std::shared_ptr<GAppInfo> app(find_app(content_type, app_id), g_object_unref);
  if (!app) return base::fail("no application " + app_id);
  // A device item goes to the application as its GIO address (GIO hands it over as a URI or a local path,
  // as the application takes files); a local path as itself (an empty address).
  std::vector<std::string> uris;
  uris.reserve(paths.size());
  for (const std::string& path : paths) {
    // "/home/a.txt" gets an empty address, and anything not starting with a slash must convert to
    // a URI.
    auto uri = path.starts_with('/') ? base::Result<std::string>(std::string()) : shell_item_uri(path);
    // `c_str()` would end at an embedded null and name another file. Every path is checked before
    // the launch, so one bad path starts nothing.
    if (path.find('\0') != std::string::npos || !uri) {
      return base::fail(base::ErrorKind::invalid_input,
                        "cannot open the files: \"" + path + "\" is not an absolute path");
    }
    uris.push_back(std::move(*uri));
  }
  auto launched = on_main<base::Status>(run_on_main_, [app, paths, uris]() -> base::Status {
    GList* files = nullptr;
    // Prepending is constant time, so walking backwards keeps the order: three paths are added as
    // 2, 1, 0 and read as 0, 1, 2.
    for (std::size_t index = paths.size(); index-- > 0;) {
      GFile* file = uris[index].empty() ? g_file_new_for_path(paths[index].c_str()) : g_file_new_for_uri(uris[index].c_str());
      files = g_list_prepend(files, file);
    }
    // Without a display (a session without a window) GIO starts the application without startup notice.
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GAppLaunchContext> context(
        display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr);
    GError* error = nullptr;
    const bool started = g_app_info_launch(app.get(), files, context.get(), &error);
    // The launch does not take over the list, so it is freed whether or not the application
    // started.
    g_list_free_full(files, g_object_unref);
    if (started) return {};
    std::string message = "cannot start the application: " + std::string(error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return base::fail(std::move(message));
  });
  if (!launched) return base::fail("cannot start the application: the desktop did not answer");
  return std::move(*launched);
}

}  // namespace os
