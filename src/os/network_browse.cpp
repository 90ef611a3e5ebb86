/*
 * Walks the desktop's network folders through GIO and collects what they lead to. `browse_network`
 * keeps the containers still to be read on a stack instead of recursing, with a set of the targets
 * already met. GIO's errors are discarded, so a partial result looks the same as a complete one.
 */
#include "os/network_browse.h"

#include <gio/gio.h>

#include <memory>
#include <set>
#include <utility>

namespace os {
namespace {

struct GObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree>;

struct Container {
  std::string uri;
  int depth = 0;
};

constexpr const char* kAttributes = G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME
    "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TARGET_URI;

std::optional<std::string> local_path_of(const std::string& uri) {
  GObjectPtr<GFile> file{g_file_new_for_uri(uri.c_str())};
  // GIO returns a newly allocated string here, so it is copied and then freed.
  char* path = g_file_get_path(file.get());
  if (!path) return std::nullopt;
  std::string answer(path);
  g_free(path);
  return answer;
}

}  // namespace

std::vector<NetworkResource> browse_network(std::size_t limit, std::string_view root) {
  std::vector<NetworkResource> found;
  std::set<std::string> seen;
  std::vector<Container> stack{{std::string(root), 0}};
  while (!stack.empty() && found.size() < limit) {
    const Container container = std::move(stack.back());
    stack.pop_back();
    GObjectPtr<GFile> folder{g_file_new_for_uri(container.uri.c_str())};
    GObjectPtr<GFileEnumerator> children{
        g_file_enumerate_children(folder.get(), kAttributes, G_FILE_QUERY_INFO_NONE, nullptr, nullptr)};
    if (!children) continue;
    while (found.size() < limit) {
      GObjectPtr<GFileInfo> info{g_file_enumerator_next_file(children.get(), nullptr, nullptr)};
      // Null stands for the end of the container and for a read error alike; what was found so far
      // is kept.
      if (!info) break;
      const char* target = g_file_info_get_attribute_string(info.get(), G_FILE_ATTRIBUTE_STANDARD_TARGET_URI);
      // A target reached through several containers is listed and descended into only the first
      // time.
      if (target == nullptr || !seen.insert(target).second) continue;
      const char* display = g_file_info_get_display_name(info.get());
      NetworkResource resource{display ? display : g_file_info_get_name(info.get()), target, local_path_of(target)};
      const GFileType type = g_file_info_get_file_type(info.get());
      const bool is_container = type == G_FILE_TYPE_DIRECTORY || type == G_FILE_TYPE_MOUNTABLE ||
                                type == G_FILE_TYPE_SHORTCUT;
      // The root has depth 0, so containers at depths 1 and 2 are read too, but those found inside
      // a depth 2 container are only listed. The one pushed last is read first.
      if (is_container && container.depth < 2 && !resource.local_path) stack.push_back({target, container.depth + 1});
      found.push_back(std::move(resource));
    }
    g_file_enumerator_close(children.get(), nullptr, nullptr);
  }
  return found;
}

}  // namespace os
