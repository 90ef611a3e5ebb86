#pragma once
/// Connecting an SMB share through GIO (gvfs): the share of an "smb://" URI is mounted for this session
/// unless it is mounted already, and the folder is answered as the local path that gvfs's FUSE bridge
/// gives it. When the share wants a user name and password, the desktop asks the user in a dialog owned
/// by the program's window (GTK's mount operation); without a window nothing can ask: a share that takes a
/// guest is connected as one, and any other is refused with GIO's text. Without the gvfs SMB backend on a session bus GIO does not know the scheme,
/// and the call is refused as unsupported.

#include <functional>
#include <string>

#include "base/result.h"

typedef struct _GtkWindow GtkWindow;

namespace os {

/// The first part of every refusal: "Could not connect to the network folder: " + the reason.
inline constexpr std::string_view kNetworkFolderRefusal = "Could not connect to the network folder: ";
/// The refusal when the share is mounted but gvfs gives it no path on this computer.
inline constexpr std::string_view kNoLocalPath =
    "Could not connect to the network folder: the share has no local path (is gvfs-fuse running?)";

/// Answers once: the folder's local path, or why it could not be connected.
using ShareAnswer = std::function<void(base::Result<std::string> local_path)>;

/// Connects the folder `uri` ("smb://server/share/folder", segments percent-encoded) and answers its local
/// path through `answer`, on the thread whose default main context runs GIO's answer (the main thread when
/// `parent` is given; call it there). `parent` owns the desktop's credential dialog; null asks nothing.
/// Errors: `unsupported` when GIO has no SMB backend or gives no local path (`kNoLocalPath`); `permission`
/// when the share refuses the credentials or the user cancels the dialog; `unreachable` with GIO's text
/// for any other failure of the mount. Every message begins with `kNetworkFolderRefusal`.
void connect_smb_share(GtkWindow* parent, const std::string& uri, ShareAnswer answer);

}  // namespace os
