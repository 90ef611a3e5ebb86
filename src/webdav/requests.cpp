/*
 * Builds WebDAV requests, sends them and turns failures into messages for the user.
 * `build_request` maps a location path to a URL under the server's collection and adds the login;
 * callers may add headers before `send` executes the request, follows at most one redirect and
 * returns only 2xx answers. The shared `connected` flag follows the outcome: success sets it, a
 * transport failure or a 401 clears it, and other statuses leave it as it was. Header mistakes are
 * kept in the builder and surface in `send`.
 */
#include "webdav/requests.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "base/path_segments.h"
#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "webdav/paths.h"

namespace webdav {
namespace {

constexpr std::string_view kInvalidPath = "WebDAV: invalid path";
// `connection_failed` strips this prefix so that the message does not announce a failed connection
// twice.
constexpr std::string_view kTransportPrefix = "HTTP connection failed: ";
constexpr std::string_view kConnectionFailed = "WebDAV connection failed: ";

/// RFC 9110 token characters: what a method or a header name may hold.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Refuses control characters other than tab. A carriage return or line feed in a value would end
// the header early and start another one.
bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Builds the Basic scheme's value, the Base64 form of "user:password". The first colon ends the
// user name, which is why `make_connection` refuses a username holding one.
std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(":").append(password);
  // Base64 writes 4 characters for each started group of 3 bytes, and `EVP_EncodeBlock` adds a
  // terminating zero. For 10 bytes that is 4 * 4 + 1 = 17.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // The plain text holds the password, so it is wiped as soon as it has been encoded.
  secrets::wipe(plain);
  // The returned length leaves out the terminating zero, so this cuts it from the string.
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

// Returns the first header of that name. Header names are case-insensitive in HTTP, so "location"
// also matches "Location".
std::optional<std::string> header_value(const remote::HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // Setting bit 0x20 maps "A" to "a" and leaves lower-case letters, digits and "-" as they
          // are.
          return (a | 0x20) == (b | 0x20);
        })) {
      return value;
    }
  }
  return std::nullopt;
}

std::uint16_t effective_port(const remote::Url& url) {
  return url.port ? *url.port : remote::default_port(url.scheme).value_or(0);
}

// Scheme, host and port must all agree, so a redirect from https to http is not the same origin.
bool same_origin(const remote::Url& a, const remote::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

/// The redirect `send` follows: the same resource with one "/" appended. A server may write the name in its
/// own percent-encoding (Apache leaves "&()+=" bare and writes lower-case hexadecimal), so the two paths are
/// compared as the resources they name, not as texts.
std::optional<remote::Url> slash_redirect(const remote::Url& requested, const remote::HttpResponse& response) {
  const auto location = header_value(response.headers, "Location");
  if (!location) return std::nullopt;
  // Only tab and printable ASCII are accepted, before the text is resolved as an address.
  if (!std::all_of(location->begin(), location->end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); })) {
    return std::nullopt;
  }
  auto target = remote::resolve_reference(requested, *location);
  // The repeated request carries the same Authorization header, so the target must not lie on
  // another origin.
  if (!target || !target->special || !same_origin(requested, *target)) return std::nullopt;
  if (!target->username.empty() || !target->password.empty() || target->query || target->fragment) {
    return std::nullopt;
  }
  // Only a slash that was missing and is now present qualifies. This also refuses a redirect back
  // to the requested address.
  if (requested.path.ends_with('/') || !target->path.ends_with('/')) return std::nullopt;
  auto before = decode_resource_path(requested.path);
  auto after = decode_resource_path(target->path);
  // Decoding drops the trailing slash, so "/dav/a%26b" and "/dav/a&b/" both give "/dav/a&b" and
  // match.
  if (!before || !after || *before != *after) return std::nullopt;
  return std::move(*target);
}

struct Phrase {
  long code;
  std::string_view text;
};

// The reason phrases of the IANA HTTP status code registry.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

/// Executes one request through the client; a transport failure clears `connected`.
base::Result<remote::HttpResponse> execute(const Server& server, remote::HttpRequest request) {
  auto response = server.transport->send(std::move(request));
  if (!response) {
    server.connected->store(false);
    return base::fail(response.error().kind, std::string(kConnectionFailed) + response.error().message);
  }
  return response;
}

}  // namespace

// The shared entry check for location paths: they must be absolute and clean text before
// normalization. An empty path is an error and does not stand for the root.
base::Result<std::string> normalize_path(std::string_view path) {
  if (path.empty() || !path.starts_with('/') || !base::is_clean_text(path)) {
    return base::fail(base::ErrorKind::invalid_input, std::string(kInvalidPath));
  }
  return base::normalize_slash_path(path);
}

base::Result<std::string> writable_path(std::string_view path) {
  auto normalized = normalize_path(path);
  // The check looks at the normalized form, so another spelling that normalizes to the root is
  // refused as well.
  if (normalized && *normalized == "/") {
    return base::fail(base::ErrorKind::invalid_input, "WebDAV: the connection's root folder cannot be changed");
  }
  return normalized;
}

// Maps a location path to its address below the collection. For the collection path "/dav/", the
// location "/docs/a/" gives "/dav/docs/a/".
base::Result<remote::Url> url_for(const Server& server, std::string_view path) {
  // Read from the original text, since the trailing slash tells the folder form and normalization
  // may not keep it.
  const bool folder_form = path.ends_with('/');
  auto normalized = normalize_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  std::string joined;
  std::string_view rest = std::string_view(*normalized).substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (!joined.empty()) joined += '/';
    // Each segment is encoded by itself, so the slashes between segments stay bare while reserved
    // characters within a name are escaped.
    joined += base::percent_encode(rest.substr(0, slash), base::Slashes::encoded);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  remote::Url url = server.collection;
  url.path += joined;
  // For the root `joined` is empty and the collection path already ends with "/", so no second
  // slash is added.
  if (folder_form && !url.path.ends_with('/')) url.path += '/';
  return url;
}

// Keeps only the first mistake and still returns the builder, so that calls can be chained. The
// bad header is added too, but `send` checks `error` before anything goes out.
RequestBuilder& RequestBuilder::header(std::string name, std::string value) {
  if (!error && (!is_token(name) || !is_header_value(value))) {
    error = "the request header " + name + " holds characters HTTP does not allow";
  }
  request.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

base::Result<RequestBuilder> build_request(const Server& server, std::string_view method, std::string_view path) {
  if (!is_token(method)) return base::fail(base::ErrorKind::invalid_input, "invalid HTTP method");
  auto url = url_for(server, path);
  if (!url) return base::fail(std::move(url.error()));
  RequestBuilder builder;
  builder.request.method = std::string(method);
  builder.request.url = url->serialize();
  const std::string_view user = server.connection.username;
  // Without a username and a password the request goes out anonymously. One of them is enough for
  // the header to be sent.
  if (!user.empty() || !server.password.empty()) {
    builder.header("Authorization", basic_authorization(user, server.password.view()));
  }
  return builder;
}

// Runs the request and hands back an answer only for a 2xx status. The caller then owns the open
// body; on every other status it is closed here. The answer carries the final address, which
// `parse_multistatus` needs to resolve relative hrefs.
base::Result<Answer> send(const Server& server, RequestBuilder builder) {
  if (builder.error) return base::fail(connection_failed(server, base::Error{base::ErrorKind::other, *builder.error}));
  auto url = remote::parse_url(builder.request.url);
  if (!url) return base::fail(connection_failed(server, url.error()));
  // Saved now because the request is moved away below, and the 405 case still needs the method.
  const std::string method = builder.request.method;
  std::optional<remote::HttpRequest> copy;
  // Only these two methods are repeated after a redirect: they read and change nothing on the
  // server. The copy must be taken before `execute` consumes the request.
  if (builder.request.method == "GET" || builder.request.method == "PROPFIND") copy = builder.request;

  auto response = execute(server, std::move(builder.request));
  if (!response) return base::fail(std::move(response.error()));
  if (copy && response->status >= 300 && response->status <= 399) {
    if (auto target = slash_redirect(*url, *response)) {
      // The redirect's own body is not needed and is closed before the second request starts.
      response->body.close();
      copy->url = target->serialize();
      url = std::move(*target);
      // This second answer is not checked for a redirect again, so another 3xx ends in
      // `status_error` and no loop can arise.
      response = execute(server, std::move(*copy));
      if (!response) return base::fail(std::move(response.error()));
    }
  }
  if (response->status >= 200 && response->status <= 299) {
    server.connected->store(true);
    return Answer{std::move(*response), std::move(*url)};
  }
  response->body.close();
  // A 401 means the login was not accepted. Other error statuses leave the flag alone, since the
  // server did answer.
  if (response->status == 401) server.connected->store(false);
  base::Error error = status_error(response->status, server.details_place);
  // RFC 4918 answers MKCOL of a name in use with 405 Method Not Allowed.
  if (response->status == 405 && method == "MKCOL") error.kind = base::ErrorKind::already_exists;
  return base::fail(std::move(error));
}

// Clears `connected` besides building the error, so calling it has an effect even when the result
// is dropped.
base::Error connection_failed(const Server& server, const base::Error& error) {
  server.connected->store(false);
  std::string_view text = error.message;
  if (text.starts_with(kTransportPrefix)) text.remove_prefix(kTransportPrefix.size());
  // The kind `limit` becomes `other`, and every other kind is kept. `propfind` gives its own
  // message for a listing that is too large before it gets here.
  const base::ErrorKind kind = error.kind == base::ErrorKind::limit ? base::ErrorKind::other : error.kind;
  return base::Error{kind, std::string(kConnectionFailed) + std::string(text)};
}

// Reads the code from the second word of a status line: "HTTP/1.1 200 OK" gives 200 and true.
// Fewer than two words, or a second word that is not wholly a number, gives false.
bool status_is_success(std::string_view status_line) {
  if (!base::is_valid_utf8(status_line)) return false;
  // Unicode white space separates the words; the code itself is ASCII.
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < status_line.size();) {
    const std::size_t start = pos;
    // `decode_utf8` moves `pos` past one character, so the bytes from `start` to `pos` are that
    // character unchanged.
    const char32_t c = base::decode_utf8(status_line, pos);
    if (base::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(status_line.substr(start, pos - start));
    }
  }
  // The last word has no white space after it and has to be added here.
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() < 2) return false;
  std::string_view code = words[1];
  if (code.starts_with('+')) code.remove_prefix(1);
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), number);
  // "200x" fails because the reader stops before the end, and "70000" because it does not fit 16
  // bits.
  if (error != std::errc() || end != code.data() + code.size() || code.empty()) return false;
  return number >= 200 && number <= 299;
}

// Codes outside the table still give a readable text, such as "599 <unknown status code>".
std::string status_text(long status) {
  for (const Phrase& phrase : kPhrases) {
    if (phrase.code == status) return std::to_string(status) + " " + std::string(phrase.text);
  }
  return std::to_string(status) + " <unknown status code>";
}

// Maps a status that is not a success to an error kind and message. `place` changes only the
// advice for 401 and redirects: in the form itself the user is not told to open Edit Server.
base::Error status_error(long status, DetailsPlaceKind place) {
  using base::ErrorKind;
  const bool in_form = place == DetailsPlaceKind::this_form;
  switch (status) {
    case 401:
      return {ErrorKind::permission,
              in_form ? "WebDAV: authentication failed (401). Check your username and app password"
                      : "WebDAV: authentication failed (401). Edit Server to check your username and app password"};
    case 403: return {ErrorKind::permission, "WebDAV: permission denied (403)"};
    case 404: return {ErrorKind::not_found, "WebDAV: folder or file not found (404)"};
    case 412: return {ErrorKind::already_exists, "WebDAV: destination already exists or the source changed (412)"};
    case 423: return {ErrorKind::other, "WebDAV: the resource is locked (423)"};
    default: break;
  }
  // Reached by redirects `send` did not follow: another origin or resource, a method it does not
  // repeat, or a second redirect.
  if (status >= 300 && status <= 399) {
    return {ErrorKind::other, in_form ? "WebDAV: the address redirects. Enter the final WebDAV collection address"
                                      : "WebDAV: the address redirects. Enter the final WebDAV collection address in "
                                        "Edit Server"};
  }
  // A missing parent folder: what MKCOL, PUT and MOVE answer when the place above the name is not there.
  const ErrorKind kind = status == 409 ? ErrorKind::not_found : ErrorKind::other;
  return {kind, "WebDAV: server returned HTTP " + status_text(status)};
}

}  // namespace webdav
