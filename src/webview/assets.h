#pragma once
/// The table of the interface's files that the program serves under its page scheme. Each entry holds the
/// file's bytes brotli-compressed; the decompressed length is not stored, so serving decompresses whole.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace webview {

struct Asset {
  std::string_view path;  ///< URL path beginning with "/": "/index.html", "/assets/main-1a2b.js"
  std::string_view mime;  ///< Content-Type the file is served with
  std::span<const std::uint8_t> compressed;
};

/// The table built into the program, sorted by path. Defined by the source the build generates.
std::span<const Asset> embedded_assets();

/// The asset a request path gives. One leading "/" is removed and an empty path means "index.html"; the
/// path is looked up as it stands, then with ".html" appended, then with "/index.html" appended, and
/// finally "index.html" itself, so every unknown path gives the page. None only when the page is missing.
/// `table` must be sorted by path.
const Asset* find_asset(std::span<const Asset> table, std::string_view request_path);

/// The decompressed bytes of `asset`. Fails when the stored bytes are not a whole brotli stream.
base::Result<std::string> decompress_asset(const Asset& asset);

}  // namespace webview
