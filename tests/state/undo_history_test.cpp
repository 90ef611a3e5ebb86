/*
 * Checks the list of undo records in the backend together with the label and revision that the UI
 * state shows for it. The two sit behind different locks: the fixture reads the records under the
 * undo lock and the UI state under the navigation mutex, and returns copies. No test holds either
 * lock while it calls push_undo or set_undo_label.
 */
#include "state/undo_history.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/backend.h"

namespace state {
namespace {

std::vector<operations::UndoGroup> one_created(const std::string& path) {
  operations::UndoGroup group;
  group.push_back(operations::UndoEntry{operations::UndoEntry::Created{{}, path}});
  return {std::move(group)};
}

class UndoHistoryTest : public ::testing::Test {
 protected:
  // A test that skips this call runs with no UI state at all, the case in which a label has
  // nowhere to go.
  void initialize(std::uint64_t revision) {
    std::lock_guard lock(backend.navigation_mutex);
    backend.ui.emplace();
    backend.ui->revision = revision;
  }
  UiState ui() {
    std::lock_guard lock(backend.navigation_mutex);
    return *backend.ui;
  }
  std::vector<std::string> labels() {
    auto held = backend.undo.lock.lock();
    std::vector<std::string> kept;
    for (const auto& record : backend.undo.records) kept.push_back(record.label);
    return kept;
  }

  Backend backend{nullptr};
};

TEST_F(UndoHistoryTest, KeepsTheLastFiftyAndEachPushShowsItsLabelWithOneRevisionStep) {
  initialize(10);
  for (int i = 1; i <= 51; ++i) {
    const std::string label = "Compress \u201C" + std::to_string(i) + ".zip\u201D";
    push_undo(backend, label, one_created("local:///" + std::to_string(i)));
    EXPECT_EQ(ui().revision, 10u + i);
    EXPECT_EQ(ui().undo_label, label);
  }
  std::vector<std::string> kept = labels();
  ASSERT_EQ(kept.size(), UndoHistory::kMaxRecords);
  // 51 pushes are one more than the limit: the first record is dropped and 2 to 51 remain.
  EXPECT_EQ(kept.front(), "Compress \u201C2.zip\u201D");
  EXPECT_EQ(kept.back(), "Compress \u201C51.zip\u201D");
  auto held = backend.undo.lock.lock();
  // The newest record's first group and its first entry; the pointer is null if that entry is of
  // another kind.
  const auto* created = backend.undo.records.back().entries.front().front().get<operations::UndoEntry::Created>();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->path, "local:///51");
}

TEST_F(UndoHistoryTest, AnEmptyGroupListRecordsNothingAndKeepsTheLabel) {
  initialize(3);
  push_undo(backend, "Compress 2 folders", one_created("local:///a"));
  push_undo(backend, "Compress 0 folders", {});
  // Only the first push counted, taking the revision from 3 to 4.
  EXPECT_EQ(ui().revision, 4u);
  EXPECT_EQ(ui().undo_label, "Compress 2 folders");
  EXPECT_EQ(labels(), std::vector<std::string>{"Compress 2 folders"});
}

TEST_F(UndoHistoryTest, BeforeTheStateExistsTheRecordIsKeptWithoutALabel) {
  push_undo(backend, "Reduce 2 images", one_created("local:///a"));
  set_undo_label(backend, "ignored");
  EXPECT_EQ(labels(), std::vector<std::string>{"Reduce 2 images"});
  std::lock_guard lock(backend.navigation_mutex);
  EXPECT_FALSE(backend.ui.has_value());
}

TEST_F(UndoHistoryTest, SettingTheLabelStampsNoTab) {
  initialize(5);
  set_undo_label(backend, std::nullopt);
  EXPECT_EQ(ui().revision, 6u);
  EXPECT_EQ(ui().undo_label, std::nullopt);
  // The label belongs to the UI state as a whole: its revision goes from 5 to 6 and the pane's
  // stays at 0.
  EXPECT_EQ(ui().left_pane.revision, 0u);
}

}  // namespace
}  // namespace state
