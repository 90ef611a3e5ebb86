/*
 * Finds a user's base folders from the environment and reads the user directory file into a map.
 * read_user_dirs loads the text and parse_user_dirs goes through it line by line: a line is
 * trimmed, split at its first "=", its value unquoted and a leading "$HOME" replaced. A line that
 * does not fit is skipped without an error, so the remaining entries still count.
 */
#include "os/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/lines.h"
#include "os/whole_file.h"

namespace os {

namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

/// The text between the double quotes of `value` with backslash escapes undone, or none.
std::optional<std::string> unquoted(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    // A backslash as the last character escapes nothing: it is copied as it is, and the missing
    // closing quote then gives none.
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (c == '"') {
      if (!trimmed(value.substr(i + 1)).empty()) return std::nullopt;
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string config_home(const std::string& home) {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') return config;
  return without_trailing_slashes(home) + "/.config";
}

std::string cache_home(const std::string& home) {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') return cache;
  return without_trailing_slashes(home) + "/.cache";
}

std::string data_home(const std::string& home) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return data;
  return without_trailing_slashes(home) + "/.local/share";
}

std::map<std::string, std::string> parse_user_dirs(std::string_view text, const std::string& home) {
  std::map<std::string, std::string> folders;
  while (!text.empty()) {
    std::string_view line = trimmed(base::take_line(text));
    if (line.empty() || line.front() == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, equals));
    // The prefix and suffix take 8 characters together. The size test keeps out "XDG_DIR", where
    // both match by sharing one underscore and `key.size() - 8` below would wrap round, and
    // "XDG__DIR", whose name is empty.
    if (key.size() <= 8 || !key.starts_with("XDG_") || !key.ends_with("_DIR")) continue;
    std::optional<std::string> value = unquoted(trimmed(line.substr(equals + 1)));
    if (!value) continue;
    std::string path;
    // The character after "$HOME" is checked so that a value such as "$HOMEWORK/a" is not taken
    // for the home folder.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      path = without_trailing_slashes(home) + value->substr(5);
    } else if (value->starts_with("/")) {
      path = *value;
    } else {
      continue;
    }
    // A later line for the same name replaces the earlier one.
    folders[std::string(key.substr(4, key.size() - 8))] = without_trailing_slashes(std::move(path));
  }
  return folders;
}

std::map<std::string, std::string> read_user_dirs(const std::string& config_folder, const std::string& home) {
  SysResult<std::string> text = read_file(config_folder + "/user-dirs.dirs", 1 << 20);
  if (!text) return {};
  return parse_user_dirs(*text, home);
}

}  // namespace os
