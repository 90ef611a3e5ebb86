#pragma once
/// The checks a workspace's overrides, layout view and theme pass against the setting class table, the one
/// built-in table that the settings check reads as well (`config::setting_classes`).

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/classes.h"
#include "workspaces/layout.h"

namespace workspaces {

using Classes = config::Classes;

/// The process-wide table; parsed on first use, never fails.
const Classes& setting_classes();

/// Every key of `object`, in ascending byte order, must be an entry of `entries`; the first that is not fails
/// with "<key> is not a <what> setting" (`what` is "workspace" or "layout"). When all keys pass, the values
/// go through `check_setting_values`.
[[nodiscard]] base::Status check_setting_keys(const JsonMap& object, const std::vector<std::string>& entries,
                                              std::string_view what);

/// The values of `object` as the settings file accepts them: a copy with "schemaVersion": 1 goes through
/// `config::normalize_settings`, whose message is the failure ("settings.json: invalid value for <key>").
[[nodiscard]] base::Status check_setting_values(const JsonMap& object);

}  // namespace workspaces
