/*
 * Turns text typed in a tab into a location, in two stages. `resolve_typed_location` works on text
 * alone, apart from the environment lookup: it cleans the input, refuses drive letters, expands
 * variables when the base is local, and then joins what is still relative in the way the base's
 * kind asks for. `resolve_location` takes that answer and, unless it lies on another host, opens
 * the backend, makes the location canonical and checks that it is a folder. The order matters,
 * since each check reads the text the step before it left.
 */
#include "router/typed_location.h"

#include <cstdlib>
#include <vector>

#include "base/path_segments.h"
#include "base/unicode.h"
#include "location/location.h"
#include "router/connect.h"
#include "router/resolve.h"
#include "router/router.h"

namespace router {
namespace {

std::string_view remove_leading_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // `decode_utf8` moves `next` past one whole character, and `pos` follows only when that was
    // white space, so a space of several bytes is never cut in half.
    if (!base::is_white_space(base::decode_utf8(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view unquote(std::string_view text) {
  // The length test keeps a lone quote from serving as both the opening and the closing one. Only
  // one pair goes.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

std::string_view trim_and_unquote(std::string_view text) { return unquote(base::trim_white_space(text)); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_name_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

/// "X:", "X:\..." or "X:/...": a drive path of another system. "c:notes" is an ordinary relative name.
bool is_drive_path(std::string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':' &&
         (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

base::Error drive_refusal(std::string_view text) {
  return {base::ErrorKind::invalid_input,
          "\"" + base::excerpt(text) + "\" names a drive letter; drive letters do not exist on this computer"};
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

std::optional<std::string> value_of(const EnvironmentLookup& environment, const std::string& name) {
  auto value = environment(name);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The path "/" becomes empty, so a caller that adds "/" and "x" gets "/x" and not "//x".
std::string_view trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

/// A relative text joined to a device folder, one piece at a time; ".." cannot leave it.
base::Result<std::string> join_device(const location::ParsedLocation::Device& base, std::string_view relative) {
  auto shell_path = location::parse_device_location(base.rest);
  if (!shell_path) return base::fail(shell_path.error());
  // Both slashes separate pieces, so "DCIM/a\b" appends "\DCIM\a\b" to the shell path. A ".."
  // makes the split fail, and that is reported as the fixed message about leaving a device folder.
  const auto pieces = base::split_path(relative, base::DotSegments::refuse_parent, "/\\");
  if (!pieces) return base::fail(base::ErrorKind::invalid_input, std::string(kLeaveDeviceFolder));
  for (const std::string_view piece : *pieces) {
    *shell_path += '\\';
    shell_path->append(piece);
  }
  return location::device_location_of(*shell_path);
}

/// A server or archive base: its root text and its path with the trailing "/" removed. None for the kinds
/// that are not joined by "/".
std::optional<LocationRoot> slash_base(const location::ParsedLocation& base) {
  if (base.get<location::ParsedLocation::Ssh>() || base.get<location::ParsedLocation::GoogleDrive>() ||
      base.get<location::ParsedLocation::Remote>() || base.get<location::ParsedLocation::Archive>()) {
    return location_root(base);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, because the buffer behind `getenv` may change when the environment is modified
  // later.
  return std::string(value);
}

std::string expand_environment(std::string_view text, const EnvironmentLookup& environment) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '%') {
      const std::size_t close = text.find('%', pos + 1);
      // Without a closing "%" only this character is copied and scanning goes on behind it, so in
      // "50% $X" the variable X is still expanded.
      if (close == std::string_view::npos) {
        out += c;
        ++pos;
        continue;
      }
      const std::string name(text.substr(pos + 1, close - pos - 1));
      const auto value = name.empty() ? std::nullopt : value_of(environment, name);
      if (value) {
        out += *value;
      } else {
        out.append(text.substr(pos, close - pos + 1));
      }
      // The closing "%" is used up even when the variable is not set, so it cannot open the next
      // name: with A unset, "%A%B%" keeps "%A%", then copies "B" and a lone "%". A "$NAME" between
      // the two signs is likewise copied without being expanded.
      pos = close + 1;
      continue;
    }
    if (c == '$' && pos + 1 < text.size()) {
      if (text[pos + 1] == '{') {
        const std::size_t close = text.find('}', pos + 2);
        const std::string_view name =
            close == std::string_view::npos ? std::string_view() : text.substr(pos + 2, close - pos - 2);
        // A missing "}" leaves the name empty and so invalid. When no value is found, only the "$"
        // is copied below and the rest is scanned as ordinary text: with B set to "x", "${A%B%}"
        // becomes "${Ax}".
        bool valid = !name.empty() && is_name_start(name.front());
        for (const char n : name) valid = valid && is_name_char(n);
        const auto value = valid ? value_of(environment, std::string(name)) : std::nullopt;
        if (value) {
          out += *value;
          pos = close + 1;
          continue;
        }
      } else if (is_name_start(text[pos + 1])) {
        // Takes the longest possible name: "$HOME2" looks up HOME2 and never falls back to HOME.
        std::size_t end = pos + 1;
        while (end < text.size() && is_name_char(text[end])) ++end;
        const auto value = value_of(environment, std::string(text.substr(pos + 1, end - pos - 1)));
        if (value) {
          out += *value;
        } else {
          out.append(text.substr(pos, end - pos));
        }
        pos = end;
        continue;
      }
    }
    out += c;
    ++pos;
  }
  return out;
}

base::Result<std::string> resolve_typed_location(std::string_view base, std::string_view input,
                                                 const EnvironmentLookup& environment) {
  const std::string_view plain = trim_and_unquote(remove_leading_white_space(input));
  auto parsed_base = location::parse_location(base);
  if (!parsed_base) return base::fail(parsed_base.error());
  // Decides whether variables and the names of the virtual roots mean anything. In a server tab
  // "$HOME" and "Network" stay as typed and are joined like other relative names.
  const bool base_is_local =
      parsed_base->get<location::ParsedLocation::Local>() != nullptr ||
      parsed_base->get<location::ParsedLocation::VirtualRoot>() != nullptr;
  if (is_drive_path(plain)) return base::fail(drive_refusal(plain));

  // The text to read: with a local base a local path is trimmed, unquoted once more and its variables
  // expanded; every other text is the trimmed and unquoted input, so a location in quotes works too.
  std::string text(plain);
  if (base_is_local) {
    auto parsed_input = location::parse_location(plain);
    if (!parsed_input) return base::fail(parsed_input.error());
    if (parsed_input->get<location::ParsedLocation::Local>()) {
      text = expand_environment(trim_and_unquote(plain), environment);
      // Checked again because expansion can produce a drive path: with D set to "C:", "%D%\x"
      // passes the first test and becomes "C:\x" here.
      if (is_drive_path(text)) return base::fail(drive_refusal(text));
    }
    // Compared after expansion and before any joining, so "Network" names the virtual root even if
    // the tab's folder holds an entry of that name; "./Network" does not match and is joined to
    // the folder.
    for (const location::VirtualRoot root : {location::VirtualRoot::Computer, location::VirtualRoot::Network}) {
      const bool named = equals_ascii_case_insensitive(text, location::virtual_root_name(root)) ||
                         (root == location::VirtualRoot::Computer && equals_ascii_case_insensitive(text, "Computer"));
      if (named) return std::string(location::virtual_root_location(root));
    }
  }

  auto parsed = location::parse_location(text);
  if (!parsed) return base::fail(parsed.error());
  const auto* local = parsed->get<location::ParsedLocation::Local>();
  if (local == nullptr || text.starts_with("local://")) return text;
  const std::string_view path = local->path;
  const auto server_base = slash_base(*parsed_base);
  // An archive is a file of this computer: its paths leave the archive for this computer's folders.
  const bool on_server = server_base && parsed_base->get<location::ParsedLocation::Archive>() == nullptr;
  if (path.starts_with('/')) {
    // On a server an absolute path stays there; this computer is "local://...".
    if (on_server) return server_base->root_prefix + std::string(path);
    return text;
  }
  if (path == "~" || path.starts_with("~/")) {
    // The home folder of the host the tab is on: never this computer's from a server tab.
    if (!on_server) return text;
    // Server kinds other than SSH fall through, and "~/x" is joined below as an ordinary name
    // under the tab's folder.
    if (parsed_base->get<location::ParsedLocation::Ssh>()) return server_base->location_of(path);
  }

  if (const auto* base_local = parsed_base->get<location::ParsedLocation::Local>()) {
    std::string joined = "local://" + std::string(base_local->path);
    if (!joined.ends_with('/')) joined += '/';
    return joined + text;
  }
  if (server_base) {
    // Joined as a backend path, so a home-relative base ("~") keeps its separator after the root text.
    return server_base->location_of(std::string(trim_trailing_slashes(server_base->inner_path)) + "/" + text);
  }
  if (const auto* device = parsed_base->get<location::ParsedLocation::Device>()) return join_device(*device, text);
  // Reached with a virtual root as base, where nothing is joined.
  return text;
}

tl::expected<std::string, failure::Failure> resolve_location(Router& router, const std::string& base_path,
                                                             const std::string& input, std::stop_token cancel,
                                                             const EnvironmentLookup& environment) {
  auto reject = [](const base::Error& error) { return tl::unexpected(failure::failure_from_error(error)); };
  auto location = resolve_typed_location(base_path, input, environment);
  if (!location) return reject(location.error());
  // Has to stay ahead of `backend_for_path`, which would open the connection.
  if (location::location_host_key(*location)) return std::move(*location);
  auto parsed = location::parse_location(*location);
  if (!parsed) return reject(parsed.error());
  // Only success or failure counts here; the calls below go through the router. The stop token is
  // handed to this step alone, so a stop request is not passed to `resolve` or `is_folder`.
  if (auto opened = backend_for_path(router, *parsed, std::move(cancel)); !opened) return reject(opened.error());
  auto canonical = router.resolve(*parsed);
  if (!canonical) return reject(canonical.error());
  auto folder = router.is_folder(*canonical);
  // A check that could not be made reports its own error, while a check that answered no gives the
  // "is not a folder" message with the text as typed.
  if (!folder) return reject(folder.error());
  if (!*folder) return tl::unexpected(failure::failure_from_message(input + " is not a folder"));
  return std::move(*canonical);
}

}  // namespace router
