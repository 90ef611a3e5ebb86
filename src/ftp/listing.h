#pragma once
/// The FTP listing parser: MLSD facts, or the Unix and DOS forms of LIST. Strict: the first line it cannot
/// read fails the whole listing, and no partial list is given. Pure computation.

#include <string_view>
#include <vector>

#include "base/result.h"
#include "vfs/records.h"

namespace ftp {

/// The entries of the folder `folder` (a location path) from a whole listing, MLSD when `machine_listing`
/// else LIST, in the order of its lines. Names "." and ".." and MLSD "cdir"/"pdir" entries are skipped;
/// every other name must be non-empty, unique, and hold no "/", "\" or control character. The MLSD "unique"
/// fact becomes `version_tag`. Messages: "FTP: malformed MLSD listing", "FTP: malformed MLSD fact", "FTP:
/// invalid file size", "FTP: invalid modification time", "FTP: MLSD entry is missing its type", "FTP:
/// unsupported MLSD entry type", "FTP: unsupported directory listing format; enable MLSD/UTF-8 on the
/// server", "FTP: unsupported special file in LIST output", "FTP: ambiguous symbolic link listing", "FTP:
/// invalid or duplicate name in directory listing", and the path rule's.
[[nodiscard]] base::Result<std::vector<vfs::FileMeta>> parse_listing(std::string_view folder,
                                                                     std::string_view listing,
                                                                     bool machine_listing);

/// True when a LIST listing holds a line of the folder itself, named ".": the mark of a server that listed
/// every entry, hidden ones included, as "LIST -a" asks.
[[nodiscard]] bool lists_current_folder(std::string_view listing);

}  // namespace ftp
