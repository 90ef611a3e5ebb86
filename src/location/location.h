#pragma once
/// The location string: the one text form in which every location travels (a tab's folder, a selected item,
/// a stored jump or workspace entry, a breadcrumb target), its parsed form, and the small functions built on
/// the parser. Parsing is pure and cheap: every step is a fixed-prefix byte comparison, nothing touches the
/// file system or the network, and the only failure is a user-facing message.
///
/// Location texts:
///   "/path" or "local://" + path      this computer (any other text without a scheme is local too)
///   "device://" + encoded name        a portable device item below This PC
///   "ssh://" + host [+ "/" path]      a folder on an SSH host (default "~", the home folder)
///   "gdrive://" + account [+ path]    Google Drive (default "/")
///   "s3://", "webdav://", "ftp://" + connection id [+ path]   saved connections (default "/")
///   "zip://" + archive [+ "::" + "/" inner path]              inside a local archive (default "/")
///   "recycle-bin://" + rest           the trash
///   "computer:///", "network:///"     the virtual roots (the third "/" is optional)
///   "smb://" + server [+ "/" share [+ path]]   an SMB server's shares, or a folder of one of its shares
/// Any other scheme followed by "://" is refused; all prefixes are case-sensitive.
///
/// They live in a module of their own below the router so that the modules below it (the watcher, the
/// settings, the jump list) can read locations without linking it. The router's entry points take the
/// `ParsedLocation` their caller holds.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace location {

enum class RemoteKind { S3, WebDav, Ftp };

enum class VirtualRoot { Computer, Network };

/// A parsed location. Its parts are views into the text it was parsed from (or into the fixed default
/// texts "/" and "~"), so the text must outlive it.
struct ParsedLocation {
  /// A path on this computer, as written; nothing is normalised. A path that does not begin with "/" names
  /// nothing here and is refused where a file is reached (see `require_local_path`).
  struct Local {
    std::string_view path;
    friend bool operator==(const Local&, const Local&) = default;
  };
  /// The text after "device://", still percent-encoded (checked with `parse_device_location`).
  struct Device {
    std::string_view rest;
    friend bool operator==(const Device&, const Device&) = default;
  };
  /// `path` begins with "/" or "~".
  struct Ssh {
    std::string_view host;
    std::string_view path;
    friend bool operator==(const Ssh&, const Ssh&) = default;
  };
  struct GoogleDrive {
    std::string_view account;
    std::string_view path;
    friend bool operator==(const GoogleDrive&, const GoogleDrive&) = default;
  };
  /// `connection_id` is 64 lowercase hexadecimal digits.
  struct Remote {
    RemoteKind kind;
    std::string_view connection_id;
    std::string_view path;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  /// `inner_path` begins with "/"; `archive_path` holds no "://".
  struct Archive {
    std::string_view archive_path;
    std::string_view inner_path;
    friend bool operator==(const Archive&, const Archive&) = default;
  };
  /// The text after "recycle-bin://", or "/" when nothing follows.
  struct RecycleBin {
    std::string_view rest;
    friend bool operator==(const RecycleBin&, const RecycleBin&) = default;
  };
  struct VirtualRoot {
    ::location::VirtualRoot root;
    friend bool operator==(const VirtualRoot&, const VirtualRoot&) = default;
  };
  /// `server` passes `is_smb_server_name`; `path` is "/" for the server itself (its list of shares), else
  /// "/" + share [+ "/" path], with no empty name but a last one and no "." or ".." name.
  struct Smb {
    std::string_view server;
    std::string_view path;
    friend bool operator==(const Smb&, const Smb&) = default;
  };

  using Variant = std::variant<Local, Device, Ssh, GoogleDrive, Remote, Archive, RecycleBin, VirtualRoot, Smb>;
  Variant value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const ParsedLocation&, const ParsedLocation&) = default;
};

/// "s3://", "webdav://", "ftp://".
std::string_view remote_prefix(RemoteKind kind);

/// The message for a connection id that is not 64 lowercase hexadecimal digits.
std::string_view invalid_connection_message(RemoteKind kind);

/// "This PC" or "Network".
std::string_view virtual_root_name(VirtualRoot root);

/// "computer:///" or "network:///".
std::string_view virtual_root_location(VirtualRoot root);

/// Parses a location text. A malformed text fails (kind `invalid_input`) with the user-facing messages:
///   "<text>: missing host name", "<text>: invalid host name (it must not begin with \"-\" or contain white
///   space or control characters)", the remote kind's invalid-id message, "<text>: missing Google account",
///   "<text>: only archives on this computer can be opened", "<text>: expected zip://<archive>::/<path>",
///   "<text>: invalid server name", "<text>: expected smb://<server>/<share>/<path>", and the messages of
///   `parse_device_location`; a scheme this system does not know fails (kind `unsupported`) with
///   "<scheme>:// locations are not supported".
/// An SSH host is otherwise taken whole (a user name or port in it stays part of it); the guard keeps a host
/// from ever being read as an ssh option or splitting a command line.
[[nodiscard]] base::Result<ParsedLocation> parse_location(std::string_view text);

/// Decodes the text after "device://": "%" and two hexadecimal digits become that byte (any other "%"
/// stays), the result must be UTF-8 ("invalid UTF-8 sequence at byte index <i>" otherwise), must begin with
/// the This PC parsing name "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\" in any ASCII letter case and holds no
/// NUL ("Invalid portable-device location" otherwise). Gives the decoded name with its letter case unchanged.
[[nodiscard]] base::Result<std::string> parse_device_location(std::string_view rest);

/// "device://" followed by a decoded device name encoded: every byte other than an ASCII letter, a digit,
/// "-", ".", "_" or "~" as "%" and two uppercase hexadecimal digits.
std::string device_location_of(std::string_view shell_path);

/// The form in which locations are stored and compared as keys: a local location becomes "local://" + its
/// path, "recycle-bin://" becomes "recycle-bin:///"; every other text, including text that does not parse,
/// is returned unchanged.
std::string canonical_location(std::string_view text);

/// The path of the archive file when `text` lies inside an archive shown as a folder ("zip://" + archive +
/// "::/" + inner path); none for every other kind and for text that does not parse. Touches no file.
std::optional<std::string> archive_of_location(std::string_view text);

/// The path of a local location (a view into `text`), or none for every other kind and for text that does
/// not parse.
std::optional<std::string_view> local_path_of(std::string_view text);

/// The path of a location of this computer written with its scheme: the text after "local://" (a view into
/// `text`, empty for "local://" alone). None for every other text: unlike `local_path_of`, also for a text
/// without a scheme ("/x", "x", ""), which the parser takes as local, and for the scheme in another letter
/// case. For callers that hold locations in their stored form (`canonical_location`), where a text without
/// the scheme is a path inside another location or not yet resolved.
std::optional<std::string_view> local_scheme_path(std::string_view text);

/// "local://" + `path`: the stored form of a path of this computer.
std::string local_location_of(std::string_view path);

/// The path of a local location as an owned string, for actions that need a file on this computer. Every
/// other kind, and text that does not parse, fails (kind `unsupported`) with "<action> is only possible for
/// files on this computer, not on remote hosts yet"; a local path that does not begin with "/" fails (kind
/// `invalid_input`) with "\"<path>\" is not an absolute path on this computer" (it would otherwise resolve
/// against the current folder and reach a different file).
[[nodiscard]] base::Result<std::string> require_local_path(std::string_view text, std::string_view action);

/// An SMB server as a location and a URI may name it: a host name or IPv4 address of ASCII letters, digits,
/// "-", "." and "_" (not beginning with "-" or "."), at most 253 bytes, or an IPv6 address in brackets. No
/// user name, port or percent sign, which would change which server is reached.
bool is_smb_server_name(std::string_view server);

/// The "smb://" URI of the share folder of an SMB location whose path is not "/": server, then each name
/// percent-encoded (`base::percent_encode`, slashes encoded). None for any other location.
std::optional<std::string> smb_share_uri(const ParsedLocation::Smb& location);

/// The share's own part of an SMB location's path ("/docs" of "/docs/a/b") and the rest ("/a/b", or "").
std::pair<std::string_view, std::string_view> smb_share_and_rest(std::string_view path);

/// True when `path` is an absolute path on this computer (begins with "/").
bool is_absolute_local_path(std::string_view path);

/// The message for a local path that is not absolute: "\"<path>\" is not an absolute path on this computer".
std::string not_absolute_message(std::string_view path);

/// The host rule shared by SSH locations and saved server targets: not empty, not beginning with "-", and
/// holding no Unicode White_Space, no control character (U+0000-U+001F, U+007F-U+009F) and no ill-formed
/// UTF-8. Such a host can never become an ssh option or be split into two arguments.
bool is_safe_server_target_host(std::string_view host);

/// The key of the remote computer a location lives on: the SSH host, "gdrive:" + account, or "s3:",
/// "webdav:", "ftp:" + connection id; none for every other kind and for text that does not parse.
std::optional<std::string> location_host_key(std::string_view location);

}  // namespace location
