/*
 * Pins the JSON form of a search index entry in both directions. The writer tests compare the
 * exact text that serialize_index_entry adds to an open JSON array. The reader tests feed
 * deserialize_index_entry a whole list, first one the writer made, then hand-written variants. The
 * refusal table checks that one bad element fails the list with a message naming the place.
 * kPlainFile ties the halves together: it is both expected output and input.
 */
#include "index/entry.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace search_index {

// GoogleTest finds this printer by argument-dependent lookup, which searches the namespace of
// Entry but not an anonymous one inside it. Moved below, a failed comparison would no longer show
// entries as JSON.
void PrintTo(const Entry& entry, std::ostream* os) {
  base::JsonWriter out;
  serialize_index_entry(out, entry);
  *os << out.text();
}

namespace {

using testing_support::FailsWith;
using testing_support::HasValue;

vfs::FileMeta file_at(std::string name, std::string path) {
  vfs::FileMeta meta;
  meta.name = std::move(name);
  meta.path = std::move(path);
  return meta;
}

// The exact text for file_at("a", "/a") with its other members left at their defaults. Changing a
// default in FileMeta or the member order breaks the writer test here.
constexpr const char* kPlainFile =
    R"({"name":"a","path":"/a","is_dir":false,"is_symlink":false,"hidden":false,"size":0,)"
    R"("modified":null,"mode":null,"child_count":null})";

TEST(IndexEntryWriter, WritesFileThenParts) {
  vfs::FileMeta meta = file_at("résumé \"1\".txt", "/home/u/résumé \"1\".txt");
  meta.hidden = true;
  // 2^64 - 1 has no exact double, so the digits come out right only if the size is written as an
  // unsigned integer.
  meta.size = 18446744073709551615u;
  meta.modified = -1;
  // Octal 0100644 is 32768 + 420 = 33188, the decimal number expected in the text.
  meta.mode = 0100644;
  meta.version_tag = "2049:77";
  base::JsonWriter out;
  out.begin_array();
  // The second part holds a real tab, while the raw string below holds a backslash and a t: the
  // writer escapes control characters but leaves the é as it is.
  serialize_index_entry(out, Entry{meta, {"résumé", "tab\there"}});
  serialize_index_entry(out, Entry{file_at("a", "/a"), {}});
  out.end_array();
  EXPECT_EQ(out.text(),
            R"([{"file":{"name":"résumé \"1\".txt","path":"/home/u/résumé \"1\".txt","is_dir":false,)"
            R"("is_symlink":false,"hidden":true,"size":18446744073709551615,"modified":-1,"mode":33188,)"
            R"("child_count":null},"parts":["résumé","tab\there"]},{"file":)" +
                std::string(kPlainFile) + R"(,"parts":[]}])");
}

TEST(IndexEntryReader, ReadsWhatWasWrittenWithoutTheVersionTag) {
  vfs::FileMeta meta = file_at("d", "ssh://h/d");
  meta.is_dir = true;
  meta.child_count = 4294967295u;
  meta.modified = 1700000000000;
  meta.version_tag = "etag";
  const std::vector<Entry> entries = {Entry{meta, {"d", "x"}}, Entry{file_at("a", "/a"), {}}};
  base::JsonWriter out;
  out.begin_array();
  for (const Entry& entry : entries) serialize_index_entry(out, entry);
  out.end_array();

  auto expected = entries;
  // The text carries no version tag, so what is read back has none. The first entry is the one
  // that had it set.
  expected[0].file.version_tag.reset();
  EXPECT_THAT(deserialize_index_entry(out.text()), HasValue(expected));
}

TEST(IndexEntryReader, AcceptsAnyMemberOrderExtraMembersAndTheArrayForm) {
  // The second element gives both the entry and its file as arrays, where position replaces the
  // name. The order is the writer's: "b" is the name, then path, is_dir true, is_symlink false,
  // hidden true, size 7 and three nulls.
  const std::string text = R"( [ {"parts":["p"],"extra":{"x":[1]},"file":)" + std::string(kPlainFile) +
                           R"(}, [["b","/b",true,false,true,7,null,null,null],[]] ] )";
  vfs::FileMeta b = file_at("b", "/b");
  b.is_dir = true;
  b.hidden = true;
  b.size = 7;
  EXPECT_THAT(deserialize_index_entry(text),
              HasValue(std::vector<Entry>{Entry{file_at("a", "/a"), {"p"}}, Entry{b, {}}}));
  EXPECT_THAT(deserialize_index_entry("[]"), HasValue(std::vector<Entry>{}));
}

// One refused text. The title becomes part of the test name, so it must be unique and made of
// letters, digits and underscores.
struct Refusal {
  const char* title;
  std::string text;
  const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.title; }

class IndexEntryRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(IndexEntryRefusals, RefusesTheWholeList) {
  EXPECT_THAT(deserialize_index_entry(GetParam().text),
              FailsWith(base::ErrorKind::invalid_input, std::string(GetParam().message)));
}

// A std::string, because the table below joins it to literals with +, which two character pointers
// do not support.
const std::string kFile = kPlainFile;

// Places in the messages count from 0, so `[0].parts[1]` is the second part of the first entry. In
// second_entry_size_negative the file array has six of its nine elements, yet the bad sixth one is
// reported, under its member name, before the length is. The file in file_hidden_missing lacks
// modified, mode and child_count as well, but hidden is the member named.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexEntryRefusals,
    ::testing::Values(
        Refusal{"parts_missing", "[{\"file\":" + kFile + "}]", R"(missing field `parts` at `[0]`)"},
        Refusal{"file_missing", R"([{"parts":[]}])", R"(missing field `file` at `[0]`)"},
        Refusal{"file_repeated", "[{\"file\":" + kFile + ",\"file\":" + kFile + ",\"parts\":[]}]",
                R"(duplicate field `file` at `[0]`)"},
        Refusal{"parts_repeated", "[{\"parts\":[],\"file\":" + kFile + ",\"parts\":[]}]",
                R"(duplicate field `parts` at `[0]`)"},
        Refusal{"parts_null", "[{\"file\":" + kFile + ",\"parts\":null}]",
                R"(invalid type: null, expected a sequence at `[0].parts`)"},
        Refusal{"part_not_a_string", "[{\"file\":" + kFile + ",\"parts\":[\"a\",1]}]",
                R"(invalid type: integer `1`, expected a string at `[0].parts[1]`)"},
        Refusal{"short_array", "[[" + kFile + "]]",
                R"(invalid length 1, expected struct Entry with 2 elements at `[0]`)"},
        Refusal{"long_array", "[[" + kFile + ",[],[]]]",
                R"(invalid length 3, expected struct Entry with 2 elements at `[0]`)"},
        Refusal{"element_not_a_record", R"(["a"])", R"(invalid type: string "a", expected struct Entry at `[0]`)"},
        Refusal{"not_a_list", "{\"file\":" + kFile + ",\"parts\":[]}", R"(invalid type: map, expected a sequence)"},
        Refusal{"second_entry_size_negative",
                "[{\"file\":" + kFile + ",\"parts\":[]},{\"file\":[\"b\",\"/b\",false,false,false,-1],\"parts\":[]}]",
                R"(invalid value: integer `-1`, expected u64 at `[1].file.size`)"},
        Refusal{"file_hidden_missing",
                R"([{"file":{"name":"a","path":"/a","is_dir":false,"is_symlink":false,"size":0},"parts":[]}])",
                R"(missing field `hidden` at `[0].file`)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace search_index
