/*
 * Tests, drops and lists SSH hosts for the interface. A test looks the host up in the ssh
 * configuration on the blocking pool, then connects in the command's own task and closes the new
 * session at once. Dropping a host works on the router's sessions instead, and listing reads the
 * configuration on the pool and turns it into JSON.
 */
#include "commands/ssh_commands.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/helpers.h"
#include "router/connect.h"
#include "router/router.h"
#include "sshfs/sftp_fs.h"

namespace commands {
namespace {

Outcome<Null> test_ssh_connection(const TaskRunner& blocking_pool, const std::string& host) {
  // Only valid UTF-8 is trimmed; other bytes go to the lookup unchanged. The result is an owned
  // string because the job captures it.
  const std::string name(base::is_valid_utf8(host) ? base::trim_white_space(host) : std::string_view(host));
  // A failure keeps the kind its system call gave; one without a kind is classified for ssh.
  auto found = run_blocking<ssh_config::SshConfigHost>(blocking_pool, [name] { return ssh_config::find_host(name); });
  if (!found) {
    return tl::unexpected(failure::refine(std::move(found.error()), failure::FailureService::ssh, /*file_access=*/false));
  }
  // A session of its own, never the router's: the router's session of the host stays open and untouched.
  auto location = sshfs::connect(*found);
  // Connecting gives a plain error rather than a command failure, so it is converted here, whereas
  // the lookup's failure above is only refined.
  if (!location) {
    return tl::unexpected(failure::failure_from_server_error(std::move(location.error()), failure::FailureService::ssh,
                                                             /*file_access=*/false));
  }
  sshfs::close_session(**location);
  return Null{};
}

}  // namespace

std::string serialize_ssh_hosts(const std::vector<ssh_config::SshConfigHost>& hosts) {
  // Created as an array so that no hosts give [] and not null. The ordered type keeps the keys as
  // inserted; the default one would sort them and put "identity_file" before "port".
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ssh_config::SshConfigHost& host : hosts) {
    nlohmann::ordered_json row;
    row["alias"] = host.alias;
    row["host"] = host.host;
    row["user"] = host.user;
    row["port"] = host.port;
    // A host without an identity file still gets the key, with null.
    row["identity_file"] = host.identity_file ? nlohmann::ordered_json(*host.identity_file) : nullptr;
    list.push_back(std::move(row));
  }
  // Invalid UTF-8 in a configuration value is replaced, because the default handler would throw
  // and lose the whole list.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<CommandRow> ssh_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"test_ssh_connection", RunKind::task,
                  bind_command([blocking_pool](std::string host) { return test_ssh_connection(blocking_pool, host); },
                               text("host"))});
  rows.push_back({"disconnect_ssh", RunKind::task,
                  bind_command([](router::Router& router, std::string host) -> Outcome<Null> {
                    if (auto forgotten = router::forget_session(router, host); !forgotten) {
                      return failure::reject(std::move(forgotten.error()));
                    }
                    return Null{};
                  }, state<router::Router>(), text("host"))});
  rows.push_back({"get_ssh_configs", RunKind::task,
                  bind_command([blocking_pool]() -> Outcome<JsonText> {
                    // The configuration is read again for each call, so edits to it show in the
                    // next answer.
                    auto hosts = run_blocking<std::vector<ssh_config::SshConfigHost>>(
                        blocking_pool, [] { return ssh_config::read_hosts(); });
                    if (!hosts) return tl::unexpected(std::move(hosts.error()));
                    return JsonText{serialize_ssh_hosts(*hosts)};
                  })});
  return rows;
}

}  // namespace commands
