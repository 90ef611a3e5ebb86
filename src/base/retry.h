#pragma once
/// The one retry of an interrupted system call. A signal delivered to a thread that waits in the kernel makes
/// the call fail with EINTR although nothing went wrong; every caller that only needs the call done again goes
/// through this, so none gives up early and none loops on another failure. A wait that must re-check a
/// deadline or a stop on each wake-up keeps its own loop.

#include <cerrno>

namespace base {

/// Calls `call` again for as long as it fails with EINTR, and answers its last result; on another failure
/// errno still holds that failure's number. `call` answers a signed count or status, negative on failure.
template <class Call>
auto retry_interrupted(Call&& call) -> decltype(call()) {
  while (true) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace base
