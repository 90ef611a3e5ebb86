#pragma once
/// The user's answer to the conflicts of a planned copy or move: one conflict choice for every source, or a
/// choice per source with a default and, for a copy into a local folder that cannot keep named streams, the
/// review of the sources that would lose them. Only ever read from JSON; the run and its history record keep
/// a copy by value.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_read.h"
#include "base/result.h"

namespace operations {

/// What the engine does with a source whose name is taken in the destination. The order is the index.
enum class ConflictChoice { error, skip, keep_both, replace, merge };

/// The answer about one source that would lose its named streams.
enum class StreamChoice { copy_without_streams, skip };

/// The reviewed stream losses of one copy: the destination that was reviewed and one answer per source
/// location (keys compared byte for byte).
struct StreamReview {
  std::string destination;
  std::map<std::string, StreamChoice> choices;

  friend bool operator==(const StreamReview&, const StreamReview&) = default;
};

/// Choices for particular sources (a key is a full location string or a bare name), the default for the
/// others, and the optional stream review.
struct PolicyEntries {
  std::map<std::string, ConflictChoice> choices;
  ConflictChoice default_choice = ConflictChoice::error;
  std::optional<StreamReview> stream_review;

  friend bool operator==(const PolicyEntries&, const PolicyEntries&) = default;
};

struct TransferPolicy {
  std::variant<ConflictChoice, PolicyEntries> value;

  friend bool operator==(const TransferPolicy&, const TransferPolicy&) = default;
};

/// The reason given when a value fits neither form.
inline constexpr std::string_view kPolicyMismatch = "data did not match any variant of untagged enum TransferPolicy";

/// Reads the tokens of one JSON value (as `base::tokenize_json` gives them, repeated keys kept) as a
/// policy. First as a single choice: one of the five names as a string, or an object whose one member is
/// such a name with the value null. Then as entries: an object with "choices" (an object of choices written
/// either way; a repeated key keeps the later choice) and "default" exactly once each, "stream_review" at
/// most once (null meaning none), other members ignored. A value that fits neither fails (kind
/// `invalid_input`) with `kPolicyMismatch`.
[[nodiscard]] base::Result<TransferPolicy> read_transfer_policy(std::span<const base::JsonToken> tokens);

/// The policy under the last top-level member `key` of the object whose tokens are `object` (repeated keys
/// kept, as `base::tokenize_json` gives them). Fails as `read_transfer_policy`, or with kind `not_found` when
/// the object has no such member.
[[nodiscard]] base::Result<TransferPolicy> read_transfer_policy_member(std::span<const base::JsonToken> object,
                                                                       std::string_view key);

/// The choice for one source: a single choice as it is; entries give the choice under the full location,
/// else under the bare name, else the default.
ConflictChoice choice_for(const TransferPolicy& policy, const std::string& source, const std::string& name);

/// The stream review of an entries policy, or null.
const StreamReview* stream_review_of(const TransferPolicy& policy);

}  // namespace operations
