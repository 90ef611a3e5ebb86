/*
 * Sorts failures into kinds, from the kind an error already carries or from the words of its
 * message, and names the kinds for JSON. Message text goes through ordered rules in which the
 * first match decides: a table for each service but SSH, which has a longer chain that also serves
 * Drive texts its own table does not know. failure_from_server_error joins both ways, mapping the
 * error's own kind first and letting the rules choose only where that kind leaves room. The state
 * kept between calls is the compiled patterns and the name lists, each built once on first use.
 */
#include "failure/failure.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include <re2/re2.h>

#include "base/json_shape.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "failure/failure_json.h"

namespace failure {
namespace {

// RE2's \s and \b are ASCII only, while the rules mean Unicode white space and Unicode word boundaries. The
// patterns below are written with the equivalents:
//   \s    -> [\t-\r\x{85}\p{Z}]   (exactly the Unicode White_Space property)
//   [^\s] -> [^\t-\r\x{85}\p{Z}]
//   \b after a verb -> a following character outside [\p{L}\p{M}\p{N}\p{Pc}], or the end of the text
// [\s\S] keeps its meaning (any character) in RE2 as written.

template <std::size_t N>
struct PatternText {
  // A template argument cannot point to a string literal, so the characters are copied into the
  // object, the closing zero included. The constructor must stay implicit for pattern<"..."> to
  // work, and chars must stay public for the type to be allowed as a template parameter.
  constexpr PatternText(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

// RE2 reports a bad pattern through ok() and not by an exception. Without the abort a mistyped
// rule would simply never match; with it, the process stops at the first use of that pattern and
// prints the reason.
class CompiledPattern {
 public:
  explicit CompiledPattern(re2::StringPiece text) : re_(text, RE2::Quiet) {
    if (!re_.ok()) {
      std::fprintf(stderr, "valid pattern: %s: %s\n", re_.pattern().c_str(), re_.error().c_str());
      std::abort();
    }
  }
  const RE2& re() const { return re_; }

 private:
  RE2 re_;
};

// One compiled expression per pattern text, built on the first classification that reaches it. The
// function-local static makes the one-time compilation thread-safe; RE2 objects are safe to share for
// matching afterwards.
template <PatternText Text>
const RE2& pattern() {
  // The length leaves out the closing zero, which would otherwise become part of the expression
  // and have to occur in the text. Equal pattern texts share one object: the plain "system
  // password store" rule of S3, FTP and Drive is compiled once.
  static const CompiledPattern compiled(re2::StringPiece(Text.chars, sizeof(Text.chars) - 1));
  return compiled.re();
}

// Searches the whole text, so a pattern matches anywhere in it unless it carries its own ^ or $.
bool found(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// Holds a function and not a compiled RE2, which lets the tables be constexpr and leaves a pattern
// uncompiled until a text gets as far as its rule.
struct Rule {
  const RE2& (*pattern)();
  FailureKind kind;
};

// The first rule whose pattern is found in `text` decides.
std::optional<FailureKind> first_match(std::span<const Rule> rules, std::string_view text) {
  for (const Rule& rule : rules) {
    if (found(rule.pattern(), text)) return rule.kind;
  }
  return std::nullopt;
}

// The order settles texts that match twice: "saved credentials: system password store is locked"
// is authentication, because the second rule is not asked.
constexpr Rule kS3Rules[] = {
    {&pattern<"(?i)expiredtoken|invalidtoken|invalidaccesskeyid|signaturedoesnotmatch|authentication failed|"
              "saved credentials">,
     FailureKind::authentication},
    {&pattern<"(?i)system password store">, FailureKind::password_store},
    {&pattern<"(?i)HTTP 403|access denied">, FailureKind::permission},
    {&pattern<"(?i)HTTP 404|not found">, FailureKind::missing_folder},
    {&pattern<"(?i)connection failed">, FailureKind::unreachable},
};

// A locked resource, HTTP status 423, counts as a permission failure, and a path that leads to
// something other than a folder counts as a missing folder.
constexpr Rule kWebDavRules[] = {
    // A password-store failure counts as an authentication failure for WebDAV.
    {&pattern<"(?i)authentication failed|saved credentials|invalid saved connection|system password store">,
     FailureKind::authentication},
    {&pattern<R"((?i)permission denied|locked \(423\))">, FailureKind::permission},
    {&pattern<"(?i)not found|not a (?:collection|folder)">, FailureKind::missing_folder},
    {&pattern<"(?i)connection failed|not connected">, FailureKind::unreachable},
};

// The tls rule stands before the unreachable one, so "handshake timed out" is reported as tls
// although it also contains "timed out".
constexpr Rule kFtpRules[] = {
    {&pattern<"(?i)authentication failed|saved credentials|invalid saved connection">,
     FailureKind::authentication},
    {&pattern<"(?i)system password store">, FailureKind::password_store},
    {&pattern<"(?i)TLS|certificate|handshake">, FailureKind::tls},
    {&pattern<"(?i)connection failed|connection closed|not connected|connection lost|timed out">,
     FailureKind::unreachable},
    // Tried before the plain "not found" rule, which it contains.
    {&pattern<"(?i)not found, permission denied">, FailureKind::ambiguous_access},
    {&pattern<"(?i)not found">, FailureKind::missing_folder},
};

// In the last pattern the dot does not cross a line break, so "permission" counts only when it
// follows "google drive: " on the same line.
constexpr Rule kDriveRules[] = {
    {&pattern<"(?i)google drive sign-in has expired|not signed in to google drive">,
     FailureKind::authentication},
    {&pattern<"(?i)google drive cannot be reached|google sign-in cannot be reached|"
              "google drive connection failed">,
     FailureKind::unreachable},
    {&pattern<"(?i)system password store">, FailureKind::password_store},
    {&pattern<"(?i)google drive is not set up in this build">, FailureKind::not_configured},
    {&pattern<"(?i)does not exist in google drive|no longer in google drive">, FailureKind::missing_folder},
    {&pattern<"(?i)may view this item but not change it|google drive: .*permission">,
     FailureKind::permission},
};

// Host key, missing client, address, refused and unreachable: decided before the file-access context.
constexpr Rule kSshConnectionRules[] = {
    {&pattern<
         "(?i)REMOTE HOST IDENTIFICATION HAS CHANGED|host key verification failed|host key.*does not match">,
     FailureKind::host_key},
    {&pattern<"(?i)cannot start (?:openssh|ssh)|(?:ssh|openssh).*(?:not found|not recognized|not on.*path)">,
     FailureKind::client_missing},
    {&pattern<R"((?i)could not resolve hostname|name or service not known|nodename nor servname|)"
              R"(no such host is known|cannot find [^\t-\r\x{85}\p{Z}]+:)">,
     FailureKind::address},
    {&pattern<"(?i)connection refused|actively refused">, FailureKind::refused},
    {&pattern<
         "(?i)timed? out|did not answer|no route to host|network is unreachable|connection (?:reset|closed)|"
         "broken pipe|connection to .* lost">,
     FailureKind::unreachable},
};

// A file-access message whose reason follows its last colon, decided first whatever `file_access` is. The
// verb must end at a word boundary ("cannot readx: ..." is not one of them).
const RE2& ssh_file_access_with_reason() {
  // The reason is the only capturing group, and classify_ssh reads the first one; a new group
  // before it must be written (?:...). "cannot open /srv/a: Permission denied" yields "Permission
  // denied". Since the reason must end the text, "cannot read /a: permission denied (publickey)"
  // does not match here and is later classified as authentication.
  return pattern<
      R"((?i)^(?:Error:[\t-\r\x{85}\p{Z}]*)?)"
      R"(cannot (?:read|list|open|canonicalize|access|search)(?:[^\p{L}\p{M}\p{N}\p{Pc}][\s\S]*)?:)"
      R"([\t-\r\x{85}\p{Z}]*(permission denied|access denied|operation not permitted|)"
      R"(no such file or directory|not a directory)[\t-\r\x{85}\p{Z}]*$)">();
}

}  // namespace

// read_json_value takes its list of names from here, so a changed spelling also changes what the
// reader looks for. The switch has no default, which lets a compiler that checks for unhandled
// enumerators point at a newly added kind; the return after it serves values outside the
// enumeration.
std::string_view kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::not_responding: return "not_responding";
    case FailureKind::authentication: return "authentication";
    case FailureKind::host_key: return "host_key";
    case FailureKind::address: return "address";
    case FailureKind::tls: return "tls";
    case FailureKind::refused: return "refused";
    case FailureKind::unreachable: return "unreachable";
    case FailureKind::password_store: return "password_store";
    case FailureKind::client_missing: return "client_missing";
    case FailureKind::not_configured: return "not_configured";
    case FailureKind::missing_folder: return "missing_folder";
    case FailureKind::permission: return "permission";
    case FailureKind::ambiguous_access: return "ambiguous_access";
    case FailureKind::sftp: return "sftp";
    case FailureKind::other: return "other";
    case FailureKind::cancelled: return "cancelled";
    case FailureKind::unsupported: return "unsupported";
    case FailureKind::already_exists: return "already_exists";
    case FailureKind::not_empty: return "not_empty";
    case FailureKind::invalid_input: return "invalid_input";
    case FailureKind::limit: return "limit";
  }
  return "other";
}

// These spellings are not interchangeable with those of kind_name: a missing item is "not_found"
// here and "missing_folder" there, an unknown host "unknown_host" here and "address" there.
std::string_view error_kind_name(base::ErrorKind kind) {
  switch (kind) {
    case base::ErrorKind::other: return "other";
    case base::ErrorKind::cancelled: return "cancelled";
    case base::ErrorKind::unsupported: return "unsupported";
    case base::ErrorKind::not_found: return "not_found";
    case base::ErrorKind::already_exists: return "already_exists";
    case base::ErrorKind::not_empty: return "not_empty";
    case base::ErrorKind::permission: return "permission";
    case base::ErrorKind::unreachable: return "unreachable";
    case base::ErrorKind::refused: return "refused";
    case base::ErrorKind::unknown_host: return "unknown_host";
    case base::ErrorKind::not_responding: return "not_responding";
    case base::ErrorKind::invalid_input: return "invalid_input";
    case base::ErrorKind::limit: return "limit";
  }
  return "other";
}

// A value outside the enumeration is named "ssh".
std::string_view service_name(FailureService service) {
  switch (service) {
    case FailureService::ssh: return "ssh";
    case FailureService::s3: return "s3";
    case FailureService::webdav: return "webdav";
    case FailureService::ftp: return "ftp";
    case FailureService::drive: return "drive";
  }
  return "ssh";
}

namespace {

/// The wire names of an enumeration whose values run from 0 to `Last`, in value order.
template <class Enum, Enum Last, auto NameOf>
auto wire_names() {
  // The position in the array is the enumerator's value, so Last must be the highest one. A kind
  // added behind limit stays out of the list until the callers below name it as Last.
  std::array<std::string_view, static_cast<std::size_t>(Last) + 1> names{};
  for (std::size_t index = 0; index < names.size(); ++index) names[index] = NameOf(static_cast<Enum>(index));
  return names;
}

}  // namespace

base::Status read_json_value(base::JsonCursor& cursor, FailureKind& kind) {
  static const auto names = wire_names<FailureKind, FailureKind::limit, kind_name>();
  return base::read_json_enum(cursor, "FailureKind", names, kind);
}

base::Status read_json_value(base::JsonCursor& cursor, FailureService& service) {
  static const auto names = wire_names<FailureService, FailureService::drive, service_name>();
  return base::read_json_enum(cursor, "FailureService", names, service);
}

}  // namespace failure

namespace base {

// Stands in base, the namespace of ErrorKind, so that argument-dependent lookup finds it for
// callers elsewhere.
Status read_json_value(JsonCursor& cursor, ErrorKind& kind) {
  static const auto names = failure::wire_names<ErrorKind, ErrorKind::limit, failure::error_kind_name>();
  return read_json_enum(cursor, "ErrorKind", names, kind);
}

}  // namespace base

namespace failure {

// Kind other without a service is the state that refine and refine_by_rules still accept, so such
// a failure can be classified later.
Failure failure_from_message(std::string message) {
  return Failure{FailureKind::other, std::nullopt, std::move(message)};
}

// Each base kind has a counterpart here, and error_kind_of leads from it back to the same base
// kind. The service stays unset, for the caller to fill in.
Failure failure_from_error(base::Error error) {
  const FailureKind kind = [&] {
    switch (error.kind) {
      case base::ErrorKind::not_found: return FailureKind::missing_folder;
      case base::ErrorKind::permission: return FailureKind::permission;
      case base::ErrorKind::refused: return FailureKind::refused;
      case base::ErrorKind::unknown_host: return FailureKind::address;
      case base::ErrorKind::unreachable: return FailureKind::unreachable;
      case base::ErrorKind::not_responding: return FailureKind::not_responding;
      case base::ErrorKind::other: return FailureKind::other;
      case base::ErrorKind::cancelled: return FailureKind::cancelled;
      case base::ErrorKind::unsupported: return FailureKind::unsupported;
      case base::ErrorKind::already_exists: return FailureKind::already_exists;
      case base::ErrorKind::not_empty: return FailureKind::not_empty;
      case base::ErrorKind::invalid_input: return FailureKind::invalid_input;
      case base::ErrorKind::limit: return FailureKind::limit;
    }
    return FailureKind::other;
  }();
  return Failure{kind, std::nullopt, std::move(error.message)};
}

// The way back is coarser, as several kinds share one base kind. An authentication failure becomes
// permission, and passing that through failure_from_error gives permission, not authentication.
base::ErrorKind error_kind_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::not_responding: return base::ErrorKind::not_responding;
    case FailureKind::authentication:
    case FailureKind::ambiguous_access:
    case FailureKind::permission: return base::ErrorKind::permission;
    case FailureKind::host_key:
    case FailureKind::tls:
    case FailureKind::unreachable: return base::ErrorKind::unreachable;
    case FailureKind::address: return base::ErrorKind::unknown_host;
    case FailureKind::refused: return base::ErrorKind::refused;
    case FailureKind::missing_folder: return base::ErrorKind::not_found;
    case FailureKind::password_store:
    case FailureKind::client_missing:
    case FailureKind::not_configured:
    case FailureKind::sftp:
    case FailureKind::other: return base::ErrorKind::other;
    case FailureKind::cancelled: return base::ErrorKind::cancelled;
    case FailureKind::unsupported: return base::ErrorKind::unsupported;
    case FailureKind::already_exists: return base::ErrorKind::already_exists;
    case FailureKind::not_empty: return base::ErrorKind::not_empty;
    case FailureKind::invalid_input: return base::ErrorKind::invalid_input;
    case FailureKind::limit: return base::ErrorKind::limit;
  }
  return base::ErrorKind::other;
}

namespace {

/// Whether the service's rules may name `found` for an error whose own kind gave `given`: only a narrower
/// kind of the same failure.
bool narrows(FailureKind given, FailureKind found) {
  // The kinds admitted here are ones that error_kind_of folds back into the given kind, so
  // narrowing never changes the base kind. A new pair should keep to that. For a permission error,
  // rules that say missing_folder are ignored.
  switch (given) {
    case FailureKind::permission: return found == FailureKind::authentication || found == FailureKind::ambiguous_access;
    case FailureKind::unreachable: return found == FailureKind::tls || found == FailureKind::host_key;
    default: return false;
  }
}

}  // namespace

Failure failure_from_server_error(base::Error error, FailureService service, bool file_access) {
  // Both flags are taken before the error is moved away in the conversion below.
  const bool form_input = error.kind == base::ErrorKind::invalid_input;
  const bool open = error.kind == base::ErrorKind::other;
  Failure failure = failure_from_error(std::move(error));
  // The kind goes back to other because refine returns a failure of a more definite kind
  // untouched. An S3 text that matches no rule then ends as address.
  if (form_input) {
    failure.kind = FailureKind::other;
    return refine(std::move(failure), service, file_access);
  }
  // An error without a definite kind takes what the rules match and otherwise stays other; it does
  // not get the address fallback of the branch above.
  if (open) return refine_by_rules(std::move(failure), service, file_access);
  if (failure.kind == FailureKind::permission || failure.kind == FailureKind::unreachable) {
    // Asks the rules through a temporary failure of kind other, since refine would hand back this
    // one unchanged. An FTP permission error with the text "not found, permission denied" comes
    // back as ambiguous_access and is narrowed to it. The address fallback for an unmatched text
    // is no narrower kind, so it leaves the failure as it was.
    const Failure rules = refine(Failure{FailureKind::other, std::nullopt, failure.message}, service, file_access);
    if (narrows(failure.kind, rules.kind)) failure.kind = rules.kind;
  }
  failure.service = service;
  return failure;
}

// Asks a chain of questions and returns at the first answer: a file message with a plain reason,
// connection trouble, key and login texts, file access, the SFTP service. The order matters,
// because phrases such as "permission denied" and "no such file" occur in more than one of these
// groups.
FailureKind classify_ssh(std::string_view text, bool file_access) {
  re2::StringPiece reason;
  if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), ssh_file_access_with_reason(), &reason)) {
    // Of the five reasons the pattern lets through, the three about refused access contain one of
    // these words; the other two mean a missing path or one that is not a folder.
    return found(pattern<"(?i)permission|access|permitted">(), std::string_view(reason.data(), reason.size()))
               ? FailureKind::permission
               : FailureKind::missing_folder;
  }
  // Comes before the file context is considered, so "cannot open /a: connection closed" is
  // unreachable even when file_access is true.
  if (const auto kind = first_match(kSshConnectionRules, text)) return *kind;

  // The wording is examined only when the caller did not set file_access. Here the opening words
  // are enough: "cannot read /a" counts without a colon or a reason after it.
  const bool file_context =
      file_access ||
      found(
          pattern<R"((?i)^(?:Error:[\t-\r\x{85}\p{Z}]*)?)"
                  R"(cannot (?:read|list|open|canonicalize|access|search)(?:[^\p{L}\p{M}\p{N}\p{Pc}]|$))">(),
          text) ||
      found(pattern<"(?i)cannot find (?:the )?login directory">(), text);

  // Must stay ahead of the file rules. With a file context, "permission denied (publickey)" would
  // otherwise become permission, and "identity file /k: no such file" would become missing_folder,
  // though both concern the login.
  if (found(pattern<
                "(?i)authentication .*failed|permission denied.*(?:publickey|password|keyboard-interactive)|"
                "no such identity|identity file.*no such file|load (?:your |the )?key into|"
                "sign_and_send_pubkey|agent refused operation|incorrect passphrase|authentication agent|"
                "unprotected private key file">(),
            text)) {
    return FailureKind::authentication;
  }
  // A bare "permission denied" depends on the context: about a file it is permission, otherwise it
  // is a rejected login and thus authentication.
  if (file_context) {
    if (found(pattern<"(?i)permission denied|access denied|operation not permitted">(), text)) {
      return FailureKind::permission;
    }
    if (found(pattern<"(?i)no such file|not found|does not exist|not a (?:folder|directory)">(), text)) {
      return FailureKind::missing_folder;
    }
  } else if (found(pattern<"(?i)permission denied|authentication failed">(), text)) {
    return FailureKind::authentication;
  }
  // Reached with and without a file context, since both branches above fall through when nothing
  // in them matches.
  if (found(pattern<
                "(?i)sftp (?:service|subsystem).*(?:did not start|failed|disabled)|subsystem request failed|"
                "is the sftp subsystem enabled">(),
            text)) {
    return FailureKind::sftp;
  }
  return FailureKind::other;
}

namespace {

/// The kind the service's rules give `text`, none when the rules only fall back (S3, WebDAV, FTP).
std::optional<FailureKind> matched_kind(FailureService service, std::string_view text, bool file_access) {
  // For S3, WebDAV and FTP an empty result tells the caller that no rule matched, which classify
  // hides behind address. Drive and SSH can use classify itself, because its answer for an
  // unmatched text is other, the same value refine_by_rules fills in for an empty result.
  switch (service) {
    case FailureService::s3: return first_match(kS3Rules, text);
    case FailureService::webdav: return first_match(kWebDavRules, text);
    case FailureService::ftp: return first_match(kFtpRules, text);
    case FailureService::drive:
    case FailureService::ssh: break;
  }
  return classify(service, text, file_access);
}

}  // namespace

FailureKind classify(FailureService service, std::string_view text, bool file_access) {
  // The address fallback applies to S3, WebDAV and FTP only. Drive tries its own table and then
  // the SSH chain, so "connection refused", for which the table has no rule, still becomes
  // refused.
  switch (service) {
    case FailureService::s3: return first_match(kS3Rules, text).value_or(FailureKind::address);
    case FailureService::webdav: return first_match(kWebDavRules, text).value_or(FailureKind::address);
    case FailureService::ftp: return first_match(kFtpRules, text).value_or(FailureKind::address);
    case FailureService::drive: {
      if (const auto kind = first_match(kDriveRules, text)) return *kind;
      return classify_ssh(text, file_access);
    }
    case FailureService::ssh: return classify_ssh(text, file_access);
  }
  return FailureKind::other;
}

namespace {

/// `failure` with the kind `kind_of` reads from its text and with `service`, where it has neither of its own.
template <class KindOf>
Failure refined(Failure failure, FailureService service, KindOf kind_of) {
  // A service marks a failure as already classified, so a second call changes nothing, even when
  // the first one ended in other.
  if (failure.kind != FailureKind::other || failure.service.has_value()) return failure;
  // Messages are UTF-8 text; a message that is not is classified in its display form.
  std::string display;
  std::string_view text = failure.message;
  // The display form serves the matching only; the failure keeps its message as it came. The
  // string is declared outside this block because text may point into it until the kind has been
  // read.
  if (!base::is_valid_utf8(text)) {
    display = base::to_display_utf8(text);
    text = display;
  }
  // Trimming matters for the SSH patterns that begin with ^, which would miss "cannot read ..."
  // after leading white space.
  failure.kind = kind_of(base::trim_white_space(text));
  failure.service = service;
  return failure;
}

}  // namespace

Failure refine(Failure failure, FailureService service, bool file_access) {
  return refined(std::move(failure), service,
                 [&](std::string_view text) { return classify(service, text, file_access); });
}

// Differs from refine for texts no rule knows: the FTP text "quota reached" becomes address there
// and stays other here. The service is set in both cases, so a later refine does not turn that
// other into address.
Failure refine_by_rules(Failure failure, FailureService service, bool file_access) {
  return refined(std::move(failure), service, [&](std::string_view text) {
    return matched_kind(service, text, file_access).value_or(FailureKind::other);
  });
}

std::string serialize(const Failure& failure) {
  base::JsonWriter out;
  base::write_json_value(out, failure);
  return out.take();
}

}  // namespace failure
