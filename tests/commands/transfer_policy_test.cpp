/*
 * Checks how a transfer's "policy" argument is read from JSON and how a policy that was read picks
 * the choice for one item. For the reading, a table with a single command binds the argument
 * reader to a handler that answers with a short text describing the policy it received, so that
 * one string comparison covers the whole value. These cases go through the harness, so refusals
 * are checked as the dispatcher words them. The precedence test calls the choice function directly
 * with a policy built by hand.
 */
#include "commands/transfer_arguments.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/binding.h"
#include "harness.h"

namespace commands::transfers {
namespace {

using commands_testing::Harness;
using commands_testing::json_string;
using operations::ConflictChoice;
using operations::StreamChoice;

// Indexed by the integer value of ConflictChoice, so the names have to stand in the order of the
// enumerators; a new enumerator needs its name at the matching place, or the lookups in `describe`
// go wrong.
constexpr const char* kChoiceNames[] = {"error", "skip", "keep_both", "replace", "merge"};

/// The policy as a short text: "single:<choice>" or "entries:<default>" with the choices "key=choice" and
/// the review "review@<destination>" with "key=choice" in key order.
std::string describe(const operations::TransferPolicy& policy) {
  // The variant holds either one choice for all items or a set of entries; `get_if` gives null for
  // the latter, which the rest of the function describes.
  if (const auto* single = std::get_if<ConflictChoice>(&policy.value)) {
    return std::string("single:") + kChoiceNames[static_cast<int>(*single)];
  }
  const auto& entries = std::get<operations::PolicyEntries>(policy.value);
  std::string text = std::string("entries:") + kChoiceNames[static_cast<int>(entries.default_choice)];
  for (const auto& [key, choice] : entries.choices) text += " " + key + "=" + kChoiceNames[static_cast<int>(choice)];
  // Null when the policy has no review, so a review that is absent and one given as null both end
  // in the same text, such as "entries:skip".
  if (const operations::StreamReview* review = operations::stream_review_of(policy)) {
    text += " review@" + review->destination;
    for (const auto& [key, choice] : review->choices) {
      // Anything other than `skip` is printed as "copy_without_streams", so a third stream choice
      // would need its own branch here.
      text += " " + key + "=" + (choice == StreamChoice::skip ? "skip" : "copy_without_streams");
    }
  }
  return text;
}

CommandTable policy_table() {
  std::vector<CommandRow> rows;
  // The handler's text is returned as a JSON string, and the key given to `policy` is the one that
  // the rejections name.
  rows.push_back({"take_policy", RunKind::task, bind_command([](operations::TransferPolicy taken) {
                    return nlohmann::json(describe(taken));
                  }, policy("policy"))});
  return CommandTable(std::move(rows));
}

struct PolicyCase {
  // Kept as raw text and not as a JSON value, because several cases repeat a key and a parsed
  // nlohmann::json object holds just one value per key.
  const char* arguments;
  const char* read;  ///< the description, or null when the value is refused as no policy
};

class TransferPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(TransferPolicyTest, ReadsThroughTheDispatcher) {
  Harness harness(policy_table());
  auto outcome = harness.invoke("take_policy", GetParam().arguments);
  if (GetParam().read) {
    EXPECT_EQ(outcome.answer.kind, AnswerKind::json) << outcome.answer.body;
    // The body is serialized JSON, so the expected text is dumped too and gains its quotes.
    EXPECT_EQ(outcome.answer.body, nlohmann::json(GetParam().read).dump());
  } else {
    EXPECT_EQ(outcome.answer.kind, AnswerKind::rejection);
    // Each refused shape gets the same reason, so a failing case has to be told apart by its
    // arguments.
    EXPECT_EQ(outcome.answer.body,
              json_string(invalid_args_message("take_policy", "policy", operations::kPolicyMismatch)));
  }
}

// A choice is its exact lower-case name, or an object with that name as its only key and null as
// the value. An entries object needs both "default" and "choices", and unknown members are
// ignored. Repeating a member of the policy or of its review refuses the value, but a key repeated
// inside "choices" takes its last value: "a" given as "replace" and then "merge" reads as a=merge.
INSTANTIATE_TEST_SUITE_P(
    Policies, TransferPolicyTest,
    ::testing::Values(
        PolicyCase{R"({"policy":"keep_both"})", "single:keep_both"},
        PolicyCase{R"({"policy":"Keep_Both"})", nullptr}, PolicyCase{R"({"policy":"keep-both"})", nullptr},
        PolicyCase{R"({"policy":""})", nullptr},
        PolicyCase{R"({"policy":{"merge":null}})", "single:merge"},
        PolicyCase{R"({"policy":{"merge":1}})", nullptr},
        PolicyCase{R"({"policy":{"merge":null,"skip":null}})", nullptr},
        PolicyCase{R"({"policy":3})", nullptr}, PolicyCase{R"({"policy":["skip"]})", nullptr},
        PolicyCase{R"({"policy":{"choices":{},"default":"skip"}})", "entries:skip"},
        PolicyCase{R"({"policy":{"default":"skip","choices":{},"stream_review":null}})", "entries:skip"},
        PolicyCase{R"({"policy":{"default":"skip"}})", nullptr}, PolicyCase{R"({"policy":{"choices":{}}})", nullptr},
        PolicyCase{R"({"policy":{"default":"skip","choices":[]}})", nullptr},
        PolicyCase{R"({"policy":{"default":"skip","choices":{"a":"replace","a":"merge"}}})", "entries:skip a=merge"},
        PolicyCase{R"({"policy":{"default":"skip","choices":{"a":{"replace":null}}}})", "entries:skip a=replace"},
        PolicyCase{R"({"policy":{"default":"skip","default":"merge","choices":{}}})", nullptr},
        PolicyCase{R"({"policy":{"default":"skip","choices":{},"choices":{}}})", nullptr},
        PolicyCase{R"({"policy":{"default":"skip","choices":{},"note":1}})", "entries:skip"},
        // The stream review: an object in any order with further members, or an array of exactly two.
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":{"x":[1],"choices":{"s":"skip"},"destination":"d"}}})",
                   "entries:error review@d s=skip"},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":["d",{"s":{"copy_without_streams":null},"t":"skip"}]}})",
                   "entries:error review@d s=copy_without_streams t=skip"},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":{"destination":"d","choices":{"s":"skip","s":"copy_without_streams"}}}})",
                   "entries:error review@d s=copy_without_streams"},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":{"destination":"d"}}})", nullptr},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":{"destination":"d","choices":{"s":"keep"}}}})", nullptr},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":{"destination":"d","destination":"e","choices":{}}}})", nullptr},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":["d"]}})", nullptr},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":["d",{},1]}})", nullptr},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":"d"}})", nullptr},
        PolicyCase{R"({"policy":{"default":"error","choices":{},"stream_review":{},"stream_review":null}})", nullptr},
        // A repeated top-level key reads its later value, as the other arguments do.
        PolicyCase{R"({"policy":"skip","policy":"merge"})", "single:merge"}));

TEST(TransferPolicyArgumentTest, MissingOrNullIsTheMissingKeyRejection) {
  Harness harness(policy_table());
  for (const char* arguments : {"{}", R"({"policy":null})"}) {
    auto outcome = harness.invoke("take_policy", arguments);
    // A null policy gets the reason for a missing key, unlike an empty string or a number, which
    // are refused as a mismatch.
    EXPECT_EQ(outcome.answer.body, json_string(invalid_args_message("take_policy", "policy", kMissingReason)));
  }
}

TEST(TransferPolicyChoiceTest, FullLocationWinsOverBareNameOverDefault) {
  operations::PolicyEntries entries;
  entries.default_choice = ConflictChoice::skip;
  entries.choices = {{"local:///a/x.txt", ConflictChoice::replace}, {"x.txt", ConflictChoice::merge}};
  const operations::TransferPolicy policy{entries};
  EXPECT_EQ(operations::choice_for(policy, "local:///a/x.txt", "x.txt"), ConflictChoice::replace);
  EXPECT_EQ(operations::choice_for(policy, "local:///b/x.txt", "x.txt"), ConflictChoice::merge);
  EXPECT_EQ(operations::choice_for(policy, "local:///b/y.txt", "y.txt"), ConflictChoice::skip);
  // A policy with a single choice applies it whatever the source and name are.
  EXPECT_EQ(operations::choice_for(operations::TransferPolicy{ConflictChoice::keep_both}, "s", "n"),
            ConflictChoice::keep_both);
}

}  // namespace
}  // namespace commands::transfers
