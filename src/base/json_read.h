#pragma once
/// Strict readers for fixed record types, and record writers from the same declared shape. A JSON text is
/// parsed with nlohmann's SAX interface into a flat token list (a parsed `nlohmann::json` value can be
/// replayed into the same list), and a record type reads itself from a `JsonCursor` over those tokens. A
/// record declares its members once (key, what a missing member means, and the member's C++ type, which
/// fixes the accepted JSON type and numeric range) in a `json_shape` function beside the record:
///
///     constexpr auto json_shape(const FileMeta*) {
///       return base::json_record<FileMeta>("FileMeta", base::JsonForms::object_or_array,
///                                          base::json_member<&FileMeta::name>("name"), ...);
///     }
///
/// `read_json_value` and `write_json_value` then read and write the record, alone or nested in another, so
/// a member added to the shape is read and written alike.
///
/// What is refused, with errors of kind `invalid_input` worded like serde_json's:
/// - a repeated key ("duplicate field `size`"), a missing required member ("missing field `hidden`", tested
///   in declaration order once the object has ended);
/// - a wrong JSON type ("invalid type: string \"1\", expected u64"); null is a type error except for
///   members held in `std::optional`, where it gives an absent value;
/// - an integer outside the member's width ("invalid value: integer `-1`, expected u64"); a number written
///   with a fraction or exponent ("2.0") is a type error, an integer too large for 64 bits a range error;
/// - an array form of the wrong length ("invalid length 3, expected struct FileMeta with 9 elements").
/// Members with other keys are skipped with their values. Errors inside a member end with " at `path`",
/// the path of keys and element indexes from the top ("file.size", "tabs[2].path"). The first error ends the
/// read; a record read that fails leaves no partial result with the caller of `read_json`.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "base/result.h"
#include "base/unicode.h"

namespace base {

enum class JsonTokenKind {
  null,
  boolean,
  signed_integer,    ///< a negative integer that fits 64 bits ("-0" too)
  unsigned_integer,  ///< a non-negative integer that fits 64 bits
  floating,          ///< a fraction, an exponent, or an integer outside the 64-bit ranges
  string,
  key,
  begin_object,
  end_object,
  begin_array,
  end_array,
};

struct JsonToken {
  JsonTokenKind kind = JsonTokenKind::null;
  bool flag = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string text = {};  ///< a string's or key's text; the number as written for `floating`
};

/// The deepest nesting of arrays and objects that a reader of outside JSON accepts. Every record the
/// program reads is far shallower; the limit keeps the recursive steps after parsing (copies, writers,
/// record readers) within the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

/// The message for a text nested deeper than `kMaxJsonDepth`; readers put what they read in front of it.
inline constexpr std::string_view kJsonTooDeepMessage = "JSON nested deeper than 256 levels";

/// Refuses (kind `invalid_input`, `kJsonTooDeepMessage`) a text whose arrays and objects nest deeper than
/// `kMaxJsonDepth`. One pass over the raw bytes without recursion and without building anything, so it runs
/// before any parser; brackets inside strings do not count. It says nothing else about the text: a text it
/// lets through may still be malformed.
[[nodiscard]] Status check_json_depth(std::string_view text);

/// The tokens of exactly one JSON value. Leading and trailing white space is skipped; a byte-order mark,
/// trailing text, ill-formed UTF-8, nesting deeper than `kMaxJsonDepth` and every syntax error are refused.
[[nodiscard]] Result<std::vector<JsonToken>> tokenize_json(std::string_view text);

/// The tokens of a value already parsed. Objects come in the value's own (key) order.
std::vector<JsonToken> tokenize_parsed_json(const nlohmann::json& value);

/// The position just after the value that starts at `at` in the well-formed `tokens`.
std::size_t json_value_end(std::span<const JsonToken> tokens, std::size_t at);

/// The tokens of the value of the last member `key` of the object whose tokens are `object` (repeated keys
/// are in the tokens as written, so the last one is the one a parsed object keeps); none when there is no
/// such member or `object` is not an object.
std::optional<std::span<const JsonToken>> json_member_tokens(std::span<const JsonToken> object, std::string_view key);

/// A read position in a token list, with the path of the value being read for error messages. The tokens
/// form one well-formed value; readers take exactly the tokens of the value they read.
class JsonCursor {
 public:
  explicit JsonCursor(std::span<JsonToken> tokens) : tokens_(tokens) {}

  const JsonToken& peek() const { return tokens_[position_]; }
  JsonTokenKind peek_kind() const { return tokens_[position_].kind; }
  /// Consumes the next token; its text may be moved out by the caller.
  JsonToken& take() { return tokens_[position_++]; }
  bool at_end() const { return position_ == tokens_.size(); }

  /// Consumes the whole next value, however deeply nested.
  void skip_value();

  /// The path of the value being read: `enter` before reading a member or element, `leave` after it.
  void enter(std::string_view key) { path_.push_back(PathStep{key, 0, false}); }
  void enter(std::size_t index) { path_.push_back(PathStep{{}, index, true}); }
  void leave() { path_.pop_back(); }

  /// `message` with " at `path`" appended when the cursor is inside a member or element.
  Error error(std::string message) const;
  /// "invalid type: <the next token>, expected <expected>".
  Error invalid_type(std::string_view expected) const;
  /// "invalid value: <the next token>, expected <expected>": the right type, outside the accepted range.
  Error invalid_value(std::string_view expected) const;
  /// "invalid length <length>, expected <expected>".
  Error invalid_length(std::size_t length, std::string_view expected) const;

  /// How serde describes the next token: "null", "boolean `true`", "integer `-1`", "floating point `2.0`",
  /// "string \"x\"", "sequence", "map".
  std::string describe_next() const;

 private:
  struct PathStep {
    std::string_view key;
    std::size_t index;
    bool is_index;
  };

  std::span<JsonToken> tokens_;
  std::size_t position_ = 0;
  std::vector<PathStep> path_;
};

// Readers of plain values. Record types add their own `read_json_value(JsonCursor&, T&)` in their namespace.
[[nodiscard]] Status read_json_value(JsonCursor& cursor, std::string& out);
[[nodiscard]] Status read_json_value(JsonCursor& cursor, bool& out);
/// Any JSON number: an integer as the nearest double, a number with a fraction or exponent as parsed, an
/// integer beyond 64 bits too. Other JSON types are refused ("invalid type: string \"1\", expected f64").
[[nodiscard]] Status read_json_value(JsonCursor& cursor, double& out);
/// Any JSON value, kept as it is; objects hold their members in ascending byte order of their keys. A key
/// repeated inside the value is refused ("duplicate key `x`").
[[nodiscard]] Status read_json_value(JsonCursor& cursor, nlohmann::json& out);

namespace json_detail {
[[nodiscard]] Status read_unsigned(JsonCursor& cursor, std::uint64_t max, std::string_view expected,
                                   std::uint64_t& out);
[[nodiscard]] Status read_signed(JsonCursor& cursor, std::int64_t min, std::int64_t max,
                                 std::string_view expected, std::int64_t& out);

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::numeric_limits<T>::is_signed;
  switch (sizeof(T)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}
}  // namespace json_detail

/// An integer that fits `T` exactly: u8, u16, u32, u64, i64 and the other fixed widths.
template <std::integral T>
  requires(!std::same_as<T, bool>)
[[nodiscard]] Status read_json_value(JsonCursor& cursor, T& out) {
  if constexpr (std::numeric_limits<T>::is_signed) {
    std::int64_t value = 0;
    auto status = json_detail::read_signed(cursor, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                           json_detail::integer_name<T>(), value);
    if (status) out = static_cast<T>(value);
    return status;
  } else {
    std::uint64_t value = 0;
    auto status = json_detail::read_unsigned(cursor, std::numeric_limits<T>::max(),
                                             json_detail::integer_name<T>(), value);
    if (status) out = static_cast<T>(value);
    return status;
  }
}

/// null gives an absent value; anything else is read as `T`.
template <class T>
[[nodiscard]] Status read_json_value(JsonCursor& cursor, std::optional<T>& out) {
  if (cursor.peek_kind() == JsonTokenKind::null) {
    cursor.take();
    out.reset();
    return {};
  }
  T value{};
  if (auto status = read_json_value(cursor, value); !status) return status;
  out = std::move(value);
  return {};
}

/// A JSON array; null is refused.
template <class T>
[[nodiscard]] Status read_json_value(JsonCursor& cursor, std::vector<T>& out) {
  if (cursor.peek_kind() != JsonTokenKind::begin_array) return fail(cursor.invalid_type("a sequence"));
  cursor.take();
  out.clear();
  for (std::size_t index = 0; cursor.peek_kind() != JsonTokenKind::end_array; ++index) {
    cursor.enter(index);
    T element{};
    auto status = read_json_value(cursor, element);
    cursor.leave();
    if (!status) return status;
    out.push_back(std::move(element));
  }
  cursor.take();
  return {};
}

/// A JSON object read as a map; a repeated key is refused ("duplicate key `x`").
template <class T>
[[nodiscard]] Status read_json_value(JsonCursor& cursor, std::map<std::string, T>& out) {
  if (cursor.peek_kind() != JsonTokenKind::begin_object) return fail(cursor.invalid_type("a map"));
  cursor.take();
  out.clear();
  while (cursor.peek_kind() != JsonTokenKind::end_object) {
    const std::string& key = cursor.take().text;
    if (out.contains(key)) return fail(cursor.error("duplicate key `" + excerpt(key) + "`"));
    cursor.enter(key);
    T value{};
    auto status = read_json_value(cursor, value);
    cursor.leave();
    if (!status) return status;
    out.emplace(key, std::move(value));
  }
  cursor.take();
  return {};
}

/// What a missing member means.
enum class JsonMissing {
  refused,           ///< refused in both forms ("missing field `x`"; an array too short for it)
  absent_in_object,  ///< the object form leaves the default (an optional stays absent); the array form needs it
  defaulted,         ///< both forms leave the default; an array may end before it
};

/// Which JSON forms a record accepts: an object, or also an array of its members in declaration order.
enum class JsonForms { object, object_or_array };

/// One declared member: its key, what a missing member means, and how its value is read into the record and
/// written from it.
template <class Record>
struct JsonMember {
  std::string_view key;
  JsonMissing missing = JsonMissing::refused;
  Status (*read)(JsonCursor&, void* record) = nullptr;
  void (*write)(JsonWriter&, const void* record) = nullptr;
  bool (*absent)(const void* record) = nullptr;  ///< an optional member without a value
  void (*reset)(void* record) = nullptr;         ///< gives the member its type's default value
};

namespace json_detail {
template <auto Pointer>
struct MemberPointer;
template <class Record, class Member, Member Record::*Pointer>
struct MemberPointer<Pointer> {
  using record = Record;
};

struct ErasedMember {
  std::string_view key;
  JsonMissing missing;
  Status (*read)(JsonCursor&, void* record);
  void (*write)(JsonWriter&, const void* record);
  bool (*absent)(const void* record);
  void (*reset)(void* record);
};

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

[[nodiscard]] Status read_record(JsonCursor& cursor, void* record, std::string_view name, JsonForms forms,
                                 std::span<const ErasedMember> members);
[[nodiscard]] Status read_member(JsonCursor& cursor, void* record, std::span<const ErasedMember> members,
                                 std::string_view key);
}  // namespace json_detail

/// Declares the member `Pointer` (for example `&FileMeta::size`) under `key`.
template <auto Pointer>
constexpr JsonMember<typename json_detail::MemberPointer<Pointer>::record> json_member(
    std::string_view key, JsonMissing missing = JsonMissing::refused) {
  using Record = typename json_detail::MemberPointer<Pointer>::record;
  using Member = std::remove_cvref_t<decltype(std::declval<Record&>().*Pointer)>;
  return {key, missing,
          [](JsonCursor& cursor, void* record) -> Status {
            return read_json_value(cursor, static_cast<Record*>(record)->*Pointer);
          },
          [](JsonWriter& out, const void* record) {
            write_json_value(out, static_cast<const Record*>(record)->*Pointer);
          },
          [](const void* record) {
            if constexpr (json_detail::is_optional<Member>) {
              return !(static_cast<const Record*>(record)->*Pointer).has_value();
            } else {
              return false;
            }
          },
          [](void* record) { static_cast<Record*>(record)->*Pointer = Member{}; }};
}

/// The declared shape of a record: its name in messages ("struct <name>"), its forms and its members in
/// declaration order (which is the order of the array form).
template <class Record, std::size_t N>
struct JsonRecord {
  std::string_view name;
  JsonForms forms;
  std::array<json_detail::ErasedMember, N> members;
};

template <class Record, class... Members>
constexpr JsonRecord<Record, sizeof...(Members)> json_record(std::string_view name, JsonForms forms,
                                                             Members... members) {
  static_assert((std::is_same_v<Members, JsonMember<Record>> && ...), "every member belongs to the record");
  static_assert(sizeof...(Members) <= 64, "at most 64 members");
  return {name, forms,
          {json_detail::ErasedMember{members.key, members.missing, members.read, members.write, members.absent,
                                     members.reset}...}};
}

/// Reads `record` in one of the shape's forms. Members that are missing and allowed to be keep the value
/// `record` had before the call.
template <class Record, std::size_t N>
[[nodiscard]] Status read_json_record(JsonCursor& cursor, Record& record, const JsonRecord<Record, N>& shape) {
  return json_detail::read_record(cursor, &record, shape.name, shape.forms, shape.members);
}

/// Writes `record` as an object with the shape's members in declaration order. An absent optional member is
/// left out when it may be missing in both forms (`JsonMissing::defaulted`) and written as null otherwise,
/// so the reader of the shape takes back exactly what was written.
template <class Record, std::size_t N>
void write_json_record(JsonWriter& out, const Record& record, const JsonRecord<Record, N>& shape) {
  out.begin_object();
  for (const json_detail::ErasedMember& member : shape.members) {
    if (member.missing == JsonMissing::defaulted && member.absent(&record)) continue;
    out.key(member.key);
    member.write(out, &record);
  }
  out.end_object();
}

/// A record type that declares its shape with a `json_shape(const Record*)` function beside it (found by
/// argument-dependent lookup).
template <class Record>
concept JsonShaped = requires(const Record* record) { json_shape(record); };

/// A record read by its declared shape.
template <JsonShaped Record>
[[nodiscard]] Status read_json_value(JsonCursor& cursor, Record& record) {
  static constexpr auto shape = json_shape(static_cast<const Record*>(nullptr));
  return read_json_record(cursor, record, shape);
}

/// A record written by its declared shape.
template <JsonShaped Record>
void write_json_value(JsonWriter& out, const Record& record) {
  static constexpr auto shape = json_shape(static_cast<const Record*>(nullptr));
  write_json_record(out, record, shape);
}

/// Reads the next value as the member `key` of `record`, replacing that member whole: the member starts from
/// its type's default value, so what a nested record's value leaves out takes its default, as in a record
/// read into a fresh value; every other member of `record` is kept, and nothing checks for members missing.
/// Errors are the member's reader's and end with " at `key`" (or a path below it), as inside a whole record;
/// a key the shape does not declare is refused ("unknown field `x`"). After a failure the member may hold
/// part of the value.
template <class Record, std::size_t N>
[[nodiscard]] Status read_json_record_member(JsonCursor& cursor, Record& record, const JsonRecord<Record, N>& shape,
                                             std::string_view key) {
  return json_detail::read_member(cursor, &record, shape.members, key);
}

/// A value of an enumeration of names: the JSON string naming it, or an object with exactly one member whose
/// key names it and whose value is null ({"left": null}). Gives the index of the name in `names`. Refuses an
/// unknown name ("unknown variant `x`, expected `left` or `right`"), a non-null value under the key
/// ("invalid type: ..., expected unit"), an object with another number of members ("invalid value: map,
/// expected map with a single key") and other JSON types ("invalid type: ..., expected enum <name>").
[[nodiscard]] Result<std::size_t> read_json_named_value(JsonCursor& cursor, std::string_view name,
                                                        std::span<const std::string_view> names);

/// One whole value of type `T` from JSON text (see `tokenize_json`), or the first error.
template <class T>
[[nodiscard]] Result<T> read_json(std::string_view text) {
  auto tokens = tokenize_json(text);
  if (!tokens) return fail(std::move(tokens.error()));
  JsonCursor cursor(*tokens);
  T value{};
  if (auto status = read_json_value(cursor, value); !status) return fail(std::move(status.error()));
  return value;
}

/// The member `key` of `record` replaced by the parsed `value`, read as `read_json_record_member` reads it.
template <JsonShaped Record>
[[nodiscard]] Status read_parsed_json_member(Record& record, std::string_view key, const nlohmann::json& value) {
  static constexpr auto shape = json_shape(static_cast<const Record*>(nullptr));
  auto tokens = tokenize_parsed_json(value);
  JsonCursor cursor(tokens);
  return read_json_record_member(cursor, record, shape, key);
}

/// One whole value of type `T` from a parsed value, by the same rules.
template <class T>
[[nodiscard]] Result<T> read_parsed_json(const nlohmann::json& json) {
  auto tokens = tokenize_parsed_json(json);
  JsonCursor cursor(tokens);
  T value{};
  if (auto status = read_json_value(cursor, value); !status) return fail(std::move(status.error()));
  return value;
}

}  // namespace base
