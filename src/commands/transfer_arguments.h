#pragma once
/// The transfer commands' "policy" argument, read from the argument object's own text so that repeated
/// keys inside it decide the result as written.

#include <memory>
#include <string_view>

#include "commands/arguments.h"
#include "operations/policy.h"

namespace commands::transfers {

/// Takes the required `TransferPolicy` under `key` (`operations::read_transfer_policy`). A missing key or
/// null is the missing-key rejection; a value that fits no form is the invalid-arguments rejection with the
/// reader's reason. When the object holds the key twice, the later value is read, as every other argument.
struct PolicyArgument {
  using value_type = operations::TransferPolicy;

  std::string_view key;

  Read<value_type> take(Call& call) const;
};

inline PolicyArgument policy(std::string_view key) { return {key}; }

/// "operation": exactly "copy" (false) or "cut" (true, a move); any other value is refused.
struct OperationReader {
  Read<bool> operator()(const nlohmann::json& value, const CallContext&) const;
};
inline Required<OperationReader> operation(std::string_view key) { return {key, {}}; }

/// The managed state object of type `T` as a shared handle, for work that keeps it past the call.
template <class T>
struct SharedStateOf {
  using value_type = std::shared_ptr<T>;

  static StateNeed need() { return StateOf<T>::need(); }

  Read<value_type> take(Call& call) const {
    std::shared_ptr<T> object = call.states().template find_shared<T>();
    if (!object) return tl::unexpected(invalid_args_message(call.command(), state_name<T>, kStateMissingReason));
    return object;
  }
};

template <class T>
SharedStateOf<T> shared_state() {
  return {};
}

}  // namespace commands::transfers
