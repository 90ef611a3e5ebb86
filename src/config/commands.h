#pragma once
/// The three configuration commands and the loading steps behind them. Each runs whole under the
/// configuration lock and blocks on the file system: call it on a blocking worker. A failure leaves both
/// files exactly as they were, except where `load_config` says otherwise.

#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "base/result.h"
#include "config/config.h"
#include "failure/failure.h"

namespace config {

/// A command's answer: a JSON value whose object members keep the order they are sent in, or the failure
/// record the command rejects with (`failure::failure_from_message` of the message).
using failure::Outcome;

/// The value the file at `path` holds. When the file is missing, `initial` is checked (for "settings.json"
/// only), written in create-if-absent mode (a file that appeared meanwhile wins) and read back; a file gone
/// again by then fails with "<path> disappeared". Read, parse and write failures carry their own messages.
[[nodiscard]] base::Result<nlohmann::json> read_or_create(const std::string& path, const nlohmann::json& initial);

/// Answers {"directory", "settings", "keymaps"}. Creates a missing "settings.json" from the defaults with the
/// members of `legacy_prefs` (an object of an older interface's preferences; any other value means none)
/// and, when there is no "bookmarks.json", the desktop's GTK bookmarks as sidebar folders; takes a readable
/// "bookmarks.json" into the sidebar folders and retires it as "bookmarks.json.migrated"; creates a missing
/// "keymaps.json" and rewrites one that still names the retired action. The answer's settings have the
/// retired settings keys migrated in memory. An unreadable "bookmarks.json" is reported on `diagnostics`
/// ("settings: kept unreadable ...") and left alone. When writing the settings with the added folders
/// succeeded but a later step failed, the settings stay written and the next load retires the list.
Outcome<nlohmann::ordered_json> load_config(const Config& config, const nlohmann::json& legacy_prefs,
                                            std::ostream& diagnostics = std::cerr);

/// Replaces whole top-level settings with the patch's members and answers null. Unknown keys are reported on
/// `diagnostics` ("settings: skipped unknown setting <key>") and skipped; "schemaVersion" is refused; the
/// stored file and the result must both pass `normalize_settings`. Never creates the file.
Outcome<nlohmann::ordered_json> save_settings(const Config& config, const nlohmann::json& patch,
                                              std::ostream& diagnostics = std::cerr);

/// Applies a patch {"bindings": {action: list | null}, "vim": {...}} to "keymaps.json" (a list replaces,
/// null removes) and answers the effective key map (`effective_keymaps`). Never creates the file.
Outcome<nlohmann::ordered_json> save_keymaps(const Config& config, const nlohmann::json& patch);

}  // namespace config
