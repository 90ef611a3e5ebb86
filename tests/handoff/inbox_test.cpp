/*
 * Checks the inbox's lasting switch: folders delivered before the first take are queued, and later
 * ones go to the emit callback, whose result deliver returns.
 */
#include "handoff/inbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace handoff {
namespace {

using ::testing::ElementsAre;

TEST(InboxTest, QueuesUntilTakenThenEmits) {
  Inbox inbox;
  std::vector<std::string> emitted;
  // Records the folder before judging it, so the refused "/unsent" appears in emitted too.
  auto emit = [&](const OpenedFolder& folder) {
    emitted.push_back(opened_folder_json(folder));
    return folder.path != "/unsent";
  };
  EXPECT_TRUE(inbox.deliver({"/a", {}}, emit));
  EXPECT_TRUE(inbox.deliver({"/b", {}}, emit));
  EXPECT_TRUE(emitted.empty());

  auto taken = inbox.take_opened_folders();
  EXPECT_EQ(opened_folders_json(taken), R"([{"path":"/a","select":[]},{"path":"/b","select":[]}])");
  EXPECT_TRUE(inbox.take_opened_folders().empty()) << "the queue is taken once";

  EXPECT_TRUE(inbox.deliver({"/c", {"x.txt"}}, emit));
  EXPECT_FALSE(inbox.deliver({"/unsent", {}}, emit)) << "a failed emit is reported";
  EXPECT_THAT(emitted, ElementsAre(R"({"path":"/c","select":["x.txt"]})", R"({"path":"/unsent","select":[]})"));
  // After the switch nothing is queued, not even the folder whose emit failed.
  EXPECT_TRUE(inbox.take_opened_folders().empty());
}

}  // namespace
}  // namespace handoff
