#include "os/system_path.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/look_alike_names.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace os {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

class LookAlikeCheck : public ::testing::Test {
 protected:
  LookAlikeCheck() {
    for (const auto& item : testing_support::look_alike_items()) dir_.write(item.name, item.content);
    dir_.write(std::string("d\xFF/inner"), "x");
    dir_.write("plain", "x");
  }

  std::string path(const std::string& name) const { return dir_.str() + "/" + name; }

  testing_support::TempDir dir_;
};

TEST_F(LookAlikeCheck, AShownNameMeansTheOneItemShownSoAndANameSeveralShareIsRefused) {
  for (const auto& item : testing_support::look_alike_items()) {
    SCOPED_TRACE(item.content);
    const std::string shown = path(item.shown);
    if (item.reachable) {
      EXPECT_THAT(system_path(shown), HasValue(shown));
    } else {
      // Every unreachable item of the fixture shares its shown name with one other item.
      EXPECT_THAT(system_path(shown), FailsWith(ErrorKind::invalid_input));
      EXPECT_EQ(system_path(shown).error().message, check_shown_names(shown).error().message);
    }
  }
  EXPECT_THAT(system_path(path("caf\xEF\xBF\xBD")),
              FailsWith(ErrorKind::invalid_input,
                        "cannot use " + path("caf\xEF\xBF\xBD") +
                            ": 2 items in its folder are shown as caf\xEF\xBF\xBD (caf\\xE9, caf\xEF\xBF\xBD) and "
                            "cannot be told apart; rename one of them (for example in a terminal) to use it here"));
  EXPECT_EQ(shared_name_refusal("/x/a\xEF\xBF\xBD", "a\xEF\xBF\xBD", 3, {}).message,
            "cannot use /x/a\xEF\xBF\xBD: 3 items in its folder are shown as a\xEF\xBF\xBD and cannot be told apart; "
            "rename one of them (for example in a terminal) to use it here");
  EXPECT_EQ(escaped_name("bad\xFF\xFE \xC3\xA9"), "bad\\xFF\\xFE \xC3\xA9");
  EXPECT_EQ(look_alike_refusal("/x").message,
            "cannot use /x: a name in this path is not valid UTF-8 and cannot be told apart from the name shown; "
            "rename it first");

  struct Row {
    std::string path;
    std::optional<std::string> system;  ///< what system calls use; none when refused
    bool exact;                         ///< passes `check_shown_names`, which wants the real name
  };
  const Row rows[] = {
      // The one item shown as "d" + U+FFFD is "d\xFF": it and what lies below it are reached by its real name.
      {path(std::string("d") + kReplacement + "/inner"), path("d\xFF/inner"), false},
      {path(std::string("d") + kReplacement), path("d\xFF"), false},
      // Nothing is shown so: a new item made under that name gets exactly it.
      {path(std::string("new") + kReplacement), path(std::string("new") + kReplacement), true},
      {path(std::string("solo") + kReplacement + "/../plain"), path(std::string("solo") + kReplacement + "/../plain"), true},
      // A name several items share is refused wherever it stands in the path.
      {path(std::string("a") + kReplacement + "/x"), std::nullopt, false},
      // Raw bytes name their item exactly; a path without U+FFFD is not looked at.
      {path("caf\xE9"), path("caf\xE9"), true},
      {path("missing/plain"), path("missing/plain"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(check_shown_names(row.path).has_value(), row.exact);
    auto system = system_path(row.path);
    EXPECT_EQ(system ? std::optional(*system) : std::nullopt, row.system);
  }
}

TEST_F(LookAlikeCheck, RelativePathsAreCheckedInTheCurrentFolder) {
  const std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir_.str().c_str()), 0);
  const std::string here = std::filesystem::current_path().string();
  const std::string shown_pair = "a" + std::string(kReplacement);
  const std::string solo = "solo" + std::string(kReplacement);
  EXPECT_THAT(check_shown_names(shown_pair), FailsWith(ErrorKind::invalid_input));
  EXPECT_THAT(system_path(shown_pair), FailsWith(ErrorKind::invalid_input, check_shown_names(shown_pair).error().message));
  EXPECT_THAT(check_shown_names(solo), IsOk());
  EXPECT_THAT(system_path(solo + "/"), HasValue(here + "/" + solo));
  ASSERT_EQ(::chdir(saved.c_str()), 0);
}

TEST(SystemPath, RefusesWhatWouldNameAnotherItem) {
  EXPECT_THAT(system_path(""), FailsWith(ErrorKind::invalid_input, "cannot make an empty path absolute"));
  EXPECT_THAT(system_path(std::string("/tmp/a\0b", 8)),
              FailsWith(ErrorKind::invalid_input, "paths passed to the system cannot contain NUL characters"));
  EXPECT_THAT(system_path("/tmp//"), HasValue(std::string("/tmp")));
  EXPECT_THAT(system_path("/"), HasValue(std::string("/")));
}

}  // namespace
}  // namespace os
