/*
 * Turns JSON into a flat list of tokens and reads typed values back out of that list. Text goes
 * through a depth check and then a SAX parse, while an already parsed value is walked recursively;
 * both routes yield the same token kinds, so the readers need not know the source. A reader peeks
 * at the next token, builds its error while that token is still next, and takes the token only
 * once it is accepted. Records are read through a table of type-erased members, and the cursor's
 * path, pushed and popped around each member, tells an error where it happened.
 */
#include "base/json_read.h"

#include <cassert>
#include <cstring>

#include "base/json_write.h"
#include "base/unicode.h"

namespace base {
namespace {

Error invalid_input(std::string message) { return Error{ErrorKind::invalid_input, std::move(message)}; }

// Collects the SAX events of one value as tokens. nlohmann's SAX parser is iterative, so deep nesting cannot
// exhaust the stack here.
class TokenCollector {
 public:
  using json = nlohmann::json;

  // Keeps a reference to the caller's list, which must outlive the collector. Tokens gathered
  // before a syntax error stay in that list, so the caller has to discard it when the parse fails.
  explicit TokenCollector(std::vector<JsonToken>& out) : out_(out) {}

  // The parser goes on while a handler returns true and stops at the first false.
  bool null() { return push(JsonTokenKind::null); }
  bool boolean(bool value) {
    out_.push_back(JsonToken{.kind = JsonTokenKind::boolean, .flag = value});
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    out_.push_back(JsonToken{.kind = JsonTokenKind::signed_integer, .signed_value = value});
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    out_.push_back(JsonToken{.kind = JsonTokenKind::unsigned_integer, .unsigned_value = value});
    return true;
  }
  // The number's source text is kept beside the double because the double alone cannot tell "2.0"
  // from "2", nor show an integer beyond 64 bits digit for digit.
  bool number_float(json::number_float_t value, const json::string_t& text) {
    out_.push_back(JsonToken{.kind = JsonTokenKind::floating, .float_value = value, .text = text});
    return true;
  }
  // The parser hands over its own buffer by mutable reference, so the text can be moved out
  // instead of copied.
  bool string(json::string_t& value) {
    out_.push_back(JsonToken{.kind = JsonTokenKind::string, .text = std::move(value)});
    return true;
  }
  // The SAX interface demands this handler, but JSON text has no binary values; false would stop
  // the parse.
  bool binary(json::binary_t&) { return false; }
  bool key(json::string_t& value) {
    out_.push_back(JsonToken{.kind = JsonTokenKind::key, .text = std::move(value)});
    return true;
  }
  // The element count is ignored: the end of a container is known from its end token.
  bool start_object(std::size_t) { return push(JsonTokenKind::begin_object); }
  bool end_object() { return push(JsonTokenKind::end_object); }
  bool start_array(std::size_t) { return push(JsonTokenKind::begin_array); }
  bool end_array() { return push(JsonTokenKind::end_array); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 4: ..." without the bracketed id.
    std::string_view text = error.what();
    // The prefix is cut only when the text starts with '[' and a "] " follows, so a message in
    // another form is kept whole.
    if (const auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
    // Copied, because the view points into the exception, which does not outlive the parse.
    message_ = std::string(text);
    return false;
  }

  const std::string& message() const { return message_; }

 private:
  bool push(JsonTokenKind kind) {
    out_.push_back(JsonToken{.kind = kind});
    return true;
  }

  std::vector<JsonToken>& out_;
  // Empty until `parse_error` runs; `tokenize_json` then falls back to a general message.
  std::string message_;
};

// Replays a parsed value depth first as the tokens its text would give: a container becomes a
// begin token, its content and an end token, and each object member a key token followed by the
// tokens of its value.
void append_tokens(const nlohmann::json& value, std::vector<JsonToken>& out) {
  // Recursion depth is that of a value already held in memory; every reader of outside JSON refused a text
  // nested deeper than kMaxJsonDepth before it was parsed.
  using value_t = nlohmann::json::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      out.push_back(JsonToken{.kind = JsonTokenKind::null});
      return;
    case value_t::boolean:
      out.push_back(JsonToken{.kind = JsonTokenKind::boolean, .flag = value.get<bool>()});
      return;
    case value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // A parsed value may hold a non-negative number in signed form, for example 5 stored from an
      // `int`. It is turned into an unsigned token, as the text parser gives for "5", so the
      // readers see one kind for both sources.
      if (number >= 0) {
        out.push_back(JsonToken{.kind = JsonTokenKind::unsigned_integer,
                                .unsigned_value = static_cast<std::uint64_t>(number)});
      } else {
        out.push_back(JsonToken{.kind = JsonTokenKind::signed_integer, .signed_value = number});
      }
      return;
    }
    case value_t::number_unsigned:
      out.push_back(JsonToken{.kind = JsonTokenKind::unsigned_integer, .unsigned_value = value.get<std::uint64_t>()});
      return;
    case value_t::number_float: {
      const double number = value.get<double>();
      // The text has to be filled in here too, since `describe_next` and `is_integer_text` look at
      // the text and not at the double.
      out.push_back(JsonToken{.kind = JsonTokenKind::floating, .float_value = number, .text = json_double(number)});
      return;
    }
    case value_t::string:
      out.push_back(JsonToken{.kind = JsonTokenKind::string, .text = value.get<std::string>()});
      return;
    case value_t::binary:
      // Bytes have no JSON type of their own, so they are replayed as an array of integers from 0
      // to 255.
      out.push_back(JsonToken{.kind = JsonTokenKind::begin_array});
      for (const auto byte : value.get_binary()) {
        out.push_back(JsonToken{.kind = JsonTokenKind::unsigned_integer, .unsigned_value = byte});
      }
      out.push_back(JsonToken{.kind = JsonTokenKind::end_array});
      return;
    case value_t::array:
      out.push_back(JsonToken{.kind = JsonTokenKind::begin_array});
      for (const auto& element : value) append_tokens(element, out);
      out.push_back(JsonToken{.kind = JsonTokenKind::end_array});
      return;
    case value_t::object:
      out.push_back(JsonToken{.kind = JsonTokenKind::begin_object});
      for (const auto& [key, member] : value.items()) {
        out.push_back(JsonToken{.kind = JsonTokenKind::key, .text = key});
        append_tokens(member, out);
      }
      out.push_back(JsonToken{.kind = JsonTokenKind::end_object});
      return;
  }
}

// A floating token written as a plain integer is an integer outside the 64-bit ranges, not a fraction.
bool is_integer_text(std::string_view text) {
  // At most one sign is dropped, and something must remain: "-12" is an integer, while "-", "2.0"
  // and "1e3" are not.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A refusal quotes outside input: a long text is cut (`excerpt`), so a message never grows with what it refuses.
std::string quote(std::string_view text) {
  // The text is cut before it is escaped, so the cut cannot fall inside an escape sequence.
  std::string out;
  append_json_string(out, excerpt(text));
  return out;
}

std::string backquoted(std::string_view text) { return '`' + excerpt(text) + '`'; }

}  // namespace

// Counts open brackets of both kinds together without matching them, which is enough for a limit;
// whether they pair up is left to the parser.
Status check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (in_string) {
      // In "a\"[" the backslash skips the quote, so the bracket after it still counts as string
      // content. A backslash at the very end moves the index past the size, which simply ends the
      // loop.
      if (c == '\\') ++index;  // the escaped character, a quote included, cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // The count is raised before the test, so 256 open levels pass and the 257th opening
        // bracket is refused.
        if (++depth > kMaxJsonDepth) return fail(invalid_input(std::string(kJsonTooDeepMessage)));
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the unsigned depth below zero, where it would wrap
        // to a huge value and make the next opening bracket misjudged.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return {};
}

Result<std::vector<JsonToken>> tokenize_json(std::string_view text) {
  // Tested here because nlohmann's parser would skip the mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(invalid_input("a byte-order mark is not allowed before the JSON text"));
  }
  // Runs before the parse, so a text that is too deep is refused before tokens are built for it.
  if (auto checked = check_json_depth(text); !checked) return fail(std::move(checked.error()));
  std::vector<JsonToken> tokens;
  TokenCollector collector(tokens);
  // The strict flag makes the parser demand the end of the input after the value, so "1 2" is
  // refused.
  if (!nlohmann::json::sax_parse(text, &collector, nlohmann::json::input_format_t::json, /*strict=*/true,
                                 /*ignore_comments=*/false)) {
    return fail(invalid_input(collector.message().empty() ? "invalid JSON" : collector.message()));
  }
  return tokens;
}

std::vector<JsonToken> tokenize_parsed_json(const nlohmann::json& value) {
  std::vector<JsonToken> tokens;
  append_tokens(value, tokens);
  return tokens;
}

// Needs `at` to stand on the first token of a value, not on a key or an end token: an end token
// would lower a depth of 0. A scalar leaves the depth at 0 and ends the loop after one step; for
// [1,[2]] the depth goes 1, 1, 2, 2, 1, 0 and the result lies six tokens further on.
std::size_t json_value_end(std::span<const JsonToken> tokens, std::size_t at) {
  std::size_t depth = 0;
  do {
    switch (tokens[at].kind) {
      case JsonTokenKind::begin_object:
      case JsonTokenKind::begin_array: ++depth; break;
      case JsonTokenKind::end_object:
      case JsonTokenKind::end_array: --depth; break;
      default: break;
    }
    ++at;
  } while (depth > 0 && at < tokens.size());
  return at;
}

// The result is a view into `object`, so it is valid only as long as those tokens are. For
// {"a":1,"a":2} the tokens of the first value are found at 2 and then replaced by those at 4,
// since the scan goes on to the object's end.
std::optional<std::span<const JsonToken>> json_member_tokens(std::span<const JsonToken> object, std::string_view key) {
  std::optional<std::span<const JsonToken>> found;
  if (object.empty() || object.front().kind != JsonTokenKind::begin_object) return found;
  std::size_t at = 1;
  while (at < object.size() && object[at].kind == JsonTokenKind::key) {
    // Decided before `at` moves on from the key to its value.
    const bool wanted = object[at].text == key;
    const std::size_t start = ++at;
    at = json_value_end(object, at);
    if (wanted) found = object.subspan(start, at - start);
  }
  return found;
}

// Moves the position only; the path stays that of the enclosing value.
void JsonCursor::skip_value() { position_ = json_value_end(tokens_, position_); }

// Joins the path steps at the moment of the call, so it must run before the matching `leave`. The
// steps "tabs", 2, "path" give "tabs[2].path": an index takes no dot before it, and a key takes
// one unless it comes first.
Error JsonCursor::error(std::string message) const {
  if (!path_.empty()) {
    std::string path;
    bool first = true;
    for (const auto& step : path_) {
      if (step.is_index) {
        path += '[';
        path += std::to_string(step.index);
        path += ']';
      } else {
        if (!first) path += '.';
        path += step.key;
      }
      first = false;
    }
    message += " at " + backquoted(path);
  }
  return invalid_input(std::move(message));
}

// Describes the token the cursor stands on, so a reader has to call this before it takes the
// offending token. The same holds for `invalid_value`.
Error JsonCursor::invalid_type(std::string_view expected) const {
  return error("invalid type: " + describe_next() + ", expected " + std::string(expected));
}

Error JsonCursor::invalid_value(std::string_view expected) const {
  return error("invalid value: " + describe_next() + ", expected " + std::string(expected));
}

Error JsonCursor::invalid_length(std::size_t length, std::string_view expected) const {
  return error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

std::string JsonCursor::describe_next() const {
  const JsonToken& token = peek();
  switch (token.kind) {
    case JsonTokenKind::null: return "null";
    case JsonTokenKind::boolean: return token.flag ? "boolean `true`" : "boolean `false`";
    case JsonTokenKind::signed_integer: return "integer `" + std::to_string(token.signed_value) + "`";
    case JsonTokenKind::unsigned_integer: return "integer `" + std::to_string(token.unsigned_value) + "`";
    case JsonTokenKind::floating:
      // An integer too large for 64 bits arrives as a floating token but is still called an
      // integer in the message.
      return (is_integer_text(token.text) ? "integer " : "floating point ") + backquoted(token.text);
    case JsonTokenKind::string: return "string " + quote(token.text);
    case JsonTokenKind::begin_array: return "sequence";
    case JsonTokenKind::begin_object: return "map";
    case JsonTokenKind::key:
    case JsonTokenKind::end_object:
    case JsonTokenKind::end_array: break;
  }
  // Readers ask for a description only where a value begins, so a key or an end token here means a
  // reader lost its place. With assertions off the message carries "?" instead.
  assert(false && "a reader stands before a value");
  return "?";
}

Status read_json_value(JsonCursor& cursor, std::string& out) {
  if (cursor.peek_kind() != JsonTokenKind::string) return fail(cursor.invalid_type("a string"));
  // The text is moved out of the token, so the same tokens cannot be read a second time for their
  // strings.
  out = std::move(cursor.take().text);
  return {};
}

Status read_json_value(JsonCursor& cursor, bool& out) {
  if (cursor.peek_kind() != JsonTokenKind::boolean) return fail(cursor.invalid_type("a boolean"));
  out = cursor.take().flag;
  return {};
}

Status read_json_value(JsonCursor& cursor, double& out) {
  switch (cursor.peek_kind()) {
    // A double holds integers exactly only up to 2^53; beyond that the nearest one is taken, so
    // 9007199254740993 becomes 9007199254740992.
    case JsonTokenKind::unsigned_integer: out = static_cast<double>(cursor.take().unsigned_value); return {};
    case JsonTokenKind::signed_integer: out = static_cast<double>(cursor.take().signed_value); return {};
    case JsonTokenKind::floating: out = cursor.take().float_value; return {};
    default: return fail(cursor.invalid_type("f64"));
  }
}

Status read_json_value(JsonCursor& cursor, nlohmann::json& out) {
  // Built without recursion: the value may be nested as deep as the text allows.
  nlohmann::json result;
  // The containers begun but not yet ended, outermost first. The pointers stay valid because an
  // array grows only while it is the innermost open one: by the time `push_back` may move its
  // elements, the containers inside it have been popped.
  std::vector<nlohmann::json*> open;
  std::string key;
  // Puts a value where it belongs: as the whole result when nothing is open, at the end of an open
  // array, or under `key` in an open object. Returns its final address, which a new container
  // needs to be filled in place.
  auto place = [&](nlohmann::json value) -> Result<nlohmann::json*> {
    if (open.empty()) {
      result = std::move(value);
      return &result;
    }
    nlohmann::json& parent = *open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // `emplace` leaves the first value in place when the key is already there, and that is how a
    // repeat is noticed.
    auto [it, inserted] = parent.emplace(key, std::move(value));
    if (!inserted) return fail(cursor.error("duplicate key " + backquoted(key)));
    return &it.value();
  };
  do {
    JsonToken& token = cursor.take();
    // Stays a success for the end tokens, which place nothing, so the check after the switch lets
    // them through.
    Result<nlohmann::json*> placed = nullptr;
    switch (token.kind) {
      case JsonTokenKind::null: placed = place(nullptr); break;
      case JsonTokenKind::boolean: placed = place(token.flag); break;
      case JsonTokenKind::signed_integer: placed = place(token.signed_value); break;
      case JsonTokenKind::unsigned_integer: placed = place(token.unsigned_value); break;
      case JsonTokenKind::floating: placed = place(token.float_value); break;
      case JsonTokenKind::string: placed = place(std::move(token.text)); break;
      // One variable serves all levels, because the value's begin token uses the key up before a
      // nested key can overwrite it. `continue` goes to the loop condition, which holds since a
      // key occurs only inside an open object.
      case JsonTokenKind::key: key = token.text; continue;
      case JsonTokenKind::begin_object:
        placed = place(nlohmann::json::object());
        if (placed) open.push_back(*placed);
        break;
      case JsonTokenKind::begin_array:
        placed = place(nlohmann::json::array());
        if (placed) open.push_back(*placed);
        break;
      case JsonTokenKind::end_object:
      case JsonTokenKind::end_array: open.pop_back(); break;
    }
    if (!placed) return fail(std::move(placed.error()));
  } while (!open.empty());
  // Assigned only after the whole value is built, so a failed read leaves `out` as it was.
  out = std::move(result);
  return {};
}

namespace json_detail {

// Separates the right type out of range from the wrong type. With a `max` of 255, 300 and -1 are
// value errors, and so is an integer beyond 64 bits, while 2.0 and "1" are type errors. `out` is
// written only on success.
Status read_unsigned(JsonCursor& cursor, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  const JsonToken& token = cursor.peek();
  switch (token.kind) {
    case JsonTokenKind::unsigned_integer:
      if (token.unsigned_value > max) return fail(cursor.invalid_value(expected));
      out = cursor.take().unsigned_value;
      return {};
    case JsonTokenKind::signed_integer:
      if (token.signed_value < 0) return fail(cursor.invalid_value(expected));
      out = static_cast<std::uint64_t>(cursor.take().signed_value);  // "-0"
      return {};
    case JsonTokenKind::floating:
      if (is_integer_text(token.text)) return fail(cursor.invalid_value(expected));
      return fail(cursor.invalid_type(expected));
    default: return fail(cursor.invalid_type(expected));
  }
}

Status read_signed(JsonCursor& cursor, std::int64_t min, std::int64_t max, std::string_view expected,
                   std::int64_t& out) {
  const JsonToken& token = cursor.peek();
  switch (token.kind) {
    case JsonTokenKind::unsigned_integer:
      // Compared as unsigned, before the conversion: a number above the signed range would
      // otherwise turn negative and could pass. `max` must not be negative for this cast to hold.
      if (token.unsigned_value > static_cast<std::uint64_t>(max)) return fail(cursor.invalid_value(expected));
      out = static_cast<std::int64_t>(cursor.take().unsigned_value);
      return {};
    case JsonTokenKind::signed_integer:
      if (token.signed_value < min || token.signed_value > max) return fail(cursor.invalid_value(expected));
      out = cursor.take().signed_value;
      return {};
    case JsonTokenKind::floating:
      if (is_integer_text(token.text)) return fail(cursor.invalid_value(expected));
      return fail(cursor.invalid_type(expected));
    default: return fail(cursor.invalid_type(expected));
  }
}

// Fills the record in place through the members' erased readers, so `record` must point to the
// type the table was made for. Members read before an error keep their new values.
Status read_record(JsonCursor& cursor, void* record, std::string_view name, JsonForms forms,
                   std::span<const ErasedMember> members) {
  const std::string expected = "struct " + std::string(name);
  const JsonTokenKind kind = cursor.peek_kind();

  if (kind == JsonTokenKind::begin_object) {
    cursor.take();
    // One bit per member in table order. `json_record` limits a shape to 64 members, which keeps
    // each shift within the width.
    std::uint64_t seen = 0;
    while (cursor.peek_kind() != JsonTokenKind::end_object) {
      const std::string_view key = cursor.take().text;
      std::size_t index = 0;
      while (index < members.size() && members[index].key != key) ++index;
      if (index == members.size()) {
        // Unknown keys leave no bit behind, so they may repeat without an error.
        cursor.skip_value();
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      // Tested before the value is read and before the key is entered, so the error's path names
      // the record that holds the repeat.
      if (seen & bit) return fail(cursor.error("duplicate field " + backquoted(key)));
      seen |= bit;
      cursor.enter(members[index].key);
      auto status = members[index].read(cursor, record);
      // Left before the status is looked at: the error already holds its path as text, and the
      // path stays balanced on both outcomes.
      cursor.leave();
      if (!status) return status;
    }
    cursor.take();
    for (std::size_t index = 0; index < members.size(); ++index) {
      // Only `refused` fails in the object form. The check waits for the object's end because
      // members may come in any order.
      if (!(seen & (std::uint64_t{1} << index)) && members[index].missing == JsonMissing::refused) {
        return fail(cursor.error("missing field `" + std::string(members[index].key) + "`"));
      }
    }
    return {};
  }

  if (kind == JsonTokenKind::begin_array && forms == JsonForms::object_or_array) {
    const std::string expected_length = expected + " with " + std::to_string(members.size()) + " elements";
    cursor.take();
    std::size_t count = 0;
    while (cursor.peek_kind() != JsonTokenKind::end_array) {
      if (count == members.size()) {
        // The surplus elements are skipped and counted so that the message gives the real length:
        // [1,2,3,4] for a record of two members reports 4, not 3.
        while (cursor.peek_kind() != JsonTokenKind::end_array) {
          cursor.skip_value();
          ++count;
        }
        return fail(cursor.invalid_length(count, expected_length));
      }
      cursor.enter(members[count].key);
      auto status = members[count].read(cursor, record);
      cursor.leave();
      if (!status) return status;
      ++count;
    }
    cursor.take();
    for (std::size_t index = count; index < members.size(); ++index) {
      // Stricter than the object form: `absent_in_object` fails here too, because in an array a
      // member is known only by its position. With the last member `defaulted`, an array one
      // element short is accepted.
      if (members[index].missing != JsonMissing::defaulted) {
        return fail(cursor.invalid_length(count, expected_length));
      }
    }
    return {};
  }

  return fail(cursor.invalid_type(expected));
}

// The key is looked up before anything is reset, so an unknown key leaves the record untouched.
Status read_member(JsonCursor& cursor, void* record, std::span<const ErasedMember> members, std::string_view key) {
  for (const ErasedMember& member : members) {
    if (member.key != key) continue;
    member.reset(record);
    cursor.enter(member.key);
    auto status = member.read(cursor, record);
    cursor.leave();
    return status;
  }
  return fail(cursor.error("unknown field " + backquoted(key)));
}

}  // namespace json_detail

Result<std::size_t> read_json_named_value(JsonCursor& cursor, std::string_view name,
                                          std::span<const std::string_view> names) {
  // Lists the accepted names in the refusal: one name stands alone, two are joined as "`a` or
  // `b`", and three or more read "one of `a`, `b`, `c`".
  auto find = [&](std::string_view text) -> Result<std::size_t> {
    for (std::size_t index = 0; index < names.size(); ++index) {
      if (names[index] == text) return index;
    }
    std::string message = "unknown variant " + backquoted(text) + ", expected ";
    if (names.size() > 2) message += "one of ";
    for (std::size_t index = 0; index < names.size(); ++index) {
      if (index > 0) message += names.size() == 2 ? " or " : ", ";
      message += '`';
      message += names[index];
      message += '`';
    }
    return fail(cursor.error(std::move(message)));
  };

  switch (cursor.peek_kind()) {
    case JsonTokenKind::string: {
      auto index = find(cursor.peek().text);
      // Taken only when the name is known, so after a refusal the cursor still stands on the
      // string.
      if (index) cursor.take();
      return index;
    }
    case JsonTokenKind::begin_object: {
      cursor.take();
      if (cursor.peek_kind() == JsonTokenKind::end_object) {
        return fail(cursor.error("invalid value: map, expected map with a single key"));
      }
      const std::string& key = cursor.take().text;
      auto index = find(key);
      if (!index) return index;
      if (cursor.peek_kind() != JsonTokenKind::null) {
        // The key is entered just for this error, so {"left":1} gives "invalid type: integer `1`,
        // expected unit at `left`". The error must be built before `leave`, which drops that step.
        cursor.enter(key);
        Error error = cursor.invalid_type("unit");
        cursor.leave();
        return fail(std::move(error));
      }
      cursor.take();
      // Anything but the object's end here is a second member, refused with the same message as an
      // empty object.
      if (cursor.peek_kind() != JsonTokenKind::end_object) {
        return fail(cursor.error("invalid value: map, expected map with a single key"));
      }
      cursor.take();
      return index;
    }
    default: return fail(cursor.invalid_type("enum " + std::string(name)));
  }
}

}  // namespace base
