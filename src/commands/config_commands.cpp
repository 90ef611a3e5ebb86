/*
 * Builds the table rows that let the interface load the configuration and save patches to its
 * settings or keymaps. Each handler receives the managed configuration and its JSON argument, then
 * hands a closure to `run_blocking`, which starts it on the caller's pool. The JSON that the
 * config function returns becomes the answer.
 */
#include "commands/config_commands.h"

#include <optional>
#include <utility>

#include "commands/arguments.h"
#include "commands/helpers.h"
#include "config/commands.h"
#include "config/config.h"

namespace commands {

std::vector<CommandRow> config_commands(TaskRunner blocking_pool) {
  using nlohmann::ordered_json;
  // Each step works on a clone of the managed configuration, which shares its lock.
  std::vector<CommandRow> rows;
  // "legacyPrefs" absent and null both mean that the interface kept no older preferences.
  auto any_json = [](const nlohmann::json& value) -> Read<nlohmann::json> { return value; };
  rows.push_back({"load_config", RunKind::task,
                  bind_command([blocking_pool](const config::Config& config,
                                               std::optional<nlohmann::json> legacy_prefs) {
                    // An absent argument becomes JSON null here, so `load_config` sees one form
                    // for both cases. The closure owns its copies and needs nothing from the
                    // handler's parameters once that has returned.
                    return run_blocking<ordered_json>(
                        blocking_pool, [config, legacy_prefs = std::move(legacy_prefs).value_or(nullptr)] {
                          return config::load_config(config, legacy_prefs);
                        });
                  }, state<config::Config>(), optional(record("legacyPrefs", any_json)))});
  rows.push_back({"save_settings", RunKind::task,
                  bind_command([blocking_pool](const config::Config& config, nlohmann::json patch) {
                    // The patch is moved into the closure, so the step keeps its own value.
                    return run_blocking<ordered_json>(blocking_pool, [config, patch = std::move(patch)] {
                      return config::save_settings(config, patch);
                    });
                  }, state<config::Config>(), any_value("patch"))});
  rows.push_back({"save_keymaps", RunKind::task,
                  bind_command([blocking_pool](const config::Config& config, nlohmann::json patch) {
                    return run_blocking<ordered_json>(blocking_pool, [config, patch = std::move(patch)] {
                      return config::save_keymaps(config, patch);
                    });
                  }, state<config::Config>(), any_value("patch"))});
  return rows;
}

}  // namespace commands
