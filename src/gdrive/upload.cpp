/*
 * Creates the upload session with one POST, checks the address Drive returns, then sends the
 * content to it with PUT requests. An outer loop fills one buffer from the source, and an inner
 * loop sends that buffer until Drive holds all of it. A 308 answer means the session is still
 * open, and its Range header decides what is sent next; another status ends the upload, its body
 * read as the file's record. The total size is named only once the source has ended.
 */
#include "gdrive/upload.h"

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gdrive/api.h"
#include "gdrive/requests.h"
#include "remote/url.h"

namespace gdrive::api {
namespace {

constexpr const char* kNotStarted = "Google Drive did not start the upload";
constexpr const char* kLost = "Google Drive lost part of the upload";

// Accepts tab and the printable ASCII bytes 32 to 126; callers treat a header value with other
// bytes as unusable.
bool is_visible_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

// The first header of that name, compared without regard to case, or null. The pointer leads into
// `headers` and lives no longer than they do.
const std::string* header(const remote::HttpHeaders& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name) == 0) return &value;
  }
  return nullptr;
}

/// Whether the session address names the upload endpoint's own scheme, host and port: the token goes to
/// no other server.
bool same_origin(std::string_view session, std::string_view endpoint) {
  auto a = remote::parse_url(session);
  auto b = remote::parse_url(endpoint);
  return a && b && a->special && a->scheme == b->scheme && a->host == b->host && a->port == b->port &&
         a->username.empty() && a->password.empty();
}

/// Ends the session at Drive; the request carries no token, and its outcome does not matter.
void cancel_session(DriveClient& client, const std::string& session) {
  remote::HttpRequest request;
  request.method = "DELETE";
  request.url = session;
  if (auto answer = client.web_client().send(std::move(request))) answer->body.close();
}

DriveError other(std::string message) { return {DriveErrorKind::Other, std::move(message)}; }

}  // namespace

std::string content_range(std::uint64_t from, std::uint64_t end, bool last) {
  if (last && from >= end) return "bytes */" + std::to_string(end);
  return "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + "/" + (last ? std::to_string(end) : "*");
}

std::uint64_t acknowledged_bytes(const remote::HttpHeaders& headers) {
  const std::string* range = header(headers, "Range");
  if (range == nullptr || !is_visible_text(*range)) return 0;
  // "bytes=0-8388607" is cut after its last dash, giving 8388608 bytes held.
  const std::size_t dash = range->rfind('-');
  if (dash == std::string::npos) return 0;
  auto last = parse_u64(std::string_view(*range).substr(dash + 1));
  if (!last || *last == UINT64_MAX) return 0;
  return *last + 1;
}

DriveResult<DriveFile> upload(DriveClient& client, std::string_view parent_id, std::string_view name,
                              UploadSource& source) {
  // A name that is not valid UTF-8 gets replacement characters; by default `dump` would throw.
  const std::string body = nlohmann::json{{"name", name}, {"parents", {parent_id}}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string endpoint = client.endpoints().upload;
  auto opened = send(client, [&] {
    return Request{"POST",
                   endpoint,
                   {{"uploadType", "resumable"}, {"supportsAllDrives", "true"}, {"fields", std::string(kFileFields)}},
                   {{"Content-Type", "application/json"}},
                   body,
                   Resend::before_acting};
  });
  if (!opened) return drive_fail(std::move(opened.error()));
  opened->body.close();
  const std::string* location = header(opened->headers, "Location");
  if (location == nullptr || !is_visible_text(*location) || !same_origin(*location, endpoint)) {
    return drive_fail(other(kNotStarted));
  }
  const std::string session = *location;

  std::vector<char> buffer(kChunkBytes);
  std::uint64_t start = 0;
  for (;;) {
    std::size_t filled = 0;
    bool ended = false;
    while (filled < buffer.size()) {
      auto got = source.read(buffer.data() + filled, buffer.size() - filled);
      if (!got) {
        if (source.dropped()) return drive_fail(other("upload cancelled"));
        cancel_session(client, session);
        return drive_fail(other("upload interrupted: " + got.error().message));
      }
      if (*got == 0) {
        ended = true;
        break;
      }
      filled += *got;
    }
    // Checked before `finished`, so that a dropped writer ends here without the DELETE request
    // that an unfinished end sends.
    if (source.dropped()) return drive_fail(other("upload cancelled"));
    const bool last = ended && filled < buffer.size();
    if (ended && !source.finished()) {
      cancel_session(client, session);
      return drive_fail(other("upload cancelled"));
    }
    // A source that ended exactly after a full chunk has sent that chunk as not the last; this pass finds
    // nothing and names the size.
    if (last) {
      if (auto claim = source.may_complete(); !claim) {
        cancel_session(client, session);
        return drive_fail(other(claim.error().message));
      }
    }
    const std::uint64_t end = start + filled;
    // Counted from `start`, while `held` below counts from the start of the file: with `start`
    // 8388608 and `held` 8650752 this becomes 262144, and the next request begins at byte 8650752.
    std::uint64_t acknowledged = 0;
    std::uint32_t stalls = 0;
    for (;;) {
      if (source.dropped()) return drive_fail(other("upload cancelled"));
      const bool nothing_left = last && start + acknowledged >= end;
      const std::string range = content_range(start + acknowledged, end, last);
      const std::string chunk(buffer.data() + acknowledged, filled - acknowledged);
      auto answer = send(client, [&] {
        return Request{"PUT", session, {}, {{"Content-Range", range}}, chunk, Resend::repeatable};
      });
      if (!answer) return drive_fail(std::move(answer.error()));
      if (answer->status != 308) return read_json<DriveFile>(*answer);
      answer->body.close();
      const std::uint64_t held = acknowledged_bytes(answer->headers);
      if (nothing_left) return drive_fail(other(kLost));  // the size was named and Drive did not finish
      if (held >= end) break;
      if (last || held < start + acknowledged) return drive_fail(other(kLost));
      if (held == start + acknowledged) {
        // Three answers in a row without a new byte end the upload; progress resets the count.
        if (++stalls == 3) return drive_fail(other("Google Drive stopped accepting the upload"));
        continue;
      }
      stalls = 0;
      acknowledged = held - start;
    }
    // Reached only when Drive holds everything before `end`, because the next pass overwrites the
    // buffer and those bytes cannot be sent again.
    start = end;
  }
}

}  // namespace gdrive::api
