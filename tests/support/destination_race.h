#pragma once
// The swapper race of a writing operation's own destination folder: while the operation runs, a swapper
// trades the folder it writes into for a link to an outside folder. Whatever the interleaving, the outside
// folder is never written, a refusal says what it refused and leaves the folder as it was, and a success
// put its output into the folder itself.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/swapper.h"

namespace testing_support {

/// What an operation refused: the error kind's wire name and the message.
struct RaceRefusal {
  std::string kind;
  std::string message;
};

/// One row of a destination race table.
struct DestinationRace {
  std::string name;
  std::filesystem::path folder;   ///< the destination folder, traded while the operation runs
  std::filesystem::path link;     ///< a link to `outside`, on the folder's file system
  std::filesystem::path outside;  ///< must exist, with something in it
  /// Makes what the operation reads, before each run and before the swapper starts.
  std::function<void()> prepare;
  /// Runs the operation once: none when it reported success, else what it refused.
  std::function<std::optional<RaceRefusal>()> run;
  /// After a success: whether the output is in `folder` (the swapper has put the names back).
  std::function<bool()> arrived;
  /// Removes the output and what `prepare` made, between runs.
  std::function<void()> clear;
  /// After every run, before `clear`: how many of the files the run was to replace are neither replaced nor
  /// in place. Empty: the row replaces nothing.
  std::function<int()> unsettled = nullptr;
};

/// Every entry below `root` (links not followed) by path relative to it, folders included.
inline std::set<std::string> entries_below(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::set<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    entries.insert(it->path().lexically_relative(root).string());
  }
  return entries;
}

/// Runs `race` `runs` times with the swapper trading its folder and link, checks every run, and answers the
/// tally (each refusal as "{kind}: {message}").
inline RaceTally run_destination_race(const DestinationRace& race, int runs) {
  SCOPED_TRACE(race.name);
  const auto outside_before = outside_state(race.outside);
  RaceTally tally;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    race.prepare();
    const std::set<std::string> before = entries_below(race.folder);
    std::optional<RaceRefusal> refusal;
    {
      Swapper swapper(race.folder.string(), race.link.string());
      refusal = race.run();
      tally.exchanges += swapper.stop();
    }
    ++tally.runs;
    if (const auto outside_after = outside_state(race.outside); outside_after != outside_before) {
      ++tally.outside_changes;
      std::string changed;
      for (const auto& [path, content] : outside_after) {
        if (!outside_before.contains(path) || outside_before.at(path) != content) changed += " " + path;
      }
      for (const auto& [path, content] : outside_before) {
        if (!outside_after.contains(path)) changed += " -" + path;
      }
      ADD_FAILURE() << "the outside folder changed:" << changed;
    }
    if (!refusal) {
      ++tally.completed;
      EXPECT_TRUE(race.arrived()) << "a success whose output is not in the destination folder";
    } else {
      ++tally.refused;
      tally.refusals.insert(refusal->kind + ": " + refusal->message);
      // Nothing is left, except a hidden folder of the operation's own that the answer says remains (its
      // removal met the link in the folder's place); nothing goes, except a replaced item that the answer
      // says waits in the trash for Undo.
      const std::set<std::string> after = entries_below(race.folder);
      const bool pending = refusal->message.find("recovery is pending in Undo") != std::string::npos;
      for (const std::string& entry : before) {
        EXPECT_TRUE(after.contains(entry) || pending) << entry << " went: " << refusal->message;
      }
      for (const std::string& entry : after) {
        if (before.contains(entry)) continue;
        const bool told = entry.starts_with(".plovik-") && refusal->message.find(" remains at ") != std::string::npos;
        EXPECT_TRUE(told) << "a refusal left output: " << entry << ": " << refusal->message;
      }
    }
    if (race.unsettled) tally.unsettled += race.unsettled();
    for (const std::string& entry : entries_below(race.folder)) {
      if (std::filesystem::path(entry).filename().string().starts_with(".plovik-")) ++tally.hidden_left;
    }
    race.clear();
  }
  EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the operation ran";
  return tally;
}

/// Runs this test program's tests matching `filter` as the unprivileged user 65534 (the caller must be
/// root), with a home and temporary folder of that user's own; prints the child's race lines and answers its
/// exit status with everything it wrote.
inline int run_as_another_user(const std::string& filter, std::string& output) {
  const TempDir home;
  if (::chown(home.str().c_str(), 65534, 65534) != 0) return -1;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "HOME='" + home.str() + "' TMPDIR='" + home.str() +
                              "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter='" + filter + "' 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  char buffer[4096];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, read);
  const int status = ::pclose(child);
  for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    if (output.compare(at, 6, "[race]") == 0) std::cout << output.substr(at, end - at) << "\n";
  }
  return status;
}

}  // namespace testing_support
