/*
 * Splits the text of a URI list into lines and turns a single file URI into a path. The lines are
 * views into the caller's text, which must outlive them, while the decoded path is a string of its
 * own.
 */
#include "os/uri_list.h"

#include "base/unicode.h"
#include "base/percent_encoding.h"

namespace os {

std::vector<std::string_view> uri_list_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> local_path_of_file_uri(std::string_view uri) {
  if (uri.size() < 7 || base::ascii_lower(uri.substr(0, 7)) != "file://") return std::nullopt;
  std::string_view rest = uri.substr(7);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host = base::ascii_lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the name:
  // "/a%23b#top" becomes "/a%23b" and then "/a#b".
  if (const std::size_t end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
  return base::percent_decode(encoded, base::BadEscapes::refused);
}

}  // namespace os
