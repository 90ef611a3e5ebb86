/*
 * Turns volume and share requests into calls on the back end's router and gives their answers back
 * as JSON. `volume_commands` builds the table, and its handlers hand the two slow steps, the eject
 * and the share connection, to `run_blocking`. A removal that succeeds is followed by a refresh of
 * the tabs, whose new state becomes the answer. A typed network address passes through
 * `network_folder_uri` and then `smb_uri_of_unc`, so the router is given a percent-encoded URI and
 * never the raw text.
 */
#include "commands/volume_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "navigation/refresh.h"
#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "router/router.h"
#include "router/sidebar.h"
#include "state/backend.h"
#include "system/machine_name.h"

namespace commands {
namespace {

Outcome<JsonText> disk_usage(state::Backend& backend, state::PaneSide side, const std::string& tab_id) {
  auto location = tab_location(backend, side, tab_id);
  if (!location) return tl::unexpected(std::move(location.error()));
  const std::optional<vfs::SpaceUsage> usage = backend.router->space_usage(*location);
  base::JsonWriter out;
  // Having no figures for a location is an answer and no failure: the caller gets null, while a
  // tab that cannot be resolved has already been rejected above.
  if (usage) {
    out.begin_object();
    base::write_json_member(out, "total", usage->total);
    base::write_json_member(out, "free", usage->free);
    out.end_object();
  } else {
    out.null();
  }
  return JsonText{out.take()};
}

// The path must equal, as text, the path of a volume the router lists at this moment, so no other
// folder reaches `eject`. A failure of the last step, the refresh, is reported although the volume
// is already gone by then.
Outcome<JsonText> unmount(state::Backend& backend, const TaskRunner& blocking_pool,
                          runtime::ElasticPool& listing_pool, const EjectVolume& eject, const std::string& path) {
  std::optional<vfs::Volume> volume;
  for (vfs::Volume& candidate : backend.router->volumes()) {
    if (candidate.path == path) {
      volume = std::move(candidate);
      break;
    }
  }
  if (!volume) return failure::reject(base::ErrorKind::not_found, path + " is not a mounted volume");
  auto local_path = location::require_local_path(volume->path, "Unmounting");
  if (!local_path) return failure::reject(std::move(local_path.error()));
  os::EjectRequest request{volume->device, std::move(*local_path), volume->kind};
  // `eject` is captured by reference, so this step must have ended before the function returns;
  // the request is moved in and belongs to the step.
  auto removed = run_blocking<Null>(blocking_pool, [&eject, request = std::move(request)]() -> Outcome<Null> {
    // The result reads the other way round from most: a value is the message of a refusal, and
    // none means the volume was removed.
    if (auto refused = eject(request)) return failure::reject(base::ErrorKind::other, std::move(*refused));
    return Null{};
  });
  if (!removed) return tl::unexpected(std::move(removed.error()));
  auto ui = navigation::refresh_all_tabs(backend, listing_pool);
  if (!ui) return tl::unexpected(std::move(ui.error()));
  return JsonText{state::ui_state_reply(*ui)};
}

Outcome<nlohmann::json> connect_network(state::Backend& backend, const TaskRunner& blocking_pool,
                                        const std::string& address, const std::optional<std::string>& drive) {
  // Any drive given is refused before the address is looked at, so this message wins when both are
  // wrong.
  if (drive) return failure::reject(base::Error{base::ErrorKind::invalid_input, std::string(kNoDriveLetters)});
  std::optional<std::string> uri = network_folder_uri(address);
  if (!uri) return failure::reject(base::Error{base::ErrorKind::invalid_input, std::string(kNotUncPath)});
  return run_blocking<nlohmann::json>(blocking_pool, [&backend, uri = std::move(*uri)]() -> Outcome<nlohmann::json> {
    auto path = backend.router->connect_share(uri);
    if (!path) return failure::reject(std::move(path.error()));
    return nlohmann::json("local://" + *path);
  });
}

}  // namespace

std::optional<std::string> smb_uri_of_unc(std::string_view unc) {
  if (!unc.starts_with("\\\\")) return std::nullopt;
  std::string uri = "smb://";
  std::string_view rest = unc.substr(2);
  // `index` is 0 for the server, 1 for the share and 2 or more for folders below it; the loop ends
  // only through the returns inside.
  for (std::size_t index = 0;; ++index) {
    const std::size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    const bool last = cut == std::string_view::npos;
    if ((part.empty() && (!last || index < 2)) || part == "." || part == ".." || part.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    if (index > 0) uri += '/';
    uri += base::percent_encode(part, base::Slashes::encoded);
    // A server alone, as in "\\server", ends here at index 0 and gives none.
    if (last) return index >= 1 ? std::optional(uri) : std::nullopt;
    // Skips the name and its backslash. After a trailing backslash the rest is empty, which takes
    // one more round as the empty last name.
    rest.remove_prefix(cut + 1);
  }
}

std::optional<std::string> network_folder_uri(std::string_view address) {
  std::string unc(base::trim_white_space(address));
  if (unc.starts_with("smb://")) unc.erase(0, 4);
  std::replace(unc.begin(), unc.end(), '/', '\\');
  return smb_uri_of_unc(unc);
}

// The handlers keep their own copies of `blocking_pool` and own `eject`, but hold `listing_pool`
// by reference.
std::vector<CommandRow> volume_commands(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool,
                                        EjectVolume eject) {
  using state::Backend;
  std::vector<CommandRow> rows;
  rows.push_back({"sidebar", RunKind::task, bind_command([](Backend& backend) {
                    base::JsonWriter out;
                    router::serialize_sidebar(out, router::sidebar(*backend.router, sys::machine_name()));
                    return JsonText{out.take()};
                  }, state<Backend>())});
  rows.push_back({"disk_usage", RunKind::task,
                  bind_command([](Backend& backend, PaneSide side, std::string tab_id) {
                    return disk_usage(backend, side, tab_id);
                  }, state<Backend>(), pane("paneId"), text("tabId"))});
  // Both values of "eject" lead to the same removal; the argument must still be a truth value.
  rows.push_back({"unmount", RunKind::task,
                  bind_command([blocking_pool, &listing_pool, eject = std::move(eject)](Backend& backend,
                                                                                       std::string path, bool) {
                    return unmount(backend, blocking_pool, listing_pool, eject, path);
                  }, state<Backend>(), text("path"), flag("eject"))});
  // Both ways through this handler fail: a path that is not local gets the message of the location
  // check, a local one is told that it cannot be reconnected.
  rows.push_back({"reconnect_device", RunKind::task,
                  bind_command([](Backend&, std::string path) -> Outcome<Null> {
                    auto local_path = location::require_local_path(path, "Reconnecting");
                    if (!local_path) return failure::reject(std::move(local_path.error()));
                    return failure::reject(base::ErrorKind::unsupported, std::string(kOnlyDevicesReconnect));
                  }, state<Backend>(), text("path"))});
  rows.push_back({"windows_connect_network", RunKind::task,
                  bind_command([blocking_pool](Backend& backend, std::string address, std::optional<std::string> drive) {
                    return connect_network(backend, blocking_pool, address, drive);
                  }, state<Backend>(), text("address"), optional(text("drive")))});
  return rows;
}

}  // namespace commands
