/*
 * Checks settings against the rules in `config`: `check_setting_keys` refuses a key outside the
 * given class, then hands over to `check_setting_values`, which judges the values.
 */
#include "workspaces/classes.h"

#include <string>

#include "config/settings.h"

namespace workspaces {

const Classes& setting_classes() { return config::setting_classes(); }

base::Status check_setting_keys(const JsonMap& object, const std::vector<std::string>& entries, std::string_view what) {
  for (const auto& [key, value] : object) {
    if (!config::is_member(entries, key)) return base::fail(key + " is not a " + std::string(what) + " setting");
  }
  return check_setting_values(object);
}

base::Status check_setting_values(const JsonMap& object) {
  // Normalizing works on this copy, so the caller's object gains no "schemaVersion"; only the
  // status is passed on.
  nlohmann::json copy = nlohmann::json::object();
  for (const auto& [key, value] : object) copy[key] = value;
  copy["schemaVersion"] = 1;
  return config::normalize_settings(copy);
}

}  // namespace workspaces
