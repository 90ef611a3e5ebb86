#pragma once
/// Listing and name search on an SFTP host through one find line: seven NUL-ended fields per entry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/interface_records.h"

namespace host_search {

/// The entry of one find record (type, target type, size, time, mode, depth, path), or none when its depth
/// or path is unusable.
std::optional<vfs::ScanCandidate> parse_find_record(const std::vector<std::string>& fields);

}  // namespace host_search

namespace sshfs {

/// The find line for `root`, or none for a root that does not begin with "/" (find would read one that
/// begins with "-" as an expression).
std::optional<std::string> find_command(std::string_view root, const vfs::HostSearchOptions& options);

}  // namespace sshfs
