/*
 * Keeps secrets in a map keyed by service and account, beside one optional error that, while set,
 * is returned by reads, writes and removals before they touch the map. A single mutex guards the
 * map and the error together, so an operation on another thread sees a change of either as a
 * whole.
 */
#pragma once
/// A `SecretStore` in memory for tests that need no keyring, with an injectable failure.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "secrets/store.h"

namespace secrets {

class MemorySecretStore final : public SecretStore {
 public:
  StoreResult<std::optional<SecretText>> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    // The error is copied out, not consumed, so it stays in force for the calls that follow.
    if (failure_) return tl::unexpected(*failure_);
    const auto found = entries_.find({std::string(service), std::string(account)});
    // A missing entry is a successful answer that holds no secret.
    if (found == entries_.end()) return std::optional<SecretText>();
    return std::optional<SecretText>(found->second);
  }

  StoreResult<void> set(std::string_view service, std::string_view account, SecretText secret) override {
    std::lock_guard lock(mutex_);
    if (failure_) return tl::unexpected(*failure_);
    entries_.insert_or_assign({std::string(service), std::string(account)}, std::move(secret));
    return {};
  }

  StoreResult<void> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (failure_) return tl::unexpected(*failure_);
    entries_.erase({std::string(service), std::string(account)});
    return {};
  }

  /// Every later operation fails with `error` until `fail_with(std::nullopt)`.
  void fail_with(std::optional<StoreError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }

  // Counts the entries even while a failure is set.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, SecretText> entries_;
  std::optional<StoreError> failure_;
};

}  // namespace secrets
