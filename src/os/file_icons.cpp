#include "os/file_icons.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "os/gtk_icons_internal.h"
#include "os/mounts.h"

namespace os {

namespace {

// File systems whose files are read over a network: any FUSE helper counts (sshfs, gvfsd-fuse, rclone and
// their kind), as a local one gives up little by being named by its names alone.
constexpr std::string_view kNetworkFileSystems[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs",
                                                     "ceph", "glusterfs", "9p", "davfs", "fuse", "fuseblk"};

bool is_network_type(std::string_view file_system) {
  if (file_system.starts_with("fuse.")) return true;
  return std::find(std::begin(kNetworkFileSystems), std::end(kNetworkFileSystems), file_system) !=
         std::end(kNetworkFileSystems);
}

/// Whether the item at `path` lies on a mount of a network file system, by its device number in the mount
/// table: nothing of the item is read but its own metadata.
bool on_network_mount(const std::string& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return false;
  const std::vector<MountEntry> mounts = read_mounts();
  return std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& mount) {
    return mount.major == major(status.st_dev) && mount.minor == minor(status.st_dev) &&
           is_network_type(mount.file_system);
  });
}

/// The item's icon as GIO names it. On a network mount only the type that its name and metadata give
/// (fast content type) is asked: reading a file's first bytes there may wait on a hung server.
std::shared_ptr<GIcon> item_icon(const std::string& path) {
  gtk_icons::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  if (on_network_mount(path)) {
    gtk_icons::GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE,
                                                            G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr));
    const char* type = info ? g_file_info_get_attribute_string(info.get(), G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE)
                            : nullptr;
    if (type == nullptr) return nullptr;
    return std::shared_ptr<GIcon>(g_content_type_get_icon(type), g_object_unref);
  }
  gtk_icons::GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                                          G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr));
  if (!info) return nullptr;
  GIcon* named = g_file_info_get_icon(info.get());
  if (named == nullptr) return nullptr;
  return std::shared_ptr<GIcon>(G_ICON(g_object_ref(named)), g_object_unref);
}

}  // namespace

FileIcons::FileIcons(MainThreadRunner run_on_main) : run_on_main_(std::move(run_on_main)) {}

std::optional<IconPixels> FileIcons::icon_pixels(const std::string& path, int size) const {
  // The query may read the file's first bytes to guess its type: it stays off the main thread.
  std::shared_ptr<GIcon> icon = item_icon(path);
  if (!icon) return std::nullopt;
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
