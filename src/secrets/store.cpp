/*
 * Implements the system store by running each Secret Service call on a pool worker while the
 * calling thread waits for its future. `get`, `set` and `remove` refuse an empty account first,
 * then hand `run_on` a call that owns its arguments. `run_on` turns service errors, exceptions and
 * dropped calls into a `StoreError`, which `password_store_error_text` can later word for the
 * user.
 */
#include "secrets/store.h"

#include <exception>
#include <future>
#include <type_traits>
#include <utility>

#include "os/secret_service.h"
#include "runtime/pool.h"

namespace secrets {
namespace {

constexpr std::string_view kEmptyTarget = "Value of 'target' is invalid: cannot be empty";

// Every service error kind other than unavailable counts as a failed operation.
StoreError from_service(os::SecretServiceError error) {
  return StoreError{error.kind == os::SecretServiceErrorKind::unavailable ? StoreErrorKind::unavailable
                                                                          : StoreErrorKind::operation_failed,
                    std::move(error.description)};
}

/// Runs `call` on a worker of `pool` and waits for it. A call that throws, or that the pool drops unrun,
/// is a failed task.
template <class T, class Call>
StoreResult<T> run_on(runtime::WorkerPool& pool, Call call) {
  std::future<os::SecretServiceResult<T>> future;
  // Submitting has its own try block, so a call that the pool did not accept reads "task failed",
  // while one that threw as it ran reads "task panicked".
  try {
    future = pool.submit(std::move(call));
  } catch (const std::exception& error) {
    return tl::unexpected(StoreError{StoreErrorKind::task_failed, std::string("task failed: ") + error.what()});
  }
  try {
    // Blocks until the worker is done, and rethrows here whatever the call threw there.
    auto result = future.get();
    if (!result) return tl::unexpected(from_service(std::move(result.error())));
    // A void result has no value to move out, so that branch must not be compiled for it.
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  } catch (const std::future_error&) {
    return tl::unexpected(StoreError{StoreErrorKind::task_failed, "task was cancelled before it ran"});
  } catch (const std::exception& error) {
    return tl::unexpected(StoreError{StoreErrorKind::task_failed, std::string("task panicked: ") + error.what()});
  }
}

tl::unexpected<StoreError> empty_target() {
  return tl::unexpected(StoreError{StoreErrorKind::unavailable, std::string(kEmptyTarget)});
}

}  // namespace

std::string password_store_error_text(const StoreError& error, std::string_view unavailable_context,
                                      std::string_view failed_context) {
  switch (error.kind) {
    case StoreErrorKind::unavailable:
      return std::string(unavailable_context) + ": " + error.description;
    case StoreErrorKind::operation_failed:
      return std::string(failed_context) + ": " + error.description;
    // Leaves the switch for the description alone, as neither context describes a worker that
    // failed.
    case StoreErrorKind::task_failed:
      break;
  }
  return error.description;
}

StoreResult<std::optional<SecretText>> SystemSecretStore::get(std::string_view service, std::string_view account) {
  if (account.empty()) return empty_target();
  return run_on<std::optional<SecretText>>(
      pool_, [service = std::string(service), account = std::string(account)]()
                 -> os::SecretServiceResult<std::optional<SecretText>> {
        auto found = os::secret_service_get(service, account);
        if (!found) return tl::unexpected(std::move(found.error()));
        // No entry is passed on as a success without a secret, apart from the error case above.
        if (!*found) return std::optional<SecretText>();
        return std::optional<SecretText>(SecretText(std::move(**found)));
      });
}

StoreResult<void> SystemSecretStore::set(std::string_view service, std::string_view account, SecretText secret) {
  if (account.empty()) return empty_target();
  // The secret moves into the call, which keeps it alive for the view used below and wipes it when
  // the call is destroyed.
  return run_on<void>(pool_, [service = std::string(service), account = std::string(account),
                              secret = std::move(secret)] {
    return os::secret_service_set(service, account, secret.view());
  });
}

StoreResult<void> SystemSecretStore::remove(std::string_view service, std::string_view account) {
  if (account.empty()) return empty_target();
  return run_on<void>(pool_, [service = std::string(service), account = std::string(account)] {
    return os::secret_service_delete(service, account);
  });
}

}  // namespace secrets
