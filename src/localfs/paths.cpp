#include <cstddef>
#include <string_view>

#include "base/unicode.h"
#include "localfs/local_fs_internal.h"
#include "os/file_errors.h"

namespace localfs::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// Checks that the component `name` of `folder` names exactly one item that really has that name.
base::Status check_shown_name(const std::string& folder, const std::string& name, const std::string& given) {
  auto fd = os::open_folder(folder);
  if (!fd) return {};  // the operation itself reports why the folder cannot be reached
  os::FolderReader reader(fd->get());
  int shown_alike = 0;
  bool exact = false;
  for (;;) {
    auto entry = reader.next();
    if (!entry || !*entry) break;
    const std::string& raw = (*entry)->name;
    if (raw == name) exact = true;
    if (base::to_display_utf8(raw) == name) ++shown_alike;
  }
  if (shown_alike > 1 || (shown_alike == 1 && !exact)) {
    return base::fail(base::ErrorKind::invalid_input,
                      "cannot use " + given +
                          ": a name in this path is not valid UTF-8 and cannot be told apart from the name shown; "
                          "rename it first");
  }
  return {};
}

}  // namespace

base::Result<std::string> system_path(const std::string& path) {
  if (path.empty()) return base::fail(base::ErrorKind::invalid_input, "cannot make an empty path absolute");
  if (path.find('\0') != std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "paths passed to the system cannot contain NUL characters");
  }
  std::string absolute;
  if (path.front() == '/') {
    absolute = path;
  } else {
    auto current = os::current_folder();
    if (!current) return base::fail(path_error(current.error(), "cannot make absolute", path));
    absolute = *current;
    if (absolute.back() != '/') absolute += '/';
    absolute += path;
  }
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();

  if (absolute.find(kReplacement) != std::string::npos) {
    std::size_t start = 1;
    while (start < absolute.size()) {
      std::size_t end = absolute.find('/', start);
      if (end == std::string::npos) end = absolute.size();
      std::string name = absolute.substr(start, end - start);
      if (name.find(kReplacement) != std::string::npos) {
        std::string folder = start == 1 ? std::string("/") : absolute.substr(0, start - 1);
        if (auto checked = check_shown_name(folder, name, path); !checked) return base::fail(checked.error());
      }
      start = end + 1;
    }
  }
  return absolute;
}

std::string child_path(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += base::to_display_utf8(name);
  return path;
}

base::Error path_error(int code, std::string_view verb, const std::string& path) {
  std::string context(verb);
  context += ' ';
  context += path;
  return os::file_error(code, context);
}

}  // namespace localfs::detail
