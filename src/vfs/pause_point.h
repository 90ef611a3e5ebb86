#pragma once
/// The pause point: where a long operation honours its control block between units of work.

#include <chrono>

#include "base/result.h"
#include "vfs/operation_control.h"

namespace vfs {

/// The longest a paused operation sleeps before it tests its flags again.
inline constexpr std::chrono::milliseconds kPauseTick{50};

/// Returns at once when the operation is neither paused nor cancelled; holds while it is paused; fails with
/// kind `cancelled` and the message "cancelled" once it is cancelled, paused or not (cancel is tested
/// first, so a paused operation that is cancelled ends without being resumed). A resume or cancel wakes the
/// wait at once; the 50 ms tick is the upper bound. A paused operation holds its thread.
base::Status pause_point(OperationControl& control);

}  // namespace vfs
