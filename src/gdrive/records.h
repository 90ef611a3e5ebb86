#pragma once
/// The records of the Drive API's JSON answers and of the OAuth token endpoint, each with its declared
/// shape. One discipline reads all of them: exactly one JSON value (blanks around it), keys compared byte
/// for byte, unknown members skipped, a repeated key refused, no key required (a missing one takes the
/// member's default), null only for optional members, no conversion between JSON types, and the array form
/// of the members in declaration order (shorter arrays take defaults for the rest, longer ones fail).
/// Nesting deeper than `base::kMaxJsonDepth` is refused before anything is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace gdrive {

/// What the signed-in user may do with an item; both default to true.
struct FileCapabilities {
  bool can_edit = true;
  bool can_add_children = true;
};

struct Owner {
  std::string display_name;
};

struct ShortcutDetails {
  std::string target_id;
  std::string target_mime_type;
};

/// One item in Drive: a file, folder, shortcut or Google document. Sizes and times stay the texts Drive sent.
struct DriveFile {
  std::string id;
  std::string name;
  std::string mime_type;
  std::optional<std::string> size;
  std::optional<std::string> modified_time;
  std::optional<std::string> created_time;
  std::optional<std::string> drive_id;
  std::optional<ShortcutDetails> shortcut_details;
  std::vector<Owner> owners;
  FileCapabilities capabilities;
};

struct FileList {
  std::vector<DriveFile> files;
  std::optional<std::string> next_page_token;  ///< none on the last page
};

struct SharedDrive {
  std::string id;
  std::string name;
  std::optional<std::string> created_time;
};

struct DriveList {
  std::vector<SharedDrive> drives;
  std::optional<std::string> next_page_token;
};

struct AboutUser {
  std::string email_address;
  std::string display_name;
};

struct Quota {
  std::optional<std::string> limit;  ///< none when the account has no limit
  std::optional<std::string> usage;
};

struct AboutBody {
  AboutUser user;
  Quota storage_quota;
};

struct ApiErrorReason {
  std::string reason;
};

struct ApiErrorBody {
  std::string message;
  std::vector<ApiErrorReason> errors;
};

/// The body of an error answer of the Drive API.
struct ApiError {
  ApiErrorBody error;
};

/// The answer of the token endpoint to a code exchange or a refresh.
struct TokenResponse {
  std::string access_token;
  std::uint64_t expires_in = 0;  ///< seconds
  std::optional<std::string> refresh_token;
  std::string scope;
  std::string error;
  std::string error_description;
};

namespace records_detail {
template <auto Pointer>
constexpr auto member(std::string_view key) {
  return base::json_member<Pointer>(key, base::JsonMissing::defaulted);
}
constexpr auto kForms = base::JsonForms::object_or_array;
}  // namespace records_detail

constexpr auto json_shape(const FileCapabilities*) {
  using records_detail::member;
  return base::json_record<FileCapabilities>("FileCapabilities", records_detail::kForms,
                                             member<&FileCapabilities::can_edit>("canEdit"),
                                             member<&FileCapabilities::can_add_children>("canAddChildren"));
}

constexpr auto json_shape(const Owner*) {
  using records_detail::member;
  return base::json_record<Owner>("Owner", records_detail::kForms, member<&Owner::display_name>("displayName"));
}

constexpr auto json_shape(const ShortcutDetails*) {
  using records_detail::member;
  return base::json_record<ShortcutDetails>("ShortcutDetails", records_detail::kForms,
                                            member<&ShortcutDetails::target_id>("targetId"),
                                            member<&ShortcutDetails::target_mime_type>("targetMimeType"));
}

constexpr auto json_shape(const DriveFile*) {
  using records_detail::member;
  return base::json_record<DriveFile>(
      "DriveFile", records_detail::kForms, member<&DriveFile::id>("id"), member<&DriveFile::name>("name"),
      member<&DriveFile::mime_type>("mimeType"), member<&DriveFile::size>("size"),
      member<&DriveFile::modified_time>("modifiedTime"), member<&DriveFile::created_time>("createdTime"),
      member<&DriveFile::drive_id>("driveId"), member<&DriveFile::shortcut_details>("shortcutDetails"),
      member<&DriveFile::owners>("owners"), member<&DriveFile::capabilities>("capabilities"));
}

constexpr auto json_shape(const FileList*) {
  using records_detail::member;
  return base::json_record<FileList>("FileList", records_detail::kForms, member<&FileList::files>("files"),
                                     member<&FileList::next_page_token>("nextPageToken"));
}

constexpr auto json_shape(const SharedDrive*) {
  using records_detail::member;
  return base::json_record<SharedDrive>("SharedDrive", records_detail::kForms, member<&SharedDrive::id>("id"),
                                        member<&SharedDrive::name>("name"),
                                        member<&SharedDrive::created_time>("createdTime"));
}

constexpr auto json_shape(const DriveList*) {
  using records_detail::member;
  return base::json_record<DriveList>("DriveList", records_detail::kForms, member<&DriveList::drives>("drives"),
                                      member<&DriveList::next_page_token>("nextPageToken"));
}

constexpr auto json_shape(const AboutUser*) {
  using records_detail::member;
  return base::json_record<AboutUser>("AboutUser", records_detail::kForms,
                                      member<&AboutUser::email_address>("emailAddress"),
                                      member<&AboutUser::display_name>("displayName"));
}

constexpr auto json_shape(const Quota*) {
  using records_detail::member;
  return base::json_record<Quota>("Quota", records_detail::kForms, member<&Quota::limit>("limit"),
                                  member<&Quota::usage>("usage"));
}

constexpr auto json_shape(const AboutBody*) {
  using records_detail::member;
  return base::json_record<AboutBody>("AboutBody", records_detail::kForms, member<&AboutBody::user>("user"),
                                      member<&AboutBody::storage_quota>("storageQuota"));
}

constexpr auto json_shape(const ApiErrorReason*) {
  using records_detail::member;
  return base::json_record<ApiErrorReason>("ApiErrorReason", records_detail::kForms,
                                           member<&ApiErrorReason::reason>("reason"));
}

constexpr auto json_shape(const ApiErrorBody*) {
  using records_detail::member;
  return base::json_record<ApiErrorBody>("ApiErrorBody", records_detail::kForms,
                                         member<&ApiErrorBody::message>("message"),
                                         member<&ApiErrorBody::errors>("errors"));
}

constexpr auto json_shape(const ApiError*) {
  using records_detail::member;
  return base::json_record<ApiError>("ApiError", records_detail::kForms, member<&ApiError::error>("error"));
}

constexpr auto json_shape(const TokenResponse*) {
  using records_detail::member;
  return base::json_record<TokenResponse>(
      "TokenResponse", records_detail::kForms, member<&TokenResponse::access_token>("access_token"),
      member<&TokenResponse::expires_in>("expires_in"), member<&TokenResponse::refresh_token>("refresh_token"),
      member<&TokenResponse::scope>("scope"), member<&TokenResponse::error>("error"),
      member<&TokenResponse::error_description>("error_description"));
}

/// One whole answer read as `Record`, or the reader's description of why it is not one. The description is
/// for logs and tests; callers word what the user sees themselves.
template <class Record>
[[nodiscard]] base::Result<Record> read_record(std::string_view text) {
  return base::read_json<Record>(text);
}

}  // namespace gdrive
