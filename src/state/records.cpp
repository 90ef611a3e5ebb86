#include "state/records.h"

namespace state {
namespace {

void write_texts(base::JsonWriter& out, std::string_view key, const std::vector<std::string>& texts) {
  out.key(key).begin_array();
  for (const auto& text : texts) out.value(text);
  out.end_array();
}

}  // namespace

std::string_view pane_side_text(PaneSide side) noexcept {
  return side == PaneSide::left ? "left" : "right";
}

std::optional<PaneSide> parse_pane_side(std::string_view text) noexcept {
  if (text == "left") return PaneSide::left;
  if (text == "right") return PaneSide::right;
  return std::nullopt;
}

void serialize_tab_state(base::JsonWriter& out, const TabState& tab) {
  out.begin_object()
      .key("id").value(tab.id)
      .key("revision").value(tab.revision)
      .key("loading").value(tab.loading)
      .key("needs_listing").value(tab.needs_listing)
      .key("current_path").value(tab.current_path);
  serialize_failure_field(out, "unavailable", tab.unavailable);
  out.key("title").value(tab.title);
  out.key("crumbs").begin_array();
  for (const auto& crumb : tab.crumbs) vfs::serialize_crumb(out, crumb);
  out.end_array();
  out.key("capabilities");
  vfs::serialize_capabilities(out, tab.capabilities);
  vfs::serialize_file_meta_list(out, "files", tab.files);
  write_texts(out, "back", tab.back);
  write_texts(out, "forward", tab.forward);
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
  out.key("complete").value(update.complete);
  serialize_failure_field(out, "error", update.error);
  out.end_object();
  return out.take();
}

}  // namespace state
