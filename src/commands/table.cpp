#include "commands/table.h"

#include <iterator>
#include <utility>

#include "commands/config_commands.h"
#include "commands/control.h"

namespace commands {

CommandTable command_table(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  auto add = [&rows](std::vector<CommandRow> group) {
    rows.insert(rows.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
  };
  add(control_commands());
  add(config_commands(std::move(blocking_pool)));
  return CommandTable(std::move(rows));
}

}  // namespace commands
