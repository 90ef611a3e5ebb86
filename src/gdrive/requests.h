#pragma once
/// The Drive API operations: the account, listings, and the requests about one item. Each builds its
/// request, sends it through `api::send` and reads the answer strictly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gdrive/api.h"
#include "gdrive/client.h"
#include "gdrive/records.h"
#include "remote/http_transport.h"

namespace gdrive::api {

inline constexpr std::string_view kFolderType = "application/vnd.google-apps.folder";
inline constexpr std::string_view kShortcutType = "application/vnd.google-apps.shortcut";
/// Exactly the members of `DriveFile`.
inline constexpr std::string_view kFileFields =
    "id,name,mimeType,size,modifiedTime,createdTime,driveId,shortcutDetails(targetId,targetMimeType),"
    "owners(displayName),capabilities(canEdit,canAddChildren)";

/// What `list_files` lists: the children of one folder (with the id of the shared drive that holds it), or
/// the items shared with the user.
struct ListScope {
  enum class Kind { Folder, SharedWithMe, SharedDrives };
  Kind kind = Kind::Folder;
  std::string folder_id;
  std::optional<std::string> drive_id;

  static ListScope folder(std::string id, std::optional<std::string> drive_id = std::nullopt) {
    return {Kind::Folder, std::move(id), std::move(drive_id)};
  }
  static ListScope shared_with_me() { return {Kind::SharedWithMe, {}, std::nullopt}; }
};

/// A change to one item; an absent field is left as it is.
struct FileUpdate {
  std::optional<std::string> name;
  std::optional<std::string> add_parent;
  std::optional<std::string> remove_parent;
  std::optional<bool> trashed;
};

/// The account and its storage.
struct AboutInfo {
  AboutUser user;
  std::optional<std::uint64_t> limit;  ///< none: no limit
  std::uint64_t usage = 0;
};

/// An unsigned 64-bit decimal text: an optional "+", then digits only; none otherwise or when too large.
std::optional<std::uint64_t> parse_u64(std::string_view text);

/// The folder query of a listing: the id with backslashes doubled, then quotes escaped, in quotes, then
/// " in parents and trashed = false".
std::string folder_query(std::string_view folder_id);

[[nodiscard]] DriveResult<AboutInfo> about(DriveClient& client);
/// One page of a listing; `page_token` is the "nextPageToken" of the page before, none for the first.
[[nodiscard]] DriveResult<FileList> list_files(DriveClient& client, const ListScope& scope,
                                               const std::optional<std::string>& page_token);
/// One page of the shared drives, each as a folder whose drive id is its own id.
[[nodiscard]] DriveResult<FileList> list_drives(DriveClient& client, const std::optional<std::string>& page_token);
[[nodiscard]] DriveResult<DriveFile> get_file(DriveClient& client, std::string_view id);
/// A new item named `name` in `parent_id`; a folder when `mime_type` is `kFolderType`. Sent again only when
/// Drive cannot have acted on it.
[[nodiscard]] DriveResult<DriveFile> create_file(DriveClient& client, std::string_view parent_id, std::string_view name,
                                                 const std::optional<std::string>& mime_type);
[[nodiscard]] DriveResult<DriveFile> update_file(DriveClient& client, std::string_view id, const FileUpdate& update);
/// A copy made by Drive itself; sent again only when Drive cannot have acted on it.
[[nodiscard]] DriveResult<DriveFile> copy_file(DriveClient& client, std::string_view id, std::string_view parent_id,
                                               std::string_view name);
/// The contents of a file, or the export of a Google document into `export_type`, as they arrive; closing
/// the body ends the transfer.
[[nodiscard]] DriveResult<remote::HttpBody> download(DriveClient& client, std::string_view id,
                                                     const std::optional<std::string>& export_type);

}  // namespace gdrive::api
