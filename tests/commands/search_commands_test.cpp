/*
 * Runs the search commands against a real temporary folder and checks both what they answer and
 * what they send as events. A search answers its status and counts, while its hits arrive through
 * the event sink, which the fixture collects and flattens. Those hits carry references that other
 * commands accept in place of file names, which works because the backend and the searches share
 * one store of results. Tags and snapshot indexes are kept in a second temporary folder and
 * registered with the harness beside the searches. A plain table at the end covers which locations
 * may have a snapshot.
 */
#include "commands/search_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "local_tab_fixture.h"
#include "search/running.h"
#include "tags/tags.h"

namespace commands_testing {
namespace {

/// The search commands over a local folder shown in "tab-1", with the events they send recorded.
class SearchCommandsTest : public LocalTabTest {
 protected:
  // Both sides must point at the same results: the search writes its references there and a
  // command such as "properties" resolves them through the backend.
  SearchCommandsTest() { backend->search_results = searches->results; }

  nlohmann::json search(const nlohmann::json& query, const std::string& op_id) {
    return call("search_stream", {{"paneId", "left"}, {"tabId", "tab-1"}, {"query", query}, {"opId", op_id}});
  }
  // Hits come in batches, one array per event, and are joined here in the order they were sent.
  // The lock is held throughout because the sink appends to the same list.
  std::vector<nlohmann::json> hits() {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> all;
    for (const nlohmann::json& event : events) {
      for (const nlohmann::json& hit : event["hits"]) all.push_back(hit);
    }
    return all;
  }

  std::mutex mutex;
  std::vector<nlohmann::json> events;
  std::shared_ptr<search::Searches> searches = std::make_shared<search::Searches>();
  std::shared_ptr<operations::EventSink> sink = std::make_shared<operations::EventSink>(operations::EventSink{
      [this](std::string_view name, std::string payload) {
        EXPECT_EQ(name, "search-results");
        std::lock_guard lock(mutex);
        events.push_back(nlohmann::json::parse(payload));
        return true;
      }});
  // Kept apart from the searched folder, so that the index and tag files are neither found nor
  // counted by a search.
  testing_support::TempDir cache;
  std::shared_ptr<search_index::Indexes> indexes = std::make_shared<search_index::Indexes>(cache.str() + "/indexes");
  std::shared_ptr<tags::Tags> tags = std::make_shared<tags::Tags>(cache.str() + "/tags.json");
  // Work runs at once on the calling thread. This member must stay below the ones it registers:
  // members are initialized in the order they are declared, and the callback reads the shared
  // pointers above.
  Harness search_harness{commands::command_table([](std::function<void()> work) { work(); }, listings),
                         [this](commands::StateRegistry& states) {
                           states.manage(backend);
                           states.manage(operations);
                           states.manage(searches);
                           states.manage(sink);
                           states.manage(indexes);
                           states.manage(tags);
                         }};

  // Hides the base fixture's function of the same name, so that commands go to the harness that
  // knows the searches, tags and indexes.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    return answer_json(search_harness.invoke(name, arguments.dump()).answer);
  }
};

/// The names of the hits sent, sorted.
std::vector<std::string> hit_names(const std::vector<nlohmann::json>& hits) {
  // Sorted because the order in which hits arrive is not part of what the tests promise.
  std::vector<std::string> names;
  for (const nlohmann::json& hit : hits) names.push_back(hit["file"]["name"]);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SearchCommandsTest, ATagTextFindsTheTaggedItemsAsDeepAsTheScopeGoes) {
  dir.write("top.txt", "1");
  dir.write("trip/beach.jpg", "2");
  dir.write("trip/deeper/dunes.jpg", "3");
  dir.write("trip/untagged.jpg", "4");
  // A decoy: its name contains "tag" but it carries none, so it must stay out of each result.
  dir.write("tagged-name.txt", "5");
  ASSERT_TRUE(tags->set_tags({dir.str() + "/trip/beach.jpg", dir.str() + "/trip/deeper/dunes.jpg"}, {"Holiday"}));
  ASSERT_TRUE(tags->set_tags({dir.str() + "/top.txt"}, {"work", "holidays"}));
  show();

  struct Case {
    nlohmann::json query;
    std::vector<std::string> names;
  };
  // The first text comes down to "holi", found in both "Holiday" and "holidays", hence three
  // files. Without recursion top.txt alone remains, since the other two lie in subfolders. The
  // "work" tag sits on a file, so asking for folders finds nothing.
  const std::vector<Case> cases = {
      // Any case of "tag:", the rest trimmed, matched inside the tag without regard to case.
      {{{"text", "TAG: holi "}}, {"beach.jpg", "dunes.jpg", "top.txt"}},
      {{{"text", "tag:holiday"}, {"recursive", false}}, {"top.txt"}},
      {{{"text", "tag:work"}, {"kind", "folders"}}, {}},
      {{{"text", "tag:none"}}, {}},
  };
  int run = 0;
  for (const Case& each : cases) {
    {
      // The fixture gathers events over the whole test, so hits of the previous case have to be
      // dropped before the next search.
      std::lock_guard lock(mutex);
      events.clear();
    }
    const std::string op_id = "tag-search-" + std::to_string(++run);
    const nlohmann::json answer = search(each.query, op_id);
    ASSERT_EQ(answer["status"], "complete") << each.query.dump() << answer.dump();
    EXPECT_EQ(hit_names(hits()), each.names) << each.query.dump();
  }
}

TEST_F(SearchCommandsTest, HitsAreStreamedAndTheirReferencesReachTheFiles) {
  dir.write("notes.txt", "one");
  dir.write("sub/more-notes.md", "two");
  dir.write("other.bin", "three");
  show();

  const nlohmann::json answer = search({{"text", "notes"}}, "search-1");
  EXPECT_EQ(answer["status"], "complete");
  // The answer's own list stays empty since the hits went out as events. The count takes in
  // folders as well: notes.txt, sub, more-notes.md and other.bin make four.
  EXPECT_EQ(answer["hits"], nlohmann::json::array());
  EXPECT_EQ(answer["scanned"], 4);
  const auto found = hits();
  ASSERT_EQ(found.size(), 2u);
  std::string notes_reference;
  for (const nlohmann::json& hit : found) {
    if (hit["file"]["name"] == "notes.txt") notes_reference = hit["reference"];
  }
  ASSERT_FALSE(notes_reference.empty());

  const nlohmann::json described =
      call("properties", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {notes_reference}}});
  ASSERT_FALSE(described.contains("rejected")) << described.dump();
  EXPECT_EQ(described["name"], "notes.txt");

  // The reference stands for the file as it was found. Once the file differs, it is refused rather
  // than describing something the search never saw.
  dir.write("notes.txt", "changed and longer");
  EXPECT_EQ(call("properties", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {notes_reference}}}),
            (nlohmann::json{{"rejected", "search result changed; search again"}}));

  // A later search ends the earlier one's references even though it finds nothing itself, and the
  // message differs from the one for a changed file.
  search({{"text", "nothing"}}, "search-2");
  EXPECT_EQ(call("properties", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {notes_reference}}}),
            (nlohmann::json{{"rejected", "search result expired; search again"}}));
}

TEST_F(SearchCommandsTest, RefusalsComeBeforeAndAfterTheRegistration) {
  show();
  // Written as raw text because a json object cannot hold the same key twice, so the helper could
  // not send this query.
  const commands::Answer duplicate = search_harness.invoke(
      "search_stream", R"({"paneId":"left","tabId":"tab-1","opId":"x","query":{"text":"a","text":"b"}})").answer;
  EXPECT_EQ(duplicate.kind, commands::AnswerKind::rejection);
  EXPECT_NE(duplicate.body.find("duplicate field `text`"), std::string::npos) << duplicate.body;
  EXPECT_EQ(search({{"engine", "other"}}, "same"), (nlohmann::json{{"rejected", "Unknown search engine"}}));
  // The same operation id again: a refused search must not leave its id taken, or this answer
  // would differ from the first.
  EXPECT_EQ(search({{"engine", "other"}}, "same"), (nlohmann::json{{"rejected", "Unknown search engine"}}));
  EXPECT_EQ(search({{"engine", "index"}}, "i"),
            (nlohmann::json{{"rejected", "Build a snapshot index for this folder first"}}));
}

TEST_F(SearchCommandsTest, AnIndexSearchAnswersFromTheSnapshotBuilt) {
  dir.write("kept.txt", "x");
  dir.write("deep/inner.txt", "y");
  show();
  // Three entries are indexed: kept.txt, the folder deep and inner.txt.
  EXPECT_EQ(call("build_search_index", {{"paneId", "left"}, {"tabId", "tab-1"}, {"opId", "build"}}), 3);
  dir.write("new.txt", "z");
  std::filesystem::remove(dir.path() / "kept.txt");

  // Three names could match "txt", but new.txt came after the snapshot and kept.txt has since left
  // the disk, so inner.txt alone is answered. The warning tells the caller that the result comes
  // from a snapshot.
  const nlohmann::json answer = search({{"engine", "index"}, {"text", "txt"}}, "index-1");
  EXPECT_EQ(answer["status"], "complete");
  ASSERT_EQ(answer["warnings"].size(), 1u);
  EXPECT_TRUE(answer["warnings"][0].get<std::string>().starts_with("Index snapshot from "));
  const auto found = hits();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["file"]["name"], "inner.txt");

  EXPECT_EQ(commands::snapshot_root("ssh://host/x").error().message, "Snapshot indexes are available for local folders");
  EXPECT_EQ(*commands::snapshot_root("/home/u"), "local:///home/u");
}

// Only a folder of this computer has a snapshot: a text written with the local scheme is taken as it is,
// an absolute path without a scheme gets it, and every other text is refused.
TEST(SnapshotRootTest, OnlyFoldersOfThisComputer) {
  struct Case {
    std::string location;
    std::optional<std::string> root;  // none: refused
  };
  const Case cases[] = {
      {"local:///home/u", "local:///home/u"},
      {"local://x", "local://x"},
      {"/x", "local:///x"},
      {"local:/x", std::nullopt},
      {"x", std::nullopt},
      {"ssh://h/x", std::nullopt},
      {"LOCAL://x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const base::Result<std::string> root = commands::snapshot_root(c.location);
    if (c.root) {
      EXPECT_EQ(root.value_or("refused"), *c.root) << c.location;
    } else {
      // If a text that should be refused is accepted, the root it produced is compared with the
      // message, so the failure shows what came back.
      EXPECT_EQ(root ? *root : root.error().message, search_index::kLocalOnlyMessage) << c.location;
    }
  }
}

}  // namespace
}  // namespace commands_testing
