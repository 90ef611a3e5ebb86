/*
 * Gives test failures readable text for results that hold either a value or an error. kind_name
 * supplies the spelling of a kind, and both the PrintTo overloads and the matchers build their
 * messages from it. Each matcher asks has_value() first, because error() may be read only on a
 * failure and the value only on a success.
 */
#pragma once
/// Matchers for `base::Result` that print the error when they fail: `IsOk()`, `FailsWith(kind)`,
/// `FailsWith(kind, message)`, `HasValue(x)`.

#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "base/result.h"

namespace base {
inline const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::other: return "other";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::unsupported: return "unsupported";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::already_exists: return "already_exists";
    case ErrorKind::not_empty: return "not_empty";
    case ErrorKind::permission: return "permission";
    case ErrorKind::unreachable: return "unreachable";
    case ErrorKind::refused: return "refused";
    case ErrorKind::unknown_host: return "unknown_host";
    case ErrorKind::not_responding: return "not_responding";
    case ErrorKind::invalid_input: return "invalid_input";
    case ErrorKind::limit: return "limit";
  }
  // Reached only when the value equals none of the cases above, so the printers still get a valid
  // string.
  return "?";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stay in the
// namespace of the types they print.
inline void PrintTo(ErrorKind kind, std::ostream* os) { *os << kind_name(kind); }
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << kind_name(error.kind) << ": \"" << error.message << '"';
}
}  // namespace base

namespace testing_support {

MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with " << base::kind_name(arg.error().kind) << ": \"" << arg.error().message
                   << '"';
  return false;
}

MATCHER_P(FailsWith, kind, std::string("fails with ") + base::kind_name(kind)) {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with " << base::kind_name(arg.error().kind) << ": \"" << arg.error().message
                   << '"';
  return arg.error().kind == kind;
}

// Compares the whole message as well as the kind: an expected "no file" does not match an error
// saying "no file here".
MATCHER_P2(FailsWith, kind, message,
           std::string("fails with ") + base::kind_name(kind) + ": \"" + std::string(message) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with " << base::kind_name(arg.error().kind) << ": \"" << arg.error().message
                   << '"';
  return arg.error().kind == kind && arg.error().message == message;
}

MATCHER_P(HasValue, expected, "succeeds with " + ::testing::PrintToString(expected)) {
  if (!arg.has_value()) {
    *result_listener << "failed with " << base::kind_name(arg.error().kind) << ": \"" << arg.error().message
                     << '"';
    return false;
  }
  // Passes the same listener on, so any explanation from the inner Eq match lands in this
  // matcher's failure text.
  return ::testing::ExplainMatchResult(::testing::Eq(expected), *arg, result_listener);
}

}  // namespace testing_support
