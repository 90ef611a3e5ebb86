/*
 * Changes tabs and panes in memory and writes them as the JSON the page reads. The tab methods
 * leave the tab's revision alone, so the caller has to stamp it; pane_reply later compares that
 * revision with the one the page declared to decide which files to leave out. It records the tabs
 * it stripped, and serialize_pane_reply needs those records to write null instead of an empty
 * listing. Key order comes from the json_shape functions, and the writers replace one member where
 * its form depends on the message. No function here takes a lock, so callers must guard shared
 * state.
 */
#include "state/records.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "vfs/vfs.h"

namespace state {

void trim_history(std::vector<std::string>& entries) {
  if (entries.size() > kMaxHistoryEntries) {
    // The front holds the oldest entries, so 53 entries lose their first 3. The size check above
    // keeps the unsigned subtraction from wrapping on a short list.
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kMaxHistoryEntries));
  }
}

void TabState::push_history() {
  back.push_back(current_path);
  trim_history(back);
  // A new step makes the old forward steps meaningless, so they go even when back was not trimmed.
  forward.clear();
}

void TabState::set_location(const vfs::Vfs& names, std::string location, EntryList entries) {
  // The three lookups read location and must come before it is moved into current_path.
  title = names.display_name(location);
  crumbs = names.breadcrumbs(location);
  capabilities = names.capabilities(location);
  current_path = std::move(location);
  files = std::move(entries);
  unavailable.reset();
  awaiting_connect = false;
  loading = false;
  needs_listing = false;
  partial = false;
}

ListingTicket TabState::begin_listing() {
  // The stop must be requested before the source is replaced: the older run's ticket shares the
  // old stop state, and after the assignment the tab can no longer reach it.
  listing_token.request_stop();
  listing_token = std::stop_source();
  ++listing_seq;
  pending_request.reset();
  // A new flag object, not a reset of the old one: when the older run's guard later stores false,
  // it does so in its own flag and this run still reads as active.
  listing_active = std::make_shared<std::atomic<bool>>(true);
  return ListingTicket{listing_seq, listing_active, listing_token};
}

void PaneState::insert_tab(std::size_t index, TabState tab, std::uint64_t new_revision) {
  tab.revision = new_revision;
  // The id is copied here because tab is moved from below.
  active_tab_id = tab.id;
  // An index past the end appends: 9 with 3 tabs gives 3.
  const std::size_t at = std::min(index, tabs.size());
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(tab));
  revision = new_revision;
}

TabState PaneState::remove_tab(std::size_t index, std::uint64_t new_revision) {
  TabState removed = std::move(tabs[index]);
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
  // Runs after the erase, so index now names the right-hand neighbour. With tabs A, B, C, removing
  // an active B at 1 activates C; removing an active C at 2 gives min(2, 1) and activates B. When
  // no tab is left, active_tab_id keeps the removed id.
  if (removed.id == active_tab_id && !tabs.empty()) {
    active_tab_id = tabs[std::min(index, tabs.size() - 1)].id;
  }
  revision = new_revision;
  return removed;
}

UiState snapshot_ui_state(const UiState& ui) { return ui; }

namespace {
// The position is the enum value, cut 0 and copy 1, so a reordering of Operation must be repeated
// here.
constexpr std::array<std::string_view, 2> kOperationNames{"cut", "copy"};  // in value order
}  // namespace

void write_json_value(base::JsonWriter& out, ClipboardMark::Operation operation) {
  base::write_json_enum(out, kOperationNames, operation);
}

base::Status read_json_value(base::JsonCursor& cursor, ClipboardMark::Operation& operation) {
  return base::read_json_enum(cursor, "Operation", kOperationNames, operation);
}

base::Status read_json_value(base::JsonCursor& cursor, PaneSide& side) {
  static constexpr std::array<std::string_view, 2> kNames{"left", "right"};
  return base::read_json_enum(cursor, "PaneSide", kNames, side);
}

void serialize_tabs_field(base::JsonWriter& out, const std::vector<TabState>& tabs) {
  base::write_json_member(out, "tabs", tabs);
}

void serialize_pane_state(base::JsonWriter& out, const PaneState& pane) { base::write_json_value(out, pane); }

bool page_holds_listing(const HeldListings& held, const TabState& tab) {
  auto found = held.find(tab.id);
  // Only an exact match counts: a page that declared revision 7 gets the files again once the tab
  // is at 8.
  return found != held.end() && found->second == tab.revision;
}

// A held tab's copy is made of its header alone, so the copy takes every member a tab has only while the
// entries are the one member TabState adds to its header.
static_assert(sizeof(TabState) == sizeof(TabHeader) + sizeof(EntryList),
              "a member of a tab belongs in TabHeader, or a held tab's reply drops it");

PaneReply pane_reply(const PaneState& pane, const HeldListings& held, const SharedListings& shared) {
  // The tabs start empty rather than copied, so that no listing is copied before the loop has
  // decided about it.
  PaneReply reply{PaneState{pane.id, pane.revision, {}, pane.active_tab_id}, {}, {}};
  reply.pane.tabs.reserve(pane.tabs.size());
  for (const TabState& tab : pane.tabs) {
    const bool is_held = page_holds_listing(held, tab);
    auto source = shared.find(tab.id);
    if (!is_held && source == shared.end()) {
      reply.pane.tabs.push_back(tab);
      continue;
    }
    // Every member but the files, which may be a large listing.
    TabState copy;
    // Assigns the header part alone, leaving copy.files empty.
    static_cast<TabHeader&>(copy) = tab;
    reply.pane.tabs.push_back(std::move(copy));
    // Held wins over shared: a tab found in both is listed as held only, and the page keeps its
    // own files for it.
    if (is_held) {
      reply.listings_held.push_back(tab.id);
    } else {
      reply.listings_shared.emplace(tab.id, source->second);
    }
  }
  return reply;
}

PaneReply pane_reply(PaneState&& pane, const HeldListings& held) {
  PaneReply reply{std::move(pane), {}, {}};
  for (TabState& tab : reply.pane.tabs) {
    // A tab that is not held keeps the files it was moved in with; this form has no shared
    // listings to report.
    if (!page_holds_listing(held, tab)) continue;
    tab.files.clear();
    reply.listings_held.push_back(tab.id);
  }
  return reply;
}

void serialize_pane_reply(base::JsonWriter& out, const PaneReply& reply) {
  // The null pointer only selects the json_shape overload and is not dereferenced.
  static constexpr auto pane_shape = json_shape(static_cast<const PaneState*>(nullptr));
  const auto& held = reply.listings_held;
  base::write_json_record_with(out, reply.pane, pane_shape, "tabs", [&](base::JsonWriter& tabs_out, std::string_view key) {
    tabs_out.key(key).begin_array();
    for (const TabState& tab : reply.pane.tabs) {
      // Both kinds of stripped tab are written with null files, since an empty array would read as
      // an empty folder.
      const bool is_held = std::find(held.begin(), held.end(), tab.id) != held.end() ||
                           reply.listings_shared.contains(tab.id);
      serialize_tab_state(tabs_out, tab, is_held ? TabFiles::held_by_page : TabFiles::written);
    }
    tabs_out.end_array();
    // Still inside the callback for "tabs", which is how "shared_listings" lands between "tabs"
    // and "active_tab_id" without being in the shape.
    if (reply.listings_shared.empty()) return;
    tabs_out.key("shared_listings").begin_object();
    for (const auto& [tab_id, source_id] : reply.listings_shared) tabs_out.key(tab_id).value(source_id);
    tabs_out.end_object();
  });
}

std::string pane_reply_json(const PaneReply& reply) {
  base::JsonWriter out;
  serialize_pane_reply(out, reply);
  return out.take();
}

void serialize_clipboard_field(base::JsonWriter& out, const std::optional<ClipboardMark>& clipboard) {
  base::write_json_member(out, "clipboard", clipboard);
}

void serialize_ui_state(base::JsonWriter& out, const UiState& ui) { base::write_json_value(out, ui); }

std::string ui_state_reply(const UiState& ui) {
  base::JsonWriter out;
  serialize_ui_state(out, ui);
  return out.take();
}

std::string pane_state_reply(const PaneState& pane) {
  base::JsonWriter out;
  serialize_pane_state(out, pane);
  return out.take();
}

std::string_view pane_side_text(PaneSide side) noexcept {
  return side == PaneSide::left ? "left" : "right";
}

std::optional<PaneSide> parse_pane_side(std::string_view text) noexcept {
  // The match is exact, so "Left" or an empty text gives none.
  if (text == "left") return PaneSide::left;
  if (text == "right") return PaneSide::right;
  return std::nullopt;
}

void serialize_tab_state(base::JsonWriter& out, const TabState& tab, TabFiles files) {
  static constexpr auto shape = json_shape(static_cast<const TabState*>(nullptr));
  if (files == TabFiles::held_by_page) {
    // The key is still written, with null, so the record keeps all its thirteen members.
    base::write_json_record_with(out, tab, shape, "files",
                                 [](base::JsonWriter& files_out, std::string_view key) { files_out.key(key).null(); });
  } else {
    base::write_json_record(out, tab, shape);
  }
}

void serialize_tab_field(base::JsonWriter& out, const TabState& tab) { base::write_json_member(out, "tab", tab); }

void serialize_failure_field(base::JsonWriter& out, std::string_view name,
                             const std::optional<failure::Failure>& failure) {
  base::write_json_member(out, name, failure);
}

void write_json_value(base::JsonWriter& out, const ListingUpdate& update) {
  static constexpr auto shape = json_shape(static_cast<const ListingUpdate*>(nullptr));
  base::write_json_record_with(out, update, shape, "rows", [&update](base::JsonWriter& rows_out, std::string_view key) {
    // Writing nothing drops the key as well; a message without rows means its entries are appended
    // in order.
    if (!update.rows.empty()) base::write_json_member(rows_out, key, update.rows);
  });
}

std::string listing_update_json(const ListingUpdate& update) {
  base::JsonWriter out;
  out.reserve(128);
  write_json_value(out, update);
  return out.take();
}

}  // namespace state
