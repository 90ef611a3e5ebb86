#pragma once
/// The request layer of a WebDAV location: location paths to resource addresses under the collection,
/// requests with HTTP Basic authorization, the one redirect a server gives for a collection addressed
/// without its trailing "/", and the messages of HTTP statuses and transport failures.
///
/// A `Server` is a value: copies share the HTTP client and the `connected` flag, so a download reader or an
/// upload task that holds a copy works on after the router forgets the connection, and its answers still
/// move the flag the sidebar shows. Requests run on workers of the client's pool; nothing here locks.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "remote/http_transport.h"
#include "remote/url.h"
#include "webdav/connection.h"

namespace webdav {

/// Where the person changes a server's address and sign-in, which the messages that ask for a change name:
/// the saved server's Edit Server, or the connection form the details are being typed into.
enum class DetailsPlaceKind { edit_server, this_form };

/// What every request of one saved server needs.
struct Server {
  Connection connection;
  secrets::SecretText password;
  remote::Url collection;  ///< http(s), a host, no credentials, query or fragment; the path ends with one "/"
  std::shared_ptr<remote::HttpTransport> transport;
  /// True when made; set by every 2xx answer, cleared by a 401, a transport failure, a request refused
  /// while built and a failure while a body is read. The last answer wins.
  std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(true);
  DetailsPlaceKind details_place = DetailsPlaceKind::edit_server;
};

/// `path` with empty and "." segments dropped and ".." removing the segment before it (never above "/"),
/// without a trailing "/". A path that is empty, does not begin with "/", is not UTF-8 or holds a control
/// character fails with "WebDAV: invalid path" (kind `invalid_input`).
[[nodiscard]] base::Result<std::string> normalize_path(std::string_view path);

/// `normalize_path` of something that may be created, changed or removed: the root is refused with "WebDAV:
/// the connection's root folder cannot be changed".
[[nodiscard]] base::Result<std::string> writable_path(std::string_view path);

/// The absolute address of `path` under the collection: each segment percent-encoded over its UTF-8 bytes
/// (letters, digits, "-", ".", "_" and "~" stay), a trailing "/" kept when `path` had one.
[[nodiscard]] base::Result<remote::Url> url_for(const Server& server, std::string_view path);

/// A request being built. A header refused while building (a name that is no token, a value holding a
/// control character other than tab) is kept as the builder's error, which `send` reports.
struct RequestBuilder {
  remote::HttpRequest request;
  std::optional<std::string> error;

  RequestBuilder& header(std::string name, std::string value);
};

/// A request of `method` on the address of `path`, with "Authorization: Basic ..." unless both the user
/// name and the password are empty. Fails with "invalid HTTP method" or `url_for`'s message.
[[nodiscard]] base::Result<RequestBuilder> build_request(const Server& server, std::string_view method,
                                                         std::string_view path);

/// A response of status 200 to 299, with the address that was finally answered.
struct Answer {
  remote::HttpResponse response;
  remote::Url url;
};

/// Sends the request. A GET or PROPFIND of a path without a trailing "/" that is answered 3xx with a
/// Location naming the same resource with one "/" appended (same origin, no credentials, query or fragment;
/// the paths compared after decoding, so a server's own encoding of the name does not matter) is sent once
/// more to that address; nothing else is ever sent twice. The final status decides: 2xx is the answer; 401,
/// 403, 404, 412, 423, any 3xx and any other status give their messages (`status_error`); a 405 to MKCOL
/// is `already_exists`, as RFC 4918 answers MKCOL of a name in use.
[[nodiscard]] base::Result<Answer> send(const Server& server, RequestBuilder builder);

/// The failure of the HTTP client (transport text with or without its "HTTP connection failed: " prefix):
/// "WebDAV connection failed: " and the client's description; clears `connected`.
[[nodiscard]] base::Error connection_failed(const Server& server, const base::Error& error);

/// True for a status line whose second word is a number from 200 to 299 ("HTTP/1.1 200 OK").
bool status_is_success(std::string_view status_line);

/// The refusal of a non-2xx status, with its kind: 401 and 403 `permission`, 404 and 409 `not_found`, 412
/// `already_exists`, others `other`. The texts of a 401 and a 3xx send the person to Edit Server, or, in
/// the form itself, only say what to check.
base::Error status_error(long status, DetailsPlaceKind place = DetailsPlaceKind::edit_server);

/// "500 Internal Server Error": the code and its registered reason phrase, or "<unknown status code>".
std::string status_text(long status);

}  // namespace webdav
