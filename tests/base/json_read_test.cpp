/*
 * Checks how JSON text is turned into C++ records and back: exact error messages with paths,
 * integer ranges, missing and repeated members, and a nesting limit. Each record type has a
 * json_shape that names its members in order and says which may be missing; the reader and the
 * writer both work from it. kBase, object and base_sample give the text and the value of one valid
 * Sample, which many cases extend or compare with. Side takes another way in, a hand-written
 * read_json_value that works on a JsonCursor.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace sample {

struct Inner {
  std::string label;
  std::uint8_t level = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Covers unsigned members of 8 to 64 bits and a signed 64-bit one, so the range checks each have a
// field to fail on. The defaulted comparison takes in all members, so a wrong value in any of them
// fails a match.
struct Sample {
  std::string name;
  bool flag = false;
  std::uint8_t small = 0;
  std::uint16_t medium = 0;
  std::uint32_t count = 0;
  std::uint64_t size = 0;
  std::int64_t offset = 0;
  std::optional<std::uint32_t> maybe;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Google Test finds this by argument-dependent lookup, so it stays in Sample's namespace. The int
// cast matters: a std::uint8_t would be streamed as a character. Tags show as a count only.
void PrintTo(const Sample& s, std::ostream* os) {
  *os << "Sample{" << s.name << "," << s.flag << "," << int(s.small) << "," << s.medium << "," << s.count << ","
      << s.size << "," << s.offset << "," << (s.maybe ? std::to_string(*s.maybe) : "none") << ",tags "
      << s.tags.size() << "," << (s.inner ? s.inner->label + "/" + std::to_string(s.inner->level) : "none") << "}";
}

using base::json_member;
using base::JsonMissing;

// The pointer argument selects the overload by type; its value is not used. The object form alone
// is accepted, so "inner":["x"] is refused, and a left-out level reads as 0, while label is
// required.
constexpr auto json_shape(const Inner*) {
  return base::json_record<Inner>("Inner", base::JsonForms::object, json_member<&Inner::label>("label"),
                                  json_member<&Inner::level>("level", JsonMissing::defaulted));
}

// The order here is the order of the array form and of written output, and these ten members are
// the "10 elements" in the error messages. maybe can be missing from an object but not from an
// array: seven elements are refused, while eight with null in maybe's place are accepted. tags and
// inner can be missing from both.
constexpr auto json_shape(const Sample*) {
  return base::json_record<Sample>(
      "Sample", base::JsonForms::object_or_array, json_member<&Sample::name>("name"),
      json_member<&Sample::flag>("flag"), json_member<&Sample::small>("small"),
      json_member<&Sample::medium>("medium"), json_member<&Sample::count>("count"),
      json_member<&Sample::size>("size"), json_member<&Sample::offset>("offset"),
      json_member<&Sample::maybe>("maybe", JsonMissing::absent_in_object),
      json_member<&Sample::tags>("tags", JsonMissing::defaulted),
      json_member<&Sample::inner>("inner", JsonMissing::defaulted));
}

// A nested record held by value: reading it keeps what the value leaves out, unless the member is reset.
struct Holder {
  std::string name;
  Inner inner;
  std::vector<std::string> tags;
  friend bool operator==(const Holder&, const Holder&) = default;
};

constexpr auto json_shape(const Holder*) {
  return base::json_record<Holder>("Holder", base::JsonForms::object, json_member<&Holder::name>("name"),
                                   json_member<&Holder::inner>("inner"),
                                   json_member<&Holder::tags>("tags", JsonMissing::defaulted));
}

}  // namespace sample

namespace base {
namespace {

using sample::Sample;
using testing_support::FailsWith;
using testing_support::HasValue;

// Holds the seven required members without braces, so that object can add more. It has no spaces
// because the writer test compares its output with this text exactly.
constexpr std::string_view kBase =
    R"("name":"a","flag":true,"small":1,"medium":2,"count":3,"size":4,"offset":-5)";

// The comma goes in only when extra has text, so object() ends in -5} and an added member follows
// as -5,"maybe":7}.
std::string object(std::string_view extra = "") {
  return "{" + std::string(kBase) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// Must hold the same values as kBase; maybe, tags and inner stay empty.
Sample base_sample() {
  Sample s;
  s.name = "a";
  s.flag = true;
  s.small = 1;
  s.medium = 2;
  s.count = 3;
  s.size = 4;
  s.offset = -5;
  return s;
}

TEST(JsonRead, RefusesWithTheFirstError) {
  std::string long_accented;
  for (int i = 0; i < 300; ++i) long_accented += "\u00e9";
  struct Case {
    std::string text;
    std::string message;
  };
  // A bad value is reported ahead of missing members, so {"size":-1} names the range and not the
  // fields it lacks. Of several missing members the first in shape order is named: with flag and
  // size both absent, flag. The range cases lie just outside the limit, such as 256 for u8. A null
  // counts as an occurrence, so a second maybe is a duplicate. In the array form an error still
  // names the member, size, and not its position.
  const Case cases[] = {
      // repeated and missing members
      {object(R"("name":"b")"), "duplicate field `name`"},
      {object(R"("maybe":null,"maybe":1)"), "duplicate field `maybe`"},
      {R"({"name":"a","small":1,"medium":2,"count":3,"offset":0})", "missing field `flag`"},
      {R"({"flag":true,"name":"a","small":1,"medium":2,"count":3,"offset":0})", "missing field `size`"},
      {object(R"("inner":{"level":1})"), "missing field `label` at `inner`"},
      {object(R"("inner":{"label":"x","label":"y"})"), "duplicate field `label` at `inner`"},
      // numbers out of range
      {R"({"size":-1})", "invalid value: integer `-1`, expected u64 at `size`"},
      {R"({"size":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u64 at `size`"},
      {R"({"small":256})", "invalid value: integer `256`, expected u8 at `small`"},
      {R"({"medium":65536})", "invalid value: integer `65536`, expected u16 at `medium`"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at `count`"},
      {R"({"maybe":-3})", "invalid value: integer `-3`, expected u32 at `maybe`"},
      {R"({"offset":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at `offset`"},
      {R"({"offset":-9223372036854775809})",
       "invalid value: integer `-9223372036854775809`, expected i64 at `offset`"},
      {object(R"("inner":{"label":"x","level":300})"), "invalid value: integer `300`, expected u8 at `inner.level`"},
      // wrong types
      {R"({"size":2.0})", "invalid type: floating point `2.0`, expected u64 at `size`"},
      {R"({"size":1e3})", "invalid type: floating point `1e3`, expected u64 at `size`"},
      {R"({"size":"4"})", "invalid type: string \"4\", expected u64 at `size`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at `name`"},
      {R"({"name":null})", "invalid type: null, expected a string at `name`"},
      {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean at `flag`"},
      {R"({"flag":[]})", "invalid type: sequence, expected a boolean at `flag`"},
      {R"({"maybe":"x"})", "invalid type: string \"x\", expected u32 at `maybe`"},
      {R"({"tags":null})", "invalid type: null, expected a sequence at `tags`"},
      {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string at `tags[1]`"},
      {R"({"inner":["x"]})", "invalid type: sequence, expected struct Inner at `inner`"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {"true", "invalid type: boolean `true`, expected struct Sample"},
      // array form of the wrong length
      {R"(["a",true,1,2,3,4,-5])", "invalid length 7, expected struct Sample with 10 elements"},
      {"[]", "invalid length 0, expected struct Sample with 10 elements"},
      {R"(["a",true,1,2,3,4,-5,null,[],null,0])", "invalid length 11, expected struct Sample with 10 elements"},
      {R"(["a",true,1,2,3,-4,-5,null])", "invalid value: integer `-4`, expected u64 at `size`"},
      // outside input is quoted cut to its first 200 characters, never split inside one
      {R"({"size":")" + std::string(300, 'x') + "\"}",
       "invalid type: string \"" + std::string(200, 'x') + "\u2026\", expected u64 at `size`"},
      {R"({"size":")" + long_accented + "\"}",
       "invalid type: string \"" + long_accented.substr(0, 400) + "\u2026\", expected u64 at `size`"},
      {R"({"size":)" + std::string(300, '9') + "}",
       "invalid value: integer `" + std::string(200, '9') + "\u2026`, expected u64 at `size`"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(read_json<Sample>(c.text), FailsWith(ErrorKind::invalid_input, c.message)) << c.text;
  }
}

TEST(JsonRead, RefusesTextThatIsNotOneJsonValue) {
  // The \xFF stands in a literal of its own because raw strings read no escapes; it makes the text
  // invalid UTF-8. Two objects in a row are refused though each alone is valid.
  const std::string texts[] = {"", "   ", object() + " x", object() + object(), "\xEF\xBB\xBF" + object(),
                               R"({"name":"a)" "\xFF" R"("})", "{\"name\":", "[1,]", "// c\n" + object()};
  for (const auto& text : texts) {
    EXPECT_THAT(read_json<Sample>(text), FailsWith(ErrorKind::invalid_input)) << text;
  }
  EXPECT_THAT(read_json<Sample>("\xEF\xBB\xBF" + object()),
              FailsWith(ErrorKind::invalid_input, "a byte-order mark is not allowed before the JSON text"));
  const auto trailing = read_json<Sample>(object() + " x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().message.starts_with("parse error at line 1, column")) << trailing.error().message;
}

TEST(JsonRead, Accepts) {
  struct Case {
    std::string text;
    Sample expected;
  };
  // The largest value of each unsigned type and the smallest of the signed one must still fit.
  // maybe is 0 here to show that zero is kept apart from an absent value.
  Sample extremes = base_sample();
  extremes.small = 255;
  extremes.medium = 65535;
  extremes.count = 4294967295u;
  extremes.size = 18446744073709551615u;
  extremes.offset = INT64_MIN;
  extremes.maybe = 0;
  Sample zero = base_sample();
  zero.size = 0;
  Sample full = base_sample();
  full.maybe = 7;
  full.tags = {"x", "y"};
  full.inner = sample::Inner{"l", 0};
  const Case cases[] = {
      {object(), base_sample()},
      {"\n\t " + object() + " \r\n", base_sample()},
      // any member order, unknown members skipped with their values, null for optional members
      {R"({"offset":-5,"zzz":{"a":[1,{"b":null}],"c":"d"},"size":4,"count":3,"medium":2,"small":1,)"
       R"("flag":true,"name":"a","maybe":null,"inner":null,"more":[[],{}]})",
       base_sample()},
      {R"({"name":"a","flag":true,"small":255,"medium":65535,"count":4294967295,)"
       R"("size":18446744073709551615,"offset":-9223372036854775808,"maybe":0})",
       extremes},
      {R"({"name":"a","flag":true,"small":1,"medium":2,"count":3,"size":-0,"offset":-5})", zero},
      {object(R"("maybe":7,"tags":["x","y"],"inner":{"label":"l","other":1})"), full},
      // array form: in declaration order, ending early only where every later member has a default
      {R"(["a",true,1,2,3,4,-5,null])", base_sample()},
      {R"(["a",true,1,2,3,4,-5,7,["x","y"],{"label":"l"}])", full},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(read_json<Sample>(c.text), HasValue(c.expected)) << c.text;
  }
}

TEST(JsonRead, ParsedValuesFollowTheSameRules) {
  auto value = nlohmann::json::parse(object(R"("tags":["x"],"maybe":null)"));
  Sample expected = base_sample();
  expected.tags = {"x"};
  EXPECT_THAT(read_parsed_json<Sample>(value), HasValue(expected));
  value["size"] = -1;
  EXPECT_THAT(read_parsed_json<Sample>(value),
              FailsWith(ErrorKind::invalid_input, "invalid value: integer `-1`, expected u64 at `size`"));
  value["size"] = 2.0;
  EXPECT_THAT(read_parsed_json<Sample>(value),
              FailsWith(ErrorKind::invalid_input, "invalid type: floating point `2.0`, expected u64 at `size`"));
  // Puts a valid size back first, so that the missing flag is the one error left. The plain int 4
  // also shows that a signed but non-negative number fits u64.
  value["size"] = 4;
  value.erase("flag");
  EXPECT_THAT(read_parsed_json<Sample>(value), FailsWith(ErrorKind::invalid_input, "missing field `flag`"));
}

TEST(JsonRead, AnyValuesAndMaps) {
  const auto value = read_json<nlohmann::json>(R"({"z":[1,-2,2.5,"s",null,true],"a":{}})");
  ASSERT_TRUE(value.has_value());
  // nlohmann::json keeps object keys sorted, so a comes out before z although it was read after
  // it.
  EXPECT_EQ(value->dump(), R"({"a":{},"z":[1,-2,2.5,"s",null,true]})");
  EXPECT_THAT(read_json<nlohmann::json>(R"({"a":{"b":1,"b":2}})"),
              FailsWith(ErrorKind::invalid_input, "duplicate key `b`"));

  using Counts = std::map<std::string, std::uint32_t>;
  EXPECT_THAT(read_json<Counts>(R"({"b":2,"a":1})"), HasValue(Counts{{"a", 1}, {"b", 2}}));
  EXPECT_THAT(read_json<Counts>(R"({"a":1,"a":2})"), FailsWith(ErrorKind::invalid_input, "duplicate key `a`"));
  EXPECT_THAT(read_json<Counts>(R"({"a":"x"})"),
              FailsWith(ErrorKind::invalid_input, "invalid type: string \"x\", expected u32 at `a`"));
  EXPECT_THAT(read_json<Counts>("[]"), FailsWith(ErrorKind::invalid_input, "invalid type: sequence, expected a map"));
}

TEST(JsonRead, NumbersAsDoubles) {
  struct Case {
    const char* text;
    double expected;
  };
  // Integers are taken as doubles even where they cannot be exact: 18446744073709551615 rounds to
  // 2^64, as does the literal it is compared with.
  const Case accepted[] = {
      {"[2]", 2}, {"[-3]", -3}, {"[0.25]", 0.25}, {"[1e3]", 1000}, {"[-0]", 0},
      {"[18446744073709551615]", 18446744073709551615.0},
      {"[100000000000000000000]", 1e20},  // an integer beyond 64 bits
  };
  for (const auto& c : accepted) {
    EXPECT_THAT(read_json<std::vector<double>>(c.text), HasValue(std::vector<double>{c.expected})) << c.text;
  }
  EXPECT_THAT(read_parsed_json<std::vector<double>>(nlohmann::json::array({std::int64_t{-7}, 7u, 0.5})),
              HasValue(std::vector<double>{-7, 7, 0.5}));
  const std::pair<const char*, const char*> refused[] = {
      {R"([1, "1"])", "invalid type: string \"1\", expected f64 at `[1]`"},
      {"[null]", "invalid type: null, expected f64 at `[0]`"},
      {"[true]", "invalid type: boolean `true`, expected f64 at `[0]`"},
      {"[[1]]", "invalid type: sequence, expected f64 at `[0]`"},
      {R"([{"a": 1}])", "invalid type: map, expected f64 at `[0]`"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_THAT(read_json<std::vector<double>>(text), FailsWith(ErrorKind::invalid_input, message)) << text;
  }
}

// nested(2) is "[[]]": the innermost array is empty, so the depth equals the argument.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRead, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
  // At the limit a value is read whole, also when a record skips it.
  EXPECT_THAT(read_json<Sample>(object(R"("skipped":)" + nested(kMaxJsonDepth - 1))), HasValue(base_sample()));
  const auto value = read_json<nlohmann::json>(nested(kMaxJsonDepth));
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_array());

  struct Case {
    std::string text;
    bool refused;
  };
  // The braces in {"a":...} add a level, so an inner depth at the limit goes one over. The last
  // two texts test where a string ends: \" keeps it open, so the 300 braces after it do not count,
  // while in "\\" the backslash is itself escaped, the quote closes the string and the brackets
  // after it do count.
  const Case cases[] = {
      {nested(kMaxJsonDepth), false},
      {nested(kMaxJsonDepth + 1), true},
      {nested(100000), true},
      {std::string(100000, '{'), true},  // unclosed: refused for depth before the parser sees it
      {"{\"a\":" + nested(kMaxJsonDepth) + "}", true},
      // Brackets inside strings, escaped quotes and backslashes included, do not count.
      {"[\"" + std::string(300, '[') + "\"]", false},
      {"[\"\\\"" + std::string(300, '{') + "\"]", false},
      {"[\"\\\\\"," + nested(kMaxJsonDepth) + "]", true},
  };
  for (const auto& c : cases) {
    const auto checked = check_json_depth(c.text);
    // checked is false on error, so !checked is true when the depth was refused. Just 40
    // characters are shown because the texts run up to 200,000.
    EXPECT_EQ(!checked, c.refused) << c.text.substr(0, 40);
    if (c.refused) {
      EXPECT_THAT(read_json<nlohmann::json>(c.text), FailsWith(ErrorKind::invalid_input, kJsonTooDeepMessage));
    }
  }
}

TEST(JsonRead, OneMemberReplacesThatMemberWhole) {
  using sample::Holder;
  using sample::Inner;
  // level is 7, unlike its default 0, so that a value kept from the old record shows.
  const Holder before{"a", Inner{"old", 7}, {"t"}};
  struct Case {
    std::string key;
    std::string value;
    Holder expected;
  };
  const Case accepted[] = {
      // "level" is left out: it takes its default, not the 7 the record held.
      {"inner", R"({"label":"new"})", Holder{"a", Inner{"new", 0}, {"t"}}},
      {"inner", R"({"label":"new","level":2,"other":1})", Holder{"a", Inner{"new", 2}, {"t"}}},
      {"name", R"("b")", Holder{"b", Inner{"old", 7}, {"t"}}},
      {"tags", "[]", Holder{"a", Inner{"old", 7}, {}}},
  };
  for (const auto& c : accepted) {
    // A new copy for each case, so no change carries over into the next; comparing the whole
    // Holder then also shows that the other members were left alone.
    Holder holder = before;
    EXPECT_THAT(read_parsed_json_member(holder, c.key, nlohmann::json::parse(c.value)), testing_support::IsOk())
        << c.key << " " << c.value;
    EXPECT_EQ(holder, c.expected) << c.key << " " << c.value;
  }
  struct Refusal {
    std::string key;
    std::string value;
    std::string message;
  };
  // An unknown key is an error here, though unknown members are skipped when a record is read.
  // Paths start at the key, as if the member stood in a whole record: `inner.level`, `tags[1]`.
  const Refusal refused[] = {
      {"name", "5", "invalid type: integer `5`, expected a string at `name`"},
      {"inner", R"({"level":1})", "missing field `label` at `inner`"},
      {"inner", R"({"label":"x","level":300})", "invalid value: integer `300`, expected u8 at `inner.level`"},
      {"tags", R"(["a",1])", "invalid type: integer `1`, expected a string at `tags[1]`"},
      {"other", "1", "unknown field `other`"},
      {"", "1", "unknown field ``"},
  };
  for (const auto& c : refused) {
    Holder holder = before;
    EXPECT_THAT(read_parsed_json_member(holder, c.key, nlohmann::json::parse(c.value)),
                FailsWith(ErrorKind::invalid_input, c.message))
        << c.key << " " << c.value;
  }
}

// The enumerators must keep the order of kNames, as the index found there is cast straight to
// Side.
enum class Side { left, right };

// read_json finds this overload through Side's namespace, so Side needs no json_shape. The name
// may come as a string or as an object with that one key and null; "right" gives index 1 and so
// Side::right. On failure side is left untouched.
Status read_json_value(JsonCursor& cursor, Side& side) {
  static constexpr std::string_view kNames[] = {"left", "right"};
  auto index = read_json_named_value(cursor, "Side", kNames);
  if (!index) return fail(std::move(index.error()));
  side = static_cast<Side>(*index);
  return {};
}

TEST(JsonRead, NamedValues) {
  EXPECT_THAT(read_json<Side>(R"("left")"), HasValue(Side::left));
  EXPECT_THAT(read_json<Side>(R"({"right":null})"), HasValue(Side::right));
  EXPECT_THAT(read_json<std::vector<Side>>(R"(["right",{"left":null}])"),
              HasValue(std::vector<Side>{Side::right, Side::left}));
  struct Case {
    std::string text;
    std::string message;
  };
  // The object form takes exactly one key, so {} and two keys give the same message. An error in
  // the value is placed at the variant's name.
  const Case refusals[] = {
      {R"("up")", "unknown variant `up`, expected `left` or `right`"},
      {R"({"up":null})", "unknown variant `up`, expected `left` or `right`"},
      {R"({"left":1})", "invalid type: integer `1`, expected unit at `left`"},
      {R"({"left":{}})", "invalid type: map, expected unit at `left`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"left":null,"right":null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected enum Side"},
      {"null", "invalid type: null, expected enum Side"},
      {R"(["left",2])", "invalid type: integer `2`, expected enum Side at `[1]`"},
  };
  for (const auto& c : refusals) {
    if (c.text.starts_with("[")) {
      EXPECT_THAT(read_json<std::vector<Side>>(c.text), FailsWith(ErrorKind::invalid_input, c.message)) << c.text;
    } else {
      EXPECT_THAT(read_json<Side>(c.text), FailsWith(ErrorKind::invalid_input, c.message)) << c.text;
    }
  }
  // Builds the cursor by hand over one token, so a list of three names can be tested without an
  // enum. The span refers to token, which must outlive the cursor. Three names are worded as
  // "expected one of", two are joined by "or".
  JsonToken token{.kind = JsonTokenKind::string, .text = "d"};
  JsonCursor cursor(std::span<JsonToken>(&token, 1));
  static constexpr std::string_view kThree[] = {"a", "b", "c"};
  EXPECT_THAT(read_json_named_value(cursor, "Three", kThree),
              FailsWith(ErrorKind::invalid_input, "unknown variant `d`, expected one of `a`, `b`, `c`"));
}

// The writer follows the same shape: members in declaration order, an absent optional left out only where
// the reader lets it be missing in both forms, and what it writes reads back as the same record.
TEST(JsonWrite, WritesTheShapeItReads) {
  struct Case {
    Sample sample;
    std::string text;
  };
  Sample full = base_sample();
  full.maybe = 7;
  full.tags = {"x", "y"};
  full.inner = sample::Inner{"in", 2};
  // An absent maybe is written as null, because the array form cannot leave it out, and empty tags
  // as []; an absent inner is left out, as both forms allow that.
  const Case cases[] = {
      {base_sample(), object(R"("maybe":null,"tags":[])")},
      {full, object(R"("maybe":7,"tags":["x","y"],"inner":{"label":"in","level":2})")},
  };
  for (const Case& c : cases) {
    JsonWriter out;
    write_json_value(out, c.sample);
    EXPECT_EQ(out.text(), c.text);
    EXPECT_THAT(read_json<Sample>(out.text()), HasValue(c.sample));
  }
}

}  // namespace
}  // namespace base
