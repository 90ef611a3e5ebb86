#pragma once
/// The records that carry search results to the window and the per-tab result sets that map a hit's
/// reference back to its item, so that later commands on selected results find it again.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "vfs/records_json.h"

namespace search {

inline constexpr std::string_view kSearchResultsEvent = "search-results";
inline constexpr std::string_view kReferencePrefix = "@search/";

inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusResultLimit = "result_limit";
inline constexpr std::string_view kStatusCancelled = "cancelled";
inline constexpr std::string_view kStatusComplete = "complete";

struct HitLine {
  std::uint64_t line = 0;  ///< counted from 1
  std::string text;

  friend bool operator==(const HitLine&, const HitLine&) = default;
};

struct SearchHit {
  vfs::FileMeta file;
  std::string parent;
  std::string reference;  ///< "@search/<op id>/<position>"
  std::vector<HitLine> lines;
  std::uint64_t more = 0;
  std::int32_t score = 0;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchProgress {
  std::string op_id;
  std::string tab_id;
  std::vector<SearchHit> hits;
  std::string status{kStatusRunning};
  std::uint64_t scanned = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t content_skipped = 0;
  std::vector<std::string> warnings;
  bool on_host = false;
  bool walk_done = false;
  std::uint64_t searched = 0;
  std::uint64_t to_search = 0;

  friend bool operator==(const SearchProgress&, const SearchProgress&) = default;
};

constexpr auto json_shape(const HitLine*) {
  using base::json_member;
  return base::json_record<HitLine>("HitLine", base::JsonForms::object, json_member<&HitLine::line>("line"),
                                    json_member<&HitLine::text>("text"));
}

constexpr auto json_shape(const SearchHit*) {
  using base::json_member;
  using H = SearchHit;
  return base::json_record<H>("SearchHit", base::JsonForms::object, json_member<&H::file>("file"),
                              json_member<&H::parent>("parent"), json_member<&H::reference>("reference"),
                              json_member<&H::lines>("lines"), json_member<&H::more>("more"),
                              json_member<&H::score>("score"));
}

constexpr auto json_shape(const SearchProgress*) {
  using base::json_member;
  using P = SearchProgress;
  return base::json_record<P>(
      "SearchProgress", base::JsonForms::object, json_member<&P::op_id>("op_id"), json_member<&P::tab_id>("tab_id"),
      json_member<&P::hits>("hits"), json_member<&P::status>("status"), json_member<&P::scanned>("scanned"),
      json_member<&P::unreadable>("unreadable"), json_member<&P::content_skipped>("content_skipped"),
      json_member<&P::warnings>("warnings"), json_member<&P::on_host>("on_host"),
      json_member<&P::walk_done>("walk_done"), json_member<&P::searched>("searched"),
      json_member<&P::to_search>("to_search"));
}

/// The JSON array of the hits, each with its keys in record order.
std::string serialize_hits(const std::vector<SearchHit>& hits);
std::string serialize_search_progress(const SearchProgress& progress);

/// "@search/<op id>/<position>".
std::string hit_reference(std::string_view op_id, std::uint64_t position);

/// The result set of one tab: the operation that owns it and the item of each of its hits.
struct TabResults {
  std::string op_id;
  std::map<std::string, vfs::FileMeta, std::less<>> hits;
};

/// The result sets of all tabs. Each call holds the lock for its own work only.
class ResultSets {
 public:
  /// A new, empty set owned by `op_id` replaces the tab's set.
  void register_tab(const std::string& tab_id, const std::string& op_id);
  /// Stores the item under `reference` only while `op_id` owns the tab's set.
  void record_hit(std::string_view tab_id, std::string_view op_id, const std::string& reference,
                  const vfs::FileMeta& entry);
  /// The item recorded under `reference` in the tab's set.
  std::optional<vfs::FileMeta> find(std::string_view tab_id, std::string_view reference) const;
  void forget_tab(std::string_view tab_id);
  void forget_all();

 private:
  mutable std::mutex lock_;
  std::map<std::string, TabResults, std::less<>> sets_;
};

}  // namespace search
