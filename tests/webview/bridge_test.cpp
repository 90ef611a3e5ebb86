#include "webview/bridge.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace webview {
namespace {

using testing_support::FailsWith;
using testing_support::HasValue;

struct Recorded {
  std::mutex mutex;
  std::vector<Answer> answers;
};

class RecordingSink : public AnswerSink {
 public:
  explicit RecordingSink(std::shared_ptr<Recorded> record) : record_(std::move(record)) {}
  void send(Answer answer) override {
    std::lock_guard lock(record_->mutex);
    record_->answers.push_back(std::move(answer));
  }

 private:
  std::shared_ptr<Recorded> record_;
};

Reply recording_reply(const std::shared_ptr<Recorded>& record) {
  return Reply(std::make_unique<RecordingSink>(record));
}

constexpr const char* kGenericFailure =
    R"({"kind":"other","service":null,"message":"The command ended without an answer"})";

TEST(Reply, TheFirstAnswerCountsAndLaterOnesAreIgnored) {
  auto record = std::make_shared<Recorded>();
  {
    Reply reply = recording_reply(record);
    EXPECT_FALSE(reply.answered());
    reply.resolve_json(R"({"a":1})");
    EXPECT_TRUE(reply.answered());
    reply.reject_text("too late");
    reply.resolve_bytes("xx");
  }
  ASSERT_EQ(record->answers.size(), 1u);
  EXPECT_EQ(record->answers[0].kind, Answer::Kind::json);
  EXPECT_EQ(record->answers[0].body, R"({"a":1})");
}

TEST(Reply, EachKindOfAnswerKeepsItsBody) {
  auto record = std::make_shared<Recorded>();
  recording_reply(record).resolve_bytes(std::string("\0\1\2\xff", 4));
  recording_reply(record).reject_json(R"({"kind":"permission","service":null,"message":"no"})");
  recording_reply(record).reject_text("plain \"text\"");
  ASSERT_EQ(record->answers.size(), 3u);
  EXPECT_EQ(record->answers[0].kind, Answer::Kind::bytes);
  EXPECT_EQ(record->answers[0].body, std::string("\0\1\2\xff", 4));
  EXPECT_EQ(record->answers[1].kind, Answer::Kind::failure);
  EXPECT_EQ(record->answers[2].kind, Answer::Kind::failure);
  EXPECT_EQ(record->answers[2].body, R"("plain \"text\"")");
}

TEST(Reply, AnUnansweredReplyRejectsWithTheGenericFailureOnce) {
  auto record = std::make_shared<Recorded>();
  {
    Reply first = recording_reply(record);
    Reply moved = std::move(first);  // the moved-from reply owes nothing
    Reply other = recording_reply(record);
    other = std::move(moved);  // the overwritten reply was unanswered: it rejects now
    ASSERT_EQ(record->answers.size(), 1u);
  }
  ASSERT_EQ(record->answers.size(), 2u);
  for (const Answer& answer : record->answers) {
    EXPECT_EQ(answer.kind, Answer::Kind::failure);
    EXPECT_EQ(answer.body, kGenericFailure);
  }
}

TEST(Reply, CanBeAnsweredFromAnotherThread) {
  auto record = std::make_shared<Recorded>();
  Reply reply = recording_reply(record);
  std::thread worker([reply = std::move(reply)]() mutable { reply.resolve_json("true"); });
  worker.join();
  ASSERT_EQ(record->answers.size(), 1u);
  EXPECT_EQ(record->answers[0].body, "true");
}

struct Message {
  std::uint32_t channel;
  std::uint64_t index;
  MessageSink::Kind kind;
  std::string data;
};

class RecordingMessages : public MessageSink {
 public:
  bool post(std::uint32_t channel, std::uint64_t index, Kind kind, std::string data) override {
    std::lock_guard lock(mutex);
    if (gone) return false;
    messages.push_back({channel, index, kind, std::move(data)});
    return true;
  }
  bool gone = false;
  std::mutex mutex;
  std::vector<Message> messages;
};

TEST(Channel, NumbersMessagesAndEndsAfterThem) {
  auto sink = std::make_shared<RecordingMessages>();
  Channel channel(sink, 7);
  Channel copy = channel;
  EXPECT_TRUE(channel.send_json(R"({"n":0})"));
  EXPECT_TRUE(copy.send_bytes("\x01"));
  EXPECT_TRUE(channel.send_json("null"));
  copy.end();
  channel.end();
  EXPECT_FALSE(channel.send_json(R"("after end")"));
  EXPECT_TRUE(channel.ended());
  ASSERT_EQ(sink->messages.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sink->messages[i].channel, 7u);
    EXPECT_EQ(sink->messages[i].index, i);
  }
  EXPECT_EQ(sink->messages[1].kind, MessageSink::Kind::bytes);
  EXPECT_EQ(sink->messages[2].data, "null");
  EXPECT_EQ(sink->messages[3].kind, MessageSink::Kind::end);
}

TEST(Channel, SendersOnManyThreadsGetDistinctIndices) {
  auto sink = std::make_shared<RecordingMessages>();
  Channel channel(sink, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([channel]() mutable {
      for (int i = 0; i < 250; ++i) EXPECT_TRUE(channel.send_json("1"));
    });
  }
  for (auto& thread : threads) thread.join();
  channel.end();
  std::set<std::uint64_t> indices;
  for (const Message& message : sink->messages) indices.insert(message.index);
  EXPECT_EQ(indices.size(), 1001u);
  EXPECT_EQ(*indices.rbegin(), 1000u);
  EXPECT_EQ(sink->messages.back().kind, MessageSink::Kind::end);
}

TEST(Channel, FailsAtOnceWhenItsPageCanNoLongerReceive) {
  auto sink = std::make_shared<RecordingMessages>();
  Channel channel(sink, 3);
  EXPECT_TRUE(channel.send_json("1"));
  sink->gone = true;
  EXPECT_FALSE(channel.send_json("2"));
  EXPECT_FALSE(channel.send_bytes("3"));
  EXPECT_EQ(sink->messages.size(), 1u);
}

TEST(PageLoads, OnlyTheCommittedLoadIsCurrentUntilTheViewIsGone) {
  PageLoads loads;
  EXPECT_TRUE(loads.is_current(0));
  loads.committed();
  std::uint64_t first = loads.current();
  EXPECT_TRUE(loads.is_current(first));
  loads.committed();
  EXPECT_FALSE(loads.is_current(first));
  std::uint64_t second = loads.current();
  loads.view_gone();
  EXPECT_FALSE(loads.is_current(second));
  loads.committed();  // a late load signal never brings a destroyed view back
  EXPECT_FALSE(loads.is_current(second));
  EXPECT_FALSE(loads.is_current(second + 1));
}

TEST(Call, BindsChannelReferencesToTheCallingPage) {
  auto sink = std::make_shared<RecordingMessages>();
  auto record = std::make_shared<Recorded>();
  Call call("change_dir", R"({"onUpdate":"plovik-channel:12"})", "5", recording_reply(record), sink);
  auto channel = call.channel("plovik-channel:12");
  ASSERT_TRUE(channel.has_value());
  EXPECT_TRUE(channel->send_json("{}"));
  ASSERT_EQ(sink->messages.size(), 1u);
  EXPECT_EQ(sink->messages[0].channel, 12u);
  EXPECT_THAT(call.channel("__CHANNEL__:12"), FailsWith(base::ErrorKind::invalid_input));
}

TEST(ParseChannelReference, AcceptsOnlyThePrefixAndADecimalId) {
  EXPECT_THAT(parse_channel_reference("plovik-channel:0"), HasValue(0u));
  EXPECT_THAT(parse_channel_reference("plovik-channel:4294967295"), HasValue(4294967295u));
  for (const char* bad : {"", "plovik-channel:", "plovik-channel:-1", "plovik-channel:12x", "plovik-channel: 1",
                          "plovik-channel:4294967296", "channel:1", "PLOVIK-CHANNEL:1"}) {
    EXPECT_THAT(parse_channel_reference(bad),
                FailsWith(base::ErrorKind::invalid_input, std::string("Invalid channel reference: ") + bad))
        << bad;
  }
}

TEST(CheckIpcRequest, RefusesWrongMethodOriginOrKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* method;
    const char* origin;
    const char* key;
    RefusalKind expected;
  } cases[] = {
      {"POST", "plovik://localhost", key.c_str(), RefusalKind::none},
      {"GET", "plovik://localhost", key.c_str(), RefusalKind::method},
      {"OPTIONS", "plovik://localhost", key.c_str(), RefusalKind::method},
      {"POST", nullptr, key.c_str(), RefusalKind::origin},
      {"POST", "null", key.c_str(), RefusalKind::origin},
      {"POST", "http://localhost", key.c_str(), RefusalKind::origin},
      {"POST", "plovik://localhost.evil", key.c_str(), RefusalKind::origin},
      {"POST", "plovik://localhost", nullptr, RefusalKind::key},
      {"POST", "plovik://localhost", "", RefusalKind::key},
      {"POST", "plovik://localhost", "0123456789abcdef0123456789abcdee", RefusalKind::key},
      {"POST", "plovik://localhost", "0123456789abcdef0123456789abcdef0", RefusalKind::key},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_ipc_request(c.method, c.origin, c.key, key), c.expected)
        << c.method << " " << (c.origin ? c.origin : "(none)") << " " << (c.key ? c.key : "(none)");
  }
  EXPECT_EQ(check_ipc_request("POST", "plovik://localhost", "", ""), RefusalKind::key);
}

}  // namespace
}  // namespace webview
