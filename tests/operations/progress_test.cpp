/*
 * Checks the progress message from both ends: how a filled or nearly empty OperationProgress
 * becomes JSON text, and how an emitter builds that text from the live counters of an
 * OperationControl. Whole strings are compared, so a renamed key, a changed order or a missing
 * field fails the test. The emitter hands an event name and the payload to a send callback, whose
 * answer does not matter to the operation.
 */
#include "operations/progress.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace operations {
namespace {

TEST(OperationProgressTest, SerialisesEveryKeyInOrderWithAndWithoutADestination) {
  // The counters differ from one another, so two swapped fields would show. The current name holds
  // a quote, which must come out escaped, and the byte 0xff, which is not valid UTF-8 and must
  // become U+FFFD to keep the JSON readable.
  OperationProgress progress{.id = "paste-1",
                             .label = "Copying \u201Ca.txt\u201D",
                             .total = 4096,
                             .done = 1024,
                             .current = "a\"b\xff",
                             .finished = false,
                             .queued = true,
                             .paused = false,
                             .processed = 1,
                             .skipped = 2,
                             .failed = 3,
                             .items = 7,
                             .source_locations = {"local:///home/u", "ftp://x/y"},
                             .destination = "local:///tmp"};
  EXPECT_EQ(serialize_operation_progress(progress),
            "{\"id\":\"paste-1\",\"label\":\"Copying \u201Ca.txt\u201D\",\"total\":4096,\"done\":1024,"
            "\"current\":\"a\\\"b\uFFFD\",\"finished\":false,\"queued\":true,\"paused\":false,\"processed\":1,"
            "\"skipped\":2,\"failed\":3,\"items\":7,\"source_locations\":[\"local:///home/u\",\"ftp://x/y\"],"
            "\"destination\":\"local:///tmp\"}");
  // Only three fields are set, so the rest shows the defaults: numbers are 0, the source list is
  // written as [] and the absent destination as null; no key is left out.
  OperationProgress bare;
  bare.id = "r";
  bare.label = "Reducing 2 images";
  bare.finished = true;
  EXPECT_EQ(serialize_operation_progress(bare),
            "{\"id\":\"r\",\"label\":\"Reducing 2 images\",\"total\":0,\"done\":0,\"current\":\"\",\"finished\":true,"
            "\"queued\":false,\"paused\":false,\"processed\":0,\"skipped\":0,\"failed\":0,\"items\":0,"
            "\"source_locations\":[],\"destination\":null}");
}

TEST(OperationProgressTest, EmitReadsTheControlBlockAndIgnoresAFailedSend) {
  // Each counter gets its own value, for example 4 done of 10 and 5 failed, so the payload shows
  // which one was read.
  auto control = std::make_shared<OperationControl>();
  control->total = 10;
  control->done.fetch_add(4);
  control->processed.fetch_add(1);
  control->skipped.fetch_add(2);
  control->failed.fetch_add(5);
  control->items = 3;
  control->set_current("photo.jpg");
  control->set_source_locations({"local:///a"});
  control->set_destination("local:///b");
  control->set_paused(true);
  std::vector<std::pair<std::string, std::string>> sent;
  ProgressEmitter emitter{[&sent](std::string_view name, std::string payload) {
                            sent.emplace_back(name, std::move(payload));
                            return false;  // refused: the operation must not notice
                          },
                          "op", "Reducing \u201Cphoto.jpg\u201D", control};
  emit_operation_progress(emitter, /*finished=*/true);
  // One call sends one message: the refusal leads to no second attempt.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "operation-progress");
  // The window reads these values: each from the block, the id and label from the emitter.
  EXPECT_EQ(sent[0].second,
            "{\"id\":\"op\",\"label\":\"Reducing \u201Cphoto.jpg\u201D\",\"total\":10,\"done\":4,"
            "\"current\":\"photo.jpg\",\"finished\":true,\"queued\":false,\"paused\":true,\"processed\":1,"
            "\"skipped\":2,\"failed\":5,\"items\":3,\"source_locations\":[\"local:///a\"],"
            "\"destination\":\"local:///b\"}");
}

}  // namespace
}  // namespace operations
