/*
 * Builds the three rows that back typed locations. Two of them hand the router a base path and the
 * typed text, and pass a failure on unchanged as the command's error. The third never touches the
 * router: it only parses the text, and text that does not parse is an ordinary null answer, not an
 * error. In each row the argument readers after the handler follow the order of its parameters, so
 * the two must be changed together.
 */
#include "commands/location_commands.h"

#include <string>
#include <utility>

#include "commands/arguments.h"
#include "remote/server_address.h"
#include "router/completion.h"
#include "router/router.h"
#include "router/typed_location.h"

namespace commands {

std::vector<CommandRow> location_commands() {
  std::vector<CommandRow> rows;
  rows.push_back({"complete_path", RunKind::task,
                  bind_command([](router::Router& router, std::string base_path, std::string query,
                                  bool show_hidden) -> Outcome<JsonText> {
                    // basePath and query are both plain strings, so swapping their readers would
                    // still compile but would complete the wrong text.
                    auto completions = router::complete_path(router, base_path, query, show_hidden);
                    if (!completions) return tl::unexpected(std::move(completions.error()));
                    base::JsonWriter out;
                    router::serialize_completion_rows(out, *completions);
                    return JsonText{out.take()};
                  }, state<router::Router>(), text("basePath"), text("query"), flag("showHidden"))});
  rows.push_back({"resolve_location", RunKind::task,
                  bind_command([](router::Router& router, std::string base_path,
                                  std::string input) -> Outcome<nlohmann::json> {
                    auto location = router::resolve_location(router, base_path, input);
                    if (!location) return tl::unexpected(std::move(location.error()));
                    return nlohmann::json(std::move(*location));
                  }, state<router::Router>(), text("basePath"), text("input"))});
  // A typed server address read for the page, which matches it against the saved servers' details; null
  // when the text is no such address and is opened as typed.
  rows.push_back({"read_server_address", RunKind::at_once,
                  bind_command([](std::string text) {
                    const auto address = remote::read_server_address(text);
                    if (!address) return nlohmann::json(nullptr);
                    // Each key is present even without a value: an address with no port gives
                    // "port": null, not a missing key. Any kind other than ftp is reported as
                    // "webdav".
                    return nlohmann::json{
                        {"kind", address->kind == remote::ServerAddressKind::ftp ? "ftp" : "webdav"},
                        {"protocols", address->protocols},
                        {"host", address->host},
                        {"port", address->port ? nlohmann::json(*address->port) : nlohmann::json(nullptr)},
                        {"username", address->username},
                        {"path", address->path}};
                  }, text("text"))});
  return rows;
}

}  // namespace commands
