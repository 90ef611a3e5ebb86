#pragma once
/// The steps the file commands share.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/binding.h"
#include "failure/failure.h"
#include "operations/run.h"
#include "state/backend.h"

namespace commands::files {

using failure::reject;

/// `text` between the typographic quotes U+201C and U+201D.
std::string curly_quoted(std::string_view text);

/// "this location is read-only" unless the location's capabilities allow writing.
Outcome<void> require_write(state::Backend& backend, const std::string& location);

/// The folder tab `tab_id` shows, described as `change`'s destination under `label`, once its location
/// allows writing: where a new item of the tab is made.
Outcome<std::string> writable_tab_folder(state::Backend& backend, operations::RecordedChange& change,
                                         state::PaneSide side, const std::string& tab_id, const std::string& label);

/// The child `name` of `folder` by the location's own name rules, or the refusal's message.
Outcome<std::string> join_name(state::Backend& backend, const std::string& folder, const std::string& name);

/// Captures `paths` as created items (what cannot be captured is left out) and pushes one undo record of
/// `label` when anything was captured.
void record_created(state::Backend& backend, runtime::ElasticPool& pool, std::string label, const std::vector<std::string>& paths);

/// The distinct folders the entries were listed in, in order: the source folders of a change's record.
std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries);

}  // namespace commands::files
