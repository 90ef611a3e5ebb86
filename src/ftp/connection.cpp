/*
 * Turns the form fields of an FTP server into one canonical record and derives from it the
 * identifier its credentials are stored under. `validate_input` is the centre: it checks,
 * normalizes, then hashes `identity_text`. Records read back by `load_connection` pass through it
 * again, and `resolve_input` calls it before settling which password to use. A change to the
 * normalization or to the identity text therefore changes the identifiers of servers already
 * saved.
 */
#include "ftp/connection.h"

#include <utility>

#include "base/json_write.h"
#include "base/unicode.h"
#include "ftp/paths.h"
#include "remote/url.h"

namespace ftp {
namespace {

constexpr const char* kHostOrPort = "FTP: enter a host name and a port from 1 to 65535";
constexpr const char* kBracketed = "FTP: invalid bracketed IPv6 address";
constexpr const char* kCredentialsRule = "FTP: enter a username; credentials cannot contain control characters";

tl::unexpected<base::Error> refuse(std::string message) {
  return base::fail(base::ErrorKind::invalid_input, std::move(message));
}

// Expects valid UTF-8, which `validate_input` checks first, and looks at whole code points instead
// of bytes.
bool has_white_space_or_control(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::decode_utf8(text, pos);
    if (base::is_control(c) || base::is_white_space(c)) return true;
  }
  return false;
}

bool is_clean(std::string_view text) { return base::is_valid_utf8(text) && !base::has_control(text); }

}  // namespace

// Field order and spelling are part of the hashed text. The password is left out, so a new
// password keeps the target, while another username, security or root gives a new one.
std::string identity_text(const Connection& connection) {
  // Control characters never reach here, so only quotation marks and backslashes come out escaped.
  std::string out = "{\"host\":";
  base::append_json_string(out, connection.host);
  out += ",\"port\":" + std::to_string(connection.port) + ",\"username\":";
  base::append_json_string(out, connection.username);
  out += ",\"security\":";
  base::append_json_string(out, connection.security);
  out += ",\"root\":";
  base::append_json_string(out, connection.root);
  out += "}";
  return out;
}

base::Result<Credentials> validate_input(const ConnectionInput& input, secrets::SecretText password) {
  if (!base::is_valid_utf8(input.host)) return refuse(kHostOrPort);
  // `host` is a view into `input.host`, narrowed step by step without copying.
  std::string_view host = base::trim_white_space(input.host);
  if (host.empty()) return refuse(kHostOrPort);
  if (host.starts_with('[')) {
    if (host.size() < 2 || !host.ends_with(']')) return refuse(kBracketed);
    host = host.substr(1, host.size() - 2);
    if (!remote::parse_ipv6(host)) return refuse(kBracketed);
  } else if (host.ends_with(']')) {
    return refuse(kBracketed);
  }
  if (has_white_space_or_control(host)) return refuse(kHostOrPort);
  // These characters would shift the URL's parts: "a@b" would parse as user "a" on host "b".
  if (host.find_first_of("/\\@?#") != std::string_view::npos) return refuse(kHostOrPort);
  // The 16-bit type already caps the port at 65535, so zero is the one value left to refuse.
  if (input.port == 0) return refuse(kHostOrPort);

  // Without brackets, "::1" with port 21 would read "::1:21". A port typed into the host field, as
  // in "example.com:2121", gets brackets too and is then refused as no IPv6 address.
  const std::string url_host = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  auto url = remote::parse_url("ftp://" + url_host + ":" + std::to_string(input.port) + "/");
  if (!url) return refuse("FTP: invalid host name or port");
  if (url->host.empty()) return refuse("FTP: missing host name");
  // Views `url->host`, so `url` must stay alive until the host is copied into the connection.
  std::string_view serialized = url->host;
  while (!serialized.empty() && (serialized.front() == '[' || serialized.front() == ']')) serialized.remove_prefix(1);
  while (!serialized.empty() && (serialized.back() == '[' || serialized.back() == ']')) serialized.remove_suffix(1);
  if (serialized.find(':') != std::string_view::npos && !remote::parse_ipv6(serialized)) {
    return refuse("FTP: invalid IPv6 address");
  }

  if (input.security != "explicit" && input.security != "implicit" && input.security != "plain") {
    return refuse("FTP: choose explicit TLS, implicit TLS or plain FTP");
  }
  // An empty password must pass here, because `resolve_input` validates with one.
  if (input.username.empty() || !is_clean(input.username) || !is_clean(password.view())) {
    return refuse(kCredentialsRule);
  }

  Connection connection;
  connection.host = base::ascii_lower(serialized);
  connection.port = input.port;
  connection.username = input.username;
  connection.security = input.security;
  // An empty root stays empty, meaning the login folder, and is hashed as such.
  if (!input.root.empty()) {
    if (auto checked = check_path(input.root); !checked) return base::fail(std::move(checked.error()));
    connection.root = normalize_slash_path(input.root);
  }
  // Comes last because the hash reads every other field in its normalized form.
  connection.target = "ftp:" + secrets::sha256_hex(identity_text(connection));
  return Credentials{std::move(connection), std::move(password)};
}

base::Status check_target(std::string_view target) {
  return secrets::check_target(kSavedKind.prefix, kSavedKind.label, target);
}

namespace auth {

base::Result<Credentials> load_connection(secrets::SecretStore& store, std::string_view target) {
  if (auto checked = check_target(target); !checked) return base::fail(std::move(checked.error()));
  return secrets::load_saved<Credentials>(store, kSavedKind, target, [](Credentials saved) {
    // The stored target is not passed on; validation computes it afresh from the other fields.
    const ConnectionInput input{std::move(saved.connection.host), saved.connection.port,
                                std::move(saved.connection.username), std::move(saved.connection.security),
                                std::move(saved.connection.root)};
    return validate_input(input, std::move(saved.password));
  });
}

base::Result<Credentials> resolve_input(secrets::SecretStore& store, const ConnectionInput& input,
                                        std::optional<secrets::SecretText> password) {
  // The store lookup needs the target, which exists only after validation, so the password is
  // filled in afterwards.
  auto validated = validate_input(input, secrets::SecretText());
  if (!validated) return validated;
  // A password that is given but empty still counts as given, and the store is not read.
  if (password) {
    validated->password = std::move(*password);
  } else {
    auto saved = load_connection(store, validated->connection.target);
    if (!saved) return base::fail(std::move(saved.error()));
    validated->password = std::move(saved->password);
  }
  // Validation saw only the empty placeholder, so the real password is checked here.
  if (!is_clean(validated->password.view())) return refuse("FTP: password cannot contain control characters");
  return validated;
}

}  // namespace auth
}  // namespace ftp
