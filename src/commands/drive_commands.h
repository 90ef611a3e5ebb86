#pragma once
/// The Google Drive account commands: whether sign-in is configured, one sign-in in the user's browser, the
/// cancel of a waiting sign-in, and sign-out. No answer, message or log line holds a token or the client
/// secret.

#include <vector>

#include "commands/dispatcher.h"

namespace commands {

/// The rows share one slot for the cancel signal of the sign-in that waits: a new sign-in fires the one it
/// replaces, so at most one waits for its browser.
std::vector<CommandRow> drive_commands();

}  // namespace commands
