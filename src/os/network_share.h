#pragma once
/// Connecting an SMB share through GIO (gvfs): the share of an "smb://" URI is mounted for this session
/// unless it is mounted already, and the folder is answered as the local path that gvfs's FUSE bridge
/// gives it. When the share wants a user name and password, the desktop asks the user in a dialog owned
/// by the program's window (GTK's mount operation); without a window nothing can ask: a share that takes a
/// guest is connected as one, and any other is refused with GIO's text. Without the gvfs SMB backend on a
/// session bus GIO does not know the scheme, and the call is refused as unsupported. The same dialog asks
/// for a user name and password when a server refuses a guest the list of its shares (`ask_smb_sign_in`).

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "os/smb_shares.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GMountOperation GMountOperation;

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

/// Answers once: what the user gave, or none when the prompt was cancelled or nobody could answer it.
using SignInAnswer = std::function<void(std::optional<SmbCredentials> credentials)>;

/// The prompt's text: "Sign in to list the shared folders of {server}", and when the last user name and
/// password given were refused, a second line "The server refused the user name or password.".
std::string sign_in_message(const std::string& server, bool refused);

/// Asks for a user name, domain and password to list the shares of `server`, through `operation`'s
/// "ask-password" as a share's connection asks: for GTK's mount operation the desktop's own dialog, the
/// one `connect_smb_share` shows over the window. Nothing is offered to be remembered and a guest is not
/// offered. Answers through `answer` on the thread whose default main context runs the operation's reply
/// (the main thread for GTK's); the operation is held until then, and GIO's copy of the password is
/// overwritten once read.
void ask_smb_sign_in(GMountOperation* operation, const std::string& server, bool refused, SignInAnswer answer);

/// `ask_smb_sign_in` through GTK's dialog over `parent`; call it on the main thread. Null asks nothing and
/// answers none at once.
void ask_smb_sign_in(GtkWindow* parent, const std::string& server, bool refused, SignInAnswer answer);

}  // namespace os
