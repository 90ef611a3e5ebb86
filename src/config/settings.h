#pragma once
/// The settings file "settings.json": its default value and the check of every setting (types, ranges,
/// allowed values, the structure of the nested records).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace config {

/// The parsed default settings (parsed once; every member in key order).
const nlohmann::json& default_settings();

/// Succeeds when `value` is an object whose "schemaVersion" is the unsigned integer 1 (1.0, -1 and 2 are
/// refused); else fails with "configuration must be an object with schemaVersion: 1".
base::Status check_schema(const nlohmann::json& value);

/// Checks a whole settings object and changes nothing. Only the members present are examined, in ascending
/// byte order of their keys; keys the defaults lack and "schemaVersion" are passed over. The first value
/// refused fails with "settings.json: invalid value for <key>". Fails first with "settings.json: " and the
/// `check_schema` message, so the person reading it knows which file to mend.
base::Status normalize_settings(const nlohmann::json& value);

/// The check of one setting's value by its key's rule. False for a key the defaults lack.
bool is_valid_setting(std::string_view key, const nlohmann::json& value);

/// A server target: not empty, no leading "-", no "/", no white space, no control character; "ftp:",
/// "s3:" and "webdav:" targets carry exactly 64 lowercase hexadecimal digits after the prefix.
bool is_server_target(std::string_view text);

/// A version text: at most 32 bytes, three groups of one or more ASCII digits separated by ".".
bool is_version_text(std::string_view text);

/// An installation id: 36 characters, "-" at 8, 13, 18 and 23, lowercase hexadecimal digits elsewhere.
bool is_install_id(std::string_view text);

/// The origin ("<scheme>://<host>[:<port>]", lower-cased) of an update service address, the rule of the
/// "updateEndpoint" setting: "https://" with a host name or a bracketed IPv6 address, or "http://" on a
/// loopback host (127.0.0.1, [::1], localhost), then an optional port (1 to 65535) and path. None for
/// anything else, and for an address with user information, white space, characters outside ASCII, quotes,
/// backslashes or the separators of a policy header (";", ","), so the origin can stand in the page's policy.
std::optional<std::string> update_endpoint_origin(std::string_view text);

}  // namespace config
