// Every writing command with a destination on this computer, called while another program trades that
// destination folder itself for a link to an outside folder: the outside folder is never written, and the
// answer is a refusal with its kind or a success into the real folder. The same table once more as a normal
// user. And, with no race, a destination that names a link is refused before anything is written. The
// conflict checks and Create shortcut likewise, with the outside folder holding the names asked about: no
// check ever answers with a name of the outside folder, and no shortcut is written there.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../image_reduce/image_fixtures.h"
#include "commands/table.h"
#include "desktop/clipboard.h"
#include "harness.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "os/file_clipboard.h"
#include "picture/raster.h"
#include "router/router.h"
#include "state/backend.h"
#include "support/destination_race.h"
#include "support/temp_dir.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using commands_testing::Harness;
using testing_support::RaceRefusal;

constexpr int kRuns = 20;
constexpr const char* kReplaced = " was replaced by a link since it was shown";

/// A desktop clipboard that nothing else changes: a paste takes the program's own mark.
class StillClipboard final : public os::FileClipboard {
 public:
  base::Result<std::optional<os::ClipboardFileList>> write_file_list(std::vector<std::string> paths, bool cut,
                                                                     std::optional<std::uint32_t>) override {
    return std::optional<os::ClipboardFileList>(os::ClipboardFileList{std::move(paths), cut, 1});
  }
  base::Result<os::ClipboardFileList> read_file_list() override { return os::ClipboardFileList{{}, false, 1}; }
  std::uint32_t sequence() override { return 1; }
};

/// "inbox" (what is copied, moved, dropped and extracted from), "dest" (the destination), "outside" with a
/// file of its own, "link" to it, a private trash, and the program's command table.
class DestinationRaceTest : public ::testing::Test {
 protected:
  DestinationRaceTest() {
    fs::create_directories(at("inbox"));
    fs::create_directories(at("dest"));
    write("outside/keep.txt", "OUTSIDE");
    write("outside/below/keep.txt", "OUTSIDE");
    fs::create_directory_symlink(at("outside"), at("link"));
    write("inbox/a.txt", "alpha");
    pack(at("inbox/pack.zip"));
    backend = commands_testing::local_backend(pool, temp.str() + "/data/Trash");
    harness = std::make_unique<Harness>(command_table([](std::function<void()> work) { work(); }, pool),
                                        [this](StateRegistry& states) {
                                          states.manage(backend);
                                          states.manage(clipboard);
                                          states.manage(std::make_shared<operations::ActiveOperations>());
                                          states.manage(std::make_shared<operations::OperationHistory>());
                                          states.manage(std::make_shared<operations::EventSink>(operations::EventSink{
                                              [](std::string_view, std::string) { return true; }}));
                                        });
  }

  fs::path at(const std::string& relative) const { return temp.path() / relative; }
  std::string local(const std::string& relative) const { return "local://" + at(relative).string(); }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(at(relative).parent_path());
    std::ofstream(at(relative), std::ios::binary) << text;
  }
  /// An archive of one member, "member.txt".
  void pack(const fs::path& archive) const {
    write("packing/member.txt", "member");
    const std::string command = "cd '" + at("packing").string() + "' && bsdtar -a -cf '" + archive.string() +
                                "' member.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void show(const std::string& relative) const {
    commands_testing::show_in_left_tab(*backend, local(relative), backend->router->list_dir(local(relative)).value());
  }
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    auto outcome = harness->invoke(name, arguments.dump());
    rejected = outcome.answer.kind == AnswerKind::rejection;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  /// The refusal of an answer: a rejection, or the first error of an operation's outcome (`outcome` is
  /// where the answer keeps it).
  std::optional<RaceRefusal> refusal_of(const nlohmann::json& answer, const nlohmann::json& outcome) const {
    if (rejected && !answer.is_object()) return RaceRefusal{"?", answer.dump()};
    if (rejected) return RaceRefusal{answer.value("kind", "?"), answer.value("message", answer.dump())};
    if (!outcome.contains("errors") || outcome["errors"].empty()) return std::nullopt;
    const std::string kind = outcome["error_kinds"].empty() ? "?" : outcome["error_kinds"][0].get<std::string>();
    return RaceRefusal{kind, outcome["errors"][0].get<std::string>()};
  }
  std::optional<RaceRefusal> run(std::string_view name, const nlohmann::json& arguments) {
    const nlohmann::json answer = call(name, arguments);
    return refusal_of(answer, answer);
  }
  nlohmann::json transfer(const std::string& name, const std::string& destination, const std::string& operation) {
    return {{"paneId", "left"},         {"tabId", "tab-1"},     {"fileNames", {name}}, {"destPath", destination},
            {"operation", operation}, {"policy", "error"}, {"opId", "transfer-1"}};
  }
  nlohmann::json extraction(const std::string& mode, const nlohmann::json& destination) {
    return {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"pack.zip"}}, {"mode", mode},
            {"destination", destination}, {"opId", "extract-1"}};
  }
  void empty_destination() const {
    for (const auto& entry : fs::directory_iterator(at("dest"))) fs::remove_all(entry.path());
  }
  bool in_destination(const std::string& relative) const {
    return fs::is_regular_file(fs::symlink_status(at("dest") / relative));
  }

  /// The table: one row per writing command, each writing into "dest".
  std::vector<testing_support::DestinationRace> table() {
    std::vector<testing_support::DestinationRace> rows;
    auto row = [&](std::string name, std::function<void()> prepare, std::function<std::optional<RaceRefusal>()> run,
                   std::function<bool()> arrived) {
      rows.push_back({std::move(name), at("dest"), at("link"), at("outside"), std::move(prepare), std::move(run),
                      std::move(arrived), [this] {
                        empty_destination();
                        fs::remove_all(at("sync"));
                      }});
    };
    auto nothing = [] {};
    row("copy", [this] { show("inbox"); },
        [this] { return run("transfer_items", transfer("a.txt", local("dest"), "copy")); },
        [this] { return in_destination("a.txt"); });
    row("move",
        [this] {
          write("inbox/moved.txt", "moved");
          show("inbox");
        },
        [this] {
          auto refused = run("transfer_items", transfer("moved.txt", local("dest"), "cut"));
          // A refused move keeps its source; the next run writes it again.
          if (refused) {
            EXPECT_TRUE(fs::exists(at("inbox/moved.txt")));
          }
          return refused;
        },
        [this] { return in_destination("moved.txt"); });
    row("drop", nothing,
        [this] {
          return run("external_transfer", {{"paths", {at("inbox/a.txt").string()}},
                                           {"destination", local("dest")},
                                           {"policy", "error"},
                                           {"opId", "drop-1"}});
        },
        [this] { return in_destination("a.txt"); });
    for (const std::string mode : {"here", "folder"}) {
      const std::string member = mode == "here" ? "member.txt" : "pack/member.txt";
      row("extraction " + mode + " in its own folder",
          [this] {
            fs::copy_file(at("inbox/pack.zip"), at("dest/pack.zip"));
            show("dest");
          },
          [this, mode] { return run("extract_archives", extraction(mode, nullptr)); },
          [this, member] { return in_destination(member); });
      row("extraction " + mode + " to a chosen folder", [this] { show("inbox"); },
          [this, mode] { return run("extract_archives", extraction(mode, local("dest"))); },
          [this, member] { return in_destination(member); });
    }
    row("sync",
        [this] {
          // The sync replaces the destination's older file.
          write("sync/s.txt", "synced");
          write("dest/s.txt", "old");
          comparison = call("compare_folders",
                            {{"source", at("sync").string()}, {"destination", at("dest").string()}, {"verify", false},
                             {"opId", "compare-1"}});
          ASSERT_FALSE(rejected) << comparison.dump();
        },
        [this] {
          std::vector<std::size_t> all;
          for (std::size_t index = 0; index < comparison["rows"].size(); ++index) all.push_back(index);
          return run("apply_comparison", {{"id", comparison["id"]}, {"selected", all}, {"opId", "apply-1"}});
        },
        [this] { return testing_support::read_file(at("dest/s.txt")) == "synced"; });
    row("archive creation",
        [this] {
          write("dest/docs/d.txt", "doc");
          show("dest");
        },
        [this] {
          return run("create_archive", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"docs"}},
                                        {"name", "docs.zip"}, {"format", "zip"}, {"policy", "error"},
                                        {"password", nullptr}, {"opId", "create-1"}});
        },
        [this] { return in_destination("docs.zip"); });
    row("image reduction",
        [this] {
          write("dest/photo.jpg",
                picture::encode_jpeg(image_fixtures::photo(400, 300), 98, std::nullopt).value());
          show("dest");
        },
        [this] {
          const nlohmann::json answer =
              call("reduce_images", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"photo.jpg"}},
                                     {"maxSide", 100}, {"quality", 60}, {"toJpeg", false}, {"opId", "reduce-1"}});
          return refusal_of(answer, rejected ? answer : answer["outcome"]);
        },
        [this] { return testing_support::entries_below(at("dest")).size() == 2; });
    return rows;
  }

  /// Whether a conflict check's answer names a conflict: "dest" holds none of the names asked about, so any
  /// conflict it reports is a name of the folder the link leads to. Noted as a failure, and counted.
  void note_conflicts(const nlohmann::json& report) {
    if (rejected || !report.contains("conflicts") || report["conflicts"].empty()) return;
    ++outside_reads;
    ADD_FAILURE() << "a conflict check answered with a name of the outside folder: " << report.dump();
  }
  /// A transfer with the choice "error" refused for a taken name: "dest" holds none, so the name taken is
  /// one of the outside folder.
  std::optional<RaceRefusal> note_taken(std::optional<RaceRefusal> refusal) {
    if (refusal && refusal->message.find(" already exists") != std::string::npos) {
      ++outside_reads;
      ADD_FAILURE() << "a transfer was refused for a name of the outside folder: " << refusal->message;
    }
    return refusal;
  }
  void mark_copy(const std::string& name) {
    show("inbox");
    ASSERT_FALSE(call("mark_clipboard", {{"paneId", "left"}, {"tabId", "tab-1"}, {"operation", "copy"},
                                         {"fileNames", {name}}})
                     .is_null());
    ASSERT_FALSE(rejected);
  }

  /// The conflict table: Create shortcut, every conflict check, and the transfers whose first step is one,
  /// each asking about "dest" while the outside folder holds the names asked about (`outside/a.txt`,
  /// `outside/moved.txt`).
  std::vector<testing_support::DestinationRace> conflict_table() {
    std::vector<testing_support::DestinationRace> rows;
    auto row = [&](std::string name, std::function<void()> prepare, std::function<std::optional<RaceRefusal>()> run,
                   std::function<bool()> arrived) {
      rows.push_back({std::move(name), at("dest"), at("link"), at("outside"), std::move(prepare), std::move(run),
                      std::move(arrived), [this] { empty_destination(); }});
    };
    auto nothing_arrives = [] { return true; };
    row("Create shortcut",
        [this] {
          write("dest/s.txt", "shown");
          show("dest");
        },
        [this] { return run("make_links", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"s.txt"}}}); },
        [this] { return in_destination("s.txt - Shortcut.desktop"); });
    row("conflict check of a copy", [this] { show("inbox"); },
        [this] {
          const nlohmann::json report =
              call("transfer_conflicts", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}},
                                          {"destPath", local("dest")}, {"operation", "copy"}});
          note_conflicts(report);
          return refusal_of(report, nlohmann::json::object());
        },
        nothing_arrives);
    row("conflict check of a drop", [] {},
        [this] {
          const nlohmann::json report = call(
              "external_conflicts", {{"paths", {at("inbox/a.txt").string()}}, {"destination", local("dest")}});
          note_conflicts(report);
          return refusal_of(report, nlohmann::json::object());
        },
        nothing_arrives);
    row("conflict check of a paste",
        [this] {
          mark_copy("a.txt");
          show("dest");
        },
        [this] {
          const nlohmann::json report = call("paste_conflicts", {{"paneId", "left"}, {"tabId", "tab-1"}, {"into", nullptr}});
          note_conflicts(report);
          return refusal_of(report, nlohmann::json::object());
        },
        nothing_arrives);
    row("copy", [this] { show("inbox"); },
        [this] { return note_taken(run("transfer_items", transfer("a.txt", local("dest"), "copy"))); },
        [this] { return in_destination("a.txt"); });
    row("move",
        [this] {
          write("inbox/moved.txt", "moved");
          show("inbox");
        },
        [this] { return note_taken(run("transfer_items", transfer("moved.txt", local("dest"), "cut"))); },
        [this] { return in_destination("moved.txt"); });
    row("paste",
        [this] {
          mark_copy("a.txt");
          show("dest");
        },
        [this] {
          return note_taken(run("paste_clipboard", {{"paneId", "left"}, {"tabId", "tab-1"}, {"into", nullptr},
                                                    {"policy", "error"}, {"opId", "paste-1"}}));
        },
        [this] { return in_destination("a.txt"); });
    row("drop", [] {},
        [this] {
          return note_taken(run("external_transfer", {{"paths", {at("inbox/a.txt").string()}},
                                                      {"destination", local("dest")},
                                                      {"policy", "error"},
                                                      {"opId", "drop-1"}}));
        },
        [this] { return in_destination("a.txt"); });
    return rows;
  }

  /// The replacement rows: each replaces files of "dest" whose names the outside folder holds too, with
  /// Replace chosen, and checks after every run that each of them is the new file or the old one.
  std::vector<testing_support::DestinationRace> replacement_table() {
    std::vector<testing_support::DestinationRace> rows;
    // Whether each of `names` in "dest" holds its new text or its old one: never only in the trash, never
    // left in a hidden folder.
    auto settled_count = [this](std::vector<std::string> names) {
      return [this, names = std::move(names)] {
        int unsettled = 0;
        for (const std::string& name : names) {
          const fs::path file = at("dest") / name;
          const std::string text = fs::is_regular_file(fs::symlink_status(file)) ? testing_support::read_file(file) : "";
          if (text != "new " + name && text != "old " + name) {
            ++unsettled;
            ADD_FAILURE() << name << " is neither replaced nor in place: \"" << text << "\"";
          }
        }
        return unsettled;
      };
    };
    auto row = [&](std::string name, std::vector<std::string> names, std::function<void()> prepare,
                   std::function<std::optional<RaceRefusal>()> run) {
      auto all_new = [this, names] {
        for (const std::string& one : names) {
          if (testing_support::read_file(at("dest") / one) != "new " + one) return false;
        }
        return true;
      };
      rows.push_back({std::move(name), at("dest"), at("link"), at("outside"),
                      [this, names, prepare = std::move(prepare)] {
                        for (const std::string& one : names) write("dest/" + one, "old " + one);
                        prepare();
                      },
                      std::move(run), std::move(all_new),
                      [this] {
                        empty_destination();
                        fs::remove_all(at("sync"));
                      },
                      settled_count(names)});
    };
    auto replacing = [this](const std::string& name, const std::string& operation) {
      nlohmann::json arguments = transfer(name, local("dest"), operation);
      arguments["policy"] = "replace";
      return arguments;
    };
    row("copy onto a taken name with Replace", {"r.txt"},
        [this] {
          write("inbox/r.txt", "new r.txt");
          show("inbox");
        },
        [this, replacing] { return run("transfer_items", replacing("r.txt", "copy")); });
    row("move onto a taken name with Replace", {"m.txt"},
        [this] {
          write("inbox/m.txt", "new m.txt");
          show("inbox");
        },
        [this, replacing] { return run("transfer_items", replacing("m.txt", "cut")); });
    row("paste onto a taken name with Replace", {"p.txt"},
        [this] {
          write("inbox/p.txt", "new p.txt");
          show("dest");
          std::lock_guard lock(backend->navigation_mutex);
          backend->ui->clipboard = state::ClipboardMark{state::ClipboardMark::Operation::copy, {local("inbox/p.txt")}};
        },
        [this] {
          return run("paste_clipboard", {{"paneId", "left"}, {"tabId", "tab-1"}, {"into", nullptr},
                                         {"policy", "replace"}, {"opId", "paste-1"}});
        });
    row("drop onto a taken name with Replace", {"d.txt"}, [this] { write("inbox/d.txt", "new d.txt"); },
        [this] {
          return run("external_transfer", {{"paths", {at("inbox/d.txt").string()}},
                                           {"destination", local("dest")},
                                           {"policy", "replace"},
                                           {"opId", "drop-1"}});
        });
    std::vector<std::string> synced;
    for (int i = 0; i < kSyncedFiles; ++i) synced.push_back("f" + std::to_string(100 + i) + ".txt");
    row("sync with replacements", synced,
        [this, synced] {
          for (const std::string& one : synced) write("sync/" + one, "new " + one);
          comparison = call("compare_folders",
                            {{"source", at("sync").string()}, {"destination", at("dest").string()}, {"verify", false},
                             {"opId", "compare-1"}});
          ASSERT_FALSE(rejected) << comparison.dump();
        },
        [this] {
          std::vector<std::size_t> all;
          for (std::size_t index = 0; index < comparison["rows"].size(); ++index) all.push_back(index);
          return run("apply_comparison", {{"id", comparison["id"]}, {"selected", all}, {"opId", "apply-1"}});
        });
    // The outside folder holds every name replaced, so that a step by path through the link would meet one.
    for (const char* one : {"r.txt", "m.txt", "p.txt", "d.txt"}) write(std::string("outside/") + one, "OUTSIDE");
    for (const std::string& one : synced) write("outside/" + one, "OUTSIDE");
    return rows;
  }

  /// Files a sync replaces in one run.
  static constexpr int kSyncedFiles = 100;

  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<desktop::Clipboard> clipboard =
      std::make_shared<desktop::Clipboard>(std::make_shared<StillClipboard>());
  std::unique_ptr<Harness> harness;
  bool rejected = false;
  nlohmann::json comparison;
  int outside_reads = 0;  ///< answers that named an item of the outside folder
};

TEST_F(DestinationRaceTest, ATradedDestinationIsWrittenOrRefusedNeverLeftFor) {
  for (const testing_support::DestinationRace& race : table()) {
    const testing_support::RaceTally tally = testing_support::run_destination_race(race, kRuns);
    tally.print(race.name + (::getuid() == 0 ? " (root)" : " (a normal user)"));
    // Each refusal names its kind; which step refused depends on when the trade came.
    for (const std::string& refusal : tally.refusals) EXPECT_FALSE(refusal.starts_with("?")) << refusal;
  }
}

TEST_F(DestinationRaceTest, NoConflictCheckOrShortcutAnswersForTheOutsideFolder) {
  write("outside/a.txt", "OUTSIDE");
  write("outside/moved.txt", "OUTSIDE");
  for (const testing_support::DestinationRace& race : conflict_table()) {
    outside_reads = 0;
    const testing_support::RaceTally tally = testing_support::run_destination_race(race, kRuns);
    tally.print(race.name + (::getuid() == 0 ? " (root)" : " (a normal user)") + ", " +
                std::to_string(outside_reads) + " answers naming an outside item");
    // Whichever call met the trade, the refusal is the sentence of the folder as shown.
    for (const std::string& refusal : tally.refusals) {
      EXPECT_THAT(refusal, testing::AnyOf(testing::HasSubstr(at("dest").string() + kReplaced),
                                          testing::HasSubstr("replaced by another item since it was listed")))
          << race.name;
    }
  }
}

// With no race at all: the folder the pane shows, traded once for a link to a folder holding the names asked
// about. Create shortcut and every conflict check refuse with the sentence of the folder as shown, and
// nothing is written or answered from the outside folder.
TEST_F(DestinationRaceTest, AFolderTradedOnceIsRefusedByTheShortcutAndEveryCheck) {
  write("outside/a.txt", "OUTSIDE");
  write("dest/s.txt", "shown");
  mark_copy("a.txt");
  show("dest");
  const auto outside_before = testing_support::outside_state(at("outside"));
  ASSERT_EQ(::renameat2(AT_FDCWD, at("dest").c_str(), AT_FDCWD, at("link").c_str(), RENAME_EXCHANGE), 0);
  struct Case {
    const char* name;
    std::string_view command;
    nlohmann::json arguments;
  };
  const Case cases[] = {
      {"Create shortcut", "make_links", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"s.txt"}}}},
      {"conflict check of a paste", "paste_conflicts", {{"paneId", "left"}, {"tabId", "tab-1"}, {"into", nullptr}}},
      {"paste", "paste_clipboard",
       {{"paneId", "left"}, {"tabId", "tab-1"}, {"into", nullptr}, {"policy", "error"}, {"opId", "paste-1"}}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const nlohmann::json answer = call(one.command, one.arguments);
    const std::optional<RaceRefusal> refusal = refusal_of(answer, answer);
    ASSERT_TRUE(refusal.has_value()) << answer.dump();
    EXPECT_EQ(refusal->message, at("dest").string() + kReplaced);
    EXPECT_EQ(refusal->kind, "invalid_input") << answer.dump();
  }
  ASSERT_EQ(::renameat2(AT_FDCWD, at("dest").c_str(), AT_FDCWD, at("link").c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(testing_support::outside_state(at("outside")), outside_before);
  EXPECT_EQ(testing_support::entries_below(at("dest")), (std::set<std::string>{"s.txt"}));
}

// Replace onto a taken name, by every command that replaces, while the destination is traded: each step of
// the replacement (the old file's trash, the new one's publication, the rollback) goes by the folder as
// opened, so the outside folder, which holds the same names, is never written or trashed from, every file
// is the new one or the old one after each run, and no hidden folder of the run stays behind.
TEST_F(DestinationRaceTest, ATradedDestinationKeepsEveryReplacedFile) {
  for (const testing_support::DestinationRace& race : replacement_table()) {
    const testing_support::RaceTally tally = testing_support::run_destination_race(race, kRuns);
    tally.print(race.name + (::getuid() == 0 ? " (root)" : " (a normal user)"));
    EXPECT_EQ(tally.outside_changes, 0);
    EXPECT_EQ(tally.unsettled, 0);
    EXPECT_EQ(tally.hidden_left, 0);
    for (const std::string& refusal : tally.refusals) EXPECT_FALSE(refusal.starts_with("?")) << refusal;
  }
}

// The table once more with no privilege over files but one's own.
TEST(DestinationRaceAsAnotherUser, TheTableHolds) {
  if (::getuid() != 0) {
    // Not root: the table above already ran as a normal user.
    SUCCEED();
    return;
  }
  std::string output;
  const int status = testing_support::run_as_another_user("DestinationRaceTest.*", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_THAT(output, testing::HasSubstr("(a normal user)"));
}

// With no race at all: a destination that names a link is refused with the sentence, and nothing is written
// anywhere.
TEST_F(DestinationRaceTest, ADestinationNamingALinkIsRefused) {
  show("inbox");
  const auto outside_before = testing_support::outside_state(at("outside"));
  const std::string sentence = at("link").string() + kReplaced;
  struct Case {
    const char* name;
    nlohmann::json answer;
  };
  const Case cases[] = {
      {"copy", call("transfer_items", transfer("a.txt", local("link"), "copy"))},
      {"extraction", call("extract_archives", extraction("folder", local("link")))},
      {"drop", call("external_transfer", {{"paths", {at("inbox/a.txt").string()}}, {"destination", local("link")},
                                          {"policy", "error"}, {"opId", "drop-1"}})},
      {"a folder below the link", call("transfer_items", transfer("a.txt", local("link") + "/below", "copy"))},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const bool below = std::string_view(one.name) == "a folder below the link";
    EXPECT_EQ(one.answer.value("message", ""), below ? at("link").string() + "/below" + kReplaced : sentence)
        << one.answer.dump();
  }
  const base::Result<std::string> checked = backend->router->destination_folder(local("link"));
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), (base::Error{base::ErrorKind::invalid_input, sentence}));
  EXPECT_EQ(testing_support::outside_state(at("outside")), outside_before);
  EXPECT_EQ(testing_support::entries_below(at("inbox")), (std::set<std::string>{"a.txt", "pack.zip"}));
}

}  // namespace
}  // namespace commands
