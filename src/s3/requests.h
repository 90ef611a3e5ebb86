#pragma once
/// The request layer of the S3 location: what every request of one bucket reads, the signed send with its
/// one message per failure, the `connected` flag, bodies read under limits, and HEAD of one object.
///
/// Messages: a refused status reads "S3: HTTP {status}{ (code)}: {explanation}{ Bucket region: {}.}"; its
/// kind follows the status (404 not_found, 401 and 403 permission, 409 and 412 already_exists), so callers
/// decide by kind. Transport failures read "S3 connection failed: " and the client's text.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "remote/http_transport.h"
#include "runtime/poison_lock.h"
#include "s3/connection.h"
#include "s3/signing.h"
#include "secrets/secret_text.h"
#include "vfs/records.h"

namespace s3 {

/// The ETag of every object this location created, by location path; guarded by `lock`, which is never
/// held across a request.
struct WrittenEtags {
  runtime::PoisonLock lock;
  std::map<std::string, std::string> etags;
};

/// What every request of one bucket reads. Copies share `client`, `connected` and `written_etags`.
struct Bucket {
  Connection connection;
  secrets::SecretText secret_key;
  secrets::SecretText session_token;
  std::shared_ptr<remote::HttpTransport> client;
  /// True while the service answers; cleared by authentication refusals and transport failures.
  std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<WrittenEtags> written_etags = std::make_shared<WrittenEtags>();
  SigningClock clock;  ///< empty: the system clock
};

/// The largest error body read for its code, and the largest listing.
inline constexpr std::size_t kErrorBodyLimit = 65'536;
inline constexpr std::size_t kListingBodyLimit = 16'777'216;

/// The message of a refused status with the error document's code and the answer's region hint, each
/// given only when usable.
std::string status_message(long status, const std::optional<std::string>& code,
                           const std::optional<std::string>& region);

/// Signs `request` (or reports why it could not be built) and sends it. A 2xx answer is returned with its
/// body unread and sets `connected`; any other status fails with its message after reading at most
/// 64 KiB of the error document.
[[nodiscard]] base::Result<remote::HttpResponse> send_signed(const Bucket& bucket,
                                                             base::Result<remote::HttpRequest> request,
                                                             std::string_view payload_hash);

/// The whole body, or "S3: server response is too large" above `limit` bytes (exactly `limit` passes). A
/// transport failure clears `connected`.
[[nodiscard]] base::Result<std::string> read_body(const Bucket& bucket, remote::HttpBody& body, std::size_t limit);

/// The value of the answer header `name` (any case), or none.
std::optional<std::string> header_value(const remote::HttpHeaders& headers, std::string_view name);

/// The entry of a location path as the S3 location shows it: the last segment as name, hidden for a
/// leading ".", the ETag kept in `version_tag`.
vfs::FileMeta entry_meta(const std::string& path, bool is_dir, std::uint64_t size,
                         std::optional<std::int64_t> modified, std::optional<std::string> etag);

/// HEAD of the object at `path`: size (required), time and ETag exactly as sent.
[[nodiscard]] base::Result<vfs::FileMeta> head_object(const Bucket& bucket, const std::string& path);

/// True when every byte is TAB or 0x20 to 0x7E: a header value the layer accepts.
bool is_header_text(std::string_view value);

/// An optional "+" then decimal digits only, fitting 64 bits; none otherwise.
std::optional<std::uint64_t> parse_decimal_size(std::string_view text);

/// A transport failure while a body is read: "S3 connection failed: " and the client's own text. Clears
/// `connected`.
base::Error body_failure(const std::shared_ptr<std::atomic<bool>>& connected, const base::Error& error);

/// A request without headers or body.
remote::HttpRequest make_request(std::string method, std::string url);

/// True for a non-empty ETag that does not begin with "W/".
bool is_strong_etag(std::string_view etag);

}  // namespace s3
