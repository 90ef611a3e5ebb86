/*
 * Turns the kernel's mount table text into `MountEntry` values. `read_mounts` fetches the text and
 * `parse_mountinfo` takes it apart line by line, while `mount_point_of_id` searches such text for
 * a single mount and stops at the first match. Both split a line into fields before undoing the
 * escapes, since a space inside a path is written as an escape and would otherwise cut the path in
 * two.
 */
#include "os/mounts.h"

#include <charconv>

#include "base/lines.h"
#include "os/whole_file.h"

namespace os {

namespace {

// A run of spaces counts as one separator, so no field is empty. The views point into the text
// behind `line`, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool parse_device(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const char* first = text.data();
  const char* middle = text.data() + colon;
  const char* last = text.data() + text.size();
  auto [major_end, major_error] = std::from_chars(first, middle, major);
  auto [minor_end, minor_error] = std::from_chars(middle + 1, last, minor);
  // Both numbers must fill their side of the colon: "8:1" gives 8 and 1, while "8:1x" and "8:" are
  // refused. A refusal may leave `major` already set, so the caller drops the entry.
  return major_error == std::errc() && major_end == middle && minor_error == std::errc() && minor_end == last;
}

}  // namespace

std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash with fewer than three characters after it cannot be an escape and is kept as it
    // stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      auto octal = [](char c) { return c >= '0' && c <= '7'; };
      if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
        // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space. A value such as "\777" (511) does
        // not fit a byte and stays as text.
        int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        if (value < 256) {
          out.push_back(static_cast<char>(value));
          // Skips the three digits; the loop's own step passes the backslash.
          i += 3;
          continue;
        }
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    std::string_view line = base::take_line(text);

    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::vector<std::string_view> fields = split_fields(line);
    // The number of optional fields varies, so the "-" has to be searched for, starting after the
    // six fixed fields.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // The type and source must follow the "-": with no optional fields it is field 6, and the line
    // needs at least nine.
    if (fields.size() < 6 || separator + 2 >= fields.size()) continue;
    MountEntry entry;
    if (!parse_device(fields[2], entry.major, entry.minor)) continue;
    entry.root = unescape_mount_field(fields[3]);
    entry.mount_point = unescape_mount_field(fields[4]);
    entry.file_system = unescape_mount_field(fields[separator + 1]);
    entry.source = unescape_mount_field(fields[separator + 2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> mount_point_of_id(std::string_view text, std::uint64_t mount_id) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string_view> fields = split_fields(line);
    // Only the id and the mount point are used here, so a line cut off after its fifth field still
    // counts.
    if (fields.size() < 5) continue;
    std::uint64_t id = 0;
    auto [id_end, id_error] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), id);
    if (id_error == std::errc() && id_end == fields[0].data() + fields[0].size() && id == mount_id) {
      return unescape_mount_field(fields[4]);
    }
  }
  return std::nullopt;
}

std::vector<MountEntry> read_mounts() {
  SysResult<std::string> text = read_file("/proc/self/mountinfo", 64u << 20);
  if (!text) return {};
  return parse_mountinfo(*text);
}

}  // namespace os
