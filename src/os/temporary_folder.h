#pragma once
/// Where the system keeps temporary files.

#include <string>

namespace os {

/// $TMPDIR when it is set and not empty, else "/tmp". The one place that reads the variable, so every
/// spool, preview folder and device copy agrees where temporaries live.
std::string system_temporary_folder();

}  // namespace os
