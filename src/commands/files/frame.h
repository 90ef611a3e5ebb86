#pragma once
/// What the file commands share.

#include <string>
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "failure/failure.h"
#include "operations/change_step.h"
#include "state/backend.h"
#include "vfs/records.h"

namespace commands::files {

using failure::reject;

using operations::curly_quoted;

/// The distinct folders the entries were listed in, in order: the source folders of a change's record.
std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries);

}  // namespace commands::files
