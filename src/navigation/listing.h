#pragma once
/// Streamed folder listings of tabs. A run finds its tab, resolves the target without any lock, opens the
/// location's listing stream and applies each batch to the tab under the navigation lock, sending it at
/// once on the command's listing channel. The tab is pointed at the new location, its history moved and the
/// tab stamped only when the first batch arrives; a failure before that leaves the tab as it was. Each entry
/// is a row of its own, also when its path equals another's (names that are not valid UTF-8 are shown
/// alike); only a batch marked `repeats` replaces rows, the n-th repeat of a path the n-th row of that path,
/// and its message says so. The tab's new folder is handed to the change watching beside the stream once the
/// first batch is applied; no batch waits for it, and the run answers only once it is done, so a change made
/// after the answer is always seen.
///
/// Every wait (opening a server, resolving, opening the stream, each batch) races the run's token on the
/// elastic pool, and the token wins ties. A newer run on the tab, cancel_navigation, closing the tab and the
/// end of the run cancel it; a run that finds the tab's listing number changed drops its results.

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "navigation/tabs.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "state/records.h"

namespace navigation {

inline constexpr std::string_view kListingInterrupted = "Folder listing was interrupted; refresh to load all entries";
inline constexpr std::string_view kListingEndedEarly = "Folder listing ended before completion; refresh to try again";
inline constexpr std::string_view kNoHistory = "no history in that direction";
inline constexpr std::string_view kOnlyServersConnect = "Only server locations can be connected";

/// The listing channel as a run sees it: one message per call, written in the channel's own form; an
/// error means the page cannot receive it any more. Sends never wait for the page. An empty function
/// refuses every message.
using SendUpdate = std::function<base::Status(const state::ListingUpdate&)>;

/// Told the location of each folder a run lists into its tab, once, when its first batch is applied (the
/// visit the jump list counts). Must return at once. An empty function records nothing.
using FolderVisit = std::function<void(const std::string&)>;

/// The per-run sender: the channel and what it accepted.
struct ListingSender {
  SendUpdate channel;
  state::ListingSendState sent;
  FolderVisit visit = {};

  /// Sends one update and counts it: an accepted one adds to `sent.updates` and becomes its last
  /// revision; a refused one only sets `sent.send_failed`.
  void send(state::ListingUpdate update);
};

/// What a run is asked to do.
struct ListingRequest {
  enum class Kind : std::uint8_t { change, connect, history };
  Kind kind = Kind::change;
  std::string path;        ///< change: the new path (".." is the parent); connect: the server path
  std::string request_id;  ///< connect
  bool forward = false;    ///< history

  static ListingRequest change(std::string new_path) { return {Kind::change, std::move(new_path), {}, false}; }
  static ListingRequest connect(std::string path, std::string request_id) {
    return {Kind::connect, std::move(path), std::move(request_id), false};
  }
  static ListingRequest history(bool forward) { return {Kind::history, {}, {}, forward}; }
};

/// The answer of change_dir, go_history, connect_remote_location and load_tab.
struct ListingReply {
  state::TabState tab;  ///< files empty when `streamed`
  std::uint32_t updates = 0;
  bool streamed = false;
};

/// {"tab","updates","streamed"}.
constexpr auto json_shape(const ListingReply*) {
  using base::json_member;
  return base::json_record<ListingReply>("ListingReply", base::JsonForms::object,
                                         json_member<&ListingReply::tab>("tab"),
                                         json_member<&ListingReply::updates>("updates"),
                                         json_member<&ListingReply::streamed>("streamed"));
}
std::string serialize_listing_reply(const ListingReply& reply);

/// The reply for `tab`: streamed only when no send failed, at least one update went out and the last one
/// carried the tab's revision; a streamed reply leaves the files out.
ListingReply listing_reply(state::TabState tab, const state::ListingSendState& sent);

/// One run of change_dir, go_history or connect_remote_location on the tab `tab_id` of `side`.
/// Fails with "state not initialized", "no tab {}", "no history in that direction", "tab {} not found" (the
/// tab was closed meanwhile) and the location's failures; a cancelled run answers the tab as it is.
Outcome<ListingReply> run_listing(state::Backend& backend, runtime::ElasticPool& pool, const ListingRequest& request,
                                  state::PaneSide side, const std::string& tab_id, SendUpdate channel,
                                  FolderVisit visit = {});

/// The first listing of a tab that needs one (restored tabs). Lists only while needs_listing is true, waits
/// for a living run of the tab instead of cancelling it, opens a file's folder, falls back to the folder
/// above a local folder that is missing or denied, and otherwise marks the tab unavailable and answers it.
/// Moves no history. Fails only with "state not initialized" and the tab lookups' messages.
Outcome<state::TabState> load_listing(state::Backend& backend, runtime::ElasticPool& pool, const std::string& tab_id,
                                      ListingSender& sender);

/// load_tab: `load_listing` and its reply.
Outcome<ListingReply> load_tab(state::Backend& backend, runtime::ElasticPool& pool, const std::string& tab_id,
                               SendUpdate channel, FolderVisit visit = {});

}  // namespace navigation
