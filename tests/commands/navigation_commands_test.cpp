/*
 * Drives the navigation commands by name with JSON argument text over a disk kept in memory, and
 * checks the JSON answers, the rejection records and the messages recorded on the page's channel.
 * A test normally makes the tabs first, then sends commands through one harness, so revisions and
 * tab ids carry on from call to call within a test. The selection helpers are called directly on
 * the backend. Tests that touch the tabs themselves hold the backend's navigation mutex. A second
 * fixture swaps in a portable device that answers far too late, to check how a timeout is
 * reported.
 */
#include "commands/navigation_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "commands/tab_helpers.h"
#include "commands/table.h"
#include "devicefs/device_fs.h"
#include "harness.h"
#include "navigation_states.h"
#include "session/new_tab.h"
#include "support/ipc_recording.h"
#include "navigation/tabs.h"
#include "os/device_folders.h"
#include "os/system_path.h"
#include "router/router.h"
#include "search/running.h"
#include "session/sessions.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace commands {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Answer and not in the unnamed one below. A failed comparison then shows the kind as a number
// followed by the body.
void PrintTo(const Answer& answer, std::ostream* out) { *out << static_cast<int>(answer.kind) << " " << answer.body; }

namespace {

using ::testing::ElementsAre;
using commands_testing::json_answer;
using commands_testing::rejected_answer;


// Each test gets a fresh disk, backend and harness. The members initialize one another in
// declaration order: the backend takes the memory disk, and the harness takes the pool and the
// backend, so reordering them would use members before they are built.
class NavigationCommandsTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the backend already shares this disk when the entries are
  // added. The tests count on exactly these: two folders and one file, three entries in all.
  NavigationCommandsTest() {
    memory->put_folder("/home/u/docs");
    memory->put_folder("/home/u/.hidden");
    memory->put_file("/home/u/notes.txt", "x");
  }

  // Lists the folder through the router, so tab-1 starts with real entries, while tab-2 in the
  // right pane starts unlisted. The whole state is replaced at revision 1, which lets a test call
  // this again to start over. A failed listing makes value() throw and fails the test.
  void install_state() {
    commands_testing::show_tabs(*backend, "local:///home/u", backend->router->list_dir("local:///home/u").value(),
                                true);
  }

  // Passes the recording page along, so whatever a command sends on a channel can be read back
  // from its log.
  commands_testing::Outcome call(std::string_view name, std::string arguments) {
    return harness.invoke(name, std::move(arguments), page);
  }

  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<state::Backend> backend = commands_testing::memory_backend(memory);
  std::shared_ptr<ipc_testing::Recording> page = std::make_shared<ipc_testing::Recording>();
  runtime::ElasticPool listings;
  // Declared last and so destroyed first, while the listing pool and the backend it works with
  // still exist.
  commands_testing::Harness harness = commands_testing::navigation_harness(listings, backend);
};

// Leaves out install_state() on purpose. The arguments are well formed, so the rejection comes
// from the absent state and not from reading them.
TEST_F(NavigationCommandsTest, BeforeTheStateCommandsRejectWithTheFailureRecord) {
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"set_active_pane", R"({"paneId":"left"})"},
           {"tab_listing", R"({"tabId":"tab-1"})"},
           {"change_dir", R"({"paneId":"left","tabId":"tab-1","newPath":"/","onUpdate":"plovik-channel:1"})"},
           {"new_tab", R"({"paneId":"left","path":"/home/u"})"},
           {"refresh_all", "{}"},
           {"refresh_dirs", R"({"dirs":["local:///home/u"]})"},
       }) {
    EXPECT_EQ(call(name, arguments).answer, rejected_answer("state not initialized")) << name;
  }
}

TEST_F(NavigationCommandsTest, ActiveTabAnswerAndPaneAnswers) {
  install_state();
  // The state starts at revision 1, so the first accepted change answers with 2.
  EXPECT_EQ(call("set_active_tab", R"({"paneId":"left","tabId":"tab-1"})").answer,
            json_answer(R"({"id":"left","revision":2,"active_tab_id":"tab-1"})"));
  // The tab is looked up in the named pane only: tab-1 exists, but on the left.
  EXPECT_EQ(call("set_active_tab", R"({"paneId":"right","tabId":"tab-1"})").answer, rejected_answer("no tab tab-1", "missing_folder"));
  EXPECT_EQ(call("set_active_pane", R"({"paneId":"right"})").answer, json_answer("null"));
  EXPECT_EQ(call("reorder_tab", R"({"paneId":"left","tabId":"tab-1","index":-1})").answer.kind,
            AnswerKind::rejection);

  // Moving a tab changes both panes, so the answer is an array with the left pane first and the
  // right one second.
  const Answer moved = call("move_tab", R"({"paneId":"left","tabId":"tab-1"})").answer;
  ASSERT_EQ(moved.kind, AnswerKind::json);
  auto panes = nlohmann::json::parse(moved.body);
  ASSERT_EQ(panes.size(), 2u);
  EXPECT_EQ(panes[0]["id"], "left");
  // The moved tab becomes the active one of the pane it lands in, though tab-2 was already there.
  EXPECT_EQ(panes[1]["active_tab_id"], "tab-1");
  // Counts on from the 2 above through the calls between, so a further accepted command placed
  // before this line can change the number.
  EXPECT_EQ(panes[1]["revision"], 4);
}

TEST_F(NavigationCommandsTest, PaneAnswersLeaveOutTheListingsThePageHolds) {
  install_state();
  // "held" maps a tab id to a number, here the 1 that show_tabs inserted both tabs with. The new
  // tab is not among them, so its files must be sent.
  const Answer held = call("new_tab", R"({"paneId":"left","path":"/home/u/docs","held":{"tab-1":1,"tab-2":1}})").answer;
  ASSERT_EQ(held.kind, AnswerKind::json) << held.body;
  auto pane = nlohmann::json::parse(held.body);
  ASSERT_EQ(pane["tabs"].size(), 2u);
  // Null stands for a listing the page already has, which differs from an empty array, the listing
  // of an empty folder.
  EXPECT_TRUE(pane["tabs"][0]["files"].is_null());
  EXPECT_TRUE(pane["tabs"][1]["files"].is_array());

  // Moving the new tab-3 to index 0 pushes tab-1 to index 1, where its three entries are expected.
  pane = nlohmann::json::parse(call("reorder_tab", R"({"paneId":"left","tabId":"tab-3","index":0})").answer.body);
  EXPECT_EQ(pane["tabs"][1]["files"].size(), 3u);  // without "held" every tab carries its files
  // Wrong shapes for "held": an array instead of an object, a negative number, and a number
  // written as a string. Each must refuse the command rather than be ignored.
  for (const char* bad : {R"([1])", R"({"tab-1":-1})", R"({"tab-1":"1"})"}) {
    const Answer refused =
        call("reorder_tab", R"({"paneId":"left","tabId":"tab-3","index":0,"held":)" + std::string(bad) + "}").answer;
    EXPECT_EQ(refused.kind, AnswerKind::rejection) << bad;
  }
}

// A new tab of the folder tab-1 shows takes tab-1's listing: it shows the folder's entries without listing
// it, follows a change made after, and keeps its listing whole when tab-1 closes, as tab-1 keeps its own
// when the new tab closes.
TEST_F(NavigationCommandsTest, ANewTabOfAListedFolderSharesItsListingAndFollowsItsChanges) {
  // Asks the backend for a tab's own listing, whatever an earlier answer left out for the page.
  // The names are sorted because the order of entries is not what this test checks.
  auto names_of = [this](const std::string& tab_id) {
    const Answer answer = call("tab_listing", R"({"tabId":")" + tab_id + R"("})").answer;
    const auto record = nlohmann::json::parse(answer.body);
    std::vector<std::string> names;
    for (const auto& entry : record["files"]) names.push_back(entry["name"]);
    std::sort(names.begin(), names.end());
    return names;
  };
  // Both rounds share one disk, so files added in the first are still there in the second. That is
  // why the file names differ by round and the expected names are read afresh: three at first,
  // five in the second round.
  for (const bool close_the_first : {true, false}) {
    const std::string label = close_the_first ? "tab-1 closed" : "the new tab closed";
    const std::string later = close_the_first ? "later-1.txt" : "later-2.txt";
    const std::string last = close_the_first ? "last-1.txt" : "last-2.txt";
    // Puts the numbering back so that new_tab gives the id tab-3 in the second round as well.
    backend->next_tab_number = 1;
    install_state();
    std::vector<std::string> expected = names_of("tab-1");
    // Without this, two empty listings would compare equal and the checks below would prove
    // nothing.
    ASSERT_FALSE(expected.empty());
    // The right pane already holds tab-2, so the new tab stands at index 1 there.
    const Answer opened =
        call("new_tab", R"({"paneId":"right","path":"/home/u","held":{"tab-1":1,"tab-2":1}})").answer;
    ASSERT_EQ(opened.kind, AnswerKind::json) << opened.body;
    const auto pane = nlohmann::json::parse(opened.body);
    // Tells the page to take tab-3's entries from the listing it holds for tab-1, which is why the
    // files are null below while needs_listing is false.
    EXPECT_EQ(pane["shared_listings"], (nlohmann::json{{"tab-3", "tab-1"}})) << label;
    EXPECT_TRUE(pane["tabs"][1]["files"].is_null()) << label;
    EXPECT_EQ(pane["tabs"][1]["needs_listing"], false) << label;
    // Only the answer left the files out; the backend has the whole listing for the new tab.
    EXPECT_EQ(names_of("tab-3"), expected) << label;

    // Changes the disk behind the backend's back; the refresh_dirs call below is what has to bring
    // the file into both tabs.
    memory->put_file("/home/u/" + later, "y");
    expected.push_back(later);
    std::sort(expected.begin(), expected.end());
    const Answer refreshed = call("refresh_dirs", R"({"dirs":["local:///home/u"]})").answer;
    ASSERT_EQ(refreshed.kind, AnswerKind::json) << refreshed.body;
    for (const char* id : {"tab-1", "tab-3"}) EXPECT_EQ(names_of(id), expected) << label << " " << id;

    const std::string closed = close_the_first ? "tab-1" : "tab-3";
    const std::string kept = close_the_first ? "tab-3" : "tab-1";
    // The two tabs live in different panes, so the pane named must match the tab closed: left for
    // tab-1, right for tab-3.
    const Answer closing = call("close_tab", R"({"paneId":")" + std::string(close_the_first ? "left" : "right") +
                                                 R"(","tabId":")" + closed + R"("})").answer;
    ASSERT_EQ(closing.kind, AnswerKind::json) << closing.body;
    EXPECT_EQ(names_of(kept), expected) << label;
    // A second change after the close shows that the remaining tab still follows the folder and
    // has not merely kept an old copy.
    memory->put_file("/home/u/" + last, "z");
    expected.push_back(last);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(call("refresh_dirs", R"({"dirs":["local:///home/u"]})").answer.kind, AnswerKind::json);
    EXPECT_EQ(names_of(kept), expected) << label;
  }
}

TEST_F(NavigationCommandsTest, ChangeDirStreamsOnTheChannel) {
  install_state();
  const Answer answer =
      call("change_dir", R"({"paneId":"left","tabId":"tab-1","newPath":"/home/u/docs","onUpdate":"plovik-channel:1"})").answer;
  ASSERT_EQ(answer.kind, AnswerKind::json) << answer.body;
  // Checks only the tail of the answer: the folder left behind is now the one step back, there is
  // nothing forward, and one update was streamed.
  EXPECT_THAT(answer.body, ::testing::EndsWith(R"(,"back":["local:///home/u"],"forward":[]},"updates":1,"streamed":true})"));
  // One update, and the channel's end with the answer.
  const std::vector<std::string> sent = page->log();
  ASSERT_EQ(sent.size(), 2u);
  // A listing update travels as bytes whose head is the update's JSON record.
  EXPECT_THAT(sent[0], ::testing::StartsWith("1/0 bytes:"));
  // The tab went from revision 1 to 2 with this one change of folder.
  EXPECT_THAT(sent[0], ::testing::HasSubstr(R"({"tab":{"id":"tab-1","revision":2,)"));
  EXPECT_EQ(sent[1], "1/1 end");

  // A path on this computer is refused as invalid input, before any question of connecting.
  EXPECT_EQ(call("connect_remote_location",
                   R"({"paneId":"left","tabId":"tab-1","path":"/home/u","requestId":"r1","onUpdate":"plovik-channel:1"})")
                .answer,
            rejected_answer("Only server locations can be connected", "invalid_input"));
  // The change of folder above left one step back and none forward, so going forward has nowhere
  // to go.
  EXPECT_EQ(call("go_history", R"({"paneId":"left","tabId":"tab-1","forward":true,"onUpdate":"plovik-channel:1"})").answer,
            rejected_answer("no history in that direction", "missing_folder"));
}

// Needs no install_state(), as these queries take a path and not a tab. The hidden folder counts
// in both listings: two folders, three entries.
TEST_F(NavigationCommandsTest, ListingQueries) {
  EXPECT_EQ(nlohmann::json::parse(call("list_dirs", R"({"path":"/home/u"})").answer.body).size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(call("list_entries", R"({"path":"/home/u"})").answer.body).size(), 3u);
  EXPECT_EQ(call("list_entries", R"({"path":"/home/none"})").answer.kind, AnswerKind::rejection);
  // A file and a missing path both answer false, whereas list_entries rejects the missing one.
  EXPECT_EQ(call("can_browse", R"({"path":"/home/u/notes.txt"})").answer, json_answer("false"));
  EXPECT_EQ(call("can_browse", R"({"path":"/home/none"})").answer, json_answer("false"));
  EXPECT_EQ(call("can_browse", R"({"path":"/home/u/docs"})").answer, json_answer("true"));
  // The answer comes although this backend was given nothing but a memory disk; only the start of
  // the record is checked.
  const Answer capabilities = call("location_capabilities", R"({"path":"ssh://box/x"})").answer;
  ASSERT_EQ(capabilities.kind, AnswerKind::json);
  EXPECT_THAT(capabilities.body, ::testing::StartsWith(R"({"write":)"));
}

TEST_F(NavigationCommandsTest, SelectionHelpers) {
  // Must come before install_state(), while there is no state to look in.
  EXPECT_EQ(tab_location(*backend, state::PaneSide::left, "tab-1").error().message, "state not initialized");
  install_state();
  EXPECT_EQ(*tab_location(*backend, state::PaneSide::left, "tab-1"), "local:///home/u");
  EXPECT_EQ(tab_location(*backend, state::PaneSide::right, "tab-1").error().message, "no tab tab-1");

  // Entries follow the order of the names given and a repeated name is kept, so three names give
  // three entries with notes.txt first and last.
  auto selection = resolve_selection(*backend, state::PaneSide::left, "tab-1", {"notes.txt", "docs", "notes.txt"});
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->location, "local:///home/u");
  ASSERT_EQ(selection->entries.size(), 3u);
  EXPECT_EQ(selection->entries[2].name, "notes.txt");
  // An empty selection is a success with no entries, not a failure.
  EXPECT_TRUE(resolve_selection(*backend, state::PaneSide::left, "tab-1", {})->entries.empty());
  EXPECT_EQ(resolve_selection(*backend, state::PaneSide::left, "tab-1", {"gone"}).error().message,
            "gone is not in local:///home/u");
  // An unknown name from outside is quoted cut, however long it is.
  const std::string huge(8u << 20, 'x');
  EXPECT_EQ(resolve_selection(*backend, state::PaneSide::left, "tab-1", {huge}).error().message,
            base::excerpt(huge) + " is not in local:///home/u");
  // The search name decides the message even though "gone", which is not there either, comes
  // before it.
  EXPECT_EQ(resolve_selection(*backend, state::PaneSide::left, "tab-1", {"gone", "@search/"}).error().message,
            "search result expired; search again");

  // Two entries shown alike (names that are not valid UTF-8): no one can say which one a name means.
  const std::string alike = "a\xEF\xBF\xBD";
  {
    // The inner block ends the lock before resolve_selection is called below.
    std::lock_guard lock(backend->navigation_mutex);
    // The sizes differ so that the two are distinct items, while name and path are the same.
    for (std::uint64_t size : {1, 2}) {
      vfs::FileMeta entry;
      entry.name = alike;
      entry.path = "local:///home/u/" + alike;
      entry.size = size;
      backend->ui->left_pane.tabs[0].files.edit().push_back(entry);
    }
  }
  // One ambiguous name refuses the whole selection, though notes.txt alone would resolve. The 2 is
  // the number of entries sharing the name.
  EXPECT_EQ(resolve_selection(*backend, state::PaneSide::left, "tab-1", {"notes.txt", alike}).error().message,
            os::shared_name_refusal("local:///home/u/" + alike, alike, 2, {}).message);
}

/// The failure record a command rejected with.
nlohmann::json failure_of(const Answer& answer) {
  // ASSERT macros need a function returning void, so this records the failure and returns a null
  // value, which the caller has to tell from a record.
  EXPECT_EQ(answer.kind, AnswerKind::rejection) << answer.body;
  return answer.kind == AnswerKind::rejection ? nlohmann::json::parse(answer.body) : nlohmann::json();
}

// A command with its JSON argument text, as a row for the failure tests below.
struct FailureCase {
  std::string command;
  std::string arguments;
};

// A folder that is not there reaches the window as a missing folder, whichever command met it.
TEST_F(NavigationCommandsTest, AMissingFolderRejectsAsAMissingFolder) {
  install_state();
  // Covers both panes, a plain path and a location, and a folder whose parent is missing too.
  const FailureCase cases[] = {
      {"new_tab", R"({"paneId":"left","path":"/home/u/gone"})"},
      {"new_tab", R"({"paneId":"right","path":"local:///home/u/gone/deeper"})"},
      {"list_entries", R"({"path":"/home/none"})"},
      {"list_dirs", R"({"path":"/home/none"})"},
  };
  for (const FailureCase& c : cases) {
    const nlohmann::json failure = failure_of(call(c.command, c.arguments).answer);
    // Stops before the keys are read, since a command that did not reject yields null here.
    ASSERT_TRUE(failure.is_object()) << c.command << " " << c.arguments << ": " << failure.dump();
    EXPECT_EQ(failure["kind"], "missing_folder") << c.command << " " << c.arguments << ": " << failure.dump();
    EXPECT_EQ(failure["service"], nullptr) << c.command;
    EXPECT_NE(failure["message"], "") << c.command;
  }
  // The pane keeps its one tab.
  std::lock_guard lock(backend->navigation_mutex);
  EXPECT_EQ(backend->ui->left_pane.tabs.size(), 1u);
}

/// The navigation commands over a router whose portable device "Phone" lets every look-up of its
/// storage "Card" wait past the location's short deadline.
class StuckDeviceNavigationTest : public ::testing::Test {
 protected:
  // The folder on the real disk plays the device's storage. The delay of ten minutes is set before
  // the devices are added to the location, and it far exceeds the deadline of 50 milliseconds.
  StuckDeviceNavigationTest() {
    std::filesystem::create_directories(devices.path() / "Phone" / "Card");
    os::FakeItemKnobs stuck;
    stuck.delay = std::chrono::minutes(10);
    shell->set_knobs(os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), {"Card"}), stuck);
    for (const auto& device : shell->devices()) (void)location->add_top_level({device.parsing_name, device.name, true});
  }

  // Built from the same parsing name the delay was set on; if the two differed, the look-up would
  // not be the stuck one.
  std::string card() const {
    return location::device_location_of(os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), {"Card"}));
  }

  testing_support::TempDir devices;
  std::shared_ptr<os::FolderDeviceShell> shell = std::make_shared<os::FolderDeviceShell>(devices.str());
  runtime::ElasticPool listings;
  std::shared_ptr<devicefs::DeviceFs> location =
      std::make_shared<devicefs::DeviceFs>(shell, listings, std::chrono::milliseconds(50));
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  // Built in a lambda so that the home folder exists on the disk before the backend takes it. It
  // reads the memory disk and the device location, so both must be declared above it.
  std::shared_ptr<state::Backend> backend = [this] {
    memory->put_folder("/home/u");
    return commands_testing::memory_backend(memory, location);
  }();
  commands_testing::Harness harness = commands_testing::navigation_harness(listings, backend);
};

// A device that does not answer reaches the window as one that does not respond, so the window offers to
// reconnect it, with the device layer's own text.
TEST_F(StuckDeviceNavigationTest, ADeviceThatDoesNotAnswerRejectsAsNotResponding) {
  // new_tab needs a state to work on, or it would reject for that reason; the tab's own listing
  // does not matter here and stays empty.
  commands_testing::show_tabs(*backend, "local:///home/u", {}, true);
  // Held as a JSON value so that dump() quotes and escapes the location when it is put into the
  // argument text.
  const nlohmann::json path = card();
  const FailureCase cases[] = {
      {"new_tab", R"({"paneId":"left","path":)" + path.dump() + "}"},
      {"list_entries", R"({"path":)" + path.dump() + "}"},
      {"list_dirs", R"({"path":)" + path.dump() + "}"},
  };
  for (const FailureCase& c : cases) {
    // Compares the whole record, so a changed kind, service or message in any of the three
    // commands shows up.
    EXPECT_EQ(failure_of(harness.invoke(c.command, c.arguments).answer),
              (nlohmann::json{{"kind", "not_responding"}, {"service", nullptr}, {"message", devicefs::kNoDeviceResponse}}))
        << c.command;
  }
}

}  // namespace
}  // namespace commands
