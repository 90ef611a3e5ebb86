#include "commands/table.h"

#include <iterator>
#include <utility>

#include "commands/clipboard_commands.h"
#include "commands/config_commands.h"
#include "commands/connection_commands.h"
#include "commands/control.h"
#include "commands/location_commands.h"
#include "commands/navigation_commands.h"
#include "commands/session_commands.h"
#include "commands/ssh_commands.h"
#include "commands/transfers.h"
#include "commands/undo_command.h"

namespace commands {

CommandTable command_table(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool) {
  std::vector<CommandRow> rows;
  auto add = [&rows](std::vector<CommandRow> group) {
    rows.insert(rows.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
  };
  add(control_commands());
  add(config_commands(blocking_pool));
  add(ssh_commands(blocking_pool));
  add(transfers::transfer_commands(blocking_pool, listing_pool));
  add(transfers::clipboard_commands(blocking_pool, listing_pool));
  // Renamed entries need the batch rename's two-phase plan; without one they stay and report why.
  add(undo_commands(listing_pool, /*rename_plan=*/{}));
  add(session_commands(std::move(blocking_pool)));
  add(location_commands());
  add(connection_commands());
  add(navigation_commands(listing_pool));
  return CommandTable(std::move(rows));
}

}  // namespace commands
