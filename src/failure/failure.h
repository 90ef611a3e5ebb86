#pragma once
/// The failure record every command rejects with, and the classifier that decides the kind of a server
/// message by ordered patterns.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace failure {

/// The kinds, in their fixed order: the 15 a server or a device can give, then those an error of this
/// system's own kind names one for one (`failure_from_error`).
enum class FailureKind {
  not_responding,
  authentication,
  host_key,
  address,
  tls,
  refused,
  unreachable,
  password_store,
  client_missing,
  not_configured,
  missing_folder,
  permission,
  ambiguous_access,
  sftp,
  other,
  cancelled,
  unsupported,
  already_exists,
  not_empty,
  invalid_input,
  limit,
};

enum class FailureService { ssh, s3, webdav, ftp, drive };

struct Failure {
  FailureKind kind = FailureKind::other;
  std::optional<FailureService> service;
  std::string message;

  friend bool operator==(const Failure&, const Failure&) = default;
};

/// The wire names: "not_responding" ... "other", "cancelled" ... "limit"; "ssh", "s3", "webdav", "ftp",
/// "drive".
std::string_view kind_name(FailureKind kind);
std::string_view service_name(FailureService service);

/// The wire name of an error's own kind, as an item error carries it beside its text: "other",
/// "cancelled", "unsupported", "not_found", "already_exists", "not_empty", "permission", "unreachable",
/// "refused", "unknown_host", "not_responding", "invalid_input", "limit".
std::string_view error_kind_name(base::ErrorKind kind);

/// A record of a plain message: kind `other` without a service. The text is never read.
Failure failure_from_message(std::string message);

/// The record of an error at the edge to the window: the message as it is, no service, and the kind that
/// the error's kind names, one for one: `not_found` gives `missing_folder`, `permission` gives
/// `permission`, `refused` gives `refused`, `unknown_host` gives `address`, `unreachable` gives
/// `unreachable`, `not_responding` gives `not_responding`, and `other`, `cancelled`, `unsupported`,
/// `already_exists`, `not_empty`, `invalid_input` and `limit` give the failure kind of the same name. The
/// text is never read.
Failure failure_from_error(base::Error error);

/// The error kind a failure of `kind` stands for, as a history record keeps it: the inverse of
/// `failure_from_error`; a kind only a server's rules give stands for the error kind it narrows
/// (`authentication` and `ambiguous_access` for `permission`, `tls` and `host_key` for `unreachable`), and
/// the rest (`password_store`, `client_missing`, `not_configured`, `sftp`) for `other`.
base::ErrorKind error_kind_of(FailureKind kind);

/// The record of an error from a server of `service` (a connection test, a save, a sign-in): the error's
/// kind decides as in `failure_from_error`, and the service's rules (`classify`) only say more where the
/// error's kind leaves it open: an error of kind `invalid_input` (what the server form holds does not make
/// a connection) gets the kind the rules give; one of kind `other` (an answer the program could not read,
/// a reply it does not know) the kind of a rule that matches its text (`refine_by_rules`), never the
/// fallback of a text no rule names; a `permission` the
/// rules call `authentication` or `ambiguous_access` (a 401 answer is a refused sign-in), and an
/// `unreachable` they call `tls` or `host_key`, take that narrower kind; every other kind stays. The
/// service is always named.
Failure failure_from_server_error(base::Error error, FailureService service, bool file_access);

/// A command's answer of type `T`, or the failure record it rejects with.
template <class T>
using Outcome = tl::expected<T, Failure>;

/// A command's rejection: `failure_from_error` of an error, or of a text of the command's own with the kind
/// of what it refuses, so the window decides by kind whatever refused.
inline tl::unexpected<Failure> reject(base::Error error) { return tl::unexpected(failure_from_error(std::move(error))); }
inline tl::unexpected<Failure> reject(base::ErrorKind kind, std::string message) {
  return reject(base::Error{kind, std::move(message)});
}

/// The kind of a server message for `service`, by the service's ordered pattern rules. `text` is the message
/// with leading and trailing white space removed. `file_access` is true when the connection itself was
/// established and the failure arose while working on files or folders over it; only the SSH rules (and the
/// Drive rules, which end in them) look at it. Pure, never fails, safe to call from any thread.
FailureKind classify(FailureService service, std::string_view text, bool file_access);

/// The SSH rules alone: `classify` for `ssh`, and the fallback of the Drive rules.
FailureKind classify_ssh(std::string_view text, bool file_access);

/// A record made by `failure_from_message` (kind other, no service) gets the service and the kind that
/// `classify` gives for the message without its leading and trailing white space; the message itself is kept
/// as it was. Any other record is returned unchanged.
Failure refine(Failure failure, FailureService service, bool file_access);

/// `refine` of the record of an error whose kind left it open (kind other, no service), by the rules that
/// match its text only: a text no rule of the service names keeps kind `other` (never the `address`
/// fallback, which reads nothing of it); the service is set either way.
Failure refine_by_rules(Failure failure, FailureService service, bool file_access);

/// Compact JSON {"kind":..,"service":..|null,"message":..} in that order.
std::string serialize(const Failure& failure);

}  // namespace failure
