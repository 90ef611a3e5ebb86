/*
 * Turns JSON tokens into a transfer policy and answers questions about it. The readers share a
 * cursor: each takes the index of a value and moves it past that value on success, which lets them
 * nest without copying tokens. They look ahead without comparing against the token count, so they
 * need the tokens of well-formed JSON. `read_transfer_policy` tries the single choice first and
 * then the entries form, each from the first token.
 */
#include "operations/policy.h"

#include <array>
#include <utility>

namespace operations {
namespace {

using base::JsonToken;
using base::JsonTokenKind;
using Tokens = std::span<const JsonToken>;

// These are the spellings accepted in JSON, matched exactly. A new choice cannot be read until it
// is listed here and the array size raised.
constexpr std::array<std::pair<std::string_view, ConflictChoice>, 5> kChoiceNames{{
    {"error", ConflictChoice::error},
    {"skip", ConflictChoice::skip},
    {"keep_both", ConflictChoice::keep_both},
    {"replace", ConflictChoice::replace},
    {"merge", ConflictChoice::merge},
}};

// Kept apart from the conflict names, so "replace" is refused as an answer about streams.
constexpr std::array<std::pair<std::string_view, StreamChoice>, 2> kStreamChoiceNames{{
    {"copy_without_streams", StreamChoice::copy_without_streams},
    {"skip", StreamChoice::skip},
}};

/// The position just past the value that starts at `at`.
/// A name of `names` written as a string, or as an object of exactly one such member whose value is null.
/// Moves `at` past the value when it reads.
template <class Choice, std::size_t N>
std::optional<Choice> read_named(Tokens tokens, std::size_t& at,
                                 const std::array<std::pair<std::string_view, Choice>, N>& names) {
  auto lookup = [&names](const std::string& text) -> std::optional<Choice> {
    for (const auto& [name, choice] : names) {
      if (text == name) return choice;
    }
    return std::nullopt;
  };
  const JsonToken& first = tokens[at];
  if (first.kind == JsonTokenKind::string) {
    auto choice = lookup(first.text);
    // An unknown name leaves `at` where it was, so the caller can still try another form from the
    // same position.
    if (choice) ++at;
    return choice;
  }
  // The tokens form one well-formed value, so each test below guards the index after it.
  if (first.kind != JsonTokenKind::begin_object) return std::nullopt;
  // For an empty object the first test already meets the closing token, and `||` stops before the
  // later indexes are read.
  if (tokens[at + 1].kind != JsonTokenKind::key || tokens[at + 2].kind != JsonTokenKind::null ||
      tokens[at + 3].kind != JsonTokenKind::end_object) {
    return std::nullopt;
  }
  auto choice = lookup(tokens[at + 1].text);
  // The object form takes four tokens: begin, key, null and end. With {"skip": null} starting at
  // index 5, `at` becomes 9.
  if (choice) at += 4;
  return choice;
}

/// The members of the object at `at`: calls `member(key, value position)` for each, in written order, with
/// `at` at the member's value; `member` must move `at` past the value or answer false. Moves `at` past the
/// object. False when the value is no object or a member refuses.
template <class Member>
bool read_members(Tokens tokens, std::size_t& at, Member member) {
  if (tokens[at].kind != JsonTokenKind::begin_object) return false;
  ++at;
  // After a value comes either the next key or the end of the object, so the loop stops at the
  // right place only if `member` moved `at` exactly past its value.
  while (tokens[at].kind == JsonTokenKind::key) {
    const std::string& key = tokens[at].text;
    ++at;
    if (!member(key, at)) return false;
  }
  ++at;  // end_object
  return true;
}

// Takes two forms: an array of destination and choices in that order, or an object with both as
// members in any order. ["/d", {"/a": "skip"}] reads the same as {"destination": "/d", "choices":
// {"/a": "skip"}}. On failure `at` may be left inside the value, so the caller must give up rather
// than read on.
std::optional<StreamReview> read_stream_review(Tokens tokens, std::size_t& at) {
  StreamReview review;
  auto read_choices = [&](std::size_t& position) {
    return read_members(tokens, position, [&](const std::string& key, std::size_t& value) {
      auto choice = read_named(tokens, value, kStreamChoiceNames);
      if (!choice) return false;
      // A repeated source keeps the later answer, whereas a repeated "choices" member in the
      // object form refuses the review.
      review.choices.insert_or_assign(key, *choice);
      return true;
    });
  };
  if (tokens[at].kind == JsonTokenKind::begin_array) {
    ++at;
    if (tokens[at].kind != JsonTokenKind::string) return std::nullopt;
    review.destination = tokens[at].text;
    ++at;
    if (!read_choices(at)) return std::nullopt;
    // A third element in the array refuses the review.
    if (tokens[at].kind != JsonTokenKind::end_array) return std::nullopt;
    ++at;
    return review;
  }
  bool has_destination = false;
  bool has_choices = false;
  bool read = read_members(tokens, at, [&](const std::string& key, std::size_t& value) {
    if (key == "destination") {
      if (has_destination || tokens[value].kind != JsonTokenKind::string) return false;
      has_destination = true;
      review.destination = tokens[value].text;
      ++value;
      return true;
    }
    if (key == "choices") {
      if (has_choices) return false;
      has_choices = true;
      return read_choices(value);
    }
    // The value of an unknown member may itself be nested, so its end is searched for instead of
    // stepping over one token.
    value = base::json_value_end(tokens, value);
    return true;
  });
  if (!read || !has_destination || !has_choices) return std::nullopt;
  return review;
}

std::optional<PolicyEntries> read_entries(Tokens tokens) {
  PolicyEntries entries;
  // The flags catch repeated members and tell an absent one from a default value: `default_choice`
  // starts as `error`, so it cannot show whether "default" was written.
  bool has_choices = false;
  bool has_default = false;
  bool has_review = false;
  std::size_t at = 0;
  bool read = read_members(tokens, at, [&](const std::string& key, std::size_t& value) {
    if (key == "choices") {
      if (has_choices) return false;
      has_choices = true;
      return read_members(tokens, value, [&](const std::string& source, std::size_t& choice_at) {
        auto choice = read_named(tokens, choice_at, kChoiceNames);
        if (!choice) return false;
        entries.choices.insert_or_assign(source, *choice);
        return true;
      });
    }
    if (key == "default") {
      if (has_default) return false;
      has_default = true;
      auto choice = read_named(tokens, value, kChoiceNames);
      if (!choice) return false;
      entries.default_choice = *choice;
      return true;
    }
    if (key == "stream_review") {
      if (has_review) return false;
      has_review = true;
      // A null still counts as the one permitted "stream_review", so a second one after it is
      // refused.
      if (tokens[value].kind == JsonTokenKind::null) {
        ++value;
        return true;
      }
      // A review that cannot be read refuses the whole policy instead of being dropped.
      entries.stream_review = read_stream_review(tokens, value);
      return entries.stream_review.has_value();
    }
    value = base::json_value_end(tokens, value);
    return true;
  });
  if (!read || !has_choices || !has_default) return std::nullopt;
  return entries;
}

}  // namespace

base::Result<TransferPolicy> read_transfer_policy(std::span<const base::JsonToken> tokens) {
  if (!tokens.empty()) {
    std::size_t at = 0;
    // The single form counts only if it used up every token. Otherwise `read_entries` starts again
    // from token 0 with its own cursor.
    if (auto single = read_named(tokens, at, kChoiceNames); single && at == tokens.size()) {
      return TransferPolicy{*single};
    }
    if (auto entries = read_entries(tokens)) return TransferPolicy{std::move(*entries)};
  }
  return base::fail(base::ErrorKind::invalid_input, std::string(kPolicyMismatch));
}

base::Result<TransferPolicy> read_transfer_policy_member(std::span<const base::JsonToken> object,
                                                         std::string_view key) {
  std::optional<Tokens> found = base::json_member_tokens(object, key);
  // The separate kind lets a caller tell a policy that is absent from one that is malformed.
  if (!found) return base::fail(base::ErrorKind::not_found, "no member " + std::string(key));
  return read_transfer_policy(*found);
}

ConflictChoice choice_for(const TransferPolicy& policy, const std::string& source, const std::string& name) {
  if (const auto* single = std::get_if<ConflictChoice>(&policy.value)) return *single;
  const auto& entries = std::get<PolicyEntries>(policy.value);
  // With "/a/x" set to skip, "x" to replace and the default error, source "/a/x" gives skip,
  // "/b/x" gives replace through its name "x", and "/b/y" gives error.
  if (auto found = entries.choices.find(source); found != entries.choices.end()) return found->second;
  if (auto found = entries.choices.find(name); found != entries.choices.end()) return found->second;
  return entries.default_choice;
}

const StreamReview* stream_review_of(const TransferPolicy& policy) {
  const auto* entries = std::get_if<PolicyEntries>(&policy.value);
  // The pointer leads into `policy` itself, so it must not outlive the policy or a change of its
  // value.
  return entries && entries->stream_review ? &*entries->stream_review : nullptr;
}

}  // namespace operations
