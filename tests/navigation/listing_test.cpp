/*
 * Drives folder listings against a backend whose disk hands out entries in batches of two, and
 * checks the same run from three sides: the updates sent, the tab kept in the state and the reply.
 * A request goes through run_listing or load_tab, the stream's batches change the tab, and a
 * channel records the JSON of each update as it is sent. Several tests depend on timing: they hold
 * the stream's gate, start the listing on another thread, then release batches and wait for
 * messages in a fixed order. The later tests cover history steps and the first load of restored
 * tabs.
 */
#include "navigation/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "fixture.h"
#include "session/new_tab.h"
#include "support/waiting.h"

namespace navigation {
namespace {

using navigation_testing::RecordingChannel;
using ::testing::ElementsAre;

// Adds folders of known sizes, a thread pool and listing helpers to the shared backend. After
// install_state the left pane holds tab-1 and the right pane tab-2, both at /home/u, with the
// revision at 1.
class ListingTest : public navigation_testing::NavigationTest {
 protected:
  ListingTest() {
    // Five names at the default batch size of two arrive as a b, c d and e, which is where the
    // three messages expected below come from.
    for (const char* name : {"a", "b", "c", "d", "e"}) fs->memory->put_file(std::string("/home/u/five/") + name, "x");
    fs->memory->put_folder("/home/u/empty");
    fs->memory->put_file("/home/u/one/only", "x");
    install_state();
  }
  // The gate is opened before the pool shuts down, so no stream is still waiting for a release by
  // then. The base destructor opens it too, but it runs only after this body.
  ~ListingTest() override {
    fs->release_all();
    pool.shutdown();
  }

  // Blocks until the listing has ended, so a test that holds batches has to use the async form
  // instead. The tab is looked up in the left pane.
  Outcome<ListingReply> change_dir(const std::string& path, RecordingChannel& channel,
                                   const std::string& tab_id = "tab-1") {
    return run_listing(*backend, pool, ListingRequest::change(path), state::PaneSide::left, tab_id, send_to(channel));
  }
  std::future<Outcome<ListingReply>> change_dir_async(const std::string& path, RecordingChannel& channel) {
    // The path is copied into the task but the channel is captured by reference, so the channel
    // must outlive the returned future. The explicit launch policy gives the listing its own
    // thread; a deferred task would not start until get, and waiting for its messages would fail.
    return std::async(std::launch::async, [this, path, &channel] { return change_dir(path, channel); });
  }
  static SendUpdate send_to(RecordingChannel& channel) {
    // Passes the channel's status back to the listing, which is how a refusing channel makes
    // itself known to the run.
    return [&channel](const state::ListingUpdate& update) { return channel.send_json(state::listing_update_json(update)); };
  }
  static void wait_for_messages(RecordingChannel& channel, std::size_t count) {
    // A failed assertion returns from this helper only, and the calling test goes on. Waiting for
    // at least the count keeps a message that arrives early from failing the wait.
    ASSERT_TRUE(testing_support::eventually([&] { return channel.taken().size() >= count; }));
  }

  // Being a member of the derived class, the pool is destroyed before the disk and the backend
  // that its work uses.
  runtime::ElasticPool pool;
};

std::vector<std::string> names_of(const nlohmann::json& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry["name"]);
  return names;
}

TEST_F(ListingTest, ThreeBatchesGiveThreeRevisionsAndOnlyTheFirstCarriesTheTab) {
  fs->hold_batches();
  RecordingChannel channel;
  // Taken before the listing starts. The state begins at revision 1, so the three messages must
  // carry 2, 3 and 4.
  const std::uint64_t before = ui().revision;
  auto running = change_dir_async("/home/u/five", channel);

  fs->release_batch();
  // The message is the sign that the first batch has reached the tab; reading the tab straight
  // after the release could still find the old folder.
  wait_for_messages(channel, 1);
  // The tab already shows the new folder and its first entries while the rest is still held.
  state::TabState shown = tab("tab-1");
  EXPECT_EQ(shown.current_path, "local:///home/u/five");
  EXPECT_TRUE(shown.loading);
  EXPECT_EQ(shown.files.size(), 2u);
  // Two releases are stored at once and each batch request uses up one, so c d and then e pass
  // without further help.
  fs->release_batch(2);
  auto reply = running.get();
  ASSERT_TRUE(reply) << reply.error().message;

  const auto messages = channel.taken();
  ASSERT_EQ(messages.size(), 3u);
  const std::uint64_t r = before + 1;
  for (std::size_t index = 0; index < 3; ++index) {
    EXPECT_EQ(messages[index]["revision"], r + index);
    EXPECT_EQ(messages[index].contains("tab"), index == 0);
    EXPECT_EQ(messages[index]["complete"], index == 2);
    EXPECT_TRUE(messages[index]["error"].is_null());
  }
  // Checked on the raw text, because a parsed nlohmann object sorts its keys and no longer shows
  // that the tab was written first.
  EXPECT_THAT(channel.texts()[0], ::testing::StartsWith(R"({"tab":{"id":"tab-1",)"));
  EXPECT_EQ(messages[0]["tab"]["loading"], true);
  // The first two files travel in the message's entries, so the tab sent beside them has an empty
  // file list.
  EXPECT_TRUE(messages[0]["tab"]["files"].empty());
  EXPECT_THAT(names_of(messages[1]["entries"]), ElementsAre("c", "d"));

  EXPECT_EQ(reply->tab.revision, r + 2);
  EXPECT_FALSE(reply->tab.loading);
  EXPECT_EQ(reply->updates, 3u);
  EXPECT_TRUE(reply->streamed);
  // With every update delivered the reply leaves the files out, although the tab in the state
  // holds all five.
  EXPECT_TRUE(reply->tab.files.empty());
  EXPECT_THAT(reply->tab.back, ElementsAre("local:///home/u"));
  EXPECT_EQ(tab("tab-1").files.size(), 5u);
  EXPECT_THAT(serialize_listing_reply(*reply), ::testing::EndsWith(R"(,"updates":3,"streamed":true})"));
}

// The stream gives a b c d e and then a once more, so the last batch mixes a new entry with a
// repeated one. Entry e becomes row 4 and a goes back to row 0, hence [4,0] in the order of the
// entries.
TEST_F(ListingTest, AnEntrySentAgainNamesTheRowsOfItsMessage) {
  fs->resend_first_entry();
  RecordingChannel channel;
  auto reply = change_dir("/home/u/five", channel);
  ASSERT_TRUE(reply) << reply.error().message;
  const auto messages = channel.taken();
  ASSERT_EQ(messages.size(), 3u);  // a b | c d | e a
  EXPECT_FALSE(messages[0].contains("rows"));
  EXPECT_FALSE(messages[1].contains("rows"));
  EXPECT_EQ(messages[2]["rows"], nlohmann::json::parse("[4,0]"));
  const state::TabState shown = tab("tab-1");
  ASSERT_EQ(shown.files.size(), 5u);
  EXPECT_EQ(shown.files[0].child_count, 1u);
}

TEST_F(ListingTest, TheTabKeepsTheStreamsEntriesAndEachMessageSharesThem) {
  // A batch of new rows is neither copied nor moved entry by entry: the tab keeps the very entries the
  // stream gave, and the message about them reads those same entries. A repeat (a folder's count) goes
  // with its message as it came and its row takes the new data into the row's own texts; so does a new row
  // that arrives among repeats. Each message is checked while it is sent, against the tab as it is then.
  fs->resend_first_entry();
  // Names this long live in heap storage, so equal data pointers mean one shared string. A short
  // name would sit inside its string object and have a different address in every copy.
  for (const char* name : {"a-name-too-long-for-a-short-string", "another-name-too-long-for-a-short-one",
                           "a-third-name-too-long-for-a-short-one"}) {
    fs->memory->put_file(std::string("/home/u/long/") + name, "x");
  }
  std::vector<std::vector<bool>> same_texts;  // per message, per entry: its row holds the entry's very texts
  const SendUpdate check = [&](const state::ListingUpdate& update) -> base::Status {
    // The snapshot is taken while the update is being sent, when the tab already has the batch.
    // Its addresses can match the update's only if the snapshot shares the entries too.
    const state::TabState shown = tab("tab-1");
    std::vector<bool> same;
    std::size_t index = 0;
    for (const vfs::FileMeta& entry : update.entries) {
      // Without rows the update's entries are the last ones of the tab. For the first message that
      // is 2 - 2 + 0 = 0 for the first entry and 1 for the second; the second message names its
      // rows itself.
      const std::size_t row = update.rows.empty() ? shown.files.size() - update.entries.size() + index
                                                  : update.rows[index];
      ++index;
      same.push_back(shown.files[row].name.data() == entry.name.data() &&
                     shown.files[row].path.data() == entry.path.data());
    }
    same_texts.push_back(same);
    return {};
  };
  auto reply = run_listing(*backend, pool, ListingRequest::change("/home/u/long"), state::PaneSide::left, "tab-1",
                           check);
  ASSERT_TRUE(reply) << reply.error().message;
  // a b | c, a again
  EXPECT_THAT(same_texts, ElementsAre(ElementsAre(true, true), ElementsAre(false, false)));
  const state::TabState shown = tab("tab-1");
  ASSERT_EQ(shown.files.size(), 3u);
  EXPECT_EQ(shown.files[0].child_count, 1u);
  EXPECT_EQ(shown.files[2].name, "another-name-too-long-for-a-short-one");
}

// A stream without entries still gives one batch, empty and marked complete. That single message
// has to carry the tab, or the interface would never hear that the folder changed.
TEST_F(ListingTest, EmptyFolderGivesOneCompleteUpdate) {
  RecordingChannel channel;
  auto reply = change_dir("/home/u/empty", channel);
  ASSERT_TRUE(reply);
  const auto messages = channel.taken();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains("tab"));
  EXPECT_TRUE(messages[0]["entries"].empty());
  EXPECT_EQ(messages[0]["complete"], true);
  EXPECT_EQ(reply->updates, 1u);
  EXPECT_TRUE(reply->streamed);
}

// Two folders shown alike ("d" + U+FFFD, as names that are not valid UTF-8 are shown) arrive in different
// batches, then come again with their child counts: each keeps its own row, and each repeat fills its own.
TEST_F(ListingTest, EntriesShownAlikeAreRowsOfTheirOwnAndRepeatsFillTheirOwnRow) {
  fs->memory->put_folder("/home/u/alike");
  auto entry = [](const std::string& name, std::uint64_t size, bool is_dir, std::optional<std::uint32_t> count) {
    vfs::FileMeta meta;
    // The path is built from the shown name, so two entries shown alike also have equal paths.
    // Only their sizes, 1 and 2, tell them apart here.
    meta.name = name;
    meta.path = "/home/u/alike/" + name;
    meta.is_dir = is_dir;
    meta.size = size;
    meta.child_count = count;
    return meta;
  };
  const std::string alike = "d\xEF\xBF\xBD";
  // The two flags after the entries are complete and repeats. The repeats of the shared path come
  // in separate batches, so the listing must remember between batches that the first repeat took
  // row 0 for the second one to take row 2.
  fs->script_listing("/home/u/alike",
                     {{{entry(alike, 1, true, {}), entry("x", 0, false, {})}, false, false},
                      {{entry(alike, 2, true, {}), entry("y", 0, false, {})}, false, false},
                      {{entry(alike, 1, true, 10)}, false, true},
                      {{entry(alike, 2, true, 20)}, true, true}});
  RecordingChannel channel;
  auto reply = change_dir("/home/u/alike", channel);
  ASSERT_TRUE(reply) << reply.error().message;

  struct Row {
    std::string name;
    std::uint64_t size;
    std::optional<std::uint32_t> count;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  for (const vfs::FileMeta& file : tab("tab-1").files) rows.push_back({file.name, file.size, file.child_count});
  // Had the second folder been merged into the first, there would be three rows; had both repeats
  // filled the same row, a count would be missing.
  EXPECT_EQ(rows, (std::vector<Row>{{alike, 1, 10}, {"x", 0, {}}, {alike, 2, 20}, {"y", 0, {}}}));

  // The interface hears the rows the repeats fill; the other messages add rows of their own.
  const auto messages = channel.taken();
  ASSERT_EQ(messages.size(), 4u);
  for (std::size_t index = 0; index < 2; ++index) EXPECT_FALSE(messages[index].contains("rows")) << index;
  EXPECT_EQ(messages[2]["rows"], nlohmann::json::parse("[0]"));
  EXPECT_EQ(messages[3]["rows"], nlohmann::json::parse("[2]"));
}

// Batches that repeat replace the rows of their paths wherever those rows lie, also after rows added since
// the last repeat, while every other row keeps its place; a path shown by several rows has each repeat fill
// the next of them, and a repeat beyond its path's rows is a row of its own.
TEST_F(ListingTest, RepeatBatchesReplaceTheirRowsAndKeepTheOthersInOrder) {
  // Carries no complete flag, since the loop below marks just the last batch of a case as
  // complete.
  struct Batch {
    std::vector<std::pair<std::string, std::uint64_t>> entries;  // name, size
    bool repeats;
  };
  struct Case {
    const char* label;
    std::vector<Batch> batches;
    std::vector<std::pair<std::string, std::uint64_t>> rows;
    std::vector<const char*> placed;  // the "rows" of each message, "" when it has none
  };
  // In the first case the rows before any repeat are a f b g c, numbered 0 to 4, so a and b fill 0
  // and 2. Then d is added as row 5, and the last batch fills 4 and 5. In the third case x has one
  // row: the first repeat fills row 0 and the second is appended as row 2. In the last case
  // nothing is replaced, so the message names no rows.
  const Case cases[] = {
      {"replaced across batches, then after rows added since",
       {{{{"a", 1}, {"f", 1}, {"b", 1}}, false},
        {{{"g", 1}, {"c", 1}}, false},
        {{{"a", 2}, {"b", 2}}, true},
        {{{"d", 1}}, false},
        {{{"c", 2}, {"d", 2}}, true}},
       {{"a", 2}, {"f", 1}, {"b", 2}, {"g", 1}, {"c", 2}, {"d", 2}},
       {"", "", "[0,2]", "", "[4,5]"}},
      {"one path on two rows, both repeated in one batch",
       {{{{"x", 1}, {"y", 1}, {"x", 2}}, false}, {{{"x", 3}, {"x", 4}}, true}},
       {{"x", 3}, {"y", 1}, {"x", 4}},
       {"", "[0,2]"}},
      {"a repeat beyond its path's rows",
       {{{{"x", 1}, {"y", 1}}, false}, {{{"x", 2}, {"x", 3}}, true}},
       {{"x", 2}, {"y", 1}, {"x", 3}},
       {"", "[0,2]"}},
      {"a repeat batch that replaces nothing adds rows in order",
       {{{{"x", 1}}, false}, {{{"z", 1}, {"w", 1}}, true}},
       {{"x", 1}, {"z", 1}, {"w", 1}},
       {"", ""}},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own folder, so its script is separate and the change of folder is a real
    // one for the tab that all cases share.
    const std::string path = "/home/u/repeats" + std::to_string(++folder);
    fs->memory->put_folder(path);
    std::vector<vfs::ListingBatch> script;
    for (std::size_t index = 0; index < c.batches.size(); ++index) {
      vfs::ListingBatch batch;
      for (const auto& [name, size] : c.batches[index].entries) {
        vfs::FileMeta meta;
        meta.name = name;
        meta.path = path + "/" + name;
        meta.size = size;
        batch.entries.push_back(meta);
      }
      batch.complete = index + 1 == c.batches.size();
      batch.repeats = c.batches[index].repeats;
      script.push_back(std::move(batch));
    }
    fs->script_listing(path, script);
    RecordingChannel channel;
    auto reply = change_dir(path, channel);
    ASSERT_TRUE(reply) << reply.error().message;

    std::vector<std::pair<std::string, std::uint64_t>> rows;
    for (const vfs::FileMeta& file : tab("tab-1").files) rows.emplace_back(file.name, file.size);
    EXPECT_EQ(rows, c.rows);
    const auto messages = channel.taken();
    ASSERT_EQ(messages.size(), c.placed.size());
    for (std::size_t index = 0; index < messages.size(); ++index) {
      // The dump is compact, without spaces, so it compares directly with text such as [0,2]; a
      // message without the key counts as an empty text.
      const std::string placed = messages[index].contains("rows") ? messages[index]["rows"].dump() : "";
      EXPECT_EQ(placed, c.placed[index]) << "message " << index;
    }
  }
}

// The mark comes from the batch, goes out with the tab in the message and stays in the state after
// the listing has ended. A later complete listing has to clear it.
TEST_F(ListingTest, APartialListingMarksTheTabUntilTheNextListing) {
  fs->memory->put_folder("/home/u/big");
  vfs::FileMeta first;
  first.name = "first";
  first.path = "/home/u/big/first";
  vfs::ListingBatch batch{{first}, /*complete=*/true};
  batch.partial = true;
  fs->script_listing("/home/u/big", {batch});
  RecordingChannel channel;
  ASSERT_TRUE(change_dir("/home/u/big", channel));
  auto messages = channel.taken();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["tab"]["partial"], true);
  EXPECT_TRUE(tab("tab-1").partial);

  // A fresh channel makes message 0 the first one of the new listing.
  RecordingChannel next;
  ASSERT_TRUE(change_dir("/home/u/one", next));
  messages = next.taken();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["tab"]["partial"], false);
  EXPECT_FALSE(tab("tab-1").partial);
}

TEST_F(ListingTest, SecondChangeDirEndsTheFirstCleanly) {
  fs->hold_batches();
  RecordingChannel first_channel;
  RecordingChannel second_channel;
  auto first = change_dir_async("/home/u/five", first_channel);
  fs->release_batch();
  wait_for_messages(first_channel, 1);
  // Requests are counted over all streams: the first batch was request 1, so request 2 means the
  // first run is now waiting at the gate, with its listing unfinished, when the second change
  // begins.
  ASSERT_TRUE(fs->wait_for_requests(2));  // the first run waits for its second batch

  auto second = std::async(std::launch::async, [&] { return change_dir("/home/u/one", second_channel); });
  // Answers while the gate is still closed, so an interrupted run must not wait for its stream to
  // give the next batch.
  auto first_reply = first.get();
  // The first command answers the tab instead of failing, after one failure update on its own channel.
  ASSERT_TRUE(first_reply) << first_reply.error().message;
  const auto first_messages = first_channel.taken();
  ASSERT_EQ(first_messages.size(), 2u);
  EXPECT_EQ(first_messages[1]["error"]["message"], kListingInterrupted);
  EXPECT_EQ(first_messages[1]["complete"], true);

  // Lets go of both streams, the abandoned one and the one of the second listing, which has been
  // held since it began.
  fs->release_all();
  auto second_reply = second.get();
  ASSERT_TRUE(second_reply);
  const auto second_messages = second_channel.taken();
  ASSERT_EQ(second_messages.size(), 1u);
  EXPECT_EQ(second_messages[0]["tab"]["current_path"], "local:///home/u/one");
  EXPECT_TRUE(second_messages[0]["tab"]["unavailable"].is_null());
  state::TabState shown = tab("tab-1");
  ASSERT_EQ(shown.files.size(), 1u);
  EXPECT_EQ(shown.files[0].name, "only");
  EXPECT_FALSE(shown.loading);
  EXPECT_FALSE(shown.unavailable);
  // The interrupted folder is in the history, because the tab had already moved there with its
  // first batch.
  EXPECT_THAT(shown.back, ElementsAre("local:///home/u", "local:///home/u/five"));
}

// No update gets through, so the reply is the one way left to hand over the files: all five are in
// it, none count as updates, and it is not marked as streamed.
TEST_F(ListingTest, FailingChannelAnswersTheFullFiles) {
  RecordingChannel channel;
  channel.failing = true;
  auto reply = change_dir("/home/u/five", channel);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->streamed);
  EXPECT_EQ(reply->updates, 0u);
  EXPECT_EQ(reply->tab.files.size(), 5u);
}

TEST_F(ListingTest, ChangeDirRefusalsLeaveTheTabAsItWas) {
  RecordingChannel channel;
  const state::TabState before = tab("tab-1");
  EXPECT_EQ(change_dir("/home/u/missing", channel).error().kind, failure::FailureKind::missing_folder);
  // The tab tab-2 does exist, but in the right pane; the request names the left one, so the lookup
  // stays within the given pane.
  EXPECT_EQ(change_dir("/home/u", channel, "tab-2").error().message, "no tab tab-2");
  // True asks for a step forward, and a tab just installed has nothing to step forward to.
  EXPECT_EQ(run_listing(*backend, pool, ListingRequest::history(true), state::PaneSide::left, "tab-1", {})
                .error()
                .message,
            kNoHistory);
  const state::TabState after = tab("tab-1");
  EXPECT_EQ(after.current_path, before.current_path);
  // An unchanged revision shows that the refusals came before anything was written to the state.
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_EQ(after.back, before.back);
  EXPECT_TRUE(channel.taken().empty());
}

TEST_F(ListingTest, ParentAndSameFolderPushNoSecondEntry) {
  RecordingChannel channel;
  ASSERT_TRUE(change_dir("/home/u/one", channel));
  auto up = change_dir("..", channel);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->tab.current_path, "local:///home/u");
  ASSERT_TRUE(change_dir("/home/u", channel));
  // Going to one pushes /home/u and going up pushes one. The third change asks for the folder
  // already shown, so it adds nothing.
  EXPECT_THAT(tab("tab-1").back, ElementsAre("local:///home/u", "local:///home/u/one"));
}

TEST_F(ListingTest, HistoryStepsMoveTheLocationAcross) {
  {
    // The inner block gives the navigation mutex back before the step runs, as the listing has to
    // change this same state.
    std::lock_guard lock(backend->navigation_mutex);
    auto& shown = backend->ui->left_pane.tabs[0];
    shown.back = {"local:///home/u/empty", "local:///home/u/one"};
  }
  RecordingChannel channel;
  // False asks for a step back. It takes the last entry of back, one, and puts the folder being
  // left, /home/u, into forward, so the other back entry stays where it is.
  auto back = run_listing(*backend, pool, ListingRequest::history(false), state::PaneSide::left, "tab-1",
                          [&](const state::ListingUpdate& update) { return channel.send_json(state::listing_update_json(update)); });
  ASSERT_TRUE(back);
  state::TabState shown = tab("tab-1");
  EXPECT_EQ(shown.current_path, "local:///home/u/one");
  EXPECT_THAT(shown.back, ElementsAre("local:///home/u/empty"));
  EXPECT_THAT(shown.forward, ElementsAre("local:///home/u"));
}

TEST_F(ListingTest, ForwardStepsKeepBackAtFifty) {
  {
    std::lock_guard lock(backend->navigation_mutex);
    auto& shown = backend->ui->left_pane.tabs[0];
    // Back starts exactly at its limit with b0 as the oldest entry, so each further push has to
    // drop one from the front.
    for (int step = 0; step < 50; ++step) shown.back.push_back("local:///home/u/b" + std::to_string(step));
    for (int step = 0; step < 50; ++step) shown.forward.push_back("local:///home/u/one");
  }
  for (int step = 0; step < 3; ++step) {
    ASSERT_TRUE(run_listing(*backend, pool, ListingRequest::history(true), state::PaneSide::left, "tab-1", {}));
  }
  state::TabState shown = tab("tab-1");
  EXPECT_EQ(shown.back.size(), 50u);
  // The three steps push /home/u, one and one again, dropping b0, b1 and b2. Unlike a change to
  // the folder already shown, a history step between equal folders is still recorded, otherwise
  // the front would be b1.
  EXPECT_EQ(shown.back.front(), "local:///home/u/b3");
  EXPECT_EQ(shown.forward.size(), 47u);
}

TEST_F(ListingTest, TabListingTheEntriesOfAFolder) {
  RecordingChannel channel;
  ASSERT_TRUE(change_dir("/home/u/five", channel));
  EXPECT_EQ(tab("tab-1").files.size(), 5u);
  // Looks through the tabs by id alone, without a pane, and words its refusal differently from a
  // listing request.
  EXPECT_EQ(tab_snapshot(*backend, "tab-7").error().message, "tab tab-7 not found");
}

// Restored tabs: the first load.
class LoadTabTest : public ListingTest {
 protected:
  /// Puts a restored tab at `location` into the right pane and gives its id.
  std::string restored_tab(const std::string& location) {
    std::lock_guard lock(backend->navigation_mutex);
    // Built like an ordinary tab and then marked as not listed yet, which is what makes load_tab
    // do work for it.
    auto restored = session::new_tab_state(*backend, location, {});
    restored.needs_listing = true;
    restored.back = {"local:///home/u"};
    // The id is copied out first, because the tab is moved into the pane on the next line.
    std::string id = restored.id;
    // The pane holds one tab, so position 9 lies past its end and the new tab becomes the last
    // one. The state's revision is passed on as it is, not raised.
    backend->ui->right_pane.insert_tab(9, std::move(restored), backend->ui->revision);
    return id;
  }
};

// The right pane's tab is not marked as needing a listing, so the reply comes without touching the
// channel. Zero updates and an unset streamed flag tell the caller that nothing was sent.
TEST_F(LoadTabTest, ListedTabAnswersAtOnce) {
  RecordingChannel channel;
  auto reply = load_tab(*backend, pool, "tab-2", [&](const state::ListingUpdate& update) { return channel.send_json(state::listing_update_json(update)); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->updates, 0u);
  EXPECT_FALSE(reply->streamed);
  EXPECT_TRUE(channel.taken().empty());
  EXPECT_EQ(load_tab(*backend, pool, "tab-9", {}).error().message, "tab tab-9 not found");
}

TEST_F(LoadTabTest, StreamsTheFolderWithTheTabFirst) {
  const std::string id = restored_tab("local:///home/u/five");
  RecordingChannel channel;
  auto reply = load_tab(*backend, pool, id, [&](const state::ListingUpdate& update) { return channel.send_json(state::listing_update_json(update)); });
  ASSERT_TRUE(reply);
  const auto messages = channel.taken();
  // A first load announces the tab before any entries arrive, so five files make 1 + 3 messages,
  // where a change of folder sends the tab together with its first batch.
  ASSERT_EQ(messages.size(), 4u);  // the start, then three batches
  EXPECT_EQ(messages[0]["tab"]["loading"], true);
  EXPECT_EQ(messages[0]["tab"]["needs_listing"], false);
  EXPECT_TRUE(messages[0]["entries"].empty());
  EXPECT_TRUE(reply->streamed);
  EXPECT_EQ(reply->updates, 4u);
  // The first load fills the place the tab already has and is no step in its history, so back
  // stays as it was restored.
  EXPECT_THAT(reply->tab.back, ElementsAre("local:///home/u"));
}

TEST_F(LoadTabTest, OnlyAMissingOrDeniedFolderMovesTheTabUp) {
  struct Case {
    base::ErrorKind kind;
    std::string message;
    // Whether the tab should leave its folder for one further up; otherwise it stays and shows the
    // error.
    bool moves_up;
  };
  const std::vector<Case> cases = {
      {base::ErrorKind::not_found, "No such file or directory", true},
      {base::ErrorKind::permission, "Permission denied", true},
      // A network mount that is briefly away keeps its place.
      {base::ErrorKind::unreachable, "Input/output error", false},
  };
  int round = 0;
  for (const auto& one : cases) {
    const std::string folder = "/home/u/mount" + std::to_string(round++);
    fs->memory->put_folder(folder + "/inner");
    fs->fail_listing(folder + "/inner", base::Error{one.kind, one.message});
    // The parent fails in the same way, so a tab that moves up has to pass two folders before it
    // reaches /home/u, which can be listed.
    fs->fail_listing(folder, base::Error{one.kind, one.message});
    const std::string id = restored_tab("local://" + folder + "/inner");
    RecordingChannel channel;
    auto reply = load_tab(*backend, pool, id, [&](const state::ListingUpdate& update) { return channel.send_json(state::listing_update_json(update)); });
    ASSERT_TRUE(reply) << one.message;
    if (one.moves_up) {
      EXPECT_EQ(reply->tab.current_path, "local:///home/u") << one.message;
      EXPECT_FALSE(reply->tab.unavailable);
    } else {
      EXPECT_EQ(reply->tab.current_path, "local://" + folder + "/inner");
      ASSERT_TRUE(reply->tab.unavailable);
      EXPECT_EQ(reply->tab.unavailable->message, one.message);
      EXPECT_FALSE(reply->tab.loading);
      const auto messages = channel.taken();
      // The message that announces the load, then one that carries the error and closes the
      // listing, so the interface does not go on showing the tab as loading.
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(messages[1]["error"]["message"], one.message);
      EXPECT_EQ(messages[1]["complete"], true);
    }
    // Holds for both outcomes: moving up during a load does not push the folder that could not be
    // listed.
    EXPECT_THAT(reply->tab.back, ElementsAre("local:///home/u"));
  }
}

TEST_F(LoadTabTest, DeletedFolderEndsOnItsNearestAncestor) {
  // Neither gone nor deeper was ever created, so the search has to go up twice. The empty callback
  // shows that a load also works with nobody listening.
  const std::string id = restored_tab("local:///home/u/gone/deeper");
  auto reply = load_tab(*backend, pool, id, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->tab.current_path, "local:///home/u");
  EXPECT_FALSE(reply->tab.unavailable);
}

}  // namespace
}  // namespace navigation
