/*
 * Checks names for Windows and for local folders, and turns local paths into names and
 * breadcrumbs. The two checks take a single name and report the first rule it breaks, and joining
 * runs the local check before it builds a child path. Breadcrumbs rebuild a path level by level
 * and ask for a label at each one, trying the shared volume names first, then a network share's
 * label, then the last component. Paths are handled as text, without asking the file system.
 */
#include "vfs/names.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/path_segments.h"
#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "vfs/slash_paths.h"

namespace vfs {
namespace {

base::Error invalid(std::string_view message) { return {base::ErrorKind::invalid_input, std::string(message)}; }

/// The non-empty "/"-components of a local path as written: "." and ".." are the file system's to resolve.
std::vector<std::string_view> components(std::string_view path) {
  return *base::split_path(path, base::DotSegments::keep);
}

/// `text` (valid UTF-8) without trailing White_Space.
std::string_view trim_trailing_white_space(std::string_view text) {
  // `end` moves only past characters that are not white space, so inner spaces stay: "a b  " is
  // cut to 3 bytes.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!base::is_white_space(base::decode_utf8(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

// Only the part before the first dot counts, without trailing white space and with ASCII case
// ignored: "nul.tar.gz" is tested as "NUL" and "com1 .txt" as "COM1", and both are reserved.
// "COM0" and "COM10" pass.
bool is_reserved_device_name(std::string_view name) {
  const std::string upper = [&] {
    std::string text(trim_trailing_white_space(name.substr(0, name.find('.'))));
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  const std::string_view head = std::string_view(upper).substr(0, 3);
  if (upper.size() < 4 || (head != "COM" && head != "LPT")) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
  // Superscript one, two and three count as digits too. Each takes two bytes in UTF-8, so they are
  // compared as strings and not as one char.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

}  // namespace

// Clearing and refilling happen under one lock, so a lookup sees the old set or the new one, never
// a mix.
void VolumeNameCache::replace(std::map<std::string, std::string> names) {
  auto guard = lock_.lock();
  names_.clear();
  for (auto& [path, name] : names) names_.emplace(path, std::move(name));
}

std::optional<std::string> VolumeNameCache::lookup(std::string_view path) const {
  auto guard = lock_.lock();
  // A poisoned lock is treated as a missing name, and the caller falls back to another label.
  if (guard.poisoned()) return std::nullopt;
  const auto found = names_.find(path);
  if (found == names_.end()) return std::nullopt;
  // The name is returned as a copy, so it stays valid after the lock is released and the map is
  // replaced.
  return found->second;
}

base::Status check_windows_name(std::string_view raw_name) {
  const std::string display = base::to_display_utf8(raw_name);
  const std::string_view name = display;
  if (name.empty() || name == "." || name == "..") return base::fail(invalid(kNameEmptyOrReserved));
  std::size_t units = 0;
  bool bad_character = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = base::decode_utf8(name, pos);
    // Length is counted in UTF-16 units: a character beyond U+FFFF takes two, so 127 emoji and one
    // letter make 255 and pass, while 128 emoji make 256 and fail.
    units += c >= 0x10000 ? 2 : 1;
    // The bad character is only noted here, so that a name that is also too long is reported as
    // too long.
    if (c < 0x20 || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos) bad_character = true;
  }
  if (units > 255) return base::fail(invalid(kWindowsNameTooLong));
  if (bad_character) return base::fail(invalid(kWindowsNameCharacters));
  if (name.back() == '.' || name.back() == ' ') return base::fail(invalid(kWindowsNameEnding));
  if (is_reserved_device_name(name)) return base::fail(invalid(kWindowsNameReserved));
  return {};
}

base::Status check_local_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return base::fail(invalid(kNameEmptyOrReserved));
  // This limit is in bytes, unlike the Windows one: 128 letters "é" take 256 bytes and are
  // refused.
  if (name.size() > 255) return base::fail(invalid(kNameLongerThan255Bytes));
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return base::fail(invalid("invalid name: " + quoted(name)));
  }
  return {};
}

std::vector<std::string> path_segments(std::string_view typed_path) {
  std::vector<std::string> segments;
  for (std::string_view part : components(typed_path)) {
    // Trimming needs well-formed UTF-8; a piece that is not is kept as typed.
    const std::string_view trimmed = base::is_valid_utf8(part) ? base::trim_white_space(part) : part;
    // A component of white space alone vanishes, so "/ a / /b" gives "a" and "b".
    if (!trimmed.empty()) segments.emplace_back(trimmed);
  }
  return segments;
}

std::vector<Crumb> slash_terminated_breadcrumbs(std::string_view path) {
  std::vector<Crumb> crumbs = slash_breadcrumbs(path);
  const bool last_is_folder = !path.empty() && path.back() == '/';
  for (std::size_t i = 0; i < crumbs.size(); ++i) {
    // The last crumb keeps its form unless the path itself ended in a slash, since it may name a
    // file.
    if (i + 1 == crumbs.size() && !last_is_folder) break;
    std::string& level = crumbs[i].path;
    while (!level.empty() && level.back() == '/') level.pop_back();
    // Exactly one slash ends the level, and a level of slashes alone becomes "/" again.
    level.push_back('/');
  }
  return crumbs;
}

base::Result<std::string> local_file_name(std::string_view path) {
  const auto parts = components(path);
  // Trailing slashes do not matter: "/a/b/" gives "b". "/" has no component at all and fails, as
  // does a path ending in "..".
  if (parts.empty() || parts.back() == "." || parts.back() == "..") {
    return base::fail(invalid(std::string(path) + " has no name"));
  }
  return std::string(parts.back());
}

// Builds a readable label for a mounted share:
// ".../gvfs/smb-share:server=nas,share=docs,user=guest" becomes "docs on guest@nas". Anything
// unexpected in the component gives none, and the caller then shows it as written.
std::optional<std::string> share_folder_name(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  if (parts.size() < 2 || parts[parts.size() - 2] != "gvfs") return std::nullopt;
  constexpr std::string_view kPrefix = "smb-share:";
  std::string_view items = parts.back();
  if (!items.starts_with(kPrefix)) return std::nullopt;
  items.remove_prefix(kPrefix.size());
  // The values by key, in the order server, share, user, domain.
  constexpr std::string_view kKeys[] = {"server", "share", "user", "domain"};
  std::optional<std::string> values[std::size(kKeys)];
  // The bound includes the end of the text, so a trailing comma yields one more, empty item, which
  // has no "=" and refuses the whole name.
  for (std::size_t start = 0; start <= items.size();) {
    const std::size_t end = std::min(items.find(',', start), items.size());
    const std::string_view item = items.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto key = std::find(std::begin(kKeys), std::end(kKeys), item.substr(0, equals));
    if (key == std::end(kKeys)) return std::nullopt;
    std::optional<std::string>& value = values[key - std::begin(kKeys)];
    if (value) return std::nullopt;
    // Decoding comes after the split at commas and "=", so an escaped comma (%2C) stays part of
    // its value.
    value = base::percent_decode(item.substr(equals + 1), base::BadEscapes::refused);
    if (!value || value->empty() || value->size() > 255 || !base::is_valid_utf8(*value)) return std::nullopt;
    for (const char c : *value) {
      // Backslash and "@" separate the parts of the finished label, so a value holding one would
      // make it ambiguous.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '@') return std::nullopt;
    }
  }
  const auto& [server, share, user, domain] = values;
  if (!server || !share) return std::nullopt;
  std::string name = *share + " on ";
  // A domain is shown only in front of a user; without one it is left out.
  if (domain && user) name += *domain + "\\";
  if (user) name += *user + "@";
  return name + *server;
}

std::string local_crumb_name(std::string_view path, const VolumeNameCache* volume_names) {
  if (volume_names != nullptr) {
    if (auto name = volume_names->lookup(path)) return std::move(*name);
  }
  if (auto name = share_folder_name(path)) return std::move(*name);
  if (auto name = local_file_name(path)) return std::move(*name);
  // Reached by paths without a last name, such as "/", which then stand for themselves.
  return std::string(path);
}

std::vector<Crumb> local_breadcrumbs(std::string_view path, const VolumeNameCache* volume_names) {
  // A path that does not start at the root gets one crumb for the whole text, as its upper levels
  // are not known.
  if (path.empty() || path.front() != '/') {
    return {Crumb{local_crumb_name(path, volume_names), std::string(path)}};
  }
  std::vector<Crumb> crumbs{Crumb{local_crumb_name("/", volume_names), "/"}};
  // `level` grows by one component per round and drops repeated slashes: "/a//b/" gives "/", "/a"
  // and "/a/b".
  std::string level;
  for (std::string_view part : components(path)) {
    level.push_back('/');
    level.append(part);
    crumbs.push_back(Crumb{local_crumb_name(level, volume_names), level});
  }
  return crumbs;
}

base::Result<std::string> local_join(std::string_view folder, std::string_view name) {
  // The check refuses "..", "/" and empty names, so the result is always one level below `folder`
  // as written.
  if (auto checked = check_local_name(name); !checked) return base::fail(checked.error());
  std::string child(folder);
  if (child.empty() || child.back() != '/') child.push_back('/');
  child.append(name);
  return child;
}

bool local_is_same_or_inside(std::string_view path, std::string_view container) {
  const bool path_absolute = !path.empty() && path.front() == '/';
  const bool container_absolute = !container.empty() && container.front() == '/';
  // Splitting loses the leading slash, so without this test "/a" and "a" would count as the same
  // path.
  if (path_absolute != container_absolute) return false;
  const auto inner = components(path);
  const auto outer = components(container);
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    // Whole components are compared, so "/ab" is not inside "/a". "/" has no components and
    // therefore holds every absolute path.
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

}  // namespace vfs
