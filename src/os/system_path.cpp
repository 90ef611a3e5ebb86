#include "os/system_path.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "os/file_errors.h"
#include "os/files.h"

namespace os {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// How `name` (holding U+FFFD) in `folder` reaches the disk.
enum class NameRuleKind {
  exact,   ///< the shown name must be the item's real name (callers that hand the shown path on as it is)
  unique,  ///< the one item shown with that name is meant, whatever its real name
};

/// The real name of the item shown as `name` (holding U+FFFD) in `folder`. Two or more items shown alike
/// are refused with `shared_name_refusal`; under `NameRuleKind::exact` one item shown alike whose real name
/// differs is refused with `look_alike_refusal`. No item shown that way is no confusion: the name stays as
/// it is, the operation reports what is missing, and a new item made under that name gets exactly it.
base::Result<std::string> real_name(const std::string& folder, std::string_view name, const std::string& given,
                                    NameRuleKind rule) {
  auto fd = open_folder(folder);
  if (!fd) {
    // A missing folder holds nothing to confuse, and the operation reports it; one that exists but cannot be
    // read might hold a look-alike that no one can rule out.
    if (fd.error() == ENOENT || fd.error() == ENOTDIR) return std::string(name);
    return base::fail(file_error(fd.error(), "cannot use " + given));
  }
  FolderReader reader(fd->get());
  std::vector<std::string> shown_alike;
  for (;;) {
    auto entry = reader.next();
    // Without the whole folder no one can say the name is not shared.
    if (!entry) return base::fail(file_error(entry.error(), "cannot use " + given));
    if (!*entry) break;
    const std::string& raw = (*entry)->name;
    if (base::to_display_utf8(raw) == name) shown_alike.push_back(raw);
  }
  if (shown_alike.size() > 1) {
    std::sort(shown_alike.begin(), shown_alike.end());
    return base::fail(shared_name_refusal(given, std::string(name), shown_alike.size(), shown_alike));
  }
  if (shown_alike.empty()) return std::string(name);
  if (rule == NameRuleKind::exact && shown_alike.front() != name) return base::fail(look_alike_refusal(given));
  return std::move(shown_alike.front());
}

/// `path` with each component that holds U+FFFD replaced by the real name `real_name` finds for it.
base::Result<std::string> real_components(const std::string& path, const std::string& given, NameRuleKind rule) {
  if (path.find(kReplacement) == std::string::npos) return path;
  std::string real;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view name(path.data() + start, end - start);
    if (name.find(kReplacement) != std::string_view::npos) {
      // The folder is the real path so far and keeps its trailing "/", which names it as well; the first
      // component of a relative path lies in the current folder.
      std::string folder = start == 0 ? std::string(".") : real;
      auto found = real_name(folder, name, given, rule);
      if (!found) return base::fail(std::move(found.error()));
      real += *found;
    } else {
      real += name;
    }
    if (end < path.size()) real += '/';
    start = end + 1;
  }
  return real;
}

}  // namespace

base::Error look_alike_refusal(const std::string& path) {
  return base::Error{base::ErrorKind::invalid_input,
                     "cannot use " + path +
                         ": a name in this path is not valid UTF-8 and cannot be told apart from the name shown; "
                         "rename it first"};
}

base::Error shared_name_refusal(const std::string& path, const std::string& shown, std::size_t count,
                                const std::vector<std::string>& real_names) {
  std::string spelled;
  for (const std::string& name : real_names) {
    spelled += spelled.empty() ? " (" : ", ";
    spelled += escaped_name(name);
  }
  if (!spelled.empty()) spelled += ")";
  return base::Error{base::ErrorKind::invalid_input,
                     "cannot use " + path + ": " + std::to_string(count) + " items in its folder are shown as " + shown +
                         spelled +
                         " and cannot be told apart; rename one of them (for example in a terminal) to use it here"};
}

std::string escaped_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  while (!name.empty()) {
    const std::size_t valid = base::first_invalid_utf8(name).value_or(name.size());
    out += name.substr(0, valid);
    if (valid == name.size()) break;
    const auto byte = static_cast<unsigned char>(name[valid]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    name.remove_prefix(valid + 1);
  }
  return out;
}

base::Status check_shown_names(const std::string& path) {
  auto real = real_components(path, path, NameRuleKind::exact);
  if (!real) return base::fail(std::move(real.error()));
  return {};
}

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
  return real_components(absolute, path, NameRuleKind::unique);
}

}  // namespace os
