#pragma once
/// The look-alike fixture: names that are not valid UTF-8 are shown with U+FFFD, so "caf\xE9" and a real
/// "caf" + U+FFFD are shown alike, and so are "bad\xFF\xFE" and "bad" + two U+FFFD, and "a\xFF" and "a\xFE".
/// Beside the three pairs, one real name holding U+FFFD that no other item shows: it must be reached. Each
/// item's content has its own length, so a size tells which item was reached.

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct LookAlikeItem {
  std::string name;     ///< the raw name
  std::string shown;    ///< the name as listings show it
  std::string content;  ///< the item's bytes; no two items have the same length
  bool reachable;       ///< its shown path names it and nothing else
};

inline const std::vector<LookAlikeItem>& look_alike_items() {
  static const std::vector<LookAlikeItem> items = {
      {"caf\xE9", "caf\xEF\xBF\xBD", "latin-1 caf", false},
      {"caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD", "a real caf and U+FFFD", false},
      {"bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "two bad bytes", false},
      {"bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "a real bad and two U+FFFD", false},
      {"a\xFF", "a\xEF\xBF\xBD", "ff", false},
      {"a\xFE", "a\xEF\xBF\xBD", "fe!", false},
      {"solo\xEF\xBF\xBD", "solo\xEF\xBF\xBD", "the only solo item", true},
  };
  return items;
}

/// The item whose content is `size` bytes long, or null.
inline const LookAlikeItem* look_alike_item_of_size(std::uint64_t size) {
  for (const LookAlikeItem& item : look_alike_items()) {
    if (item.content.size() == size) return &item;
  }
  return nullptr;
}

}  // namespace testing_support
