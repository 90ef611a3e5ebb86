#pragma once
/// Unguessable per-process secrets: the IPC key and the media server's token.

#include <string>

#include "base/result.h"

namespace webview {

/// 128 bits from the kernel's random source as 32 lower-case hexadecimal digits.
base::Result<std::string> random_token();

/// Whether two secrets are equal, in time that depends only on their lengths.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace webview
