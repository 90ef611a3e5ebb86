/*
 * Pins the exact JSON written for file metadata, capability sets, crumbs and port fields, and
 * checks how file metadata is read back. The write tests run a serializer over a fresh writer and
 * compare its text byte for byte, so member order and the choice between null and absent are part
 * of the contract. The read tests feed in hand-written text, both as an object with named members
 * and as a positional array, and check either the resulting value or the exact error message.
 */
#include "vfs/records_json.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace vfs {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in namespace vfs itself;
// inside the unnamed namespace below it would not be found. The JSON leaves out version_tag, so
// two values that differ only there print alike in a failure message.
void PrintTo(const FileMeta& m, std::ostream* os) {
  base::JsonWriter out;
  serialize_file_meta(out, m);
  *os << out.text();
}

namespace {

using testing_support::FailsWith;
using testing_support::HasValue;

std::string write_meta(const FileMeta& meta) {
  base::JsonWriter out;
  serialize_file_meta(out, meta);
  return out.take();
}

std::string write_capabilities(const Capabilities& capabilities) {
  base::JsonWriter out;
  serialize_capabilities(out, capabilities);
  return out.take();
}

FileMeta meta(std::string name, std::string path, bool is_dir = false, std::uint64_t size = 0) {
  FileMeta m;
  m.name = std::move(name);
  m.path = std::move(path);
  m.is_dir = is_dir;
  m.size = size;
  return m;
}

FileMeta full_meta() {
  // The size is 2^64 - 1, the largest a u64 holds, so a detour through a signed or floating type
  // would show. The quotes in the name and path force escaping.
  FileMeta m = meta("a \"b\".txt", "local:///home/u/a \"b\".txt", false, 18446744073709551615u);
  m.is_symlink = true;
  m.hidden = true;
  m.modified = -1500;
  // Octal 0100644 is 33188 in decimal, which is the form the JSON carries.
  m.mode = 0100644;
  m.child_count = 4294967295u;
  // Set so that the tests can show it is left out of the JSON and comes back unset.
  m.version_tag = "2049:1234";
  return m;
}

// The mark of a file an upload left part-way is written only when set, after the nine members, and read
// back in both forms.
TEST(FileMetaJson, AnIncompleteUploadIsWrittenOnlyWhenSet) {
  FileMeta partial = meta("up.bin", "/up.bin", false, 5);
  partial.incomplete_upload = true;
  EXPECT_EQ(write_meta(partial),
            R"({"name":"up.bin","path":"/up.bin","is_dir":false,"is_symlink":false,"hidden":false,"size":5,)"
            R"("modified":null,"mode":null,"child_count":null,"incomplete_upload":true})");
  EXPECT_THAT(deserialize_file_meta(write_meta(partial)), HasValue(partial));
  // The mark is the tenth element of the array form. It may be left off, so arrays of nine and of
  // ten elements are both read.
  EXPECT_THAT(deserialize_file_meta(R"(["up.bin","/up.bin",false,false,false,5,null,null,null,true])"),
              HasValue(partial));
}

TEST(FileMetaJson, WritesNineMembersInOrder) {
  EXPECT_EQ(write_meta(full_meta()),
            R"({"name":"a \"b\".txt","path":"local:///home/u/a \"b\".txt","is_dir":false,"is_symlink":true,)"
            R"("hidden":true,"size":18446744073709551615,"modified":-1500,"mode":33188,)"
            R"("child_count":4294967295})");
  const FileMeta bare = meta("d", "/d", true);
  // An unset modified, mode or child_count is written as null rather than dropped, unlike the
  // upload mark.
  EXPECT_EQ(write_meta(bare),
            R"({"name":"d","path":"/d","is_dir":true,"is_symlink":false,"hidden":false,"size":0,)"
            R"("modified":null,"mode":null,"child_count":null})");
}

TEST(FileMetaJson, NamesThatAreNotUtf8AndControlCharacters) {
  const FileMeta odd = meta(std::string("a\xFF\x01", 3), "/t\\x");
  EXPECT_TRUE(write_meta(odd).starts_with("{\"name\":\"a\xEF\xBF\xBD\\u0001\",\"path\":\"/t\\\\x\",\"is_dir\":"))
      << write_meta(odd);
}

TEST(FileMetaJson, ListForms) {
  const std::vector<FileMeta> entries{meta("a", "/a"), meta("b", "/b")};
  base::JsonWriter out;
  out.begin_object();
  serialize_file_meta_list(out, "files", entries);
  // An empty list still writes its key, with [] as the value.
  serialize_file_meta_list(out, "none", {});
  out.end_object();
  EXPECT_EQ(out.text(), "{\"files\":[" + write_meta(entries[0]) + "," + write_meta(entries[1]) + "],\"none\":[]}");
}

TEST(FileMetaJson, ReadsBackWithoutVersionTag) {
  FileMeta expected = full_meta();
  // Without this reset the expected value would hold a tag that the JSON never carried.
  expected.version_tag.reset();
  EXPECT_THAT(deserialize_file_meta(write_meta(full_meta())), HasValue(expected));
  // The positional form gives the same value, and blanks around the array are accepted.
  EXPECT_THAT(deserialize_file_meta(
                  R"( ["a \"b\".txt","local:///home/u/a \"b\".txt",false,true,true,18446744073709551615,-1500,)"
                  R"(33188,4294967295] )"),
              HasValue(expected));
}

// All three texts give the same value: members may come in any order, an unknown member is skipped
// whatever it nests, and an optional member may be absent or null.
TEST(FileMetaJson, ReadAcceptances) {
  const FileMeta plain = meta("n", "/p", true, 3);
  const std::string accepted[] = {
      R"({"size":3,"hidden":false,"path":"/p","extra":{"x":[1]},"is_symlink":false,"is_dir":true,"name":"n"})",
      R"({"name":"n","path":"/p","is_dir":true,"is_symlink":false,"hidden":false,"size":3,"modified":null,)"
      R"("mode":null,"child_count":null})",
      R"(["n","/p",true,false,false,3,null,null,null])",
  };
  for (const auto& text : accepted) EXPECT_THAT(deserialize_file_meta(text), HasValue(plain)) << text;
}

TEST(FileMetaJson, ReadRefusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The numbers sit just past their ranges: 4294967296 is 2^32 for a u32 and 9223372036854775808
  // is 2^63 for an i64. When several members are missing, the message names one: {"size":3}
  // reports `name`. The length messages speak of 10 elements although nine are accepted too, so 8
  // and 11 are the nearest refused lengths.
  const Case cases[] = {
      {R"({"name":"n","path":"/p","is_dir":true,"is_symlink":false,"size":3})", "missing field `hidden`"},
      {R"({"size":3})", "missing field `name`"},
      {R"({"name":"n","path":"/p","is_dir":true,"is_symlink":false,"hidden":false,"size":-3})",
       "invalid value: integer `-3`, expected u64 at `size`"},
      {R"({"name":"n","path":"/p","is_dir":true,"is_symlink":false,"hidden":false,"size":3,"size":4})",
       "duplicate field `size`"},
      {R"({"name":"n","path":"/p","is_dir":true,"is_symlink":false,"hidden":false,"size":3,)"
       R"("mode":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at `mode`"},
      {R"({"name":"n","path":"/p","is_dir":true,"is_symlink":false,"hidden":false,"size":3,)"
       R"("modified":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at `modified`"},
      {R"({"name":"n","path":"/p","is_dir":1,"is_symlink":false,"hidden":false,"size":3})",
       "invalid type: integer `1`, expected a boolean at `is_dir`"},
      {R"({"name":"n","path":"/p","is_dir":true,"is_symlink":false,"hidden":false,"size":3.5})",
       "invalid type: floating point `3.5`, expected u64 at `size`"},
      {R"(["n","/p",true])", "invalid length 3, expected struct FileMeta with 10 elements"},
      {R"(["n","/p",true,false,false,3,null,null])", "invalid length 8, expected struct FileMeta with 10 elements"},
      {R"(["n","/p",true,false,false,3,null,null,null,false,null])",
       "invalid length 11, expected struct FileMeta with 10 elements"},
      {R"("n")", "invalid type: string \"n\", expected struct FileMeta"},
      {"42", "invalid type: integer `42`, expected struct FileMeta"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(deserialize_file_meta(c.text), FailsWith(base::ErrorKind::invalid_input, c.message)) << c.text;
  }
}

// rename has three states: unset leaves the member out, while false and true are both written. The
// other members are plain booleans and are written in either state.
TEST(CapabilitiesJson, RenameUnsetFalseTrue) {
  Capabilities none;
  EXPECT_EQ(write_capabilities(none),
            R"({"write":false,"trash":false,"restore_trash":false,"replace":false,"open_external":false,)"
            R"("preview":false,"terminal":false,"shell":false,"permissions":false})");
  // Designated initializers must follow declaration order, so rename is declared last, yet the
  // JSON puts it second, after write.
  Capabilities all{.write = true, .trash = true, .restore_trash = true, .replace = true, .open_external = true,
                   .preview = true, .terminal = true, .shell = true, .permissions = true, .rename = false};
  EXPECT_EQ(write_capabilities(all),
            R"({"write":true,"rename":false,"trash":true,"restore_trash":true,"replace":true,)"
            R"("open_external":true,"preview":true,"terminal":true,"shell":true,"permissions":true})");
  Capabilities rename_only;
  rename_only.rename = true;
  EXPECT_EQ(write_capabilities(rename_only),
            R"({"write":false,"rename":true,"trash":false,"restore_trash":false,"replace":false,)"
            R"("open_external":false,"preview":false,"terminal":false,"shell":false,"permissions":false})");
}

TEST(CrumbJson, NameThenPath) {
  base::JsonWriter out;
  base::write_json_value(out, Crumb{"This PC", "computer:///"});
  EXPECT_EQ(out.text(), R"({"name":"This PC","path":"computer:///"})");
}

TEST(PortField, PlainDigitsWithoutQuotes) {
  // 0 and 65535 are the ends of the 16-bit range; 0 is written like any other port, not treated as
  // absent.
  for (const auto& [port, expected] : std::vector<std::pair<std::uint16_t, std::string>>{
           {22, R"({"host":"h","port":22})"}, {0, R"({"host":"h","port":0})"}, {65535, R"({"host":"h","port":65535})"}}) {
    base::JsonWriter out;
    out.begin_object().key("host").value("h");
    // Adds its key and value to the object the caller has open, so it must be called between
    // begin_object and end_object.
    serialize_port_field(out, port);
    out.end_object();
    EXPECT_EQ(out.text(), expected);
  }
}

}  // namespace
}  // namespace vfs
