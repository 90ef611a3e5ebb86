/*
 * Builds the program's command list by calling one builder per command group, appending what it
 * returns to a single vector, and making the CommandTable from that vector. The two pools are
 * handed down from here: builders that run blocking steps get a copy of the task runner, and those
 * that walk or list folders get a reference to the listing pool. The runner is given away by move
 * partway through, so the order of the calls matters at that point.
 */
#include "commands/table.h"

#include <iterator>
#include <memory>
#include <utility>

#include "commands/analysis_commands.h"
#include "commands/archives_commands.h"
#include "commands/clipboard_commands.h"
#include "commands/config_commands.h"
#include "commands/connection_commands.h"
#include "commands/control.h"
#include "commands/desktop_commands.h"
#include "commands/drive_commands.h"
#include "commands/files/files.h"
#include "commands/images_commands.h"
#include "commands/jump_commands.h"
#include "commands/library_commands.h"
#include "commands/location_commands.h"
#include "commands/native_drag.h"
#include "commands/navigation_commands.h"
#include "commands/pdf_commands.h"
#include "commands/previews_commands.h"
#include "commands/properties_commands.h"
#include "commands/rename_commands.h"
#include "commands/search_commands.h"
#include "commands/session_commands.h"
#include "commands/shell_actions.h"
#include "commands/shell_commands.h"
#include "commands/size_commands.h"
#include "commands/tag_commands.h"
#include "commands/ssh_commands.h"
#include "commands/terminal_commands.h"
#include "commands/transfers.h"
#include "commands/undo_command.h"
#include "commands/volume_commands.h"
#include "commands/workspace_commands.h"
#include "pdf_render/pdf_render.h"
#include "preview/thumbnails.h"

namespace commands {

CommandTable command_table(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool) {
  std::vector<CommandRow> rows;
  // Takes the group by value, so the vector a builder returns is consumed here and its rows are
  // moved, not copied, into the table's list.
  auto add = [&rows](std::vector<CommandRow> group) {
    rows.insert(rows.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
  };
  add(control_commands());
  add(config_commands(blocking_pool));
  add(ssh_commands(blocking_pool));
  add(transfers::transfer_commands(blocking_pool, listing_pool));
  add(transfers::clipboard_commands(blocking_pool, listing_pool));
  add(undo_commands(listing_pool, batch_rename_plan));
  add(session_commands(blocking_pool));
  add(terminal_commands(blocking_pool));
  add(shell_commands(blocking_pool));
  add(windows_shell_commands(blocking_pool, listing_pool));
  add(jump_commands(blocking_pool));
  add(library_commands(blocking_pool));
  add(tag_commands(blocking_pool));
  add(volume_commands(blocking_pool, listing_pool));
  add(desktop_commands(blocking_pool));
  // The runner's last use takes it by move. A group that needs `blocking_pool` must be added above
  // this line, since below it the runner is moved-from.
  add(workspace_commands(std::move(blocking_pool)));
  add(location_commands());
  add(connection_commands());
  add(drive_commands());
  add(native_drag_commands(listing_pool));
  add(navigation_commands(listing_pool));
  add(files::file_commands(listing_pool));
  add(size_commands(listing_pool));
  add(properties_commands(listing_pool));
  add(rename_commands(listing_pool));
  add(archives_commands(listing_pool));
  add(images_commands(listing_pool));
  add(pdf_commands(listing_pool));
  add(search_commands(listing_pool));
  add(analysis_commands(listing_pool));
  // The render pool and the thumbnail store are made here, once per table, and passed as shared
  // handles, so they live as long as whoever keeps those handles.
  add(previews_commands(listing_pool, std::make_shared<pdf_render::RenderPool>(),
                        std::make_shared<preview::Previews>(preview::default_thumbnails_folder())));
  return CommandTable(std::move(rows));
}

}  // namespace commands
