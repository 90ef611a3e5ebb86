#pragma once
// The floor of a folder listing on this machine: what any listing of the folder must at least do.

#include <cstddef>
#include <string>
#include <vector>

namespace localfs_bench {

/// Reads the names of `folder` with getdents64, statx'es every entry relative to the folder's descriptor
/// on `threads` threads and sorts the names by byte order. Answers the names; an unreadable folder gives
/// none.
std::vector<std::string> list_floor(const std::string& folder, unsigned threads = 8);

}  // namespace localfs_bench
