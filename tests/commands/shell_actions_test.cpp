// windows_shell through the command table on real files, with a stand-in for the desktop's menu, picker and
// file manager: the refusals before the write slot, copy and move that never replace, trash that
// trash-list shows, delete, the verification of the listed entries, the write slot, pinning on a desktop
// without cloud files, the per-item step that turns entries into shell paths, and the same actions on the
// items of a portable device (the folder-backed fake of the device layer).
#include "commands/shell_actions.h"

#include <filesystem>
#include <future>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devicefs/device_fs.h"
#include "location/location.h"
#include "history_checks.h"
#include "local_tab_fixture.h"
#include "operations/run.h"
#include "os/cloud_files.h"
#include "os/device_folders.h"
#include "transfer/across.h"
#include "support/command_output.h"
#include "support/private_desktop_folders.h"
#include "support/waiting.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// The desktop as the tests want it: the menu entry chosen, the picker's answer, and every call recorded.
class FakeDesktop final : public os::ShellDesktop {
 public:
  // The answer is a position in the labels just offered. The labels are recorded first, so a test
  // can look at one menu and work out the choice for the next.
  base::Result<std::optional<std::size_t>> choose_from_menu(const std::vector<std::string>& labels) override {
    menus.push_back(labels);
    return menu_choice;
  }
  base::Result<std::optional<std::string>> pick_folder() override {
    ++pickers;
    return picked;
  }
  base::Status show_items(const std::vector<std::string>& paths) override {
    shown.push_back(paths);
    return {};
  }
  base::Status show_item_properties(const std::vector<std::string>& paths) override {
    properties.push_back(paths);
    return properties_answer;
  }
  base::Status open_default_apps_settings() override {
    ++default_pages;
    return {};
  }

  // No value means the menu was dismissed. A value stays in force for later menus until the test
  // replaces it.
  std::optional<std::size_t> menu_choice;
  std::optional<std::string> picked;
  // The default value is success; a test stores a failure here to play a desktop that cannot show
  // properties.
  base::Status properties_answer;
  std::vector<std::vector<std::string>> menus;
  int pickers = 0;
  std::vector<std::vector<std::string>> shown;
  std::vector<std::vector<std::string>> properties;
  int default_pages = 0;
};

/// The trash, the applications and GIO read the test's own desktop folders only.
class PrivateDesktop : public ::testing::Environment {
 public:
  // An environment is set up before the first test of the program runs, so no test can reach the
  // trash or the applications before the folders have been redirected.
  void SetUp() override { testing_support::use_private_desktop_folders(root.path()); }
  testing_support::TempDir root;
};
// Registration happens while globals are initialised, ahead of the test run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may; the variable exists just to
// make the call happen.
[[maybe_unused]] PrivateDesktop* const desktop_folders =
    static_cast<PrivateDesktop*>(::testing::AddGlobalTestEnvironment(new PrivateDesktop));

// Joins the local tab fixture, which supplies the folder, the backend, the operations and the
// history, to a command table whose desktop is the fake. A test writes files, calls show() to list
// them in the left tab, and then runs an action through shell(). The listing must come after the
// writes, because actions compare the entries with what was listed.
class ShellActionsTest : public commands_testing::LocalTabTest {
 protected:
  // The desktop and the applications are declared before the harness because its setup function
  // reads them while it is being constructed; members are initialised in the order of their
  // declaration.
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<os::Applications> applications =
      std::make_shared<os::Applications>([](std::function<void()> job) { job(); });
  // Work given to the table runs at once on the calling thread, so invoke() answers with the
  // action finished. It also means that an action waiting for something blocks the test itself.
  commands_testing::Harness shell_harness{
      command_table([](std::function<void()> work) { work(); }, listings), [this](StateRegistry& states) {
        states.manage(backend);
        states.manage(operations);
        states.manage(history);
        // The type is spelled out so that the fake is registered as the os::ShellDesktop the
        // commands look up, not under its own class.
        states.manage<os::ShellDesktop>(desktop);
        states.manage(applications);
        states.manage<os::CloudProvider>(std::make_shared<os::NoCloudProvider>());
      }};

  /// windows_shell on the left tab; the answered state, or {"rejected": message}.
  json shell(const std::string& action, const std::vector<std::string>& names,
             const json& destination = nullptr, const std::string& tab = "tab-1") {
    // A null destination is sent as it is; copy then asks the folder picker instead.
    const json arguments = {{"paneId", "left"}, {"tabId", tab}, {"fileNames", names}, {"action", action},
                            {"destination", destination}};
    return commands_testing::answer_json(shell_harness.invoke("windows_shell", arguments.dump()).answer);
  }

};

// A location that is neither local nor on a portable device. The first test uses it as a
// destination and the last one as an input of shell_path.
const std::string kFtpFolder = "ftp://" + std::string(64, 'a') + "/in";

TEST_F(ShellActionsTest, NamesAndLocationsAreRefusedBeforeTheWriteSlot) {
  dir.write("a.txt", "a");
  show();
  // Another writer holds the slot all along: every refusal below comes without waiting for it.
  auto held = backend->write_slot.lock();
  // Action names must match exactly: a capital, an empty name, a longer word and a trailing space
  // are all refused. As commands run on this thread, which holds the slot, a refusal that tried to
  // take it would hang the test.
  for (const std::string name : {"Properties", "", "open", "pinned", "copy "}) {
    EXPECT_EQ(shell(name, {}), (json{{"rejected", "Unknown shell action"}})) << name;
  }
  EXPECT_EQ(shell("copy", {"a.txt"}, kFtpFolder),
            (json{{"rejected", "Shell actions require a local file or portable device"}}));
  // The name is looked up in the tab's listing, and the message gives the folder as a location.
  EXPECT_EQ(shell("trash", {"gone.txt"}), (json{{"rejected", "gone.txt is not in " + at()}}));
  EXPECT_EQ(shell("trash", {"a.txt"}, nullptr, "tab-9"), (json{{"rejected", "no tab tab-9"}}));
  // The actions that change nothing take no slot.
  EXPECT_EQ(listed(shell("properties", {"a.txt"})), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(desktop->properties, (std::vector<std::vector<std::string>>{{dir.str() + "/a.txt"}}));
  EXPECT_EQ(listed(shell("show", {"a.txt"})), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(desktop->shown, (std::vector<std::vector<std::string>>{{dir.str() + "/a.txt"}}));
  EXPECT_FALSE(shell("defaults", {"a.txt"}).contains("rejected"));
  EXPECT_EQ(desktop->default_pages, 1);

  show_unlisted("ssh://host/home/u");
  // With no names the action falls on the tab's own folder, and that one is remote. A local
  // destination, as in the next call, does not make up for a remote source.
  EXPECT_EQ(shell("properties", {}), (json{{"rejected", "Shell actions require a local file or portable device"}}));
  EXPECT_EQ(shell("copy", {}, at()), (json{{"rejected", "Shell actions require a local file or portable device"}}));
  EXPECT_TRUE(fs::exists(dir.path() / "a.txt"));
  EXPECT_EQ(desktop->pickers, 0);
}

TEST_F(ShellActionsTest, CopyAndMoveNeverReplaceAnExistingItem) {
  dir.write("a.txt", "a");
  dir.write("folder/inner/b.txt", "b");
  dir.write("target/a.txt", "kept");
  // A destination without an a.txt, for the one move in this test that is meant to succeed.
  fs::create_directories(dir.path() / "empty");
  show();
  const json copied = shell("copy", {"folder"}, at("target"));
  ASSERT_FALSE(copied.contains("rejected")) << copied;
  EXPECT_EQ(testing_support::read_file(dir.path() / "target/folder/inner/b.txt"), "b");
  EXPECT_TRUE(fs::exists(dir.path() / "folder/inner/b.txt"));

  // A destination that is a file stops the action; so does a taken name, before anything is copied.
  show();
  // This check names the destination by its plain path, while a taken name is reported by its
  // location; the expected messages differ for that reason.
  EXPECT_EQ(shell("copy", {"a.txt"}, at("target/a.txt")),
            (json{{"rejected", "The operation did not complete: " + dir.str() + "/target/a.txt is not a folder"}}));
  EXPECT_EQ(testing_support::read_file(dir.path() / "target/a.txt"), "kept");
  dir.write("taken/a.txt", "kept");
  show();
  // The free name comes first and the taken one second. If each item were checked just before its
  // own copy, folder would already be in taken when a.txt failed, which the next check rules out.
  EXPECT_EQ(shell("copy", {"folder", "a.txt"}, at("taken")),
            (json{{"rejected", "The operation did not complete: " + at("taken/a.txt") + " already exists"}}));
  EXPECT_FALSE(fs::exists(dir.path() / "taken/folder"));
  show();
  EXPECT_EQ(shell("move", {"a.txt"}, at("target")),
            (json{{"rejected", "The operation did not complete: " + at("target/a.txt") + " already exists"}}));
  EXPECT_EQ(testing_support::read_file(dir.path() / "target/a.txt"), "kept");
  // A refused move must leave both sides alone: the item in the way keeps its text and the source
  // is still there.
  EXPECT_EQ(testing_support::read_file(dir.path() / "a.txt"), "a");

  show();
  const json moved = shell("move", {"a.txt"}, at("empty"));
  ASSERT_FALSE(moved.contains("rejected")) << moved;
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
  EXPECT_EQ(testing_support::read_file(dir.path() / "empty/a.txt"), "a");
  // The answer is the state after the move, so the tab's listing has already dropped the item.
  EXPECT_FALSE(listed(moved).contains("a.txt"));
  EXPECT_EQ(desktop->pickers, 0);
}

TEST_F(ShellActionsTest, WithoutADestinationThePickerChoosesAndAClosedPickerChangesNothing) {
  dir.write("a.txt", "a");
  fs::create_directories(dir.path() / "chosen");
  show();
  // Written after the listing on purpose: the name can show up in the answer only if the folder is
  // read again, even though nothing was copied.
  dir.write("new.txt", "appeared after the listing");
  const json closed = shell("copy", {"a.txt"});
  ASSERT_FALSE(closed.contains("rejected")) << closed;
  EXPECT_EQ(desktop->pickers, 1);
  EXPECT_TRUE(listed(closed).contains("new.txt")) << "the answer is the refreshed state";
  EXPECT_FALSE(fs::exists(dir.path() / "chosen/a.txt"));

  // Lists the folder again so that the second copy starts from current entries; chosen is still
  // empty, as the closed picker copied nothing.
  show();
  // The picker's plain path goes through the same copy as a location given by the caller.
  desktop->picked = dir.str() + "/chosen";
  ASSERT_FALSE(shell("copy", {"a.txt"}).contains("rejected"));
  EXPECT_EQ(testing_support::read_file(dir.path() / "chosen/a.txt"), "a");
  EXPECT_EQ(desktop->pickers, 2);
}

TEST_F(ShellActionsTest, TrashGoesWhereTrashListShowsItAndDeleteRemovesForGood) {
  dir.write("to-trash.txt", "t");
  dir.write("to-delete/inner.txt", "d");
  show();
  const json trashed = shell("trash", {"to-trash.txt"});
  ASSERT_FALSE(trashed.contains("rejected")) << trashed;
  EXPECT_FALSE(fs::exists(dir.path() / "to-trash.txt"));
  // Asks the separate trash-list program, so the item must have been stored in the form other
  // programs read, with its original path. It looks in the private desktop folders set up for this
  // run.
  const std::string list = testing_support::command_output("trash-list");
  EXPECT_NE(list.find(dir.str() + "/to-trash.txt"), std::string::npos) << list;

  // No show() is needed in between: to-delete has not changed, so its entry still matches the
  // folder.
  const json deleted = shell("delete", {"to-delete"});
  ASSERT_FALSE(deleted.contains("rejected")) << deleted;
  EXPECT_FALSE(fs::exists(dir.path() / "to-delete"));
  // Both items are gone by now, one by each action, so the refreshed listing is empty.
  EXPECT_EQ(listed(deleted), std::set<std::string>{});
}

TEST_F(ShellActionsTest, AnEntryChangedSinceItWasListedStopsEveryActionUntouched) {
  dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  fs::create_directories(dir.path() / "target");
  show();
  // The new text is longer than the old, so the file differs from its entry in size as well.
  dir.write("b.txt", "edited after the listing");
  const json expected = {{"rejected", at("b.txt") + " changed since its metadata was captured; leave it intact and "
                                                     "review the change before retrying"}};
  // One changed entry stops the whole selection, including a.txt, which is unchanged and comes
  // first. The loop uses a single listing for its six actions, so a refusal must not refresh it:
  // the next action would then find b.txt up to date and go ahead.
  for (const std::string action : {"properties", "defaults", "copy", "trash", "delete", "pin"}) {
    EXPECT_EQ(shell(action, {"a.txt", "b.txt"}, at("target")), expected) << action;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "a.txt"));
  EXPECT_EQ(testing_support::read_file(dir.path() / "b.txt"), "edited after the listing");
  EXPECT_FALSE(fs::exists(dir.path() / "target/a.txt"));
  // Properties and defaults change no file, yet they verify the entries too, before the desktop
  // hears of them.
  EXPECT_TRUE(desktop->properties.empty());
  EXPECT_EQ(desktop->default_pages, 0);
}

TEST_F(ShellActionsTest, AChangingActionWaitsForTheWriteSlot) {
  dir.write("a.txt", "a");
  show();
  // The picker will be closed, so the copy ends without a change once it gets its turn; the test
  // is about when the picker is asked.
  desktop->picked = std::nullopt;
  std::future<json> copy;
  {
    // The slot is given back at the end of this block, and get() comes after it; waiting for the
    // copy while still holding the slot would never end. The future lives outside the block, so
    // that even a failed assertion releases the slot before the future waits for its thread.
    auto held = backend->write_slot.lock();
    // Needs a thread of its own, since the command runs on whichever thread calls it and will
    // block there.
    copy = std::async(std::launch::async, [this] { return shell("copy", {"a.txt"}); });
    // Waits until the copy is really in the queue. Without this, a picker count of zero might just
    // mean that the other thread had not started.
    ASSERT_TRUE(testing_support::eventually([&] { return backend->write_slot.waiting() == 1; }));
    // Queued behind the holder: the picker has not been asked yet.
    EXPECT_EQ(desktop->pickers, 0);
  }
  EXPECT_FALSE(copy.get().contains("rejected"));
  EXPECT_EQ(desktop->pickers, 1);
}

TEST_F(ShellActionsTest, TheMenuOffersTheDesktopsEntriesAndADismissalChangesNothing) {
  dir.write("a.txt", "a");
  show();
  // No choice is set yet, so this menu is dismissed; that is not a rejection.
  ASSERT_FALSE(shell("context", {"a.txt"}).contains("rejected"));
  ASSERT_EQ(desktop->menus.size(), 1u);
  EXPECT_EQ(desktop->menus[0].front(), "Open");
  // Positions are counted from the end, so the test does not depend on how many entries stand
  // between the first and the last two.
  EXPECT_EQ(desktop->menus[0][desktop->menus[0].size() - 2], "Show in File Manager");
  EXPECT_EQ(desktop->menus[0].back(), "Properties");
  EXPECT_TRUE(fs::exists(dir.path() / "a.txt"));

  // With nothing selected the action works on the tab's folder.
  desktop->menu_choice = desktop->menus[0].size() - 2;
  ASSERT_FALSE(shell("context", {}).contains("rejected"));
  // The folder itself is handed to the desktop as the item to show, not the list of its contents.
  EXPECT_EQ(desktop->shown, (std::vector<std::vector<std::string>>{{dir.str()}}));
  // Properties is the last entry. The failure stored next must come back word for word, without
  // the "did not complete" opening that failed copies have.
  desktop->menu_choice = desktop->menus[0].size() - 1;
  desktop->properties_answer = base::fail(std::string(os::kNoPropertiesFileManager));
  EXPECT_EQ(shell("context", {"a.txt"}),
            (json{{"rejected", "No file manager on this desktop can show properties"}}));
}

TEST_F(ShellActionsTest, PinningOnThisDesktopFindsNoPlaceholder) {
  dir.write("a.txt", "a");
  show();
  // The message carries the plain path of the item, or of the tab's folder when nothing is
  // selected, as in the call after it.
  EXPECT_EQ(shell("pin", {"a.txt"}), (json{{"rejected", dir.str() + "/a.txt is not a cloud placeholder"}}));
  EXPECT_EQ(shell("unpin", {}), (json{{"rejected", dir.str() + " is not a cloud placeholder"}}));
}

// Every changing action is one record in the operation history, finished with its status and, for a
// failure after its turn, the error's kind; an action that changes nothing leaves no record, nor does a
// refusal of its arguments.
TEST_F(ShellActionsTest, EveryChangingActionLeavesOneFinishedRecordInTheHistory) {
  dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  dir.write("c.txt", "c");
  dir.write("d.txt", "d");
  fs::create_directories(dir.path() / "target");
  using operations::OperationStatus;
  // One action and the record it should leave. The status also says whether the answer is a
  // rejection, so it counts even where no record is expected: trashing gone.txt is a failed call
  // with no label.
  struct Case {
    std::string action;
    std::vector<std::string> names;
    json destination;
    // Runs between the listing and the action, which is the moment at which a change makes an
    // entry stale.
    std::function<void()> after_listing;
    std::optional<std::string> label;  ///< none: no record
    OperationStatus status = OperationStatus::complete;
    std::optional<base::ErrorKind> kind;
  };
  // The order matters. The first copy puts a.txt into target and the second fails because of it. A
  // label quotes the name of a single item and counts several; with nothing selected it quotes the
  // name of the tab's folder.
  const std::vector<Case> cases{
      {"show", {"a.txt"}, nullptr, {}, std::nullopt, OperationStatus::complete, std::nullopt},
      {"trash", {"gone.txt"}, nullptr, {}, std::nullopt, OperationStatus::failed, std::nullopt},
      {"copy", {"a.txt"}, at("target"), {}, "Copying \u201C""a.txt\u201D", OperationStatus::complete, std::nullopt},
      {"copy", {"a.txt"}, at("target"), {}, "Copying \u201C""a.txt\u201D", OperationStatus::failed,
       base::ErrorKind::already_exists},
      {"trash", {"b.txt", "c.txt"}, nullptr, {}, "Trashing 2 items", OperationStatus::complete, std::nullopt},
      {"delete", {"d.txt"}, nullptr, [&] { dir.write("d.txt", "edited after the listing"); },
       "Deleting \u201C""d.txt\u201D", OperationStatus::failed, base::ErrorKind::other},
      {"pin", {"a.txt"}, nullptr, {}, "Pinning \u201C""a.txt\u201D", OperationStatus::failed,
       base::ErrorKind::other},
      {"unpin", {}, nullptr, {}, "Unpinning \u201C" + dir.path().filename().string() + "\u201D",
       OperationStatus::failed, base::ErrorKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.label.value_or("without a record"));
    // Earlier cases trash files and fill target, so each case begins with a fresh listing;
    // otherwise its entries could be refused as changed.
    show();
    if (c.after_listing) c.after_listing();
    // Counted just before the call, so that the check below sees what this one action added.
    const std::size_t before = history->newest_first().value().size();
    const json answer = shell(c.action, c.names, c.destination);
    EXPECT_EQ(answer.contains("rejected"), c.status == OperationStatus::failed) << answer;
    const auto record = commands_testing::expect_added_record(*history, before, c.label, c.status, c.kind);
    // Cases without a label have no record to look at; the helper above has already compared the
    // history with the count.
    if (!record) continue;
    // The source is the folder of the tab, once, even when two items were trashed or nothing was
    // selected.
    EXPECT_EQ(record->source_locations, std::vector<std::string>{at()});
    if (c.status == OperationStatus::failed) {
      ASSERT_EQ(record->errors.size(), 1u);
      // The record keeps the answer's sentence in the person's words: no system numbers, no location prefix.
      EXPECT_EQ(record->errors[0], operations::recorded_text(answer["rejected"].get<std::string>()));
    }
  }
  EXPECT_EQ(testing_support::read_file(dir.path() / "target/a.txt"), "a");
  EXPECT_FALSE(fs::exists(dir.path() / "b.txt"));
  // The refused delete must have spared the edited file.
  EXPECT_TRUE(fs::exists(dir.path() / "d.txt"));
}

/// windows_shell over a router that reaches portable devices too: the device "Phone" of the folder-backed
/// fake with its storage "Card", beside a local folder.
class DeviceShellActionsTest : public ::testing::Test {
 protected:
  // Runs after the members are initialised, so the fake device layer is built over a folder that
  // is still empty; Phone and its storage appear beneath it afterwards.
  DeviceShellActionsTest() { fs::create_directories(devices.path() / "Phone" / "Card"); }

  /// The parsing name of an item of the device.
  static std::string item(const std::vector<std::string>& names) {
    // The names lead down from the device: {"Card", "photo.jpg"} is a file on the storage, and an
    // empty list is the device itself.
    return os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), names);
  }
  /// The location of an item of the device.
  static std::string at_device(const std::vector<std::string>& names) {
    // The same item in the form that tabs and destinations use; the desktop is given the parsing
    // name instead.
    return location::device_location_of(item(names));
  }
  std::string at_local(const std::string& relative = "") const {
    return "local://" + local.str() + (relative.empty() ? "" : "/" + relative);
  }
  // The real file behind a device item, for checking a result without going through the device
  // layer.
  fs::path on_device(const std::string& relative) const { return devices.path() / "Phone" / relative; }

  /// windows_shell on `names` in the left tab, which shows `folder` listed now.
  json shell(const std::string& folder, const std::string& action, const std::vector<std::string>& names,
             const json& destination = nullptr) {
    // Every call lists the folder anew, so files changed between two calls do not count as stale.
    // A test of a stale entry has to call the harness itself.
    commands_testing::show_in_left_tab(*backend, folder);
    const json arguments = {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}, {"action", action},
                            {"destination", destination}};
    const commands_testing::Outcome outcome = harness.invoke("windows_shell", arguments.dump());
    // A rejection carries its own JSON body; just the message is kept, so that tests can compare
    // it as they do in the local fixture.
    if (outcome.answer.kind == AnswerKind::rejection) return {{"rejected", json::parse(outcome.answer.body)["message"]}};
    return json::parse(outcome.answer.body);
  }

  // The pools come before the backend because its initialiser passes them on. Members are
  // destroyed in reverse order, so the pools also outlive the fixture's own hold on the backend.
  runtime::BlockingPool blocking{2};
  runtime::ElasticPool listings;
  testing_support::TempDir devices;
  testing_support::TempDir local;
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<state::Backend> backend = [this] {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking);
    // The device file system reads the folder tree under devices, where each top folder plays one
    // device, and runs on the same pool as the listings.
    parts.devices = std::make_shared<devicefs::DeviceFs>(std::make_shared<os::FolderDeviceShell>(devices.str()), listings);
    // These hooks carry items between two file systems. The tests below need them, as their copies
    // and moves go from the device to the local disk or back.
    parts.copy_across = transfer::copy_across_hook(listings);
    parts.move_across = transfer::move_across_hook(listings);
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();
  commands_testing::Harness harness{
      command_table([](std::function<void()> work) { work(); }, listings), [this](StateRegistry& states) {
        states.manage(backend);
        // The operations and the history are registered for the commands to use but not kept as
        // members, because the tests of this fixture do not look at them.
        states.manage(std::make_shared<operations::ActiveOperations>());
        states.manage(std::make_shared<operations::OperationHistory>());
        states.manage<os::ShellDesktop>(desktop);
        states.manage(std::make_shared<os::Applications>([](std::function<void()> job) { job(); }));
        states.manage<os::CloudProvider>(std::make_shared<os::NoCloudProvider>());
      }};
};

TEST_F(DeviceShellActionsTest, DeviceItemsCopyMoveAndDeleteBothWaysAndNeverReplace) {
  devices.write("Phone/Card/photo.jpg", "jpeg");
  devices.write("Phone/Card/album/a.jpg", "a");
  local.write("doc.txt", "doc");
  const std::string card = at_device({"Card"});

  // From the device to this computer, then again onto the copy: refused, the copy untouched.
  ASSERT_FALSE(shell(card, "copy", {"photo.jpg"}, at_local()).contains("rejected"));
  EXPECT_EQ(testing_support::read_file(local.path() / "photo.jpg"), "jpeg");
  // The copy gets a text of its own. Left as "jpeg", it would look the same whether it was spared
  // or replaced.
  local.write("photo.jpg", "kept");
  EXPECT_EQ(shell(card, "copy", {"photo.jpg"}, at_local()),
            (json{{"rejected", "The operation did not complete: " + at_local("photo.jpg") + " already exists"}}));
  EXPECT_EQ(testing_support::read_file(local.path() / "photo.jpg"), "kept");

  // From this computer into the device's folder.
  ASSERT_FALSE(shell(at_local(), "copy", {"doc.txt"}, card).contains("rejected"));
  EXPECT_EQ(testing_support::read_file(on_device("Card/doc.txt")), "doc");
  // A copy across file systems must leave its source in place, unlike the move that follows.
  EXPECT_TRUE(fs::exists(local.path() / "doc.txt"));

  // A moved folder arrives whole before its source goes.
  ASSERT_FALSE(shell(card, "move", {"album"}, at_local()).contains("rejected"));
  EXPECT_EQ(testing_support::read_file(local.path() / "album/a.jpg"), "a");
  // The album has left the device, which can be checked only after its file was found on the local
  // side.
  EXPECT_FALSE(fs::exists(on_device("Card/album")));

  // The device itself is never changed: deleting it with nothing selected in its top level is refused.
  EXPECT_EQ(shell(at_device({}), "delete", {}),
            (json{{"rejected", "The operation did not complete: Choose a storage folder on the device"}}));
  // The refusal has to come before any part of the device is removed, the storage folder included.
  EXPECT_TRUE(fs::exists(on_device("Card")));

  // A device has no Recycle Bin: trash refuses and keeps the item, delete removes it for good.
  EXPECT_EQ(shell(card, "trash", {"photo.jpg"}),
            (json{{"rejected", "The operation did not complete: Portable devices do not have a Recycle Bin; use "
                               "Delete Permanently"}}));
  EXPECT_TRUE(fs::exists(on_device("Card/photo.jpg")));
  // Deletes an item that was on the device from the start together with doc.txt, which the copy
  // above brought there.
  const json deleted = shell(card, "delete", {"photo.jpg", "doc.txt"});
  ASSERT_FALSE(deleted.contains("rejected")) << deleted;
  EXPECT_FALSE(fs::exists(on_device("Card/photo.jpg")));
  EXPECT_FALSE(fs::exists(on_device("Card/doc.txt")));
}

TEST_F(DeviceShellActionsTest, TheDesktopGetsDeviceItemsByTheirParsingNames) {
  devices.write("Phone/Card/photo.jpg", "jpeg");
  fs::create_directories(on_device("Card/album"));
  const std::string card = at_device({"Card"});
  ASSERT_FALSE(shell(card, "properties", {"photo.jpg", "album"}).contains("rejected"));
  // Both items arrive in one call and in the order they were selected, a file and a folder alike.
  EXPECT_EQ(desktop->properties,
            (std::vector<std::vector<std::string>>{{item({"Card", "photo.jpg"}), item({"Card", "album"})}}));

  // The menu names the device's items as the device lists them; with nothing selected, the tab's folder.
  ASSERT_FALSE(shell(card, "context", {"photo.jpg"}).contains("rejected"));
  ASSERT_EQ(desktop->menus.size(), 1u);
  EXPECT_EQ(desktop->menus[0].front(), "Open");
  // The position is taken from the photo's menu and used on the folder's menu, so the two must
  // have the same number of entries for it to mean "Show in File Manager" again.
  desktop->menu_choice = desktop->menus[0].size() - 2;
  ASSERT_FALSE(shell(card, "context", {}).contains("rejected"));
  EXPECT_EQ(desktop->shown, (std::vector<std::vector<std::string>>{{item({"Card"})}}));

  // A device item that went meanwhile stops the menu before it is shown.
  commands_testing::show_in_left_tab(*backend, card);
  // Removed after the listing, so the tab still holds an entry for a file that no longer exists.
  fs::remove(on_device("Card/photo.jpg"));
  // The harness is called directly: the fixture's shell() would list the folder again, and the
  // name would then be missing from the tab instead of being out of date.
  const json arguments = {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"photo.jpg"}}, {"action", "context"},
                          {"destination", nullptr}};
  EXPECT_EQ(harness.invoke("windows_shell", arguments.dump()).answer.kind, AnswerKind::rejection);
  // Still the two menus from before, so the rejected call never reached the desktop.
  EXPECT_EQ(desktop->menus.size(), 2u);
}

TEST(ShellPathTest, LocalPathsAndDeviceNamesAreTheOnlyShellPaths) {
  // The start of every device parsing name in this test. A device location that does not lead back
  // to a name below it has no shell path, as the fourth case shows.
  const std::string this_pc = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\";
  struct Case {
    std::string location;
    std::optional<std::string> path;
  };
  // Local locations lose their scheme, plain paths pass unchanged, and device locations turn back
  // into the parsing name they were built from. An archive entry has no path even though the
  // archive is a local file.
  const Case cases[] = {
      {"/home/u/a.txt", "/home/u/a.txt"},
      {"local:///home/u/a b", "/home/u/a b"},
      {location::device_location_of(this_pc + "mtp://Phone/Card\\DCIM"), this_pc + "mtp://Phone/Card\\DCIM"},
      {"device://not-below-this-pc", std::nullopt},
      {"ssh://host/home", std::nullopt},
      {kFtpFolder, std::nullopt},
      {"zip:///home/u/a.zip::/x", std::nullopt},
      {"recycle-bin://", std::nullopt},
      {"computer:///", std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(shell_path(each.location), each.path) << each.location;

  // Only the path is filled in, as it is what decides whether an entry can be turned into a shell
  // path.
  vfs::FileMeta local;
  local.path = "local:///home/u/a.txt";
  vfs::FileMeta device;
  device.path = location::device_location_of(this_pc + "mtp://Phone/x");
  vfs::FileMeta remote;
  remote.path = "ssh://host/b.txt";
  // The result keeps the order of the entries and may mix local and device items in one list.
  EXPECT_EQ(windows_action_paths_each({local, device}),
            (std::vector<std::string>{"/home/u/a.txt", this_pc + "mtp://Phone/x"}));
  // The remote entry stands between two good ones: the whole call fails with the sentence the
  // commands answer, and no partial list comes back.
  auto refused = windows_action_paths_each({local, remote, local});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Shell actions require a local file or portable device");
}

}  // namespace
}  // namespace commands
