#pragma once
/// The shared folders of an SMB server as folder entries, so that the shares can be opened from a listing.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/smb_shares.h"
#include "runtime/pool.h"
#include "vfs/records.h"

namespace volumes {

/// The longest a share listing waits for the server, name resolution included.
inline constexpr std::chrono::seconds kShareListTime{15};
/// The limit of each network step of the enumeration (connecting, each request).
inline constexpr std::chrono::milliseconds kShareStepTime{5000};

/// Asks one server for its shares, logged in with `credentials` or as a guest (null); the system's is
/// `os::enumerate_smb_shares`.
using ShareEnumeration = std::function<base::Result<std::vector<os::SmbShare>>(
    const std::string& server, const os::SmbCredentials* credentials)>;

/// Asks the user for a user name and password for `server`, which refused to list its shares to a guest
/// (`refused`: and refused the last ones given too). None when the user cancels or nobody can answer.
/// Blocking: it may wait as long as the user takes.
using ShareSignIn = std::function<std::optional<os::SmbCredentials>(const std::string& server, bool refused)>;

/// The enumeration of this computer: libsmbclient with `kShareStepTime` per step.
ShareEnumeration system_share_enumeration();

/// The entries of the kept shares: disk shares other than the administrative ones (a drive letter and "$",
/// "ADMIN$", "IPC$", in any letter case); printers, IPC and other kinds are left out, and so are names that
/// are not valid UTF-8 or hold a "/" or a NUL. Each entry: name = the share's name, path = "smb://" + server +
/// "/" + name, a folder, not a link, not hidden, size 0, nothing else. Sorted by ASCII-lower-cased name,
/// then by name.
std::vector<vfs::FileMeta> share_entries(std::string_view server, const std::vector<os::SmbShare>& shares);

/// `share_entries` of the server's shares, or "cannot list the shared folders of {server}: {reason}" with the
/// enumeration's error kind. Each enumeration runs on `pool` and is waited for at most `kShareListTime`;
/// past that the answer is the same message with "Connection timed out (os error 110)" (kind `unreachable`)
/// and the enumeration is abandoned to end by itself, with its own hold on the credentials it was given.
/// The first is a guest's. When the server refuses it (`permission`) and `sign_in` is given, the user is
/// asked and the shares enumerated again with what they give, asked again while the server refuses them;
/// the time the user takes counts toward no limit. A cancelled prompt answers the last refusal.
[[nodiscard]] base::Result<std::vector<vfs::FileMeta>> list_server_shares(
    runtime::ElasticPool& pool, const std::string& server, const ShareSignIn& sign_in = {},
    const ShareEnumeration& enumerate = system_share_enumeration());

}  // namespace volumes
