/*
 * Makes the names of a list unique by adding part of the SHA-256 of an entry's key to names that
 * occur more than once. distinct_names counts and reserves all wanted names, then visits the
 * repeated ones in key order and asks candidate for longer suffixes until one is free. While keys
 * differ, the key order makes an entry's name independent of its place in the input.
 */
#include "entry_names/distinct_names.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <openssl/evp.h>

#include "base/percent_encoding.h"

namespace entry_names {
namespace {

constexpr std::size_t kFirstSuffixLength = 12;
constexpr std::size_t kSuffixGrowth = 4;
constexpr std::size_t kDigestDigits = 64;
constexpr char kHexLower[] = "0123456789abcdef";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // SHA-256 over a memory buffer fails only when libcrypto itself is broken.
  assert(ok == 1 && length == 32);
  (void)ok;
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHexLower[digest[i] >> 4]);
    hex.push_back(kHexLower[digest[i] & 0x0f]);
  }
  return hex;
}

std::string candidate(std::string_view display_name, std::string_view digest, std::string_view key,
                      std::size_t suffix_length) {
  std::string name(display_name);
  name += " [";
  if (suffix_length <= kDigestDigits) {
    name += digest.substr(0, suffix_length);
  } else {
    // At length 68 the key is followed by four dashes, at 72 by eight. The text grows with each
    // try, so the search ends even for equal keys.
    name += digest;
    name += '-';
    name += base::percent_encode(key, base::Slashes::encoded);
    name.append(suffix_length - kDigestDigits, '-');
  }
  name += ']';
  return name;
}

}  // namespace

std::vector<std::string> distinct_names(std::span<const NamePair> pairs) {
  // The keys are views into pairs, which outlives this map.
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const NamePair& pair : pairs) ++counts[pair.display_name];

  std::unordered_set<std::string> taken;
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const NamePair& pair : pairs) {
    // Reserving every wanted name before any suffix is tried keeps a generated name from colliding
    // with an entry further down the list.
    taken.insert(pair.display_name);
    names.push_back(pair.display_name);
  }

  std::vector<std::size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string compares as unsigned bytes, which for UTF-8 is code point order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return pairs[a].entry_key < pairs[b].entry_key; });

  for (const std::size_t index : order) {
    const NamePair& pair = pairs[index];
    if (counts[pair.display_name] < 2) continue;
    const std::string digest = sha256_hex(pair.entry_key);
    // Tries 12, 16 and so on up to 64 digits, then the long form from 68.
    for (std::size_t length = kFirstSuffixLength;; length += kSuffixGrowth) {
      std::string name = candidate(pair.display_name, digest, pair.entry_key, length);
      // The insert both tests the name and reserves it for the pairs that follow.
      if (taken.insert(name).second) {
        names[index] = std::move(name);
        break;
      }
    }
  }
  return names;
}

}  // namespace entry_names
