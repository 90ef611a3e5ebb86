#pragma once
/// ListObjectsV2 for the S3 location: one page, the reader of its ListBucketResult, and the loop over
/// continuation tokens. Every listed key begins with the requested prefix and passes the location's path
/// rules before a caller sees it; a failure anywhere fails the whole listing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "s3/requests.h"

namespace s3 {

/// One entry of a page: an object ("Contents") or a common prefix ("CommonPrefixes").
struct ListItem {
  std::optional<std::int64_t> modified;  ///< milliseconds since 1970; none when absent or not RFC 3339
  std::string key;                       ///< decoded; begins with the requested prefix
  std::optional<std::string> etag;       ///< as sent, trimmed, quotes included
  std::uint64_t size = 0;                ///< 0 for a common prefix
  bool is_prefix = false;

  friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct ListPage {
  std::vector<ListItem> items;            ///< in document order
  std::optional<std::string> next_token;  ///< none on the last page
};

/// Keys a page asks for when a whole listing is read.
inline constexpr int kListPageKeys = 1000;

/// One ListObjectsV2 page of the prefix `object_key(path)`; the query keeps the fixed order list-type,
/// encoding-type, prefix, max-keys, delimiter, continuation-token.
[[nodiscard]] base::Result<ListPage> list_objects(const Bucket& bucket, const std::string& path,
                                                  const std::optional<std::string>& delimiter,
                                                  const std::optional<std::string>& token, int max_keys);

/// Reads a ListBucketResult body whose keys must begin with `prefix`.
[[nodiscard]] base::Result<ListPage> parse_list_bucket_result(std::string_view body, std::string_view prefix);

/// Every item under `path`'s prefix, all pages, ordered by key bytes and an object before a common prefix of
/// the same key. A token the server repeats stops the listing.
[[nodiscard]] base::Result<std::vector<ListItem>> list_all(const Bucket& bucket, const std::string& path,
                                                           const std::optional<std::string>& delimiter);

/// "2024-01-31T23:59:59.123Z" (RFC 3339, any offset) as milliseconds since 1970, sub-milliseconds dropped.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace s3
