#pragma once
/// FTP uploads: STOU with the exact server path, and data only when the server's receipt names that very
/// path, so an upload never replaces anything. Servers that pick their own unique name get a message naming
/// the file they made (which stays: nothing on a server is deleted on a guess).

#include <string>
#include <vector>

#include "base/result.h"
#include "ftp/ftp_fs.h"
#include "remote/upload.h"

namespace ftp {

/// The normalized path of an entry that may be changed: `check_path`, and never "/" ("FTP: the connection
/// root cannot be changed or deleted").
[[nodiscard]] base::Result<std::string> check_changeable_path(std::string_view path);

/// "FTP: destination already exists" when the parent listing of `path` (normalized) holds it; "FTP: invalid
/// destination" for "/"; the listing's failure.
[[nodiscard]] base::Status ensure_absent(FtpFs& location, const std::string& path);

/// The server path a preliminary STOU reply names (its first line holding "FILE:", any case): a bare name
/// that is the last name of `destination` is `destination`; any other bare name lies in `working_folder`,
/// the session's current folder, where servers that choose their own names make the file. Messages: "FTP:
/// invalid STOU file receipt; inspect the destination folder", "FTP: STOU did not identify its unique file;
/// upload stopped. Inspect the destination folder before retrying", "FTP: invalid upload path", and the
/// path rules'.
[[nodiscard]] base::Result<std::string> parse_stou_receipt(const std::vector<std::string>& lines,
                                                           const std::string& destination,
                                                           const std::string& working_folder);

/// One upload of a complete spool to the location path `path` (normalized).
[[nodiscard]] base::Status upload_stou(FtpFs& location, const std::string& path, remote::SpooledUpload upload);

}  // namespace ftp
