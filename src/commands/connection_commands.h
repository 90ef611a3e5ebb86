#pragma once
/// The commands of the "Connect to Server" dialog for saved servers: test, save, show without the secret and
/// forget, per kind of server. Secrets reach the credential store and nothing else: no answer, message or
/// log line holds one.

#include <vector>

#include "commands/dispatcher.h"

namespace commands {

std::vector<CommandRow> connection_commands();

}  // namespace commands
