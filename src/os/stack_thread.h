#pragma once
/// A one-shot thread with a stack size of the caller's choosing (std::thread cannot set one).

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace os {

/// Runs `body` on a new thread whose stack is `stack_bytes` long and waits for it to end. Fails with the
/// system's error text when the thread cannot be created; `body` has not run then. An exception escaping
/// `body` is thrown again in the caller's thread.
[[nodiscard]] base::Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace os
