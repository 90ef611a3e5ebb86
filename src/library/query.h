#pragma once
/// The search request as the window sends it and the library stores it, one record for both: the searches
/// run it and the library keeps it by name. The reader tests types only; allowed texts, lengths and the
/// limit range are tested when a search starts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"

namespace library {

inline constexpr std::uint64_t kDefaultLimit = 5000;

struct Query {
  std::string engine = "scan";  ///< "scan" or "index"
  std::string text{};
  std::optional<std::string> root{};  ///< none: the tab's current location
  bool recursive = true;
  bool hidden = false;
  std::string mode = "contains";  ///< "contains", "glob" or "regex"
  bool case_sensitive = false;
  std::string kind = "all";  ///< "all", "files" or "folders"
  std::vector<std::string> extensions{};
  std::optional<std::uint64_t> min_size{};
  std::optional<std::uint64_t> max_size{};
  std::optional<std::int64_t> after{};  ///< milliseconds since 1970-01-01 UTC
  std::optional<std::int64_t> before{};
  std::vector<std::string> ignore{".git", "node_modules"};
  std::optional<std::string> content{};  ///< none or empty: no content search
  std::uint64_t limit = kDefaultLimit;
  bool host_tools = true;

  friend bool operator==(const Query&, const Query&) = default;
};

/// Read as an object (absent keys keep their defaults, unknown keys are skipped, a key given twice is
/// refused) or as an array of the values in field order (a shorter one leaves the rest at their defaults).
/// `limit` refuses null; every integer refuses a fraction or an exponent.
constexpr auto json_shape(const Query*) {
  using base::json_member;
  using base::JsonMissing;
  constexpr JsonMissing kDefaulted = JsonMissing::defaulted;
  return base::json_record<Query>(
      "Query", base::JsonForms::object_or_array, json_member<&Query::engine>("engine", kDefaulted),
      json_member<&Query::text>("text", kDefaulted), json_member<&Query::root>("root", kDefaulted),
      json_member<&Query::recursive>("recursive", kDefaulted), json_member<&Query::hidden>("hidden", kDefaulted),
      json_member<&Query::mode>("mode", kDefaulted), json_member<&Query::case_sensitive>("case_sensitive", kDefaulted),
      json_member<&Query::kind>("kind", kDefaulted), json_member<&Query::extensions>("extensions", kDefaulted),
      json_member<&Query::min_size>("min_size", kDefaulted), json_member<&Query::max_size>("max_size", kDefaulted),
      json_member<&Query::after>("after", kDefaulted), json_member<&Query::before>("before", kDefaulted),
      json_member<&Query::ignore>("ignore", kDefaulted), json_member<&Query::content>("content", kDefaulted),
      json_member<&Query::limit>("limit", kDefaulted), json_member<&Query::host_tools>("host_tools", kDefaulted));
}

}  // namespace library
