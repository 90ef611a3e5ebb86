#pragma once
// The swapper race of a copy or move between two locations: while the operation runs, a swapper trades the
// folder "sub" of a local source for a link to an outside folder holding the same names. Whatever the
// interleaving, the outside folder is never read into the destination and never changed, a refusal leaves
// no copy, a copy that completes holds exactly what the source held, and a move loses no file.

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/result.h"
#include "support/swapper.h"

namespace testing_support {

/// One race case between locations.
struct AcrossRace {
  std::string source;  ///< the local folder the operation takes; "sub" inside it is traded
  std::filesystem::path link;  ///< a link to `outside`, on the source's file system
  std::filesystem::path outside;
  bool is_move = false;
  int files = 100;
  /// Runs the operation once.
  std::function<base::Status()> run;
  /// The content of "sub/{name}" at the destination, none when it is not there.
  std::function<std::optional<std::string>(const std::string& name)> arrived;
  /// Whether anything is at the destination.
  std::function<bool()> destination_exists;
  /// Whether "sub" arrived as a link: the copy found the link in its place when it recorded the source.
  std::function<bool()> arrived_as_link;
  /// Removes the destination between runs.
  std::function<void()> clear;
};

/// Runs `race` `runs` times (the outside folder and the link must exist) and checks every run.
inline RaceTally run_across_race(const AcrossRace& race, int runs) {
  namespace fs = std::filesystem;
  const auto outside_before = outside_state(race.outside);
  RaceTally tally;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::create_directories(race.source + "/sub");
    for (int i = 0; i < race.files; ++i) {
      std::ofstream(race.source + "/sub/f" + std::to_string(i)) << "inside " << i;
    }
    base::Status done;
    {
      Swapper swapper(race.source + "/sub", race.link.string());
      done = race.run();
      tally.exchanges += swapper.stop();
    }
    ++tally.runs;
    EXPECT_EQ(outside_state(race.outside), outside_before) << "the outside folder changed";
    const auto kept = files_below(race.source);
    const auto traded = take_traded_folder(race.link, race.outside);
    bool read_outside = false;
    // The link copied as a link (never followed) is what the source held when the copy recorded it.
    const bool link_copied = done && race.arrived_as_link();
    if (link_copied) ++tally.links_copied;
    for (int i = 0; i < race.files; ++i) {
      const std::string name = "f" + std::to_string(i);
      const std::string inside = "inside " + std::to_string(i);
      const auto arrived = race.arrived(name);
      if (arrived && arrived->starts_with("OUTSIDE")) read_outside = true;
      const bool at_source = kept.contains("sub/" + name) && kept.at("sub/" + name) == inside;
      const bool found = (race.is_move && done ? arrived == inside : at_source) ||
                         (traded.contains(name) && traded.at(name) == inside);
      if (!found) ++tally.lost;
      EXPECT_TRUE(found) << (done ? "done: " : "refused: ") << name << " is lost";
      // A copy that completes holds the source's own files, every one, unless it found the link.
      if (!race.is_move && done && !link_copied) {
        EXPECT_EQ(arrived, inside) << name;
      }
    }
    if (read_outside) {
      ++tally.outside_reads;
      ADD_FAILURE() << "outside content arrived";
    }
    if (done) {
      ++tally.completed;
      if (race.is_move) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(race.source)));
      }
    } else {
      ++tally.refused;
      // A move refused after its copy keeps both; a refused copy leaves nothing.
      if (!race.is_move) {
        EXPECT_FALSE(race.destination_exists()) << "output left: " << done.error().message;
      }
      const std::string& message = done.error().message;
      const std::size_t last = message.rfind(": ");
      tally.refusals.insert(last == std::string::npos ? message : message.substr(last + 2));
    }
    race.clear();
    fs::remove_all(race.source);
  }
  EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the operation ran";
  return tally;
}

}  // namespace testing_support
