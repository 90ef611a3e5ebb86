#include "session/restore.h"

#include <string>

#include <gtest/gtest.h>

namespace session {
namespace {

std::optional<std::string> restored_scrollback(std::string scrollback) {
  SavedTab tab{"/a", {}, {}, SavedTerminals{{{"t", false, "/a", std::move(scrollback)}}, 0, false, 1}};
  PaneTerminals list = pane_terminals({tab});
  if (list.size() != 1 || !list[0]) return std::nullopt;
  return list[0]->terminals.at(0).scrollback;
}

TEST(PaneTerminalsTest, ScrollbackKeepsItsLastQuarterMebibyteFromALineOrCharacterStart) {
  const std::string exact(kMaxRestoredScrollback, 'x');
  EXPECT_EQ(restored_scrollback(exact), exact);

  // 10 bytes too many; a line feed inside the tail: the tail starts after it.
  std::string with_line = std::string(20, 'a') + std::string(kMaxRestoredScrollback - 20, 'b') + "\nline end\n";
  ASSERT_EQ(with_line.size(), kMaxRestoredScrollback + 10);
  EXPECT_EQ(restored_scrollback(with_line), "line end\n");

  // No line feed: the cut lands inside "é" (2 bytes) and moves to the next character.
  std::string text = "\xc3\xa9" + std::string(kMaxRestoredScrollback - 1, 'z');
  std::optional<std::string> tail = restored_scrollback(text);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(*tail, std::string(kMaxRestoredScrollback - 1, 'z'));
}

TEST(PaneTerminalsTest, KeepsTheFirstSixteenThatHaveAFolder) {
  SavedTerminals saved;
  for (int i = 0; i < 20; ++i) saved.terminals.push_back({"t" + std::to_string(i), false, i < 16 ? "" : "/f", {}});
  PaneTerminals list = pane_terminals({SavedTab{"/a", {}, {}, saved}, SavedTab{"/b", {}, {}, {}}});
  ASSERT_EQ(list.size(), 2u);
  // The cut to 16 comes first, so the later terminals with a folder are gone too.
  EXPECT_FALSE(list[0].has_value());
  EXPECT_FALSE(list[1].has_value());
}

}  // namespace
}  // namespace session
