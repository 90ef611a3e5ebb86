#pragma once
/// Limits of this process that the program adjusts at start.

namespace os {

/// Raises the soft limit of open files to the hard limit. A tree copy or removal holds one folder
/// descriptor per level, and a desktop session's soft limit (often 1,024) is far below the hard one.
/// Failures are ignored: the program then runs with the limit it was given.
void raise_open_file_limit();

}  // namespace os
