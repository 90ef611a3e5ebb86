/*
 * Works out from the command line which folder to open and whether another window started the
 * process. `folder_argument` scans the arguments in order: "--directory" settles the answer at
 * once, while a plain argument is only remembered until the scan ends and then goes through
 * `convert`. `convert` sorts it into file URL, location string or local path. The scans start at
 * index 1 to pass over the program's path.
 */
#include "session/launch_arguments.h"

#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/unicode.h"

namespace session {
namespace {

// The size test comes first so that the index of '=' is inside the argument. "--directory="
// matches with an empty value; "--directory" alone does not.
bool starts_with_option(std::string_view argument, std::string_view name) {
  return argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=';
}

// An argument that is not valid UTF-8 matches no flag: it could not be shown or handed on as it is.
bool is_flag(std::string_view argument, std::string_view name) {
  return argument == name && base::is_valid_utf8(argument);
}

bool is_flag_with_value(std::string_view argument, std::string_view name) {
  return starts_with_option(argument, name) && base::is_valid_utf8(argument);
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_file_scheme(std::string_view text) {
  static constexpr std::string_view kScheme = "file:";
  return text.size() >= kScheme.size() && base::equal_ignoring_ascii_case(text.substr(0, kScheme.size()), kScheme);
}

// The local path a file URL names: host empty or "localhost", the path percent-decoded, absolute, valid
// UTF-8 and free of NUL.
std::optional<std::string> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    // Without a slash the whole rest is the host and the path becomes empty, which the test for a
    // leading '/' refuses.
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !base::equal_ignoring_ascii_case(host, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Query and fragment are cut off before decoding, so an escaped "%3F" or "%23" stays part of the
  // path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must be present: "%4" at the end of the path gives no folder.
    if (i + 2 >= rest.size() || hex_digit(rest[i + 1]) < 0 || hex_digit(rest[i + 2]) < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the character '/'.
    path += static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2]));
    i += 2;
  }
  // Checked after decoding, because an escape such as "%00" or "%FF" can bring in bytes that the
  // URL text did not show.
  if (path.find('\0') != std::string::npos || !base::is_valid_utf8(path)) return std::nullopt;
  return path;
}

std::optional<std::string> convert(const std::string& candidate) {
  // A folder that is not valid UTF-8 could not round-trip through the interface.
  if (!base::is_valid_utf8(candidate)) return std::nullopt;
  // A file URL also contains "://", so it is recognised first: it names a local path.
  if (has_file_scheme(candidate)) return file_url_path(candidate);
  if (candidate.find("://") != std::string::npos) return candidate;
  // No lexical ".." collapsing: on Linux "link/.." is the link target's parent.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(candidate, error);
  if (error) return std::nullopt;
  return absolute.string();
}

}  // namespace

// The argument after `name` is returned whatever it looks like, even if it starts with "-". Unlike
// the folder scan, this does not check for valid UTF-8.
std::optional<std::string> arg_value(const std::vector<std::string>& arguments, std::string_view name) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == name) {
      if (i + 1 < arguments.size()) return arguments[i + 1];
      return std::nullopt;
    }
    if (starts_with_option(argument, name)) return std::string(argument.substr(name.size() + 1));
  }
  return std::nullopt;
}

std::optional<FolderArgument> folder_argument(const std::vector<std::string>& arguments) {
  std::optional<std::string> candidate;
  bool workspace = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (is_flag(argument, "--directory")) {
      // Returns in either case, so "--directory" overrides a plain argument seen earlier, and a
      // missing or invalid value does not fall back to it.
      if (i + 1 < arguments.size() && base::is_valid_utf8(arguments[i + 1])) {
        return FolderArgument{arguments[i + 1], false};
      }
      return std::nullopt;
    }
    if (is_flag_with_value(argument, "--directory")) {
      // The sizeof counts the terminating NUL: 11 characters + 1 = 12, the length of
      // "--directory=", so the value starts right after the '='.
      return FolderArgument{std::string(argument.substr(sizeof("--directory"))), false};
    }
    if (is_flag(argument, "--workspace")) {
      workspace = true;
      // Steps over the flag's value, which would otherwise be taken as the folder. After the
      // program's path, "--workspace w1 /tmp" gives "/tmp" with `may_hand_off` false.
      ++i;
      continue;
    }
    if (is_flag_with_value(argument, "--workspace")) {
      workspace = true;
      continue;
    }
    // Only the first plain argument is kept, but the scan goes on, since a later "--workspace" or
    // "--directory" still changes the answer.
    if (!argument.empty() && !argument.starts_with('-') && !candidate) candidate = arguments[i];
  }
  if (!candidate) return std::nullopt;
  std::optional<std::string> text = convert(*candidate);
  if (!text) return std::nullopt;
  return FolderArgument{std::move(*text), !workspace};
}

// Looks at every argument, including one that `folder_argument` would skip as the value of
// "--workspace".
bool opened_by_plovik(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    for (std::string_view flag : {std::string_view("--workspace"), std::string_view("--directory")}) {
      if (is_flag(argument, flag) || is_flag_with_value(argument, flag)) return true;
    }
  }
  return false;
}

std::optional<std::string> folder_from_arguments(const std::vector<std::string>& arguments) {
  auto folder = folder_argument(arguments);
  if (!folder) return std::nullopt;
  return std::move(folder->text);
}

}  // namespace session
