#pragma once
/// What the file commands share.

#include <string>
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "failure/failure.h"
#include "state/backend.h"
#include "vfs/records.h"

namespace commands::files {

using failure::reject;

/// `text` between the typographic quotes U+201C and U+201D.
std::string curly_quoted(std::string_view text);

/// The distinct folders the entries were listed in, in order: the source folders of a change's record.
std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries);

}  // namespace commands::files
