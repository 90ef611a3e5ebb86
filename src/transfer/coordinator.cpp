/*
 * Copies one entry or a whole tree through the steps the caller supplies, depth first from an
 * explicit stack instead of recursion. Each folder is created before its children are visited, and
 * folders are finished only once the stack is empty. If the walk fails after output was created,
 * the destination is removed and the walk's error is returned.
 */
#include "transfer/coordinator.h"

#include <utility>
#include <vector>

#include "vfs/pause_point.h"
#include "vfs/walk.h"

namespace transfer {
namespace {

base::Status walk(CopySteps& steps, vfs::OperationControl& control, const CopyPair& root, bool& created) {
  std::vector<CopyPair> stack{root};
  std::vector<CopyPair> to_finish;
  while (!stack.empty()) {
    CopyPair pair = std::move(stack.back());
    stack.pop_back();
    if (auto paused = vfs::pause_point(control); !paused) return paused;
    auto entry = steps.inspect(pair.source);
    if (!entry) return base::fail(entry.error());
    control.set_current_item(entry->display_name);
    switch (entry->kind) {
      case CopyEntryKind::link:
        if (auto copied = steps.copy_link(pair); !copied) return copied;
        created = true;
        break;
      case CopyEntryKind::file:
        // The walk leaves `created` to this step, while the link and folder cases set it only
        // after success.
        if (auto copied = steps.copy_file(pair, created); !copied) return copied;
        break;
      case CopyEntryKind::folder: {
        // A source that lists a folder inside itself, met by its path alone, ends here.
        if (auto bounded = vfs::walk::check_walk_path(pair.source); !bounded) return bounded;
        if (auto bounded = vfs::walk::check_walk_path(pair.destination); !bounded) return bounded;
        if (auto made = steps.create_folder(pair.destination); !made) return made;
        created = true;
        auto children = steps.list_children(pair);
        if (!children) return base::fail(children.error());
        for (;;) {
          if (auto paused = vfs::pause_point(control); !paused) return paused;
          auto child = (*children)->next();
          if (!child) return base::fail(child.error());
          if (!*child) break;
          // The last child listed is visited first: x, y are copied as y, then x.
          stack.push_back(std::move(**child));
        }
        to_finish.push_back(std::move(pair));
        break;
      }
    }
  }
  // Parents were recorded before their children, so going backwards finishes "a/b" before "a".
  for (auto it = to_finish.rbegin(); it != to_finish.rend(); ++it) {
    if (auto paused = vfs::pause_point(control); !paused) return paused;
    if (auto finished = steps.finish_folder(*it); !finished) return finished;
  }
  return {};
}

}  // namespace

base::Status run_copy_walk(CopySteps& steps, vfs::OperationControl& control, const CopyPair& root) {
  bool created = false;
  auto walked = walk(steps, control, root, created);
  // With nothing created, the destination is left alone, so an entry already standing there is not
  // removed.
  if (walked || !created) return walked;
  if (auto removed = steps.remove_output(root.destination); !removed) {
    // Even a cancel gets kind `other` here, its message joined with the removal error.
    return base::fail(base::ErrorKind::other, walked.error().message + "; partial output may remain at " +
                                                  steps.describe_destination(root.destination) + ": " + removed.error().message);
  }
  return walked;
}

}  // namespace transfer
