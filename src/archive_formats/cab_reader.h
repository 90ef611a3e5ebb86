#pragma once
/// Cabinets through libmspack, with a file system of our own so that the archive is read through src/os and a
/// member's bytes go straight to a callback. Files are found by their place in the cabinet (folder and index
/// in the cabinet's file list), so two files of one name are told apart.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace archive_formats::cab {

struct File {
  std::string name;  ///< as stored, backslashes and all
  std::uint32_t size = 0;
  std::uint32_t folder = 0;  ///< index of the file's folder in the cabinet
  std::uint32_t index = 0;   ///< position in the cabinet's file list
  std::optional<std::int64_t> modified;
};

/// The files of the cabinet at `path`, in cabinet order.
base::Result<std::vector<File>> list(const std::string& path);

/// Decompresses file `index` (which must lie in folder `folder`) of the cabinet at `path` and hands its bytes
/// to `sink` in order; a failure of `sink` ends the extraction with that failure. A file of a Quantum folder
/// is refused with "Quantum compression is not supported".
base::Status extract(const std::string& path, std::uint32_t folder, std::uint32_t index, const std::string& name,
                     const std::function<base::Status(std::string_view)>& sink);

}  // namespace archive_formats::cab
