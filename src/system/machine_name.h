#pragma once
/// The computer's name, as the sidebar and the label of a new workspace store show it.
///
/// The namespace is `sys`: a namespace named `system` cannot coexist with the C library's `system()`.

#include <optional>
#include <string>

namespace sys {

/// The kernel host name (gethostname), without any name lookup. None when it cannot be read, is empty or is
/// not valid UTF-8. Never fails; any thread may call it.
std::optional<std::string> machine_name();

}  // namespace sys
