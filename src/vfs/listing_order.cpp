/*
 * Puts a folder listing in order by sorting small keys instead of the entries. Each name is
 * lower-cased at most once, and only if that can change it; the run keeps the changed text, and
 * the key holds views of both forms. After the sort, each key's position tells which entry to move
 * next into the result. The names must stay in place until the sort ends.
 */
#include "vfs/listing_order.h"

#include <algorithm>
#include <cstring>

#include "os/text_case.h"

namespace vfs {

namespace {

/// False when lower-casing cannot change `name`: ASCII without capitals (in every locale).
bool may_change_when_lowered(std::string_view name) {
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

/// Eight bytes of `text` from `offset` as a big-endian number, zeros past its end: numbers compare as the
/// bytes do.
std::uint64_t big_endian_at(std::string_view text, std::size_t offset) {
  unsigned char bytes[8] = {};
  if (offset < text.size()) std::memcpy(bytes, text.data() + offset, std::min<std::size_t>(8, text.size() - offset));
  std::uint64_t value = 0;
  for (unsigned char byte : bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace

ListingKey::ListingKey(std::string_view name, bool is_dir, std::optional<std::string_view> lowered,
                       std::size_t position)
    : lowered_(lowered ? *lowered : std::string_view()), name_(name), position_(position), is_dir_(is_dir) {
  std::string_view text = this->lowered();
  head_[0] = big_endian_at(text, 0);
  head_[1] = big_endian_at(text, 8);
}

bool operator<(const ListingKey& a, const ListingKey& b) {
  if (a.is_dir_ != b.is_dir_) return a.is_dir_;
  if (a.head_[0] != b.head_[0]) return a.head_[0] < b.head_[0];
  if (a.head_[1] != b.head_[1]) return a.head_[1] < b.head_[1];
  // Equal heads do not prove equal names: zero padding makes "a" and "a" plus a NUL byte alike, so
  // the full texts still decide. With both lowered forms empty, the name comparison below does
  // that work alone.
  int order = 0;
  if (!a.lowered_.empty() || !b.lowered_.empty()) order = a.lowered().compare(b.lowered());
  if (order == 0) order = a.name_.compare(b.name_);
  return order != 0 ? order < 0 : a.position_ < b.position_;
}

void ListingRun::add(std::string_view name, bool is_dir, std::size_t position) {
  std::optional<std::string_view> lowered;
  if (may_change_when_lowered(name)) {
    std::string text = os::lower_case(name);
    // A deque leaves its existing strings where they are as it grows, so the views in earlier keys
    // stay valid.
    if (text != name) lowered = lowered_.emplace_back(std::move(text));
  }
  keys_.emplace_back(name, is_dir, lowered, position);
}

void ListingRun::sort() { std::sort(keys_.begin(), keys_.end()); }

void sort_listing(std::vector<vfs::FileMeta>& entries) {
  ListingRun run;
  run.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) run.add(entries[i].name, entries[i].is_dir, i);
  run.sort();
  std::vector<vfs::FileMeta> sorted;
  sorted.reserve(entries.size());
  // Moving an entry out takes its name from under its key, so no key may be compared from here on.
  for (const ListingKey& key : run.keys()) sorted.push_back(std::move(entries[key.position()]));
  entries = std::move(sorted);
}

}  // namespace vfs
