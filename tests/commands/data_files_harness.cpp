// A window's shared data files without the window: the jump list, the tags and the library of one process
// over a data folder, driven by one JSON command a line on standard input, each answered by one line on
// standard output. Two of these stand in for two windows.
//
//   data_files_harness <data folder> <guard patience in ms>
//
// Prints {"ready": true} once the state is made, then for each command {"ok": true} or
// {"ok": false, "message": ...}:
//   {"op": "visit", "folders": [...]}         one visit of each folder, as a listing records it
//   {"op": "tag", "folder": F, "names": [...], "tags": [...]}
//                                              `tag_items` of each name of F on its own, from a tab showing F
//   {"op": "save", "names": [...]}            `save_library_item` of a saved search under each name

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/table.h"
#include "harness.h"
#include "jumps/jumps.h"
#include "library/library.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "search/running.h"
#include "session/sessions.h"
#include "tags/tags.h"

namespace {

using nlohmann::json;

json failed(std::string message) { return {{"ok", false}, {"message", std::move(message)}}; }

// A rejected call's message, or none when the call answered.
std::optional<std::string> rejection(const commands::Answer& answer) {
  if (answer.kind != commands::AnswerKind::rejection) return std::nullopt;
  const json body = json::parse(answer.body, nullptr, false);
  return body.is_object() ? body.value("message", answer.body) : answer.body;
}

class Window {
 public:
  Window(const std::string& data, std::chrono::milliseconds patience)
      : jumps_(std::make_shared<jumps::Jumps>(data + "/jumps.json", std::nullopt, patience)),
        harness_(commands::command_table([](std::function<void()> work) { work(); }, listings_),
                 [&](commands::StateRegistry& states) {
                   states.manage(backend_);
                   states.manage(std::make_shared<search::Searches>());
                   states.manage(std::make_shared<session::Sessions>());
                   states.manage(std::make_shared<library::LibraryStore>(data + "/library.json", patience));
                   states.manage(std::make_shared<tags::Tags>(data + "/tags.json", patience));
                   states.manage(jumps_);
                 }) {}

  json run(const json& command) {
    const std::string op = command.value("op", "");
    if (op == "visit") {
      // A visit that fails is written to standard error and lost, as in the program; the test finds it
      // missing from the file.
      for (const json& folder : command.at("folders")) jumps::record_visit(*jumps_, "local://" + folder.get<std::string>());
      return {{"ok", true}};
    }
    if (op == "tag") {
      commands_testing::show_in_left_tab(*backend_, "local://" + command.at("folder").get<std::string>());
      for (const json& name : command.at("names")) {
        const json arguments = {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", json::array({name})},
                                {"tags", command.at("tags")}};
        if (auto message = rejection(harness_.invoke("tag_items", arguments.dump()).answer)) return failed(*message);
      }
      return {{"ok", true}};
    }
    if (op == "save") {
      for (const json& name : command.at("names")) {
        const json arguments = {{"kind", "query"},  {"name", name},       {"query", {{"text", name}}},
                                {"paneId", "left"}, {"tabId", "tab-1"},   {"fileNames", json::array()},
                                {"remove", false}};
        if (auto message = rejection(harness_.invoke("save_library_item", arguments.dump()).answer)) {
          return failed(*message);
        }
      }
      return {{"ok", true}};
    }
    return failed("unknown op " + op);
  }

 private:
  runtime::ElasticPool listings_;
  std::shared_ptr<state::Backend> backend_ = [this] {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(listings_);
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();
  std::shared_ptr<jumps::Jumps> jumps_;
  commands_testing::Harness harness_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Window window(argv[1], std::chrono::milliseconds(std::stoll(argv[2])));
  std::cout << json{{"ready", true}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    const json command = json::parse(line, nullptr, false);
    std::cout << (command.is_object() ? window.run(command) : failed("not a command")).dump() << std::endl;
  }
  return 0;
}
