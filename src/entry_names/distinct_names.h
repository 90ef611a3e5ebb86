#pragma once
/// Distinct display names for the entries of one folder view. The interface and the commands address the
/// entries of a tab by name, so a location whose entries can share a natural name (the same file deleted
/// several times) needs every entry to get a name of its own, the same one each time the folder is listed.

#include <span>
#include <string>
#include <vector>

namespace entry_names {

/// One entry that wants a display name.
struct NamePair {
  std::string display_name;  ///< the name the entry would like to show
  std::string entry_key;     ///< the entry's stable identity; expected to differ between entries
};

/// One name per pair, in input order, all different from each other.
///
/// A display name that only one pair wants is kept as it is. Every pair of a repeated display name, the
/// first one too, gets the name followed by " [", a suffix and "]": the first 12 lowercase hexadecimal
/// digits of the SHA-256 of its entry key, or 4 more each time the candidate is already taken (by an earlier
/// pair or by an entry really named like that). Pairs take their names in the byte order of their keys,
/// pairs with equal keys in input order. Past 64 digits the suffix is the whole digest, "-", the
/// percent-encoded key and one "-" for each step beyond, so every pair ends with a free name, even when keys
/// repeat. Deterministic; never fails.
std::vector<std::string> distinct_names(std::span<const NamePair> pairs);

}  // namespace entry_names
