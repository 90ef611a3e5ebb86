#pragma once
/// The order of a listing, shared by every location that sorts its own entries.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/records.h"

namespace vfs {

/// Sorts a listing: folders first, then by the lower-case form of the name (full Unicode mapping) as
/// bytes, then by the name itself as bytes; entries still equal keep their order. "z/" (a folder), "A",
/// "a", "b".
void sort_listing(std::vector<vfs::FileMeta>& entries);

/// The place of one entry in the order of `sort_listing`, computed once so that sorting reads the keys
/// alone: the folder flag and the first 16 bytes of the lower-cased name are held in the key, the rest of
/// the names is read only when those are equal. A key refers to the entry's name, which must stay where
/// it is (and unchanged) while the key is used.
class ListingKey {
 public:
  /// `lowered` is the lower-case form of `name`, or none when it is the name itself; `position` is where
  /// the entry was read, which orders entries that are otherwise equal.
  ListingKey(std::string_view name, bool is_dir, std::optional<std::string_view> lowered, std::size_t position);

  std::size_t position() const { return position_; }
  std::string_view name() const { return name_; }

  /// The order of `sort_listing`: folders first, then the lower-cased names as bytes, then the names as
  /// bytes, then the positions.
  friend bool operator<(const ListingKey& a, const ListingKey& b);

 private:
  std::string_view lowered() const { return lowered_.empty() ? name_ : lowered_; }

  std::uint64_t head_[2];
  std::string_view lowered_;  ///< empty when the lower-cased name is the name itself
  std::string_view name_;
  std::size_t position_;
  bool is_dir_;
};

/// The keys of entries, sorted into listing order, with the lower-cased names they refer to.
class ListingRun {
 public:
  void reserve(std::size_t count) { keys_.reserve(count); }
  /// Adds the key of the entry shown as `name` (which must stay where it is while the run is used), read
  /// at `position`.
  void add(std::string_view name, bool is_dir, std::size_t position);
  /// Puts the keys added so far in listing order.
  void sort();
  const std::vector<ListingKey>& keys() const { return keys_; }

 private:
  std::vector<ListingKey> keys_;
  std::deque<std::string> lowered_;
};

}  // namespace vfs
