/*
 * Checks how the saved library is read, written and changed on disk. Plain load and save are
 * tested as a round trip through a temporary file, and answer_json as the compact form with its
 * own key order. The store tests go through change, which hands the library to a callback and
 * writes the file when the callback succeeds. Stores on the same file are kept apart by a guard
 * file beside it, and each store has a limit on how long it waits for that guard.
 */
#include "library/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace library {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::read_file;
using testing_support::TempDir;

class LibraryTest : public testing::Test {
 protected:
  std::string path() const { return dir.str() + "/library.json"; }
  TempDir dir;
};

TEST_F(LibraryTest, KeepsOtherKeysInPlaceAndWritesEveryQueryKey) {
  // The name a appears twice inside queries and the later entry wins whole. A repeated top-level
  // key is refused instead, as the strict reading test shows.
  dir.write("library.json", R"({"workspaces": {"W": [1]}, "queries": {"a": {"text": "old"},
                                "a": {"text": "new", "root": "/srv"}}, "version": 3})");
  auto library = load(path());
  ASSERT_TRUE(library) << library.error().message;
  EXPECT_EQ(library->queries.at("a").text, "new");
  ASSERT_TRUE(save(path(), *library));
  // The saved form sorts its keys, adds the absent collections as an empty object and spells out
  // each query field with its default. The unknown keys version and workspaces survive with their
  // values.
  EXPECT_EQ(read_file(path()),
            "{\n"
            "  \"collections\": {},\n"
            "  \"queries\": {\n"
            "    \"a\": {\n"
            "      \"after\": null,\n"
            "      \"before\": null,\n"
            "      \"case_sensitive\": false,\n"
            "      \"content\": null,\n"
            "      \"engine\": \"scan\",\n"
            "      \"extensions\": [],\n"
            "      \"hidden\": false,\n"
            "      \"host_tools\": true,\n"
            "      \"ignore\": [\n"
            "        \".git\",\n"
            "        \"node_modules\"\n"
            "      ],\n"
            "      \"kind\": \"all\",\n"
            "      \"limit\": 5000,\n"
            "      \"max_size\": null,\n"
            "      \"min_size\": null,\n"
            "      \"mode\": \"contains\",\n"
            "      \"recursive\": true,\n"
            "      \"root\": \"/srv\",\n"
            "      \"text\": \"new\"\n"
            "    }\n"
            "  },\n"
            "  \"version\": 3,\n"
            "  \"workspaces\": {\n"
            "    \"W\": [\n"
            "      1\n"
            "    ]\n"
            "  }\n"
            "}\n");
  Library small;
  small.queries["q"].text = "t";
  // The same location twice must stay twice: a collection is a list, not a set.
  small.collections["c"] = {"local:///a", "local:///a"};
  small.extra["Z"] = 1;
  small.extra["z"] = 2;
  // Unlike the saved file, the answer is one line, keeps the query fields in a fixed order that is
  // not alphabetical, and puts the extra keys after queries and collections.
  EXPECT_EQ(answer_json(small),
            R"({"queries":{"q":{"engine":"scan","text":"t","root":null,"recursive":true,"hidden":false,)"
            R"("mode":"contains","case_sensitive":false,"kind":"all","extensions":[],"min_size":null,)"
            R"("max_size":null,"after":null,"before":null,"ignore":[".git","node_modules"],"content":null,)"
            R"("limit":5000,"host_tools":true}},"collections":{"c":["local:///a","local:///a"]},"Z":1,"z":2})");
  EXPECT_EQ(answer_json(Library{}), R"({"queries":{},"collections":{}})");
}

TEST_F(LibraryTest, ReadsStrictlyAndAMissingFileIsEmpty) {
  auto missing = load(path());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->queries.empty() && missing->collections.empty() && missing->extra.empty());

  // In turn: no JSON at all, a top level that is not an object, a repeated top-level key, a number
  // where a location belongs, null for a field that must have a value, and text after the end of
  // the object.
  const char* refused[] = {"", "[]", R"({"queries": {}, "queries": {}})", R"({"collections": {"a": [1]}})",
                           R"({"queries": {"a": {"limit": null}}})", "{} x"};
  for (const char* text : refused) {
    dir.write("library.json", text);
    auto library = load(path());
    ASSERT_FALSE(library) << text;
    EXPECT_THAT(library.error().message, StartsWith("Cannot read library: ")) << text;
  }
  dir.write("library.json", "{}");
  EXPECT_TRUE(load(path()));
}

TEST_F(LibraryTest, AFailedChangeWritesNothing) {
  dir.write("library.json", R"({"collections": {"c": ["x"]}})");
  LibraryStore store(path());
  auto changed = store.change([](Library& library) -> base::Status {
    // The callback empties the collections before it fails, so the test would notice a store that
    // saved the half-made change. The file must keep even its original spacing, which a rewrite
    // would alter.
    library.collections.clear();
    return base::fail("Library is limited to 200 items");
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(read_file(path()), R"({"collections": {"c": ["x"]}})");
}

// Two windows: two stores on one file save 20 names each at the same time; none is lost.
TEST_F(LibraryTest, TwoStoresOnOneFileLoseNoItem) {
  LibraryStore first(path(), testing_support::kWaitLimit);
  LibraryStore second(path(), testing_support::kWaitLimit);
  auto saves = [](LibraryStore& store, const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      // Each change must start from what the file holds at that moment. A store that saved from
      // its own older copy would drop the names the other store had added.
      auto changed = store.change([&](Library& library) -> base::Status {
        library.collections[prefix + std::to_string(i)] = {"local:///" + prefix};
        return {};
      });
      // ASSERT_TRUE leaves just this lambda, which is why the lambda returns nothing. The test
      // itself goes on to the joins.
      ASSERT_TRUE(changed) << changed.error().message;
    }
  };
  std::thread one([&] { saves(first, "one"); });
  std::thread two([&] { saves(second, "two"); });
  one.join();
  two.join();
  auto library = load(path());
  ASSERT_TRUE(library);
  // The prefixes keep the names distinct, one0 to one19 and two0 to two19, so 2 times 20 gives 40.
  EXPECT_EQ(library->collections.size(), 40u);
}

TEST_F(LibraryTest, AnotherWindowsGuardRefusesTheChange) {
  dir.write("library.json", "{}");
  LibraryStore store(path(), std::chrono::milliseconds(50));
  // The guard is the library's path with .lock added. While it is held here, the store gives up
  // after its 50 milliseconds, and even a change that does nothing is refused.
  testing_support::LockHolder holder(path() + ".lock");
  ASSERT_TRUE(holder.held);
  auto changed = store.change([](Library&) -> base::Status { return {}; });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, path() + " is busy in another window: try again");
  EXPECT_EQ(read_file(path()), "{}");
}

}  // namespace
}  // namespace library
