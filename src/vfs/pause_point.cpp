/*
 * Holds a paused operation in a loop that tests cancel before pause after every wake-up.
 */
#include "vfs/pause_point.h"

namespace vfs {

base::Status pause_point(OperationControl& control) {
  for (;;) {
    if (control.is_cancelled()) return base::cancelled();
    if (!control.is_paused()) return {};
    (void)control.wait_for(kPauseTick, [&control] { return !control.is_paused(); });
  }
}

}  // namespace vfs
