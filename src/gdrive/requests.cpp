/*
 * Turns Drive operations into HTTP requests and their answers into records. Each operation first
 * gathers its URL, query and body, then wraps copies of them in a recipe, a callable that builds a
 * new `Request` whenever it is run. `call` passes the recipe to `send` and parses the answer,
 * while `download` hands the body on unparsed. An error from sending or parsing is returned to the
 * caller, and paging depends only on the token the caller passes in.
 */
#include "gdrive/requests.h"

#include <limits>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace gdrive::api {
namespace {

// Shared by the requests that answer with one file, so that each asks for the same fields
// `DriveFile` is read from.
QueryPairs file_query() { return {{"supportsAllDrives", "true"}, {"fields", std::string(kFileFields)}}; }

// Only `id` goes through `path_segment`; `suffix` is appended as it is and has to be a ready path
// such as "/copy".
std::string file_url(const DriveClient& client, std::string_view id, std::string_view suffix = {}) {
  return client.endpoints().api + "/files/" + path_segment(id) + std::string(suffix);
}

/// A compact JSON body with its keys in ascending byte order, non-ASCII written as UTF-8.
std::string json_body(const nlohmann::json& object) {
  // With its default handler `dump` throws on a string that is not valid UTF-8, which a name
  // passed in may be; `replace` writes U+FFFD for the bad bytes instead.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `Record` appears only in the result, so callers must name it. The error is moved out and wrapped
// again because the two results hold different value types.
template <class Record>
DriveResult<Record> call(DriveClient& client, const Recipe& recipe) {
  auto answer = send(client, recipe);
  if (!answer) return drive_fail(std::move(answer.error()));
  return read_json<Record>(*answer);
}

// The lambda owns copies of its arguments and copies them again into each `Request`, so the recipe
// does not depend on the caller's variables and gives the same content on every run.
Recipe json_request(std::string method, std::string url, QueryPairs query, std::string body, Resend resend) {
  return [=] {
    return Request{method, url, query, {{"Content-Type", "application/json"}}, body, resend};
  };
}

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused too.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the next step cannot wrap. At 1844674407370955161 a digit 5
    // gives exactly that bound and passes, reaching the maximum 18446744073709551615; a digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One pass over the id keeps the backslash added before a quote from being doubled itself: a'b
// becomes 'a\'b'. An unescaped quote would end the literal early and turn the rest of the id into
// query syntax.
std::string folder_query(std::string_view folder_id) {
  std::string escaped;
  for (const char c : folder_id) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\'') escaped += "\\'";
    else escaped += c;
  }
  return "'" + escaped + "' in parents and trashed = false";
}

DriveResult<AboutInfo> about(DriveClient& client) {
  const std::string url = client.endpoints().api + "/about";
  auto body = call<AboutBody>(client, [url] {
    return Request{"GET", url, {{"fields", "user(emailAddress,displayName),storageQuota(limit,usage)"}}, {}, {}, {}};
  });
  if (!body) return drive_fail(std::move(body.error()));
  AboutInfo info;
  info.user = std::move(body->user);
  // A limit that is absent or that `parse_u64` refuses stays none; usage in either case ends up as
  // 0.
  if (body->storage_quota.limit) info.limit = parse_u64(*body->storage_quota.limit);
  if (body->storage_quota.usage) info.usage = parse_u64(*body->storage_quota.usage).value_or(0);
  return info;
}

DriveResult<FileList> list_files(DriveClient& client, const ListScope& scope,
                                 const std::optional<std::string>& page_token) {
  QueryPairs query = {{"pageSize", "1000"},
                      {"fields", "nextPageToken,files(" + std::string(kFileFields) + ")"},
                      {"supportsAllDrives", "true"},
                      {"includeItemsFromAllDrives", "true"}};
  if (scope.kind == ListScope::Kind::SharedWithMe) {
    query.emplace_back("q", "sharedWithMe = true and trashed = false");
  } else {
    query.emplace_back("q", folder_query(scope.folder_id));
    // The two parameters go together: Drive requires `driveId` when `corpora` is "drive".
    if (scope.drive_id) {
      query.emplace_back("corpora", "drive");
      query.emplace_back("driveId", *scope.drive_id);
    }
  }
  // The token is added to an otherwise unchanged query, so the caller must pass the same scope for
  // every page of one listing.
  if (page_token) query.emplace_back("pageToken", *page_token);
  const std::string url = client.endpoints().api + "/files";
  return call<FileList>(client, [url, query] { return Request{"GET", url, query, {}, {}, {}}; });
}

DriveResult<FileList> list_drives(DriveClient& client, const std::optional<std::string>& page_token) {
  QueryPairs query = {{"pageSize", "100"}, {"fields", "nextPageToken,drives(id,name,createdTime)"}};
  if (page_token) query.emplace_back("pageToken", *page_token);
  const std::string url = client.endpoints().api + "/drives";
  auto drives = call<DriveList>(client, [url, query] { return Request{"GET", url, query, {}, {}, {}}; });
  if (!drives) return drive_fail(std::move(drives.error()));
  FileList page;
  page.next_page_token = std::move(drives->next_page_token);
  for (SharedDrive& drive : drives->drives) {
    DriveFile folder;
    folder.id = drive.id;
    folder.name = std::move(drive.name);
    folder.mime_type = kFolderType;
    folder.created_time = std::move(drive.created_time);
    // The id is copied into `folder.id` first and moved only here, at its last use; the reverse
    // order would copy a moved-from string.
    folder.drive_id = std::move(drive.id);
    page.files.push_back(std::move(folder));
  }
  return page;
}

DriveResult<DriveFile> get_file(DriveClient& client, std::string_view id) {
  const std::string url = file_url(client, id);
  return call<DriveFile>(client, [url] { return Request{"GET", url, file_query(), {}, {}, {}}; });
}

DriveResult<DriveFile> create_file(DriveClient& client, std::string_view parent_id, std::string_view name,
                                   const std::optional<std::string>& mime_type) {
  // The JSON library reads a braced pair that starts with a string as a member and the inner
  // braces as an array, giving {"name":"a","parents":["p"]}.
  nlohmann::json body = {{"name", name}, {"parents", {parent_id}}};
  if (mime_type) body["mimeType"] = *mime_type;
  // Drive allows equal names in one folder, so repeating a request it had already carried out
  // would leave a second item.
  return call<DriveFile>(client, json_request("POST", client.endpoints().api + "/files", file_query(),
                                              json_body(body), Resend::before_acting));
}

DriveResult<DriveFile> update_file(DriveClient& client, std::string_view id, const FileUpdate& update) {
  // A default JSON value is null; starting from an object makes the body {} when only the parents
  // change.
  nlohmann::json body = nlohmann::json::object();
  if (update.name) body["name"] = *update.name;
  if (update.trashed) body["trashed"] = *update.trashed;
  QueryPairs query = file_query();
  // Drive takes parent changes from the query, not the body, so a move and a rename can travel in
  // one request.
  if (update.add_parent) query.emplace_back("addParents", *update.add_parent);
  if (update.remove_parent) query.emplace_back("removeParents", *update.remove_parent);
  // The request states final values, not steps, so applying it twice ends in the same state and it
  // may be repeated.
  return call<DriveFile>(client,
                         json_request("PATCH", file_url(client, id), std::move(query), json_body(body), Resend::repeatable));
}

DriveResult<DriveFile> copy_file(DriveClient& client, std::string_view id, std::string_view parent_id,
                                 std::string_view name) {
  const nlohmann::json body = {{"name", name}, {"parents", {parent_id}}};
  // A repeat could leave two copies, hence the same limit as in `create_file`.
  return call<DriveFile>(client, json_request("POST", file_url(client, id, "/copy"), file_query(), json_body(body),
                                              Resend::before_acting));
}

DriveResult<remote::HttpBody> download(DriveClient& client, std::string_view id,
                                       const std::optional<std::string>& export_type) {
  Request request;
  // Google documents have no bytes to download and must be converted through "/export". For other
  // files "alt=media" selects the contents; without it the same URL answers with the metadata, as
  // in `get_file`.
  if (export_type) {
    request.url = file_url(client, id, "/export");
    request.query = {{"mimeType", *export_type}};
  } else {
    request.url = file_url(client, id);
    request.query = {{"alt", "media"}, {"supportsAllDrives", "true"}};
  }
  auto answer = send(client, [request] { return request; });
  if (!answer) return drive_fail(std::move(answer.error()));
  return std::move(answer->body);
}

}  // namespace gdrive::api
