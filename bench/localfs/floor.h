#pragma once
// The floor of a folder listing on this machine: what any listing of the folder must at least do.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace localfs_bench {

/// Reads the names of `folder` with getdents64, statx'es every entry relative to the folder's descriptor
/// on `threads` threads and sorts the names by byte order. Answers the names; an unreadable folder gives
/// none.
std::vector<std::string> list_floor(const std::string& folder, unsigned threads = 8);

/// `list_floor` that also counts the entries of every subfolder, as a listing with child counts must:
/// each folder is opened relative to the folder's descriptor, read with getdents64 to its end and closed,
/// on the same `threads` threads as the statx pass. Answers the names and the total of the counts.
std::pair<std::vector<std::string>, std::size_t> list_floor_with_counts(const std::string& folder, unsigned threads = 8);

}  // namespace localfs_bench
