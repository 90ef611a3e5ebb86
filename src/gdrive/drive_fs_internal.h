#pragma once
// What the files of the Drive location share.

#include "base/result.h"
#include "gdrive/client.h"

namespace gdrive {

/// The kind of error the location reports for a failed Drive request.
base::ErrorKind kind_of(DriveErrorKind kind);

}  // namespace gdrive
