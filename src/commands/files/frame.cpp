/*
 * Answers which folders entries were listed in, by lending the back end's router to the operations
 * layer.
 */
#include "commands/files/frame.h"

#include "router/router.h"

namespace commands::files {

std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries) {
  return operations::parents_of(*backend.router, entries);
}

}  // namespace commands::files
