// The device layer's rules on its folder-backed fake: parsing names, look-ups, parents, and the receipt
// checks of file operations; a scripted engine stops an operation at a callback.

#include "os/device_items.h"

#include <filesystem>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "os/device_folders.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace {

using namespace testing_support;
using base::ErrorKind;
namespace fs = std::filesystem;

// The temporary folder holds one device, the folder Phone, and beside it outside.txt, a file that
// a look-up climbing out of the device would find.
class DeviceItems : public ::testing::Test {
 protected:
  // The shell is built from the folder's path, so dir_ has to stay declared before shell_: members
  // are initialised in the order of their declaration.
  DeviceItems() : shell_(dir_.str()) {
    fs::create_directories(dir_.path() / "Phone" / "Storage" / "DCIM");
    dir_.write("Phone/Storage/DCIM/a.jpg", "picture");
    dir_.write("outside.txt", "never reached");
  }
  // The names are the levels below the device; an empty list gives the device itself.
  std::string item(const std::vector<std::string>& names) {
    return os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), names);
  }
  // The same place as item() but on the real disk, so a test can check what an operation did
  // without asking the shell.
  fs::path disk(const std::string& relative) { return dir_.path() / "Phone" / relative; }

  TempDir dir_;
  os::FolderDeviceShell shell_;
};

TEST(DeviceParsingNames, LevelsEscapePercentAndBackslashAndSplitBack) {
  const std::string name = os::device_parsing_name("mtp://Pixel/", {"Storage", "50% off\\x"});
  // "%" becomes "%25" and a backslash inside a name becomes "%5C", so the backslashes that remain
  // are separators: "50% off\x" is one level, "50%25 off%5Cx". The root is written unescaped.
  EXPECT_EQ(name, "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\mtp://Pixel/\\Storage\\50%25 off%5Cx");
  auto split = os::split_device_parsing_name(name);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->root, "mtp://Pixel/");
  EXPECT_EQ(split->names, (std::vector<std::string>{"Storage", "50% off\\x"}));
  // The prefix in lower case is the same prefix; This PC alone, an empty level or a local path are no item.
  EXPECT_TRUE(os::split_device_parsing_name("::{20d04fe0-3aea-1069-a2d8-08002b30309d}\\mtp://Pixel/"));
  for (const char* bad : {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\",
                          "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\mtp://P/\\\\a", "/home/u"}) {
    EXPECT_FALSE(os::split_device_parsing_name(bad)) << bad;
  }
}

TEST_F(DeviceItems, StatListAndParentFollowTheDeviceFolder) {
  auto devices = shell_.devices();
  // outside.txt also lies in the shell's root folder but is a file, so it does not count as a
  // device.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Phone");
  EXPECT_EQ(devices[0].parsing_name, item({}));

  auto photo = os::stat_item(shell_, item({"Storage", "DCIM", "a.jpg"}));
  ASSERT_THAT(photo, IsOk());
  EXPECT_EQ(photo->size, 7u);
  EXPECT_FALSE(photo->is_dir);
  EXPECT_TRUE(photo->modified);
  EXPECT_THAT(os::parent_parsing_name(shell_, item({"Storage", "DCIM", "a.jpg"})),
              HasValue(std::optional<std::string>(item({"Storage", "DCIM"}))));
  // A device's parent is This PC: none.
  EXPECT_THAT(os::parent_parsing_name(shell_, item({})), HasValue(std::optional<std::string>()));
  // The parent is not simply cut from the name: Storage exists, yet the missing item below it
  // makes the call fail.
  EXPECT_THAT(os::parent_parsing_name(shell_, item({"Storage", "gone"})), FailsWith(ErrorKind::not_found));

  auto children = shell_.list_children(item({"Storage", "DCIM"}));
  ASSERT_THAT(children, IsOk());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].parsing_name, item({"Storage", "DCIM", "a.jpg"}));
}

TEST_F(DeviceItems, KnobsShapeWhatTheDeviceReports) {
  os::FakeItemKnobs knobs;
  // The file still holds 7 bytes on disk; the knob makes the shell report size 0 and no time,
  // which callers must take as a possible answer.
  knobs.no_size_or_time = true;
  knobs.hidden = true;
  shell_.set_knobs(item({"Storage", "DCIM", "a.jpg"}), knobs);
  auto photo = shell_.stat_item(item({"Storage", "DCIM", "a.jpg"}));
  ASSERT_THAT(photo, IsOk());
  EXPECT_EQ(photo->size, 0u);
  EXPECT_FALSE(photo->modified);
  EXPECT_TRUE(photo->hidden);

  os::FakeItemKnobs generated;
  generated.generated_children = 3;
  shell_.set_knobs(item({"Storage"}), generated);
  auto children = shell_.list_children(item({"Storage"}));
  ASSERT_THAT(children, IsOk());
  // Three generated children plus the real DCIM folder.
  EXPECT_EQ(children->size(), 4u);

  os::FakeItemKnobs streamless;
  streamless.no_stream = true;
  shell_.set_knobs(item({"Storage", "DCIM", "a.jpg"}), streamless);
  EXPECT_THAT(shell_.open_stream(item({"Storage", "DCIM", "a.jpg"})), FailsWith(ErrorKind::unsupported));
}

TEST_F(DeviceItems, ASlowLookUpEndsWhenItsCallerStopsWaiting) {
  os::FakeItemKnobs stuck;
  // Far longer than a test may run, so the look-up can only end in time by noticing the stop
  // request.
  stuck.delay = std::chrono::minutes(10);
  shell_.set_knobs(item({"Storage"}), stuck);
  std::stop_source stop;
  auto look = std::async(std::launch::async, [&] { return shell_.stat_item(item({"Storage"}), stop.get_token()); });
  // The request may come before the worker has begun or during its delay; both must end as
  // cancelled.
  stop.request_stop();
  EXPECT_THAT(look.get(), FailsWith(ErrorKind::cancelled));
}

TEST_F(DeviceItems, LinksInsideADeviceAreNeverFollowed) {
  // Points at the folder that holds Phone, so following it would make outside.txt reachable as
  // Storage/up/outside.txt.
  fs::create_symlink(dir_.path(), disk("Storage/up"));
  fs::create_symlink(dir_.path() / "outside.txt", disk("Storage/file-link"));
  EXPECT_FALSE(shell_.list_children(item({"Storage", "up"})));
  EXPECT_FALSE(shell_.stat_item(item({"Storage", "up", "outside.txt"})));
  EXPECT_FALSE(shell_.open_stream(item({"Storage", "file-link"})));
  // The link itself can still be looked up, but as an item that is no folder, so a walk has no
  // reason to enter it.
  auto link = shell_.stat_item(item({"Storage", "up"}));
  ASSERT_THAT(link, IsOk());
  EXPECT_FALSE(link->is_dir);
  // Names that would climb out are no items.
  EXPECT_FALSE(shell_.stat_item(item({"Storage", ".."})));
  EXPECT_FALSE(shell_.stat_item(os::device_parsing_name(os::FolderDeviceShell::root_of(".."), {"outside.txt"})));
}

TEST_F(DeviceItems, OperationsCheckTheirReceipts) {
  const std::string dcim = item({"Storage", "DCIM"});
  // Each call gets a fresh state, so no operation inherits a cancel or a result from the one
  // before.
  auto run = [&](const char* action, std::optional<std::string> source, const std::string& target) {
    return os::run_file_operation(shell_, action, source, target, std::make_shared<os::DeviceOperationState>());
  };

  EXPECT_THAT(run("mkdir", std::nullopt, item({"Storage", "New"})), IsOk());
  EXPECT_TRUE(fs::is_directory(disk("Storage/New")));
  EXPECT_THAT(run("mkdir", std::nullopt, dcim), FailsWith(ErrorKind::already_exists, dcim + " already exists"));
  EXPECT_THAT(run("rename", item({"Storage", "New"}), item({"Storage", "Newer"})), IsOk());
  EXPECT_THAT(run("copy", item({"Storage", "DCIM", "a.jpg"}), item({"Storage", "b.jpg"})), IsOk());
  EXPECT_EQ(read_file(disk("Storage/b.jpg")), "picture");
  // A receipt in other letter case names the target.
  os::FakeItemKnobs upper;
  upper.lands_as = "C.JPG";
  shell_.set_knobs(item({"Storage", "c.jpg"}), upper);
  EXPECT_THAT(run("copy", item({"Storage", "b.jpg"}), item({"Storage", "c.jpg"})), IsOk());
  EXPECT_THAT(run("delete", std::nullopt, item({"Storage", "Newer"})), IsOk());
  EXPECT_FALSE(fs::exists(disk("Storage/Newer")));
  // Three requests refused as invalid input: an action that is not offered, a copy without a
  // source, and deleting the device itself.
  EXPECT_THAT(run("move", item({"Storage", "b.jpg"}), item({"Storage", "d.jpg"})), FailsWith(ErrorKind::invalid_input));
  EXPECT_THAT(run("copy", std::nullopt, item({"Storage", "d.jpg"})), FailsWith(ErrorKind::invalid_input));
  EXPECT_THAT(run("delete", std::nullopt, item({})), FailsWith(ErrorKind::invalid_input));

  struct Case {
    const char* what;
    const char* action;
    std::optional<std::string> source;
    std::string target;
    os::FakeItemKnobs knobs;
    // Where the knobs must sit to take effect: on the target for mkdir and copy, but on the source
    // for a rename.
    std::string knobs_at;
    std::string message;
    std::vector<std::string> left;  ///< names in Storage after the case
  };
  os::FakeItemKnobs silent;
  silent.no_receipt = true;
  os::FakeItemKnobs elsewhere;
  elsewhere.lands_as = "x (2).jpg";
  os::FakeItemKnobs folder_elsewhere;
  folder_elsewhere.lands_as = "F (2)";
  // What remains depends on the action. A renamed item is the only copy, so it stays under its
  // unexpected name; a copy or new folder that lands elsewhere is removed. Without a receipt
  // nothing is known to be astray, so Q stays.
  const std::vector<Case> cases{
      {"no receipt", "mkdir", std::nullopt, item({"Storage", "Q"}), silent, item({"Storage", "Q"}),
       "The device returned no completion receipt", {"Q"}},
      {"renamed", "rename", item({"Storage", "b.jpg"}), item({"Storage", "r.jpg"}), elsewhere, item({"Storage", "b.jpg"}),
       "The device renamed the item to " + item({"Storage", "x (2).jpg"}) + "; review it before continuing",
       {"x (2).jpg"}},
      {"copy elsewhere", "copy", item({"Storage", "DCIM", "a.jpg"}), item({"Storage", "y.jpg"}), elsewhere,
       item({"Storage", "y.jpg"}),
       "Destination changed during the operation; unexpected output " + item({"Storage", "x (2).jpg"}) +
           " was removed",
       {}},
      {"folder elsewhere", "mkdir", std::nullopt, item({"Storage", "F"}), folder_elsewhere, item({"Storage", "F"}),
       "Destination changed during the operation; unexpected output " + item({"Storage", "F (2)"}) + " was removed",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one Storage folder. Leftovers would mislead the next case: the rename leaves
    // "x (2).jpg", the very name the following copy lands on. Names that do not exist are no error
    // here.
    for (const char* name : {"b.jpg", "x (2).jpg", "y.jpg", "Q", "F", "F (2)"}) fs::remove_all(disk(std::string("Storage/") + name));
    // Written anew for each case because the rename takes it away.
    dir_.write("Phone/Storage/b.jpg", "b");
    shell_.set_knobs(c.knobs_at, c.knobs);
    EXPECT_THAT(run(c.action, c.source, c.target), FailsWith(ErrorKind::other, c.message));
    for (const std::string& name : c.left) EXPECT_TRUE(fs::exists(disk("Storage/" + name))) << name;
    EXPECT_FALSE(fs::exists(disk("Storage/y.jpg")));
    EXPECT_FALSE(fs::exists(disk("Storage/F (2)")));
    // Empty knobs restore normal behaviour at this item before the next case.
    shell_.set_knobs(c.knobs_at, {});
  }

  // Unexpected output that cannot be removed stays, and the message says so.
  shell_.set_knobs(item({"Storage", "z.jpg"}), elsewhere);
  os::FakeItemKnobs stuck;
  stuck.refuse_delete = true;
  // The copy reads its knobs at z.jpg, but the clean-up deletes the name it landed on, so the
  // refusal has to be set there.
  shell_.set_knobs(item({"Storage", "x (2).jpg"}), stuck);
  fs::remove(disk("Storage/x (2).jpg"));
  EXPECT_THAT(run("copy", item({"Storage", "DCIM", "a.jpg"}), item({"Storage", "z.jpg"})),
              FailsWith(ErrorKind::other, "Destination changed during the operation; unexpected output " +
                                              item({"Storage", "x (2).jpg"}) +
                                              " could not be removed: Permission denied (os error 13)"));
  EXPECT_TRUE(fs::exists(disk("Storage/x (2).jpg")));
}

// An engine that copies through the fake, then stops at its after-item callback until the test has
// paused the operation.
class ScriptedShell final : public os::DeviceShell {
 public:
  explicit ScriptedShell(os::FolderDeviceShell& inner) : inner_(inner) {}
  base::Result<os::ShellItemInfo> stat_item(const std::string& name, std::stop_token cancel = {}) override {
    return inner_.stat_item(name, cancel);
  }
  base::Result<std::vector<os::ShellItemInfo>> list_children(const std::string& name,
                                                             std::stop_token cancel = {}) override {
    return inner_.list_children(name, cancel);
  }
  base::Result<std::unique_ptr<os::ItemReader>> open_stream(const std::string& name) override {
    return inner_.open_stream(name);
  }
  base::Status perform(os::FileActionKind action, const std::optional<std::string>& source, const std::string& target,
                       os::ProgressSink& sink) override {
    // Other actions go straight through; the delete that clears a cancelled copy's output must not
    // wait on the latches.
    if (action != os::FileActionKind::copy) return inner_.perform(action, source, target, sink);
    // The inner copy reports to a state of its own, which the test's pause and cancel flags do not
    // reach, so the file is complete before the real sink is asked.
    os::ProgressSink quiet(std::make_shared<os::DeviceOperationState>());
    if (auto copied = inner_.perform(action, source, target, quiet); !copied) return copied;
    // Tells the test that the output exists, then waits until the pause flag is up. Without this
    // handshake the callback could run before the pause and the copy would simply succeed.
    copied_.count_down();
    paused_.wait();
    return sink.after_item(target);
  }

  // A latch cannot be reset, so one ScriptedShell serves a single copy.
  std::latch copied_{1};
  std::latch paused_{1};

 private:
  os::FolderDeviceShell& inner_;
};

TEST_F(DeviceItems, APausedCopyHoldsAtItsCallbackAndACancelRemovesItsOutput) {
  ScriptedShell scripted(shell_);
  // The first flag pauses and the second cancels. The shared pointer is handed over together with
  // the raw pointers into the pair it owns.
  auto flags = std::make_shared<std::pair<std::atomic<bool>, std::atomic<bool>>>(false, false);
  auto state = std::make_shared<os::DeviceOperationState>(os::ShellControl{flags, &flags->first, &flags->second});
  auto copy = std::async(std::launch::async, [&] {
    return os::run_file_operation(scripted, "copy", item({"Storage", "DCIM", "a.jpg"}), item({"Storage", "p.jpg"}), state);
  });
  scripted.copied_.wait();
  // Must come before paused_ is released, or the callback might find nothing to hold for.
  flags->first = true;
  scripted.paused_.count_down();
  EXPECT_TRUE(fs::exists(disk("Storage/p.jpg")));
  // A wait of zero only polls: the copy must not have finished while the pause flag is up.
  EXPECT_NE(copy.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  // The pause flag stays up, so the cancel has to end the hold by itself; otherwise get() below
  // would never return.
  flags->second = true;
  EXPECT_THAT(copy.get(), FailsWith(ErrorKind::cancelled, "Operation was cancelled"));
  // The failure came after the output was made: the partial output goes.
  EXPECT_FALSE(fs::exists(disk("Storage/p.jpg")));

  // Cancelled before the start: nothing is done.
  EXPECT_THAT(os::run_file_operation(shell_, "mkdir", std::nullopt, item({"Storage", "M"}), state),
              FailsWith(ErrorKind::cancelled));
  // The state still carries the cancel flag raised for the copy, which is what stopped this mkdir.
  EXPECT_FALSE(fs::exists(disk("Storage/M")));
  // Abandoned: the same.
  auto abandoned = std::make_shared<os::DeviceOperationState>();
  // This state was made without any flags, so abandon() alone has to stop the operation.
  abandoned->abandon();
  EXPECT_THAT(os::run_file_operation(shell_, "mkdir", std::nullopt, item({"Storage", "M"}), abandoned),
              FailsWith(ErrorKind::cancelled));
}

}  // namespace
