#pragma once
/// The records that carry a tab and a streamed folder listing to the interface, their compact JSON forms,
/// and the send step that hands one listing message to the listing channel and counts what was sent.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_shape.h"
#include "base/json_write.h"
#include "base/result.h"
#include "failure/failure.h"
#include "failure/failure_json.h"
#include "state/entry_list.h"
#include "vfs/records_json.h"

namespace vfs {
class Vfs;
}

namespace state {

/// The most tabs one pane holds.
inline constexpr std::size_t kMaxTabsPerPane = 40;
/// The most entries each of a tab's history lists keeps.
inline constexpr std::size_t kMaxHistoryEntries = 50;

/// What one listing run of a tab holds: its number, its own listing_active flag and its token.
struct ListingTicket {
  std::uint64_t seq = 0;
  std::shared_ptr<std::atomic<bool>> active;
  std::stop_source token;
};

/// Ends a listing run however it ends: sets the run's own flag to false and cancels its token. The flag
/// object is the run's, so a newer run's flag is never touched.
class ListingGuard {
 public:
  explicit ListingGuard(ListingTicket ticket) : ticket_(std::move(ticket)) {}
  ListingGuard(const ListingGuard&) = delete;
  ListingGuard& operator=(const ListingGuard&) = delete;
  ~ListingGuard() { release(); }

  const ListingTicket& ticket() const { return ticket_; }
  /// Idempotent.
  void release() noexcept {
    if (ticket_.active) ticket_.active->store(false);
    ticket_.token.request_stop();
  }

 private:
  ListingTicket ticket_;
};

/// Which pane; also the form of every "paneId" argument ("left" or "right").
enum class PaneSide : std::uint8_t { left, right };

std::string_view pane_side_text(PaneSide side) noexcept;
/// "left" or "right"; anything else is none.
std::optional<PaneSide> parse_pane_side(std::string_view text) noexcept;

inline void write_json_value(base::JsonWriter& out, PaneSide side) { out.value(pane_side_text(side)); }
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, PaneSide& side);

/// Every member of a tab but its entries, so that a reply can carry a tab without copying a large listing
/// and still carry every member the tab has. The written fields come first; the rest live in memory only
/// and steer the tab's listing runs. A new member of a tab belongs here.
struct TabHeader {
  std::string id;  ///< "tab-" and a number
  std::uint64_t revision = 0;
  bool loading = false;
  bool needs_listing = false;
  std::string current_path;                     ///< the tab's location string
  std::optional<failure::Failure> unavailable;  ///< why the folder cannot be shown; absent while it can
  /// The listing holds only what the location could read of the folder (an archive too large to read
  /// whole within its reading budget): entries may be missing.
  bool partial = false;
  std::string title;
  std::vector<vfs::Crumb> crumbs;  ///< root first
  vfs::Capabilities capabilities;
  std::vector<std::string> back;     ///< oldest first; the last entry is the next back step; at most 50
  std::vector<std::string> forward;  ///< the last entry is the next forward step

  // In memory only.
  std::optional<std::string> pending_request;  ///< request id of the connect listing in progress
  bool awaiting_connect = false;               ///< a server location shown without connecting
  /// True while the latest listing run started on the tab is alive; that run holds the same flag.
  std::shared_ptr<std::atomic<bool>> listing_active = std::make_shared<std::atomic<bool>>(false);
  /// Cancelling it stops the latest listing run.
  std::stop_source listing_token;
  std::uint64_t listing_seq = 0;    ///< the number of the latest listing run
  std::uint64_t listed_seq = 0;     ///< the run whose first batch last set the location and entries
  std::uint64_t refresh_stamp = 0;  ///< the refresh pass that last collected the tab
  /// A pass that lists in full (a reload) collected the tab and no whole listing has reached it since: a
  /// later pass, which takes the tab from it, lists it in full too, so that the reload is never lost to a
  /// pass that only read the watcher's change list.
  bool whole_listing_owed = false;

  friend bool operator==(const TabHeader&, const TabHeader&) = default;
};

/// One tab as the interface shows it: its header and its entries (written between "capabilities" and
/// "back").
struct TabState : TabHeader {
  /// In listing order; shared with every other tab and copy that shows the same listing.
  EntryList files;

  /// Appends current_path to back, dropping the oldest entry beyond `kMaxHistoryEntries`, and empties
  /// forward. It does not compare with the last back entry: callers decide whether a push is due.
  void push_history();

  /// Points the tab at `location` with `entries`: title, crumbs and capabilities from `names` (the router:
  /// pure name work, nothing waits), unavailable cleared, awaiting_connect, loading, needs_listing and
  /// partial false.
  /// The history is not touched.
  void set_location(const vfs::Vfs& names, std::string location, EntryList entries);

  /// Starts a listing run: cancels the current token and puts a new one in its place, raises listing_seq,
  /// clears pending_request and gives the tab a new listing_active flag set to true. The ticket carries the
  /// new number, flag and token.
  ListingTicket begin_listing();

  friend bool operator==(const TabState&, const TabState&) = default;
};

/// The wire form of a tab, in this key order: {"id","revision","loading","needs_listing","current_path",
/// "unavailable","partial","title","crumbs","capabilities","files","back","forward"}, always all thirteen;
/// "unavailable" is null while the folder can be shown. The in-memory members are not written.
constexpr auto json_shape(const TabState*) {
  using base::json_inherited_member;
  return base::json_record<TabState>(
      "TabState", base::JsonForms::object, json_inherited_member<TabState, &TabHeader::id>("id"),
      json_inherited_member<TabState, &TabHeader::revision>("revision"),
      json_inherited_member<TabState, &TabHeader::loading>("loading"),
      json_inherited_member<TabState, &TabHeader::needs_listing>("needs_listing"),
      json_inherited_member<TabState, &TabHeader::current_path>("current_path"),
      json_inherited_member<TabState, &TabHeader::unavailable>("unavailable"),
      json_inherited_member<TabState, &TabHeader::partial>("partial"),
      json_inherited_member<TabState, &TabHeader::title>("title"),
      json_inherited_member<TabState, &TabHeader::crumbs>("crumbs"),
      json_inherited_member<TabState, &TabHeader::capabilities>("capabilities"),
      base::json_member<&TabState::files>("files"), json_inherited_member<TabState, &TabHeader::back>("back"),
      json_inherited_member<TabState, &TabHeader::forward>("forward"));
}

/// Keeps the last `kMaxHistoryEntries` entries of a history list, dropping the oldest.
void trim_history(std::vector<std::string>& entries);

/// One pane: its tabs in display order (1 to 40) and the active one.
struct PaneState {
  PaneSide id = PaneSide::left;
  std::uint64_t revision = 0;  ///< the state revision at the pane's last structural change
  std::vector<TabState> tabs;
  std::string active_tab_id;

  /// Stamps `tab` with `revision`, makes it active and inserts it at min(index, number of tabs); the pane
  /// takes `revision` too.
  void insert_tab(std::size_t index, TabState tab, std::uint64_t revision);

  /// Removes and gives the tab at `index` (which must exist, and at least one tab must stay when the caller
  /// needs the pane non-empty). When it was active, the tab now at min(index, tabs - 1) becomes active. The
  /// pane takes `revision`.
  TabState remove_tab(std::size_t index, std::uint64_t revision);

  friend bool operator==(const PaneState&, const PaneState&) = default;
};

/// {"id","revision","tabs","active_tab_id"}.
constexpr auto json_shape(const PaneState*) {
  using base::json_member;
  return base::json_record<PaneState>("PaneState", base::JsonForms::object, json_member<&PaneState::id>("id"),
                                      json_member<&PaneState::revision>("revision"),
                                      json_member<&PaneState::tabs>("tabs"),
                                      json_member<&PaneState::active_tab_id>("active_tab_id"));
}

/// The internal clipboard's cut or copy mark.
struct ClipboardMark {
  enum class Operation : std::uint8_t { cut, copy };
  Operation operation = Operation::copy;
  std::vector<std::string> paths;  ///< the marked items' location strings

  friend bool operator==(const ClipboardMark&, const ClipboardMark&) = default;
};

/// "cut" or "copy".
void write_json_value(base::JsonWriter& out, ClipboardMark::Operation operation);
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, ClipboardMark::Operation& operation);

/// {"operation":"cut"|"copy","paths":[...]}.
constexpr auto json_shape(const ClipboardMark*) {
  using base::json_member;
  return base::json_record<ClipboardMark>("ClipboardMark", base::JsonForms::object,
                                          json_member<&ClipboardMark::operation>("operation"),
                                          json_member<&ClipboardMark::paths>("paths"));
}

/// The whole navigation state as the interface shows it. `revision` is its one revision counter: every
/// visible change raises it by exactly 1 and stamps the changed tabs and panes with the new value.
struct UiState {
  std::uint64_t revision = 0;
  PaneState left_pane{PaneSide::left, 0, {}, {}};
  PaneState right_pane{PaneSide::right, 0, {}, {}};
  PaneSide active_pane = PaneSide::left;
  std::optional<ClipboardMark> clipboard;
  std::optional<std::string> undo_label;

  PaneState& pane(PaneSide side) noexcept { return side == PaneSide::left ? left_pane : right_pane; }
  const PaneState& pane(PaneSide side) const noexcept { return side == PaneSide::left ? left_pane : right_pane; }

  friend bool operator==(const UiState&, const UiState&) = default;
};

/// {"revision","left_pane","right_pane","active_pane","clipboard","undo_label"}; null for an absent mark
/// or label.
constexpr auto json_shape(const UiState*) {
  using base::json_member;
  return base::json_record<UiState>(
      "UiState", base::JsonForms::object, json_member<&UiState::revision>("revision"),
      json_member<&UiState::left_pane>("left_pane"), json_member<&UiState::right_pane>("right_pane"),
      json_member<&UiState::active_pane>("active_pane"), json_member<&UiState::clipboard>("clipboard"),
      json_member<&UiState::undo_label>("undo_label"));
}

/// A full copy of the state for a reply.
UiState snapshot_ui_state(const UiState& ui);

/// {"revision","left_pane","right_pane","active_pane","clipboard","undo_label"}; null for an absent mark
/// or label.
void serialize_ui_state(base::JsonWriter& out, const UiState& ui);
/// {"id","revision","tabs","active_tab_id"}.
void serialize_pane_state(base::JsonWriter& out, const PaneState& pane);
/// Writes the member "tabs" with the tabs' objects in display order.
void serialize_tabs_field(base::JsonWriter& out, const std::vector<TabState>& tabs);
/// Writes the member "clipboard": null, or {"operation":"cut"|"copy","paths":[...]}.
void serialize_clipboard_field(base::JsonWriter& out, const std::optional<ClipboardMark>& clipboard);

/// The JSON answer of a command that answers the whole state, or one pane.
std::string ui_state_reply(const UiState& ui);
std::string pane_state_reply(const PaneState& pane);

/// The tab records the page holds, as it declares them with a tab command: tab id to the revision of the
/// record it has. Its copy of a tab's files is current when that revision is the tab's revision.
using HeldListings = std::unordered_map<std::string, std::uint64_t>;

/// New tabs whose files are a copy of another tab's, by new tab id: the id of the tab they were copied from,
/// whose record the page holds at the revision it declared. The page gives the new tab that record's files.
using SharedListings = std::map<std::string, std::string>;

/// A pane as a tab command answers it. The tabs named in `listings_held` are copied without their files
/// (the page keeps its own copy), so an answer never resends a listing the page already has; the tabs named
/// in `listings_shared` are copied without their files too (the page has them as another tab's); every
/// other tab carries its files.
struct PaneReply {
  PaneState pane;
  std::vector<std::string> listings_held;
  SharedListings listings_shared;

  friend bool operator==(const PaneReply&, const PaneReply&) = default;
};

/// Whether the page's record of `tab` is the tab at its current revision.
bool page_holds_listing(const HeldListings& held, const TabState& tab);

/// The reply copy of `pane`: the files of a tab the page holds, or of a tab in `shared`, are not copied.
PaneReply pane_reply(const PaneState& pane, const HeldListings& held, const SharedListings& shared = {});
/// The same from a pane copy the caller no longer needs: the held tabs' files are dropped.
PaneReply pane_reply(PaneState&& pane, const HeldListings& held);

/// {"id","revision","tabs","shared_listings","active_tab_id"}: a held or shared tab's record with "files":
/// null; "shared_listings" ({"tab-5":"tab-1"}: new tab id to the tab whose files it shows) only when some
/// tab of the answer shares another's.
void serialize_pane_reply(base::JsonWriter& out, const PaneReply& reply);
std::string pane_reply_json(const PaneReply& reply);

/// One message of a streamed listing.
struct ListingUpdate {
  /// The entries this message adds; a listing's batch shares its chunk with the tab's rows, never copied.
  EntryList entries;
  std::optional<TabState> tab;         ///< the tab's new state, when the message carries one
  std::optional<failure::Failure> error;
  std::uint64_t revision = 0;  ///< the tab revision the message belongs to
  bool complete = false;       ///< the last message of the listing
  /// The row of each entry in the tab's files, when some entry replaces a row sent before; empty when every
  /// entry is appended in order.
  std::vector<std::uint64_t> rows;

  friend bool operator==(const ListingUpdate&, const ListingUpdate&) = default;
};

/// The key order of a listing message: "tab" only when the message carries one, then "revision",
/// "entries", "rows" only when the message has them (`write_json_value` below), "complete", "error" (null
/// when none).
constexpr auto json_shape(const ListingUpdate*) {
  using base::json_member;
  using base::JsonMissing;
  return base::json_record<ListingUpdate>(
      "ListingUpdate", base::JsonForms::object, json_member<&ListingUpdate::tab>("tab", JsonMissing::defaulted),
      json_member<&ListingUpdate::revision>("revision"), json_member<&ListingUpdate::entries>("entries"),
      json_member<&ListingUpdate::rows>("rows", JsonMissing::defaulted),
      json_member<&ListingUpdate::complete>("complete"), json_member<&ListingUpdate::error>("error"));
}
/// Writes a listing message by its shape, "rows" left out when empty.
void write_json_value(base::JsonWriter& out, const ListingUpdate& update);

/// Kept by one running listing while it sends; owned by that listing's task.
struct ListingSendState {
  std::optional<std::uint64_t> last_revision;  ///< of the last message the channel accepted
  std::uint32_t updates = 0;                   ///< messages the channel accepted
  bool send_failed = false;                    ///< the channel refused a message

  friend bool operator==(const ListingSendState&, const ListingSendState&) = default;
};

/// Whether a tab record carries its files, or leaves them to the copy the page holds.
enum class TabFiles : std::uint8_t { written, held_by_page };

/// Appends {"id","revision","loading","needs_listing","current_path","unavailable","partial","title",
/// "crumbs","capabilities","files","back","forward"}, always all thirteen; "unavailable" is null while the
/// folder can be shown; "files" is null when the page holds them.
void serialize_tab_state(base::JsonWriter& out, const TabState& tab, TabFiles files = TabFiles::written);

/// Writes the member "tab" with the tab's object into an object being written.
void serialize_tab_field(base::JsonWriter& out, const TabState& tab);

/// Writes the member `name` with null or the failure's {"kind","service","message"} object.
void serialize_failure_field(base::JsonWriter& out, std::string_view name,
                             const std::optional<failure::Failure>& failure);

/// The JSON text of a listing message: "tab" only when the message carries one, then "revision",
/// "entries", "rows" only when the message has them, "complete", "error" (null when none).
std::string listing_update_json(const ListingUpdate& update);

/// A listing channel: takes one JSON message, or fails when the page can no longer receive it.
template <class Channel>
concept JsonChannel = requires(Channel& channel, std::string text) {
  { channel.send_json(std::move(text)) } -> std::convertible_to<base::Status>;
};

/// Writes `update` and hands the text to `channel` as one message; the channel's error is passed up.
template <JsonChannel Channel>
[[nodiscard]] base::Status serialize_listing_update(ListingUpdate update, Channel& channel) {
  return channel.send_json(listing_update_json(update));
}

/// Sends one message and keeps count: when the channel accepts it, `updates` grows by one and
/// `last_revision` becomes the message's revision; when it refuses, only `send_failed` is set and the error
/// is dropped (the listing's owner decides whether to go on).
template <JsonChannel Channel>
void send_listing_update(ListingSendState& state, ListingUpdate update, Channel& channel) {
  const std::uint64_t revision = update.revision;
  if (serialize_listing_update(std::move(update), channel)) {
    ++state.updates;
    state.last_revision = revision;
  } else {
    state.send_failed = true;
  }
}

}  // namespace state
