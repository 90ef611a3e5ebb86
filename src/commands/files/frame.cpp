#include "commands/files/frame.h"

#include "operations/change_step.h"
#include "router/router.h"

namespace commands::files {

std::string curly_quoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries) {
  return operations::parents_of(*backend.router, entries);
}

}  // namespace commands::files
