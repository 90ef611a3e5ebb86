/*
 * Packs a listing update into one byte string: a JSON head with everything but the entries, then
 * the entries as columns, one array per field, then the text. A first pass repairs invalid UTF-8,
 * joins the names and paths and measures them; a second writes the columns from those results, so
 * both must walk the entries in the same order. Text lengths per entry are in UTF-16 units, while
 * the block lengths before the columns are in bytes.
 */
#include "state/listing_bytes.h"

#include <cmath>
#include <bit>
#include <cstring>
#include <limits>

#include "base/unicode.h"

namespace state {
namespace {

// Bits of one byte per entry: a hidden folder with a known mode is 1 + 4 + 8 = 13. The two "known"
// bits tell a real 0 in the mode or child count column from an absent value.
constexpr std::uint8_t kFolder = 1;
constexpr std::uint8_t kLink = 2;
constexpr std::uint8_t kHidden = 4;
constexpr std::uint8_t kModeKnown = 8;
constexpr std::uint8_t kChildCountKnown = 16;
constexpr std::uint8_t kIncompleteUpload = 32;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

/// `text` as the page decodes it: valid UTF-8 as it is, anything else with U+FFFD for each bad sequence.
std::string_view shown_text(std::string_view text, std::string& scratch) {
  if (is_ascii(text) || base::is_valid_utf8(text)) return text;
  scratch = base::to_display_utf8(text);
  return scratch;
}

/// UTF-16 code units of valid UTF-8: one per sequence, two for a four-byte one.
std::uint32_t utf16_units(std::string_view text) {
  std::uint32_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up counts twice: C3 A9
    // gives 1, F0 9F 98 80 gives 2.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

class Writer {
 public:
  void u32(std::uint32_t value) { raw(&value, sizeof value); }
  void f64(double value) { raw(&value, sizeof value); }
  void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
  void text(std::string_view text) { out_.append(text); }
  // Zero bytes up to the next multiple of `to`: at size 10 with `to` 4 it adds 2, at size 12 none,
  // thanks to the outer remainder.
  void align(std::size_t to) { out_.append((to - out_.size() % to) % to, '\0'); }
  void reserve(std::size_t size) { out_.reserve(size); }
  std::string take() { return std::move(out_); }

 private:
  // The machine is little-endian, as the page's typed arrays read.
  void raw(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
  std::string out_;
};

}  // namespace

std::string listing_update_bytes(const ListingUpdate& update) {
  static_assert(std::endian::native == std::endian::little);
  const EntryList& entries = update.entries;
  ListingUpdate without_entries{{}, update.tab, update.error, update.revision, update.complete, update.rows};
  const std::string head = listing_update_json(without_entries);

  // The base: the folder part of the first entry's path, which most paths of a listing share.
  std::string base;
  if (!entries.empty() && entries.front().path.ends_with(entries.front().name)) {
    base = entries.front().path.substr(0, entries.front().path.size() - entries.front().name.size());
  }
  std::string scratch;
  base = std::string(shown_text(base, scratch));

  std::string names;
  std::string paths;
  std::vector<std::uint32_t> name_units(entries.size());
  std::vector<std::uint32_t> path_units(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const vfs::FileMeta& entry = entries[i];
    std::string_view name = shown_text(entry.name, scratch);
    name_units[i] = utf16_units(name);
    names.append(name);
    std::string_view path = entry.path;
    // The length test is needed beside the two ends: with base "/a/" and name "b", the path
    // "/a/x/b" passes both yet is not base plus name. A path that matches adds no text and keeps 0
    // units; a repaired name or base sends the path whole.
    const bool from_base = path.size() == base.size() + entry.name.size() && path.starts_with(base) &&
                           path.ends_with(entry.name) && name == entry.name;
    if (!from_base) {
      std::string path_scratch;
      std::string_view shown = shown_text(path, path_scratch);
      path_units[i] = utf16_units(shown);
      paths.append(shown);
    }
  }

  Writer out;
  // An entry takes 33 bytes in the columns: two doubles, four 32-bit numbers and one flag byte.
  out.reserve(64 + head.size() + base.size() + names.size() + paths.size() + entries.size() * 33);
  out.u32(kListingBytesVersion);
  out.u32(static_cast<std::uint32_t>(head.size()));
  out.text(head);
  out.align(4);
  out.u32(static_cast<std::uint32_t>(entries.size()));
  out.u32(static_cast<std::uint32_t>(base.size()));
  out.u32(static_cast<std::uint32_t>(names.size()));
  out.u32(static_cast<std::uint32_t>(paths.size()));
  // The columns run from widest to narrowest, so this one alignment serves them all.
  out.align(8);
  for (const vfs::FileMeta& entry : entries) out.f64(static_cast<double>(entry.size));
  for (const vfs::FileMeta& entry : entries) {
    // An absent time has no flag bit; NaN marks it.
    out.f64(entry.modified ? static_cast<double>(*entry.modified) : std::numeric_limits<double>::quiet_NaN());
  }
  for (const vfs::FileMeta& entry : entries) out.u32(entry.mode.value_or(0));
  for (const vfs::FileMeta& entry : entries) out.u32(entry.child_count.value_or(0));
  for (std::uint32_t units : name_units) out.u32(units);
  for (std::uint32_t units : path_units) out.u32(units);
  for (const vfs::FileMeta& entry : entries) {
    std::uint8_t flags = 0;
    if (entry.is_dir) flags |= kFolder;
    if (entry.is_symlink) flags |= kLink;
    if (entry.hidden) flags |= kHidden;
    if (entry.mode) flags |= kModeKnown;
    if (entry.child_count) flags |= kChildCountKnown;
    if (entry.incomplete_upload) flags |= kIncompleteUpload;
    out.u8(flags);
  }
  out.text(base);
  out.text(names);
  out.text(paths);
  return out.take();
}

}  // namespace state
