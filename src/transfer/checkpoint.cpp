/*
 * Turns a pause point that reports failure into the `cancelled` error.
 */
#include "transfer/copy_file.h"
#include "vfs/pause_point.h"

namespace transfer {

base::Status checkpoint(vfs::OperationControl& control) {
  if (!vfs::pause_point(control)) return base::cancelled();
  return {};
}

}  // namespace transfer
