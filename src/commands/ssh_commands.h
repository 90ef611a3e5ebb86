#pragma once
/// The SSH connection commands: test_ssh_connection (open a session to a host and close it again),
/// disconnect_ssh (drop the router's kept session of a host) and get_ssh_configs (the hosts of the user's
/// ssh configuration).

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "sshfs/ssh_config.h"

namespace commands {

std::vector<CommandRow> ssh_commands(TaskRunner blocking_pool);

/// Compact JSON: [{"alias":..,"host":..,"user":..,"port":n,"identity_file":..|null},..] in list order.
std::string serialize_ssh_hosts(const std::vector<ssh_config::SshConfigHost>& hosts);

}  // namespace commands
