/*
 * Turns the policy and operation arguments of a transfer call into typed values, or into the text
 * of a rejection. The policy is looked at twice: in the parsed object to see whether it is there,
 * then as tokens of the raw text, where repeated keys are still visible.
 */
#include "commands/transfer_arguments.h"

#include "base/json_read.h"

namespace commands::transfers {

Read<operations::TransferPolicy> PolicyArgument::take(Call& call) const {
  auto arguments = call.arguments();
  if (!arguments) return tl::unexpected(invalid_args_message(call.command(), key, arguments.error()));
  auto present = (*arguments)->find(std::string(key));
  if (present == (*arguments)->end() || present->is_null()) {
    return tl::unexpected(invalid_args_message(call.command(), key, kMissingReason));
  }
  // The text parsed as one object above, so it tokenizes too.
  auto tokens = base::tokenize_json(call.arguments_text());
  if (!tokens) return tl::unexpected(invalid_args_message(call.command(), key, tokens.error().message));
  auto policy = operations::read_transfer_policy_member(*tokens, key);
  if (!policy) {
    // A member the reader does not find is worded like the missing key above; other errors keep
    // the reader's reason.
    const bool missing = policy.error().kind == base::ErrorKind::not_found;
    return tl::unexpected(invalid_args_message(call.command(), key, missing ? kMissingReason : policy.error().message));
  }
  return std::move(*policy);
}

Read<bool> OperationReader::operator()(const nlohmann::json& value, const CallContext&) const {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "copy") return false;
    if (text == "cut") return true;
  }
  return tl::unexpected<std::string>("expected \"copy\" or \"cut\"");
}

}  // namespace commands::transfers
