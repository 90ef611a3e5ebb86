/*
 * Pins the exact JSON written for tabs, panes, listing updates and the whole UI state, and what a
 * pane reply leaves out for a listing the receiver already holds. The fixtures build one tab, and
 * its own JSON text is pasted into the larger expected strings, so a pane or update has to write a
 * tab just as it is written alone. Other checks walk the tab's declared shape or read the JSON
 * back, so that a new member cannot slip through untested. The last tests send updates into a
 * channel that starts refusing and look at the state kept about what was sent.
 */
#include "state/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace state {
namespace {

vfs::FileMeta entry(std::string name) {
  vfs::FileMeta meta;
  // The path is built first because the next line moves `name` away.
  meta.path = "local:///home/u/" + name;
  meta.name = std::move(name);
  meta.size = 5;
  meta.modified = 1700000000000;
  return meta;
}

// The text of entry("a"); mode and child count are not set there and are written as null.
constexpr std::string_view kEntryA =
    R"({"name":"a","path":"local:///home/u/a","is_dir":false,"is_symlink":false,"hidden":false,"size":5,)"
    R"("modified":1700000000000,"mode":null,"child_count":null})";
// The text of default capabilities. It has no "rename" member, because that one is left out while
// it is unset.
constexpr std::string_view kNoCapabilities =
    R"({"write":false,"trash":false,"restore_trash":false,"replace":false,"open_external":false,)"
    R"("preview":false,"terminal":false,"shell":false,"permissions":false})";

TabState shown_tab() {
  TabState tab;
  tab.id = "tab-3";
  tab.revision = 7;
  tab.loading = true;
  tab.current_path = "local:///home/u";
  tab.title = "u";
  tab.crumbs = {vfs::Crumb{"/", "local:///"}, vfs::Crumb{"home", "local:///home"}, vfs::Crumb{"u", "local:///home/u"}};
  tab.capabilities.write = true;
  // Set to false, not left unset, so that "rename" does appear in the JSON.
  tab.capabilities.rename = false;
  tab.files = {entry("a")};
  tab.back = {"local:///", "local:///tmp"};
  return tab;
}

std::string tab_json(const TabState& tab) {
  base::JsonWriter out;
  serialize_tab_state(out, tab);
  return out.take();
}

// Compares the whole text, so the order of the members counts as well as their values.
TEST(TabStateJson, ThirteenMembersInOrder) {
  EXPECT_EQ(tab_json(shown_tab()),
            std::string(R"({"id":"tab-3","revision":7,"loading":true,"needs_listing":false,)"
                        R"("current_path":"local:///home/u","unavailable":null,"partial":false,"title":"u","crumbs":[)"
                        R"({"name":"/","path":"local:///"},{"name":"home","path":"local:///home"},)"
                        R"({"name":"u","path":"local:///home/u"}],"capabilities":{"write":true,"rename":false,)"
                        R"("trash":false,"restore_trash":false,"replace":false,"open_external":false,)"
                        R"("preview":false,"terminal":false,"shell":false,"permissions":false},"files":[)") +
                std::string(kEntryA) + R"(],"back":["local:///","local:///tmp"],"forward":[]})");
}

TEST(TabStateJson, EmptyTabAndUnavailableFolder) {
  TabState tab;
  tab.id = "tab-1";
  tab.needs_listing = true;
  tab.current_path = "ssh://box/~";
  tab.unavailable = failure::Failure{failure::FailureKind::not_responding, failure::FailureService::ssh,
                                     "box is not responding"};
  tab.title = "~";
  tab.partial = true;
  EXPECT_EQ(tab_json(tab),
            std::string(R"({"id":"tab-1","revision":0,"loading":false,"needs_listing":true,)"
                        R"("current_path":"ssh://box/~","unavailable":{"kind":"not_responding","service":"ssh",)"
                        R"("message":"box is not responding"},"partial":true,"title":"~","crumbs":[],"capabilities":)") +
                std::string(kNoCapabilities) + R"(,"files":[],"back":[],"forward":[]})");
}

TEST(PaneReplyJson, AHeldTabIsWrittenWholeExceptItsFiles) {
  PaneState pane;
  pane.id = PaneSide::right;
  pane.revision = 9;
  TabState other = shown_tab();
  other.id = "tab-4";
  pane.tabs = {shown_tab(), other};
  pane.active_tab_id = "tab-4";
  // The expected text is the full text of tab-3 with its files array swapped for null; every other
  // member must come out unchanged.
  std::string with_files_held = tab_json(shown_tab());
  const std::string files = R"("files":[)" + std::string(kEntryA) + "]";
  with_files_held.replace(with_files_held.find(files), files.size(), R"("files":null)");
  const std::string expected = R"({"id":"right","revision":9,"tabs":[)" + with_files_held + "," + tab_json(other) +
                               R"(],"active_tab_id":"tab-4"})";

  // Both tabs are at revision 7, so only tab-3 matches what is held; tab-4 is sent with its files.
  const HeldListings held = {{"tab-3", 7}, {"tab-4", 6}};  // tab-4 is held at an older revision
  const PaneReply copied = pane_reply(pane, held);
  EXPECT_EQ(copied.listings_held, std::vector<std::string>{"tab-3"});
  // The tab in the reply has lost its files, but its text says null, which tells "you have them"
  // apart from the [] of an empty folder.
  EXPECT_TRUE(copied.pane.tabs[0].files.empty());
  EXPECT_EQ(pane_reply_json(copied), expected);
  // A pane passed as a temporary must give the same reply as one passed by name.
  EXPECT_EQ(pane_reply_json(pane_reply(PaneState(pane), held)), expected);
  // With nothing held the reply is the plain pane text.
  EXPECT_EQ(pane_reply_json(pane_reply(pane, {})), pane_state_reply(pane));
}

// A tab with every written member set away from its default: the checks below then cover each member of the
// tab's shape, including one added later (the first check fails until the fixture sets it).
TabState every_member_set() {
  TabState tab = shown_tab();
  tab.needs_listing = true;
  tab.unavailable = failure::Failure{failure::FailureKind::permission, std::nullopt, "Permission denied"};
  tab.partial = true;
  tab.forward = {"local:///home/u/a"};
  return tab;
}

// An object counts as set whatever it contains, so for capabilities the check does not look
// inside.
bool is_default(const nlohmann::json& value) {
  return value.is_null() || value == false || value == 0 || value == "" || (value.is_array() && value.empty());
}

TEST(PaneReplyJson, AHeldTabKeepsEveryMemberOfItsShapeButItsFiles) {
  // The null pointer only selects the type; the shape is a compile-time list of the members of a
  // tab.
  static constexpr auto shape = json_shape(static_cast<const TabState*>(nullptr));
  const TabState tab = every_member_set();
  const auto whole = nlohmann::json::parse(tab_json(tab));
  // Equal counts, together with the lookup of each key below, mean that the JSON has the members
  // of the shape and no others.
  ASSERT_EQ(whole.size(), shape.members.size());
  for (const auto& member : shape.members) {
    EXPECT_FALSE(is_default(whole.at(std::string(member.key)))) << member.key << " is not set by the fixture";
  }

  PaneState pane;
  pane.tabs = {tab};
  pane.active_tab_id = tab.id;
  // Covers both ways to call pane_reply, with a named pane and with a temporary, each holding the
  // tab at its current revision.
  for (const PaneReply& reply : {pane_reply(pane, {{tab.id, tab.revision}}),
                                 pane_reply(PaneState(pane), {{tab.id, tab.revision}})}) {
    const auto held = nlohmann::json::parse(pane_reply_json(reply)).at("tabs").at(0);
    ASSERT_EQ(held.size(), shape.members.size());
    for (const auto& member : shape.members) {
      const std::string key(member.key);
      if (key == "files") {
        EXPECT_TRUE(held.at(key).is_null());
      } else {
        EXPECT_EQ(held.at(key), whole.at(key)) << key << " differs in a held tab's reply";
      }
    }
  }
}

// Written, read and written again, the text must be the same. The fixture has no member at its
// default, so one that the reader skipped would come back as a default and change the second text.
TEST(TabStateJson, ReadsBackWhatItWrites) {
  const std::string written = tab_json(every_member_set());
  auto read = base::read_json<TabState>(written);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(tab_json(*read), written);
  UiState ui;
  ui.left_pane.tabs = {every_member_set()};
  // The clipboard is set as well, so an optional record of the UI state makes the round trip too.
  ui.clipboard = ClipboardMark{ClipboardMark::Operation::cut, {"local:///home/u/a"}};
  auto read_ui = base::read_json<UiState>(ui_state_reply(ui));
  ASSERT_TRUE(read_ui) << read_ui.error().message;
  EXPECT_EQ(ui_state_reply(*read_ui), ui_state_reply(ui));
}

// "tab" and "rows" are left out when they are not set, while "error" is written as null.
TEST(ListingUpdateJson, WithAndWithoutTabAndRows) {
  ListingUpdate plain;
  plain.revision = 8;
  plain.entries = {entry("a")};
  EXPECT_EQ(listing_update_json(plain),
            R"({"revision":8,"entries":[)" + std::string(kEntryA) + R"(],"complete":false,"error":null})");

  ListingUpdate first;
  first.revision = 7;
  first.tab = shown_tab();
  first.complete = true;
  first.error = failure::failure_from_message("Permission denied");
  EXPECT_EQ(listing_update_json(first),
            R"({"tab":)" + tab_json(shown_tab()) +
                R"(,"revision":7,"entries":[],"complete":true,"error":{"kind":"other","service":null,)"
                R"("message":"Permission denied"}})");

  ListingUpdate repeats;
  repeats.revision = 9;
  repeats.entries = {entry("a")};
  repeats.rows = {4};
  EXPECT_EQ(listing_update_json(repeats),
            R"({"revision":9,"entries":[)" + std::string(kEntryA) +
                R"(],"rows":[4],"complete":false,"error":null})");
}

// The page end of a listing channel: records what it accepts and refuses once `accept` runs out.
struct RecordingChannel {
  // How many messages are accepted before the first refusal; the default 0 refuses from the start.
  std::size_t accept = 0;
  std::vector<std::string> messages;

  base::Status send_json(std::string text) {
    if (messages.size() == accept) return base::fail(base::ErrorKind::unreachable, "the page is gone");
    messages.push_back(std::move(text));
    return {};
  }
};

TEST(SendListingUpdate, CountsOnlyWhatTheChannelAccepted) {
  RecordingChannel channel{.accept = 2, .messages = {}};
  ListingSendState sent;
  for (std::uint64_t revision : {4, 5, 6, 7}) {
    ListingUpdate update;
    update.revision = revision;
    send_listing_update(sent, std::move(update), channel);
  }
  // 4 and 5 are accepted and 6 is refused, so the last revision stays 5 and the count 2, and the
  // failure is still marked after 7.
  EXPECT_EQ(sent, (ListingSendState{.last_revision = 5, .updates = 2, .send_failed = true}));
  ASSERT_EQ(channel.messages.size(), 2u);
  EXPECT_EQ(channel.messages[1], R"({"revision":5,"entries":[],"complete":false,"error":null})");
}

TEST(SendListingUpdate, NothingSentLeavesTheStateEmpty) {
  RecordingChannel channel;
  ListingSendState sent;
  send_listing_update(sent, ListingUpdate{}, channel);
  EXPECT_EQ(sent, (ListingSendState{.last_revision = std::nullopt, .updates = 0, .send_failed = true}));
  // Without a send state to record it in, the refusal comes back to the caller as the result.
  EXPECT_FALSE(serialize_listing_update(ListingUpdate{}, channel));
}

}  // namespace
}  // namespace state
