#pragma once
/// The properties commands: `properties` describes one entry of a tab in full, or several as a summary;
/// `set_permissions` sets the Unix mode of one entry where the location allows it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "commands/outcome.h"
#include "operations/registry.h"
#include "runtime/pool.h"
#include "state/backend.h"

namespace commands {

inline constexpr std::string_view kMultipleLocations = "Multiple locations";

/// The description of one item, or the summary of several.
struct ItemProperties {
  bool can_edit_permissions = false;
  std::uint64_t count = 0;
  std::string name;
  std::string mime;
  bool is_dir = false;
  std::string location;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> accessed;
  std::optional<std::int64_t> created;
  std::optional<std::string> owner;
  std::optional<std::string> group;
  std::optional<std::string> link_target;

  friend bool operator==(const ItemProperties&, const ItemProperties&) = default;
};

/// {"can_edit_permissions","count","name","mime","is_dir","location","size","modified","mode","accessed",
/// "created","owner","group","link_target"} in this order; absent values are null.
constexpr auto json_shape(const ItemProperties*) {
  using base::json_member;
  using P = ItemProperties;
  return base::json_record<P>(
      "ItemProperties", base::JsonForms::object, json_member<&P::can_edit_permissions>("can_edit_permissions"),
      json_member<&P::count>("count"), json_member<&P::name>("name"), json_member<&P::mime>("mime"),
      json_member<&P::is_dir>("is_dir"), json_member<&P::location>("location"), json_member<&P::size>("size"),
      json_member<&P::modified>("modified"), json_member<&P::mode>("mode"), json_member<&P::accessed>("accessed"),
      json_member<&P::created>("created"), json_member<&P::owner>("owner"), json_member<&P::group>("group"),
      json_member<&P::link_target>("link_target"));
}
void serialize_item_properties(base::JsonWriter& out, const ItemProperties& properties);

/// The selected entries described, or the tab's folder when `names` is empty. One item: its capabilities,
/// name, MIME type, listing fields and details, located in the folder of its breadcrumb trail (with no
/// names, in the tab folder's parent; the tab's folder itself at a root). Several: the count, the summed
/// sizes, "multiple" as type and their one folder or "Multiple locations". Rejects with the selection's
/// failure, the stat or parent of the tab's folder (no names), or the one item's details.
Outcome<ItemProperties> properties(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                         const std::vector<std::string>& names);

/// `operations::PermissionsStep` of the named entry of the tab as one recorded change in `history`
/// (`run_recorded_change`), and the refreshed outcome naming it; a selection that does not resolve is the
/// step's refusal.
Outcome<OperationOutcome> set_permissions(state::Backend& backend, runtime::ElasticPool& pool,
                                          operations::OperationHistory& history, state::PaneSide side,
                                          const std::string& tab_id, const std::string& file_name, std::uint32_t mode);

/// The rows of `properties` and `set_permissions`.
std::vector<CommandRow> properties_commands(runtime::ElasticPool& pool);

}  // namespace commands
