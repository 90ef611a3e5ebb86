/*
 * Turns what a user typed for a WebDAV server into a checked connection, and reads saved ones
 * back. Input goes through `parse_endpoint`, then `make_connection`, which derives the store
 * identifier from the normalized endpoint and the username. `load_connection` passes a stored
 * record through the same steps, and `resolve_input` uses that identifier to find a saved password
 * when the form gives none.
 */
#include "webdav/connection.h"

#include <utility>

#include "base/unicode.h"
#include "webdav/paths.h"

namespace webdav {
namespace {

tl::unexpected<base::Error> refuse(std::string message) {
  return base::fail(base::ErrorKind::invalid_input, std::move(message));
}

std::string replace_alias(std::string_view text) {
  struct Alias {
    std::string_view from, to;
  };
  for (const Alias alias : {Alias{"davs://", "https://"}, Alias{"webdavs://", "https://"}, Alias{"dav://", "http://"},
                            Alias{"webdav://", "http://"}}) {
    if (text.starts_with(alias.from)) return std::string(alias.to) + std::string(text.substr(alias.from.size()));
  }
  return std::string(text);
}

}  // namespace

base::Result<remote::Url> parse_endpoint(std::string_view text) {
  if (!base::is_valid_utf8(text)) return refuse("WebDAV: enter an HTTP or HTTPS address");
  // Trimming comes first, because a leading space would keep the alias from matching at the start.
  auto url = remote::parse_url(replace_alias(base::trim_white_space(text)));
  if (!url) return refuse("WebDAV: enter an HTTP or HTTPS address");
  if (!remote::is_plain_http_address(*url)) {
    return refuse("WebDAV: use an HTTP(S) address without a query, fragment or embedded credentials");
  }
  // `url_for` appends encoded segments straight to this path, so without the slash "/dav" and "a"
  // would run together as "/dava".
  remote::end_path_with_one_slash(*url);
  if (auto decoded = decode_resource_path(url->path); !decoded) return base::fail(std::move(decoded.error()));
  return url;
}

base::Result<Credentials> make_connection(std::string_view endpoint, std::string_view username,
                                          secrets::SecretText password) {
  auto url = parse_endpoint(endpoint);
  if (!url) return base::fail(std::move(url.error()));
  if (!base::is_valid_utf8(username) || base::has_control(username) || username.find(':') != std::string_view::npos) {
    return refuse("WebDAV: the username cannot contain a colon or control characters");
  }
  Connection connection;
  connection.endpoint = url->serialize();
  connection.username = std::string(username);
  std::string identity = connection.endpoint;
  // The zero byte marks where the endpoint ends. The username cannot hold one, as control
  // characters were refused above, so two different pairs cannot join into the same text.
  identity.push_back('\0');
  identity += connection.username;
  connection.target = "webdav:" + secrets::sha256_hex(identity);
  return Credentials{std::move(connection), std::move(password)};
}

base::Status check_target(std::string_view target) {
  return secrets::check_target(kSavedKind.prefix, kSavedKind.label, target);
}

base::Result<Credentials> load_connection(secrets::SecretStore& store, std::string_view target) {
  if (auto checked = check_target(target); !checked) return base::fail(std::move(checked.error()));
  return secrets::load_saved<Credentials>(store, kSavedKind, target, [](Credentials saved) {
    return make_connection(saved.connection.endpoint, saved.connection.username, std::move(saved.password));
  });
}

base::Result<Credentials> resolve_input(secrets::SecretStore& store, std::string_view endpoint,
                                        std::string_view username, std::optional<secrets::SecretText> password) {
  // The empty password only serves to validate the input and derive the target; the real one is
  // filled in below.
  auto made = make_connection(endpoint, username, secrets::SecretText());
  if (!made) return made;
  if (password) {
    made->password = std::move(*password);
  } else {
    auto saved = load_connection(store, made->connection.target);
    if (!saved) return base::fail(std::move(saved.error()));
    made->password = std::move(saved->password);
  }
  return made;
}

}  // namespace webdav
