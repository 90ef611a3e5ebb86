// The library and tag commands through the dispatcher, on a real data folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/table.h"
#include "harness.h"
#include "library/library.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "search/running.h"
#include "session/sessions.h"
#include "support/temp_dir.h"
#include "tags/tags.h"

namespace commands {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::read_file;

// The exact body of a rejection, in the key order the answers use. `message` is inserted
// unescaped, so a text with quotes or backslashes must be passed already escaped for JSON.
std::string rejected(std::string_view message, std::string_view kind = "other") {
  return R"({"kind":")" + std::string(kind) + R"(","service":null,"message":")" + std::string(message) + R"("})";
}

// An entry with just a name and a path, for showing a tab items that the disk does not hold in
// that form.
vfs::FileMeta meta(const std::string& name, const std::string& path) {
  vfs::FileMeta file;
  file.name = name;
  file.path = path;
  return file;
}

class LibraryTagCommandsTest : public ::testing::Test {
 protected:
  LibraryTagCommandsTest() {
    std::filesystem::create_directories(files.path() / "d");
    files.write("d/a.txt", "a");
    files.write("d/b.txt", "b");
  }

  std::string folder() const { return "local://" + files.str() + "/d"; }

  Answer call(std::string_view name, const std::string& arguments) { return harness.invoke(name, arguments).answer; }

  // Arguments for saving an item from "tab-1" with no file names. `extra` is spliced in after the
  // last key, so it must start with a comma; left empty, it sends a request without a query.
  std::string save(const std::string& kind, const std::string& name, const std::string& extra = "") {
    return R"({"kind":")" + kind + R"(","name":")" + name + R"(","paneId":"left","tabId":"tab-1","fileNames":[],)" +
           R"("remove":false)" + extra + "}";
  }

  // The stores write to `data` and the tabs show `files`, so library.json and tags.json never turn
  // up in a listing.
  testing_support::TempDir data;
  testing_support::TempDir files;
  // Declared before `backend` and `harness`, which both take it while they are being built.
  runtime::ElasticPool listings;
  std::shared_ptr<state::Backend> backend = [this] {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(listings);
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();
  // Kept as a member so that a test can look up the results a command has registered.
  std::shared_ptr<search::Searches> searches = std::make_shared<search::Searches>();
  // The runner executes the work at once on the calling thread instead of queueing it.
  commands_testing::Harness harness{command_table([](std::function<void()> work) { work(); }, listings),
                                    [this](StateRegistry& states) {
                                      states.manage(backend);
                                      states.manage(searches);
                                      states.manage(std::make_shared<session::Sessions>());
                                      states.manage(std::make_shared<library::LibraryStore>(data.str() + "/library.json"));
                                      states.manage(std::make_shared<tags::Tags>(data.str() + "/tags.json"));
                                    }};
};

TEST_F(LibraryTagCommandsTest, SavesNamesWithinTheirLimits) {
  std::string forty;
  // The euro sign takes three bytes in UTF-8, so forty of them make exactly 120 bytes, the longest
  // name allowed. Limits counted in characters would not be caught by a plain ASCII name.
  for (int i = 0; i < 40; ++i) forty += "\xE2\x82\xAC";
  // With its three spaces the name has 123 bytes; it is accepted because the spaces around it are
  // not counted.
  EXPECT_EQ(call("save_library_item", save("query", "  " + forty + " ", R"(,"query":{"text":"x"})")).kind,
            AnswerKind::json);
  // One more sign gives 123 bytes that trimming cannot shorten. The blank name below fails at the
  // other end, since nothing is left of it.
  EXPECT_EQ(call("save_library_item", save("query", forty + "\xE2\x82\xAC", R"(,"query":{"text":"x"})")).body,
            rejected("Use a name between 1 and 120 bytes", "invalid_input"));
  EXPECT_EQ(call("save_library_item", save("query", "   ", R"(,"query":{"text":"x"})")).body,
            rejected("Use a name between 1 and 120 bytes", "invalid_input"));
  // The kind is matched with its case: "Query" is unknown although "query" is accepted.
  EXPECT_EQ(call("save_library_item", save("Query", "q", R"(,"query":{"text":"x"})")).body,
            rejected("Unknown library item"));
  EXPECT_EQ(call("save_library_item", save("query", "q")).body, rejected("Missing query"));

  // 200 names: replacing one is allowed, a new one refused.
  library::Library full;
  // The file written here holds 199 collections and no query. Saving `forty` makes 200, and "new"
  // would be number 201, so queries and collections count towards one limit.
  for (int i = 0; i < 199; ++i) full.collections["c" + std::to_string(i)] = {};
  // A section kept in `extra` has to survive the save of a query that follows; the last check of
  // this test finds it in the loaded library.
  full.extra["workspaces"] = nlohmann::json::object();
  ASSERT_TRUE(library::save(data.str() + "/library.json", full));
  EXPECT_EQ(call("save_library_item", save("query", forty, R"(,"query":{"text":"y"})")).kind, AnswerKind::json);
  const Answer refused = call("save_library_item", save("query", "new", R"(,"query":{"text":"y"})"));
  EXPECT_EQ(refused.body, rejected("Library is limited to 200 items"));
  const Answer loaded = call("load_library", "{}");
  // The query was saved with a text alone, and it comes back with the engine filled in as "scan".
  EXPECT_THAT(loaded.body, StartsWith(R"({"queries":{")" + forty + R"(":{"engine":"scan","text":"y")"));
  EXPECT_THAT(loaded.body, HasSubstr(R"(,"workspaces":{}})"));
}

TEST_F(LibraryTagCommandsTest, ACollectionOpensAsTheTabsResults) {
  commands_testing::show_in_left_tab(*backend, folder());
  const std::string tab = "tab-1";
  // The names are given out of alphabetical order, so finding b.txt as the first hit below shows
  // that the collection keeps the order it was saved in.
  ASSERT_EQ(call("save_library_item", R"({"kind":"collection","name":"Pair","paneId":"left","tabId":"tab-1",)"
                                      R"("fileNames":["b.txt","a.txt"],"remove":false})")
                .kind,
            AnswerKind::json);
  const Answer opened = call("open_collection", R"({"name":"Pair","paneId":"left","tabId":"tab-1"})");
  ASSERT_EQ(opened.kind, AnswerKind::json) << opened.body;
  auto hits = nlohmann::json::parse(opened.body);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["file"]["name"], "b.txt");
  EXPECT_EQ(hits[0]["parent"], folder());
  const std::string reference = hits[1]["reference"];
  EXPECT_THAT(reference, StartsWith("@search/collection-"));
  // References end in the hit's position counted from zero, so the second hit ends in "/1".
  EXPECT_THAT(reference, testing::EndsWith("/1"));
  // Opening must also register the hits under the tab, or the reference in the answer would lead
  // nowhere.
  EXPECT_TRUE(searches->results->find(tab, reference));
  // Collection names are compared with their case, so "pair" does not find "Pair".
  EXPECT_EQ(call("open_collection", R"({"name":"pair","paneId":"left","tabId":"tab-1"})").body,
            rejected("Collection no longer exists", "missing_folder"));
}

TEST_F(LibraryTagCommandsTest, TagsLocalItemsOnly) {
  commands_testing::show_in_left_tab(*backend, folder());
  const Answer tagged = call("tag_items", R"({"paneId":"left","tabId":"tab-1","fileNames":["a.txt"],)"
                                          R"("tags":[" b","a","b","a"]})");
  // The answer repeats the tags as they were sent. What is stored differs: " b" is trimmed to "b",
  // duplicates are dropped and the rest is sorted, which leaves "a" and "b" in the load below.
  EXPECT_EQ(tagged.body, R"({")" + folder() + R"(/a.txt":[" b","a","b","a"]})");
  EXPECT_EQ(call("load_tags", R"({"path":")" + folder() + R"("})").body,
            R"({")" + folder() + R"(/a.txt":["a","b"]})");
  // The numbers count tagged items, not mentions: both tags were sent twice for a.txt and still
  // count once.
  EXPECT_EQ(call("list_all_tags", "{}").body, R"([["a",1],["b",1]])");
  // The refusals below compare the whole file with this text, so a partial write would show as
  // well.
  const std::string before = read_file(data.path() / "tags.json");

  // A local item and a server item together: refused, nothing written.
  commands_testing::show_in_left_tab(*backend, folder(),
                                     std::vector<vfs::FileMeta>{meta("b.txt", folder() + "/b.txt"),
                                                                meta("x", "ssh://host/x")});
  // The local b.txt comes first and could be tagged by itself, so this also checks that no item is
  // written before all of them are accepted.
  EXPECT_EQ(call("tag_items", R"({"paneId":"left","tabId":"tab-1","fileNames":["b.txt","x"],"tags":["t"]})").body,
            rejected("Tags is only possible for files on this computer, not on remote hosts yet", "unsupported"));
  EXPECT_EQ(read_file(data.path() / "tags.json"), before);

  // A name that is not UTF-8 is never tagged under the text it is shown with.
  files.write("d/caf\xE9", "x");
  commands_testing::show_in_left_tab(*backend, folder(),
                                     std::vector<vfs::FileMeta>{meta("caf\xEF\xBF\xBD", folder() + "/caf\xEF\xBF\xBD")});
  EXPECT_EQ(call("tag_items", R"({"paneId":"left","tabId":"tab-1","fileNames":["caf\ufffd"],"tags":["t"]})").body,
            rejected("Cannot tag a non-UTF-8 path", "invalid_input"));
  EXPECT_EQ(read_file(data.path() / "tags.json"), before);

  // A tag that reads as a path is refused as bad input, and nothing is written.
  commands_testing::show_in_left_tab(*backend, folder());
  // The valid tag "ok" is not kept either: one bad tag refuses the request. The four backslashes
  // in the expected text are two in the body, which is one backslash escaped for JSON.
  EXPECT_EQ(call("tag_items", R"({"paneId":"left","tabId":"tab-1","fileNames":["a.txt"],"tags":["ok","a/b"]})").body,
            R"({"kind":"invalid_input","service":null,"message":"A tag cannot contain )"
            "\u201c/\u201d or \u201c\\\\\u201d, nor be \u201c.\u201d or \u201c..\u201d" R"("})");
  EXPECT_EQ(read_file(data.path() / "tags.json"), before);
}

}  // namespace
}  // namespace commands
