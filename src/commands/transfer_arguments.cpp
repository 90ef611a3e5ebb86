#include "commands/transfer_arguments.h"

#include <optional>
#include <span>
#include <vector>

#include "base/json_read.h"

namespace commands::transfers {
namespace {

using base::JsonToken;
using base::JsonTokenKind;

/// The tokens of the last top-level member `key` of the object `tokens`, or none.
std::optional<std::span<const JsonToken>> member_tokens(const std::vector<JsonToken>& tokens, std::string_view key) {
  std::optional<std::span<const JsonToken>> found;
  if (tokens.empty() || tokens.front().kind != JsonTokenKind::begin_object) return found;
  std::size_t at = 1;
  while (at < tokens.size() && tokens[at].kind == JsonTokenKind::key) {
    const bool wanted = tokens[at].text == key;
    const std::size_t start = ++at;
    std::size_t depth = 0;
    do {
      const JsonTokenKind kind = tokens[at].kind;
      if (kind == JsonTokenKind::begin_object || kind == JsonTokenKind::begin_array) ++depth;
      if (kind == JsonTokenKind::end_object || kind == JsonTokenKind::end_array) --depth;
      ++at;
    } while (depth > 0 && at < tokens.size());
    if (wanted) found = std::span<const JsonToken>(tokens).subspan(start, at - start);
  }
  return found;
}

}  // namespace

Taken<operations::TransferPolicy> PolicyArgument::take(Call& call) const {
  auto arguments = call.arguments();
  if (!arguments) return tl::unexpected(invalid_args_message(call.command(), key, arguments.error()));
  auto present = (*arguments)->find(std::string(key));
  if (present == (*arguments)->end() || present->is_null()) {
    return tl::unexpected(invalid_args_message(call.command(), key, kMissingReason));
  }
  // The text parsed as one object above, so it tokenizes too.
  auto tokens = base::tokenize_json(call.arguments_text());
  if (!tokens) return tl::unexpected(invalid_args_message(call.command(), key, tokens.error().message));
  auto value = member_tokens(*tokens, key);
  if (!value) return tl::unexpected(invalid_args_message(call.command(), key, kMissingReason));
  auto policy = operations::read_transfer_policy(*value);
  if (!policy) return tl::unexpected(invalid_args_message(call.command(), key, policy.error().message));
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
