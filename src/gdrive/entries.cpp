/*
 * Converts between Drive's file records and the nodes and names the location lists. A record first
 * gets a display name that works as a path segment, then to_entry combines the record and the
 * chosen name into a node, and item_meta turns that node into a listing row. drive_name goes the
 * other way for names sent to Drive. Times and sizes arrive as text and are parsed here without
 * throwing: a bad time becomes none and a bad size 0.
 */
#include "gdrive/entries.h"

#include <utility>

#include "gdrive/requests.h"

namespace gdrive {
namespace {

constexpr std::string_view kFullwidthSolidus = "\xEF\xBC\x8F";
constexpr std::string_view kGoogleTypePrefix = "application/vnd.google-apps.";

const ExportFormat* export_of(std::string_view type) {
  for (const ExportFormat& format : export_formats()) {
    if (format.google_type == type) return &format;
  }
  return nullptr;
}

bool followed_shortcut(const DriveFile& file) {
  return file.mime_type == api::kShortcutType && file.shortcut_details && !file.shortcut_details->target_id.empty();
}

/// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
  // 1969, giving era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  year -= month <= 2;
  // Rounds down for negative years, so year_of_era stays within 0 to 399. January of year 0 counts
  // as year -1 and needs this.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/// Reads `count` digits at `at` into `out`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // Checks its own bounds, so callers may pass a position past the end. On failure `out` may hold
  // a partial value.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

const std::vector<ExportFormat>& export_formats() {
  // Nodes keep pointers into this table, so it must stay unchanged for the life of the process.
  static const std::vector<ExportFormat> formats = {
      {"application/vnd.google-apps.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.google-apps.spreadsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.google-apps.drawing", "image/png", ".png"},
  };
  return formats;
}

std::string display_name(const DriveFile& file) {
  std::string name;
  for (const char c : file.name) {
    if (c == '/') name += kFullwidthSolidus;
    else if (c != '\0') name += c;
  }
  // The order of these steps matters: a name made only of NULs is empty by now and becomes
  // "Untitled", and the extension comes last so that it ends the final name.
  if (name.empty()) name = "Untitled";
  if (name == "." || name == "..") name += '_';
  // A shortcut takes its extension from the target's type: one named "Budget" that points to a
  // spreadsheet is listed as "Budget.xlsx".
  const std::string& type = file.mime_type == api::kShortcutType && file.shortcut_details
                                ? file.shortcut_details->target_mime_type
                                : file.mime_type;
  if (const ExportFormat* format = export_of(type); format != nullptr && !name.ends_with(format->extension)) {
    name += format->extension;
  }
  return name;
}

DriveNode to_entry(DriveFile file, std::string name) {
  DriveNode node;
  const bool shortcut = followed_shortcut(file);
  const std::string type = shortcut ? file.shortcut_details->target_mime_type : file.mime_type;
  if (type == api::kFolderType) {
    node.kind = DriveNodeKind::Folder;
  } else if ((node.export_format = export_of(type)) != nullptr) {
    node.kind = DriveNodeKind::ExportedDocument;
  } else if (std::string_view(type).starts_with(kGoogleTypePrefix)) {
    node.kind = DriveNodeKind::BrowserOnlyDocument;
  } else {
    node.kind = DriveNodeKind::File;
  }
  if (file.modified_time) node.modified = parse_rfc3339(*file.modified_time);
  if (file.created_time) node.created = parse_rfc3339(*file.created_time);
  // Copies the id, so it must run before file.id is moved away on the next line.
  node.target_id = shortcut ? file.shortcut_details->target_id : file.id;
  node.id = std::move(file.id);
  node.name = std::move(name);
  // The drive id in the record belongs to the shortcut, whereas target_id names another item, so
  // it is left unset for a followed shortcut.
  if (!shortcut) node.drive_id = std::move(file.drive_id);
  if (!file.owners.empty() && !file.owners.front().display_name.empty()) {
    node.owner = std::move(file.owners.front().display_name);
  }
  node.size = size_of(file.size);
  node.is_shortcut = shortcut;
  node.editable = node.kind == DriveNodeKind::Folder ? file.capabilities.can_add_children : file.capabilities.can_edit;
  return node;
}

DriveNode virtual_node(std::string id, std::string name) {
  DriveNode node;
  node.kind = DriveNodeKind::VirtualFolder;
  node.target_id = id;
  node.id = std::move(id);
  node.name = std::move(name);
  return node;
}

std::uint64_t size_of(const std::optional<std::string>& text) {
  if (!text) return 0;
  return api::parse_u64(*text).value_or(0);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test guards the fixed positions indexed after it: 19 characters of date and time
  // plus at least one for the zone.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes the table. Second 60 is allowed for leap seconds
  // and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] + (month == 2 && leap(year)) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    // ".25" gives 200 + 50 = 250. From the fourth digit on the scale is 0, so further digits are
    // dropped without rounding and cannot overflow.
    std::int64_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int offset_hour = 0, offset_minute = 0;
    if (!digits(text, at + 1, 2, offset_hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
      return std::nullopt;
    }
    // An offset of +05:30 is 330 minutes and is subtracted below, so 05:30 local time becomes
    // 00:00 UTC.
    offset_minutes = (offset_hour * 60 + offset_minute) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offset_minutes * 60;
  // Milliseconds count forward before 1970 as well: 1969-12-31T23:59:59.250Z is -1000 + 250 =
  // -750.
  return seconds * 1000 + millis;
}

std::string numbered_name(const std::string& name, std::set<std::string>& taken) {
  // The number goes before the last extension: "a.tar.gz" gives "a.tar (2).gz", and ".profile"
  // gives ".profile (2)". Each result enters `taken`, so repeated calls with the same set return
  // different names.
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (taken.insert(candidate).second) return candidate;
  }
}

// Undoes only the slash replacement. An export extension stays, which is why relocate and
// copy_item cut it off first.
std::string drive_name(std::string_view display) {
  std::string out;
  for (std::size_t at = 0; at < display.size();) {
    if (display.substr(at, kFullwidthSolidus.size()) == kFullwidthSolidus) {
      out += '/';
      at += kFullwidthSolidus.size();
    } else {
      out += display[at++];
    }
  }
  return out;
}

vfs::FileMeta item_meta(const DriveNode& node, std::string path) {
  vfs::FileMeta meta;
  meta.name = node.name;
  meta.path = std::move(path);
  meta.is_dir = node.is_folder();
  // Only shortcuts to folders are shown as links; a shortcut to a file looks like an ordinary
  // file.
  meta.is_symlink = node.is_shortcut && node.kind == DriveNodeKind::Folder;
  meta.size = node.size;
  meta.modified = node.modified;
  meta.version_tag = node.id;
  return meta;
}

}  // namespace gdrive
