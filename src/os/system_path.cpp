#include "os/system_path.h"

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "base/path_segments.h"
#include "base/unicode.h"
#include "os/file_errors.h"
#include "os/files.h"

namespace os {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// Checks that `name` (holding U+FFFD) in `folder` is shown for at most one item, and that such an item
/// really has that name. No item shown that way is no confusion: the operation reports what is missing, and
/// a new item made under that name gets exactly it.
base::Status check_name(const std::string& folder, std::string_view name, const std::string& given) {
  auto fd = open_folder(folder);
  if (!fd) {
    // A missing folder holds nothing to confuse, and the operation reports it; one that exists but cannot be
    // read might hold a look-alike that no one can rule out.
    if (fd.error() == ENOENT || fd.error() == ENOTDIR) return {};
    return base::fail(file_error(fd.error(), "cannot use " + given));
  }
  FolderReader reader(fd->get());
  int shown_alike = 0;
  bool exact = false;
  for (;;) {
    auto entry = reader.next();
    // Without the whole folder no one can say the name is not shared.
    if (!entry) return base::fail(file_error(entry.error(), "cannot use " + given));
    if (!*entry) break;
    const std::string& raw = (*entry)->name;
    if (raw == name) exact = true;
    if (base::to_display_utf8(raw) == name) ++shown_alike;
  }
  if (shown_alike > 1 || (shown_alike == 1 && !exact)) {
    return base::fail(look_alike_refusal(given));
  }
  return {};
}

base::Status check_components(const std::string& path, const std::string& given) {
  if (path.find(kReplacement) == std::string::npos) return {};
  // Every name as written: "." and ".." are the file system's to resolve and hold no replacement character.
  const auto names = base::split_path(path, base::DotSegments::keep);
  for (const std::string_view name : *names) {
    if (name.find(kReplacement) == std::string_view::npos) continue;
    // The folder keeps its trailing "/", which names it as well; the first component of a relative path
    // lies in the current folder.
    const std::size_t start = static_cast<std::size_t>(name.data() - path.data());
    std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
    if (auto checked = check_name(folder, name, given); !checked) return checked;
  }
  return {};
}

}  // namespace

base::Error look_alike_refusal(const std::string& path) {
  return base::Error{base::ErrorKind::invalid_input,
                     "cannot use " + path +
                         ": a name in this path is not valid UTF-8 and cannot be told apart from the name shown; "
                         "rename it first"};
}

base::Status check_shown_names(const std::string& path) { return check_components(path, path); }

base::Result<std::string> system_path(const std::string& path) {
  if (path.empty()) return base::fail(base::ErrorKind::invalid_input, "cannot make an empty path absolute");
  if (path.find('\0') != std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "paths passed to the system cannot contain NUL characters");
  }
  std::string absolute;
  if (path.front() == '/') {
    absolute = path;
  } else {
    auto current = current_folder();
    if (!current) return base::fail(file_error(current.error(), "cannot make absolute " + path));
    absolute = *current;
    if (absolute.back() != '/') absolute += '/';
    absolute += path;
  }
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  if (auto checked = check_components(absolute, path); !checked) return base::fail(checked.error());
  return absolute;
}

}  // namespace os
