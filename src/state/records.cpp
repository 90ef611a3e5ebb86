#include "state/records.h"

#include <algorithm>
#include <iterator>

#include "vfs/vfs.h"

namespace state {

void trim_history(std::vector<std::string>& entries) {
  if (entries.size() > kMaxHistoryEntries) {
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kMaxHistoryEntries));
  }
}

void TabState::push_history() {
  back.push_back(current_path);
  trim_history(back);
  forward.clear();
}

void TabState::set_location(const vfs::Vfs& names, std::string location, std::vector<vfs::FileMeta> entries) {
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
  listing_token.request_stop();
  listing_token = std::stop_source();
  ++listing_seq;
  pending_request.reset();
  listing_active = std::make_shared<std::atomic<bool>>(true);
  return ListingTicket{listing_seq, listing_active, listing_token};
}

void PaneState::insert_tab(std::size_t index, TabState tab, std::uint64_t new_revision) {
  tab.revision = new_revision;
  active_tab_id = tab.id;
  const std::size_t at = std::min(index, tabs.size());
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(tab));
  revision = new_revision;
}

TabState PaneState::remove_tab(std::size_t index, std::uint64_t new_revision) {
  TabState removed = std::move(tabs[index]);
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
  if (removed.id == active_tab_id && !tabs.empty()) {
    active_tab_id = tabs[std::min(index, tabs.size() - 1)].id;
  }
  revision = new_revision;
  return removed;
}

UiState snapshot_ui_state(const UiState& ui) { return ui; }

namespace {

TabFiles all_written(const TabState&) { return TabFiles::written; }

template <class FilesOf>
void write_tabs(base::JsonWriter& out, const std::vector<TabState>& tabs, FilesOf files_of) {
  out.key("tabs").begin_array();
  for (const auto& tab : tabs) serialize_tab_state(out, tab, files_of(tab));
  out.end_array();
}

template <class FilesOf>
void write_pane(base::JsonWriter& out, const PaneState& pane, FilesOf files_of) {
  out.begin_object().key("id").value(pane_side_text(pane.id)).key("revision").value(pane.revision);
  write_tabs(out, pane.tabs, files_of);
  out.key("active_tab_id").value(pane.active_tab_id).end_object();
}

}  // namespace

void serialize_tabs_field(base::JsonWriter& out, const std::vector<TabState>& tabs) {
  write_tabs(out, tabs, all_written);
}

void serialize_pane_state(base::JsonWriter& out, const PaneState& pane) {
  write_pane(out, pane, all_written);
}

bool page_holds_listing(const HeldListings& held, const TabState& tab) {
  auto found = held.find(tab.id);
  return found != held.end() && found->second == tab.revision;
}

PaneReply pane_reply(const PaneState& pane, const HeldListings& held) {
  PaneReply reply{PaneState{pane.id, pane.revision, {}, pane.active_tab_id}, {}};
  reply.pane.tabs.reserve(pane.tabs.size());
  for (const TabState& tab : pane.tabs) {
    if (!page_holds_listing(held, tab)) {
      reply.pane.tabs.push_back(tab);
      continue;
    }
    // Every member but the files, which may be a large listing.
    TabState copy;
    static_cast<TabHeader&>(copy) = tab;
    reply.pane.tabs.push_back(std::move(copy));
    reply.listings_held.push_back(tab.id);
  }
  return reply;
}

PaneReply pane_reply(PaneState&& pane, const HeldListings& held) {
  PaneReply reply{std::move(pane), {}};
  for (TabState& tab : reply.pane.tabs) {
    if (!page_holds_listing(held, tab)) continue;
    tab.files = {};
    reply.listings_held.push_back(tab.id);
  }
  return reply;
}

void serialize_pane_reply(base::JsonWriter& out, const PaneReply& reply) {
  const auto& held = reply.listings_held;
  write_pane(out, reply.pane, [&held](const TabState& tab) {
    return std::find(held.begin(), held.end(), tab.id) != held.end() ? TabFiles::held_by_page : TabFiles::written;
  });
}

std::string pane_reply_json(const PaneReply& reply) {
  base::JsonWriter out;
  serialize_pane_reply(out, reply);
  return out.take();
}

void serialize_clipboard_field(base::JsonWriter& out, const std::optional<ClipboardMark>& clipboard) {
  out.key("clipboard");
  if (!clipboard) {
    out.null();
    return;
  }
  out.begin_object()
      .key("operation")
      .value(clipboard->operation == ClipboardMark::Operation::cut ? "cut" : "copy");
  base::write_json_member(out, "paths", clipboard->paths);
  out.end_object();
}

void serialize_ui_state(base::JsonWriter& out, const UiState& ui) {
  out.begin_object().key("revision").value(ui.revision).key("left_pane");
  serialize_pane_state(out, ui.left_pane);
  out.key("right_pane");
  serialize_pane_state(out, ui.right_pane);
  out.key("active_pane").value(pane_side_text(ui.active_pane));
  serialize_clipboard_field(out, ui.clipboard);
  out.key("undo_label").value(ui.undo_label);
  out.end_object();
}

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
  if (text == "left") return PaneSide::left;
  if (text == "right") return PaneSide::right;
  return std::nullopt;
}

void serialize_tab_state(base::JsonWriter& out, const TabState& tab, TabFiles files) {
  out.begin_object()
      .key("id").value(tab.id)
      .key("revision").value(tab.revision)
      .key("loading").value(tab.loading)
      .key("needs_listing").value(tab.needs_listing)
      .key("current_path").value(tab.current_path);
  serialize_failure_field(out, "unavailable", tab.unavailable);
  out.key("partial").value(tab.partial);
  out.key("title").value(tab.title);
  base::write_json_member(out, "crumbs", tab.crumbs);
  base::write_json_member(out, "capabilities", tab.capabilities);
  if (files == TabFiles::held_by_page) {
    out.key("files").null();
  } else {
    vfs::serialize_file_meta_list(out, "files", tab.files);
  }
  base::write_json_member(out, "back", tab.back);
  base::write_json_member(out, "forward", tab.forward);
  out.end_object();
}

void serialize_tab_field(base::JsonWriter& out, const TabState& tab) {
  out.key("tab");
  serialize_tab_state(out, tab);
}

void serialize_failure_field(base::JsonWriter& out, std::string_view name,
                             const std::optional<failure::Failure>& failure) {
  out.key(name);
  if (failure) {
    out.raw(failure::serialize(*failure));
  } else {
    out.null();
  }
}

std::string listing_update_json(const ListingUpdate& update) {
  base::JsonWriter out;
  out.reserve(128);
  out.begin_object();
  if (update.tab) serialize_tab_field(out, *update.tab);
  out.key("revision").value(update.revision);
  vfs::serialize_file_meta_list(out, "entries", update.entries);
  if (!update.rows.empty()) {
    out.key("rows").begin_array();
    for (std::uint64_t row : update.rows) out.value(row);
    out.end_array();
  }
  out.key("complete").value(update.complete);
  serialize_failure_field(out, "error", update.error);
  out.end_object();
  return out.take();
}

}  // namespace state
