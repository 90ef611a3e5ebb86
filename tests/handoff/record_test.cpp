/*
 * Pins the text forms of a handoff record: the folder, socket path and file name built around a
 * process id, the JSON written for it, and the JSON read back. Refusals are compared by error kind
 * and exact message, so rewording one fails here.
 */
#include "handoff/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace handoff {
namespace {

using testing_support::FailsWith;
using testing_support::HasValue;

TEST(RecordTest, NamesFollowTheProcessId) {
  EXPECT_EQ(windows_folder("/home/u/.config/plovik"), "/home/u/.config/plovik/windows");
  EXPECT_EQ(handoff_pipe_name("/d/windows", 4242), "/d/windows/4242.sock");
  EXPECT_EQ(record_file_name(4242), "4242.pipe");
  EXPECT_EQ(record_json(Record{4242, "/d/windows/4242.sock"}), R"({"pid":4242,"pipe":"/d/windows/4242.sock"})");
}

TEST(RecordTest, ReadsTheObjectAndArrayForms) {
  const Record expected{7, "/w/7.sock"};
  // The second text has outer spaces, swapped keys and an unknown key, and must still give the
  // same record.
  for (const char* text : {R"({"pid":7,"pipe":"/w/7.sock"})", R"( {"pipe":"/w/7.sock","other":[1],"pid":7} )",
                           R"([7,"/w/7.sock"])"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(base::read_json<Record>(text), HasValue(expected));
  }
}

TEST(RecordTest, RefusesMalformedRecords) {
  struct Case {
    const char* text;
    const char* message;
  };
  // 4294967296 is 2^32, one past the largest u32. The last row is an array one element short.
  const Case cases[] = {
      {R"({"pid":7,"pid":8,"pipe":"/w/7.sock"})", "duplicate field `pid`"},
      {R"({"pid":7})", "missing field `pipe`"},
      {R"({"pid":"7","pipe":"/w/7.sock"})", "invalid type: string \"7\", expected u32 at `pid`"},
      {R"({"pid":4294967296,"pipe":"/w/7.sock"})", "invalid value: integer `4294967296`, expected u32 at `pid`"},
      {R"([7])", "invalid length 1, expected struct Record with 2 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(base::read_json<Record>(c.text), FailsWith(base::ErrorKind::invalid_input, c.message));
  }
}

}  // namespace
}  // namespace handoff
