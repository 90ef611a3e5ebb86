#pragma once
/// The tag commands: tag_items, load_tags and list_all_tags.

#include <string>
#include <utility>
#include <vector>

#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "vfs/vfs.h"

namespace commands {

/// The table rows of the tag commands; their file work runs on `blocking_pool`.
std::vector<CommandRow> tag_commands(TaskRunner blocking_pool);

/// Each (item name, tags) of a folder's tag table as (the item's location: `folder` joined with the name,
/// the tags), stopping at the first name the join refuses.
Outcome<std::vector<std::pair<std::string, std::vector<std::string>>>> join_names_each(
    const vfs::Vfs& locations, const std::string& folder,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& items);

}  // namespace commands
