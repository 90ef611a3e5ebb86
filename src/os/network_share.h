#pragma once
/// Connecting an SMB share through GIO (gvfs): the share of an "smb://" URI is mounted for this session
/// unless it is mounted already, and the folder is answered as the local path that gvfs's FUSE bridge
/// gives it. A share that wants a user name and password is refused with GIO's text; nothing is asked
/// here. Without the gvfs SMB backend on a session bus GIO does not know the scheme, and the call is
/// refused as unsupported.
///
/// Blocking: run it on a blocking worker. GIO's answer runs on a private context of the calling thread.

#include <string>

#include "base/result.h"

namespace os {

/// The local path of the folder `uri` ("smb://server/share/folder", segments percent-encoded). Errors:
/// `unsupported` when GIO has no SMB backend or no FUSE path for the share; `permission` when the share
/// refuses the session's credentials; `unreachable` with GIO's text for any other failure of the mount.
[[nodiscard]] base::Result<std::string> connect_smb_share(const std::string& uri);

}  // namespace os
