// A window's workspace store without the window: one process per store, driven by one JSON command per line
// on standard input, each answered by one line on standard output. Two of these stand in for two windows.
//
//   store_harness <data folder> [--workspace <id>] [--folder]
//
// Prints {"ready": <overview or null>} once the store is loaded, then for each command
// {"ok": true, "value": ...} or {"ok": false, "message": ...}.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/workspace_commands.h"
#include "workspaces/changes.h"
#include "workspaces/store.h"

namespace {

using nlohmann::json;

json answer(const base::Result<std::string>& result) {
  if (!result) return {{"ok", false}, {"message", result.error().message}};
  return {{"ok", true}, {"value", json::parse(*result)}};
}

// A change refused because the other window kept the store past the guard's patience was not written (the
// window says "try again"); the harness tries it again as a user would, so two windows hammering one store
// on a loaded machine test what is kept, not who wins the lock. A change that fails twenty times in a row
// ends the command with its failure.
template <class Change>
auto retried(Change change) {
  constexpr int kTries = 20;
  auto result = change();
  for (int tried = 1; !result && tried < kTries; ++tried) result = change();
  return result;
}

json run(workspaces::Store& store, const json& command) {
  const std::string op = command.at("op");
  std::optional<std::string> id;
  if (command.contains("id") && command["id"].is_string()) id = command["id"].get<std::string>();
  const int times = command.value("times", 1);
  if (op == "overview") return answer(workspaces::load_overview(store));
  if (op == "set_default") {
    base::Result<std::string> last = std::string("null");
    for (int i = 0; i < times && last; ++i) last = retried([&] { return workspaces::set_default_workspace(store, id); });
    return answer(last);
  }
  if (op == "patch") {
    // Sets `key` to the i-th of `values` for i = 0 .. times-1.
    const std::string key = command.at("key");
    const json& values = command.at("values");
    for (int i = 0; i < times; ++i) {
      auto patched =
          retried([&] { return workspaces::apply_patch(store, *id, {{key, values[i % values.size()]}}); });
      if (!patched) return {{"ok", false}, {"message", patched.error().message}};
    }
    return {{"ok", true}, {"value", nullptr}};
  }
  if (op == "delete") return answer(workspaces::delete_workspace(store, *id));
  if (op == "switch") {
    const bool reset = command.value("reset", false);
    auto prepared = commands::workspaces::prepare_switch(id, reset, store);
    if (!prepared) return {{"ok", false}, {"message", prepared.error().message}};
    workspaces::note_tabs_installed(store, id);
    return answer(commands::workspaces::commit_switch(id, reset, store));
  }
  return {{"ok", false}, {"message", "unknown op " + op}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  workspaces::StoreSetup setup{argv[1], true, workspaces::machine_label_of_process(), std::nullopt};
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--workspace" && i + 1 < argc) setup.requested = argv[++i];
    if (argument == "--folder") setup.restore = false;
  }
  workspaces::Store store(std::move(setup));
  auto loaded = workspaces::load_overview(store);
  std::cout << json{{"ready", loaded ? json::parse(*loaded) : json(loaded.error().message)}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    std::cout << run(store, json::parse(line)).dump() << std::endl;
  }
  return 0;
}
