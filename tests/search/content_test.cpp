#include "search/content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localfs/local_fs.h"
#include "search/stream.h"
#include "support/temp_dir.h"

namespace search {
namespace {

/// Bytes handed out in small pieces, so lines and marks cross read borders.
class PieceReader final : public vfs::ByteReader {
 public:
  explicit PieceReader(std::string bytes, std::size_t piece = 7) : bytes_(std::move(bytes)), piece_(piece) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min({size, piece_, bytes_.size() - position_});
    std::copy_n(bytes_.data() + position_, count, buffer);
    position_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t position_ = 0;
};

FileContentResult searched(std::string bytes, std::string_view content = "needle", std::size_t piece = 7) {
  auto matcher = build_content_matcher(content, false);
  EXPECT_TRUE(matcher.has_value());
  PieceReader reader(std::move(bytes), piece);
  std::atomic<bool> stop{false};
  auto result = search_content(reader, *matcher, 16 << 20, stop);
  EXPECT_TRUE(result.has_value());
  return result ? *result : FileContentResult{};
}

std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

TEST(ContentSearchTest, FindsLinesWithTheirNumbersAndTrimsThem) {
  const FileContentResult result = searched("first\r\nthe NEEDLE here\r\nnone\nnéedle again");
  EXPECT_FALSE(result.binary);
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(result.lines, (std::vector<HitLine>{{2, "the NEEDLE here"}, {4, "néedle again"}}));
}

TEST(ContentSearchTest, BinaryFilesAndLongFilesStopTheSearch) {
  EXPECT_TRUE(searched(std::string("needle\nmore") + '\0' + "tail").binary);

  std::string many;
  for (int line = 0; line < 150; ++line) many += "needle " + std::to_string(line) + "\n";
  const FileContentResult result = searched(many, "needle", 4096);
  EXPECT_EQ(result.count, 100u);
  ASSERT_EQ(result.lines.size(), 5u);
  EXPECT_EQ(result.lines[4], (HitLine{5, "needle 4"}));

  const FileContentResult longer = searched("needle" + std::string(994, 'x') + "\n");
  ASSERT_EQ(longer.lines.size(), 1u);
  EXPECT_EQ(longer.lines[0].text.size(), 240u);
}

TEST(ContentSearchTest, Utf16FilesWithAMarkAreTranscoded) {
  for (bool big_endian : {false, true}) {
    const FileContentResult result = searched(utf16(u"intro\nthe Nèedle\n", big_endian));
    EXPECT_FALSE(result.binary) << big_endian;
    EXPECT_EQ(result.lines, (std::vector<HitLine>{{2, "the Nèedle"}})) << big_endian;
  }
}

/// One worker's buffers serve file after file: what a file left in them (a partial last line, a search
/// stopped early, a decoded chunk, a file ending inside its byte-order mark) never reaches the next file's
/// result, which is the result a search with buffers of its own gives.
TEST(ContentSearchTest, BuffersKeptFromFileToFileChangeNoResult) {
  std::string many;
  for (int line = 0; line < 150; ++line) many += "needle " + std::to_string(line) + "\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ends inside a line", "a needle\nthe last needle without a feed"},
      {"starts with a line end", "\nneedle second\n"},
      {"stopped at 100 lines", many + "needle partial"},
      {"a line without the text", "haystack\n"},
      {"binary", std::string("needle\n") + '\0' + "needle"},
      {"UTF-16", utf16(u"intro\nthe Nèedle\nneedle cut", false)},
      {"one byte", "\xFF"},
      {"needle at once", "needle"},
      {"a line longer than a read", std::string(100'000, 'x') + "needle\nneedle\n"},
  };
  auto matcher = build_content_matcher("needle", false);
  ASSERT_TRUE(matcher.has_value());
  std::atomic<bool> stop{false};
  ContentScratch kept;
  for (std::size_t piece : {std::size_t{3}, kContentChunk}) {
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name + ", pieces of " + std::to_string(piece));
      PieceReader own_reader(bytes, piece), kept_reader(bytes, piece);
      auto own = search_content(own_reader, *matcher, 16 << 20, stop);
      auto reused = search_content(kept_reader, *matcher, 16 << 20, stop, kept);
      ASSERT_TRUE(own.has_value());
      ASSERT_TRUE(reused.has_value());
      EXPECT_EQ(reused->binary, own->binary);
      EXPECT_EQ(reused->count, own->count);
      EXPECT_EQ(reused->lines, own->lines);
    }
  }
  // The kept buffers are not merely equal to fresh ones: the lines must be right as well.
  PieceReader reader("a needle\nthe last needle without a feed", 3);
  auto last = search_content(reader, *matcher, 16 << 20, stop, kept);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->lines, (std::vector<HitLine>{{1, "a needle"}, {2, "the last needle without a feed"}}));
}

TEST(ContentSearchTest, HostPatternFoldsAccentRowsIntoAlternatives) {
  EXPECT_EQ(pattern_to_regex("a.b", false), "a\\.b");
  EXPECT_EQ(pattern_to_regex("e1", true),
            "(e|E|è|È|é|É|ê|Ê|ë|Ë|ē|Ē|ĕ|Ĕ|ė|Ė|ę|Ę|ě|Ě)(\xCC[\x80-\xBF]|\xCD[\x80-\xAF])*1");
  EXPECT_EQ(pattern_to_regex("x", true), "(x|X)");
}

/// Content searches over real files on this computer.
class LocalContentTest : public ::testing::Test {
 protected:
  std::vector<std::string> hit_names(Query query, SearchProgress* answer = nullptr) {
    SearchRequest made;
    made.op_id = "op-" + std::to_string(++searches_run_);
    made.tab_id = "tab";
    made.root = folder.str();
    made.query = std::move(query);
    made.fresh = true;
    made.location = location;
    made.control = std::make_shared<vfs::OperationControl>();
    std::vector<std::string> names;
    std::mutex mutex;
    auto progress = run_search(searches, std::move(made), pool, [&](const SearchProgress& sent) {
      std::lock_guard lock(mutex);
      for (const SearchHit& hit : sent.hits) names.push_back(hit.file.name);
    });
    EXPECT_TRUE(progress.has_value());
    if (answer && progress) *answer = *progress;
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::TempDir folder;
  std::shared_ptr<vfs::Vfs> location = std::make_shared<localfs::LocalFs>(runtime::blocking_pool());
  Searches searches;
  runtime::ElasticPool pool;
  int searches_run_ = 0;
};

TEST_F(LocalContentTest, OnlyRegularFilesWithinTheLimitsAreRead) {
  folder.write("notes.md", "a needle here\n");
  folder.write("sub/deep.txt", "needle\n");
  folder.write("needle-folder/x.txt", "nothing\n");
  std::filesystem::create_symlink(folder.path() / "notes.md", folder.path() / "needle-link");
  ASSERT_EQ(::mkfifo((folder.path() / "notes.txt").c_str(), 0600), 0);
  {
    std::ofstream sparse(folder.path() / "huge.txt");
    sparse << "needle\n";
  }
  std::filesystem::resize_file(folder.path() / "huge.txt", 300ull << 20);
  folder.write("binary.dat", std::string("needle\n") + '\0');

  SearchProgress answer;
  EXPECT_EQ(hit_names(Query{.content = "needle"}, &answer), (std::vector<std::string>{"deep.txt", "notes.md"}));
  EXPECT_EQ(answer.content_skipped, 3u);  // the FIFO, the 300 MiB file, the binary file
  EXPECT_EQ(answer.status, "complete");
  EXPECT_EQ(answer.to_search, answer.searched);
}

}  // namespace
}  // namespace search
