#include "commands/table.h"

#include <iterator>
#include <utility>

#include "commands/control.h"

namespace commands {

CommandTable command_table() {
  std::vector<CommandRow> rows;
  auto add = [&rows](std::vector<CommandRow> group) {
    rows.insert(rows.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
  };
  add(control_commands());
  return CommandTable(std::move(rows));
}

}  // namespace commands
