/*
 * Tests that a Reply delivers exactly one answer to its sink, however it is used. The first answer
 * settles it and later ones are ignored; a reply destroyed or overwritten while unanswered sends
 * the generic failure instead. Moving hands this duty on, also to another thread. A sink that
 * throws has still used up the answer.
 */
#include "ipc/reply.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ipc_recording.h"

namespace ipc {
namespace {

using ::testing::ElementsAre;

// The log line for a reply that nobody answered. A caller waiting on the page thus gets a
// rejection rather than silence.
constexpr const char* kGenericFailure =
    R"(answer rejection {"kind":"other","service":null,"message":"background task failed"})";

TEST(ReplyTest, TheFirstAnswerCountsAndEachKindKeepsItsBody) {
  ipc_testing::Recording window;
  {
    Reply reply(window.answers());
    EXPECT_FALSE(reply.is_answered());
    reply.answer_json(R"({"a":1})");
    EXPECT_TRUE(reply.is_answered());
    // Both late answers differ in kind from the first, and neither reaches the log, nor does
    // leaving the block add a rejection.
    reply.reject_message("too late");
    reply.answer_bytes("xx");
  }
  // The length is given because the first byte is zero, which would end the string at once if it
  // were read as C text.
  Reply(window.answers()).answer_bytes(std::string("\0\xff", 2));
  Reply(window.answers()).answer_null();
  Reply(window.answers()).reject(failure::Failure{failure::FailureKind::permission, failure::FailureService::ssh, "no"});
  // A bare message is sent as a JSON string with its quotes escaped, not as the object with kind
  // and service that a Failure gives.
  Reply(window.answers()).reject_message("plain \"text\"");
  EXPECT_THAT(window.log(), ElementsAre(R"(answer json {"a":1})", std::string("answer bytes ") + std::string("\0\xff", 2),
                                        "answer json null",
                                        R"(answer rejection {"kind":"permission","service":"ssh","message":"no"})",
                                        R"(answer rejection "plain \"text\"")"));
}

TEST(ReplyTest, AReplyLeftUnansweredRejectsWithTheGenericFailureOnce) {
  ipc_testing::Recording window;
  {
    Reply first(window.answers());
    Reply moved = std::move(first);  // the moved-from reply owes nothing
    Reply other(window.answers());
    other = std::move(moved);  // the overwritten reply was unanswered: it rejects now
    EXPECT_EQ(window.log().size(), 1u);
  }
  // One failure comes from the overwritten reply, the second from `other` at the end of the block,
  // holding the duty that began in `first`. The two moved-from replies add none, so four objects
  // make two lines.
  EXPECT_THAT(window.log(), ElementsAre(kGenericFailure, kGenericFailure));
  EXPECT_EQ(failure::serialize(generic_failure()),
            R"({"kind":"other","service":null,"message":"background task failed"})");
}

TEST(ReplyTest, CanBeAnsweredFromAnotherThread) {
  ipc_testing::Recording window;
  Reply reply(window.answers());
  // The reply is moved into the lambda, so the worker owns it. The join that follows makes the log
  // complete before it is read.
  std::thread worker([reply = std::move(reply)]() mutable { reply.answer_json("true"); });
  worker.join();
  EXPECT_THAT(window.log(), ElementsAre("answer json true"));
}

TEST(ReplyTest, ASinkThatThrowsIsLoggedAndCountsAsTheAnswer) {
  int calls = 0;
  ::testing::internal::CaptureStderr();
  {
    Reply reply([&calls](Answer) {
      ++calls;
      throw std::runtime_error("window gone");
    });
    // The exception must stay inside this call. When the block ends the reply already counts as
    // answered, so its destructor does not call the sink again and the count stays at 1.
    reply.answer_null();
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("window gone"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ipc
