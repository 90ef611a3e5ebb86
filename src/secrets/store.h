#pragma once
/// The one door to the user's saved secrets: `SecretStore` reads, writes and removes the secret of a service
/// and an account. The program holds one `SystemSecretStore`, over the desktop's Secret Service, and hands
/// the same reference to every user; tests use `MemorySecretStore`.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

#include "secrets/secret_text.h"

namespace runtime {
class WorkerPool;
}

namespace secrets {

enum class StoreErrorKind {
  unavailable,       ///< the store cannot be used at all (no session bus, no Secret Service)
  operation_failed,  ///< the read, write or removal itself failed
  task_failed,       ///< the blocking worker that ran the operation failed or dropped it
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::operation_failed;
  std::string description;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T>
using StoreResult = tl::expected<T, StoreError>;

/// Addresses are (service, account), compared exactly. A missing entry is not a failure: `get` gives none
/// and `remove` succeeds. Every operation blocks until the store has answered.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  virtual StoreResult<std::optional<SecretText>> get(std::string_view service, std::string_view account) = 0;
  /// Replaces the secret of an existing entry in place; a failed write leaves an earlier entry as it was.
  virtual StoreResult<void> set(std::string_view service, std::string_view account, SecretText secret) = 0;
  virtual StoreResult<void> remove(std::string_view service, std::string_view account) = 0;
};

/// The message of a store failure: unavailable gives `unavailable_context` + ": " + description, operation
/// failed gives `failed_context` + ": " + description, a failed task the description alone.
std::string password_store_error_text(const StoreError& error, std::string_view unavailable_context,
                                      std::string_view failed_context);

/// The desktop's Secret Service. Each operation runs on a worker of `pool` (the blocking pool) and the
/// caller waits for it. An empty account is refused as unavailable ("Value of 'target' is invalid: cannot be
/// empty") before the store is asked.
class SystemSecretStore final : public SecretStore {
 public:
  explicit SystemSecretStore(runtime::WorkerPool& pool) : pool_(pool) {}

  StoreResult<std::optional<SecretText>> get(std::string_view service, std::string_view account) override;
  StoreResult<void> set(std::string_view service, std::string_view account, SecretText secret) override;
  StoreResult<void> remove(std::string_view service, std::string_view account) override;

 private:
  runtime::WorkerPool& pool_;
};

}  // namespace secrets
