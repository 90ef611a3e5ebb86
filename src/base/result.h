#pragma once
/// The one result type for expected failures: a value, or an `Error` with a kind that code decides by and a
/// user-facing message that is shown as it stands.

#include <string>
#include <utility>

// Every `tl::expected` of the program is `[[nodiscard]]`: the attribute sits on this declaration, which comes
// before the library's definition. Files include this header, never <tl/expected.hpp> itself (the layering
// check holds that), so no translation unit sees the type without it.
namespace tl {
template <class T, class E>
class [[nodiscard]] expected;
}  // namespace tl

#include <tl/expected.hpp>

namespace base {

/// What kind of failure an `Error` is. Code branches on this, never on the message text.
enum class ErrorKind {
  other,
  cancelled,       ///< the operation was cancelled; the message is "cancelled"
  unsupported,     ///< the location or backend does not offer the operation
  not_found,       ///< a source or folder does not exist (ENOENT, ENOTDIR)
  already_exists,  ///< a target exists and is never overwritten
  not_empty,       ///< a folder that must be empty is not
  permission,      ///< access denied (EACCES, EPERM)
  unreachable,     ///< the storage cannot be reached (EIO, ENOTCONN, ETIMEDOUT, ESTALE, a dropped session)
  refused,         ///< the server's computer refused the connection (ECONNREFUSED)
  unknown_host,    ///< the server's name is known to no name service (getaddrinfo's EAI_NONAME)
  not_responding,  ///< a portable device took no step of a look-up within its deadline (a locked phone)
  invalid_input,   ///< a name, path, argument or file content is refused
  limit,           ///< a fixed limit was reached
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

/// A value or an `Error`. Discarding a result is a compile error.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
  Result(const tl::expected<T, Error>& other) : tl::expected<T, Error>(other) {}
  Result(tl::expected<T, Error>&& other) : tl::expected<T, Error>(std::move(other)) {}
};

/// Success with nothing to hand back, or an `Error`.
using Status = Result<void>;

/// The failure side of a `Result`: `return base::fail(ErrorKind::not_found, "...")`.
inline tl::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return tl::unexpected<Error>(Error{kind, std::move(message)});
}

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

/// A plain failure of kind `other` with a user-facing message.
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{ErrorKind::other, std::move(message)});
}

/// The message the user sees for a cancelled operation.
inline constexpr const char* kCancelledMessage = "cancelled";

inline tl::unexpected<Error> cancelled() { return fail(ErrorKind::cancelled, kCancelledMessage); }

}  // namespace base
