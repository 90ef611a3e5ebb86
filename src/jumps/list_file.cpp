// The two file forms of the jump list: "jumps.json" (read strictly, with positions in the messages) and the
// older packed "db.zo".

#include <cstring>
#include <span>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/unicode.h"
#include "jumps/jumps.h"
#include "location/location.h"

namespace jumps {
namespace {

using base::JsonToken;
using base::JsonTokenKind;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte offset where each token of a well-formed JSON text starts (for a closing bracket, the bracket),
// in the order of `base::tokenize_json`'s tokens. Only for text the tokenizer accepted.
std::vector<std::size_t> token_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // Separators have no token of their own, so they must not add an offset, or the offsets would
    // stop lining up with the tokens.
    if (is_json_space(c) || c == ',' || c == ':') {
      ++at;
    } else if (c == '"') {
      offsets.push_back(at);
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
      ++at;
    } else if (c == '{' || c == '}' || c == '[' || c == ']') {
      offsets.push_back(at++);
    } else {
      // A number, true, false or null runs up to white space, a comma or a closing bracket.
      offsets.push_back(at);
      while (at < text.size() && !is_json_space(text[at]) && text[at] != ',' && text[at] != ']' && text[at] != '}') {
        ++at;
      }
    }
  }
  return offsets;
}

// The end of the first JSON value of `text` by bracket and string structure alone, or none.
std::optional<std::size_t> first_value_end(std::string_view text) {
  // Works on text the tokenizer has refused, so it assumes nothing about validity. For "[1] x" the
  // result is 3, just past the bracket. Bracket kinds are not matched against each other; the
  // caller tokenizes the prefix again, which catches such mistakes.
  std::size_t at = 0;
  while (at < text.size() && is_json_space(text[at])) ++at;
  if (at == text.size()) return std::nullopt;
  std::size_t depth = 0;
  do {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
      if (at >= text.size()) return std::nullopt;
      ++at;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      // A closing bracket with nothing open means that the text does not start with a value.
      if (depth == 0) return std::nullopt;
      --depth;
      ++at;
    } else if (depth == 0) {
      // A bare value at the top level ends at white space or where a bracket or string starts: "12
      // 34" gives 2. Depth is still 0 afterwards, so the outer loop ends too.
      while (at < text.size() && !is_json_space(text[at]) && text[at] != '[' && text[at] != '{' && text[at] != '"') {
        ++at;
      }
    } else {
      ++at;
    }
  } while (depth > 0 && at < text.size());
  // The text ran out before the outermost bracket was closed.
  if (depth > 0) return std::nullopt;
  return at;
}

std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// Walks the tokens with one index, at_, that the read methods share. Each of them expects at_ on
// the first token of its value and on success leaves it just past the value. On failure at_ stays
// on the token to blame, because error_here takes the position from it. offsets_ runs parallel to
// tokens_, so the text must be the very one the tokens came from.
class ListReader {
 public:
  ListReader(std::string_view text, std::vector<JsonToken> tokens)
      : text_(text), tokens_(std::move(tokens)), offsets_(token_offsets(text)) {}

  base::Result<std::vector<Entry>> read() {
    if (kind() != JsonTokenKind::begin_array) return invalid_type("a sequence");
    ++at_;
    std::vector<Entry> entries;
    while (kind() != JsonTokenKind::end_array) {
      Entry entry;
      auto read = kind() == JsonTokenKind::begin_object ? read_object(entry)
                  : kind() == JsonTokenKind::begin_array ? read_array(entry)
                                                           : invalid_type("struct Entry");
      if (!read) return base::fail(std::move(read.error()));
      entries.push_back(std::move(entry));
    }
    return entries;
  }

 private:
  // There is no range check: in well-formed text the closing token of the open array or object
  // stops the loops before the tokens run out.
  JsonTokenKind kind() const { return tokens_[at_].kind; }

  base::Error error_here(std::string message) const {
    const std::size_t offset = at_ < offsets_.size() ? offsets_[at_] : text_.size();
    return base::Error{base::ErrorKind::invalid_input, message + position(text_, offset)};
  }

  tl::unexpected<base::Error> invalid_type(std::string_view expected) {
    // The cursor starts at the current token and at_ itself does not move, so the described value
    // and the reported position agree.
    base::JsonCursor cursor(std::span<JsonToken>(tokens_).subspan(at_));
    return base::fail(error_here("invalid type: " + cursor.describe_next() + ", expected " + std::string(expected)));
  }

  base::Status read_path(Entry& entry) {
    if (kind() != JsonTokenKind::string) return invalid_type("a string");
    // The text is moved out of the token, which is not read again once at_ has passed it.
    entry.path = std::move(tokens_[at_++].text);
    return {};
  }

  base::Status read_rank(Entry& entry) {
    switch (kind()) {
      // Whole numbers are accepted as well, so a rank written as 4 reads as 4.0.
      case JsonTokenKind::unsigned_integer: entry.rank = static_cast<double>(tokens_[at_].unsigned_value); break;
      case JsonTokenKind::signed_integer: entry.rank = static_cast<double>(tokens_[at_].signed_value); break;
      case JsonTokenKind::floating: entry.rank = tokens_[at_].float_value; break;
      default: return invalid_type("f64");
    }
    ++at_;
    return {};
  }

  base::Status read_time(Entry& entry) {
    // A signed token such as -5 is a number of the right type but outside the range, so it gets a
    // message of its own.
    if (kind() == JsonTokenKind::signed_integer) {
      return base::fail(error_here("invalid value: integer `" + std::to_string(tokens_[at_].signed_value) +
                                   "`, expected u64"));
    }
    if (kind() != JsonTokenKind::unsigned_integer) return invalid_type("u64");
    entry.last_accessed = tokens_[at_++].unsigned_value;
    return {};
  }

  base::Status read_object(Entry& entry) {
    ++at_;
    bool seen[3] = {false, false, false};
    static constexpr std::string_view kKeys[3] = {"path", "rank", "last_accessed"};
    while (kind() != JsonTokenKind::end_object) {
      const std::string key = tokens_[at_].text;
      int which = -1;
      for (int i = 0; i < 3; ++i) {
        if (key == kKeys[i]) which = i;
      }
      if (which < 0) {
        // Steps over the unknown key and its whole value, however deeply nested. Unknown keys are
        // not tracked, so they may repeat.
        at_ = base::json_value_end(tokens_, at_ + 1);
        continue;
      }
      // at_ is still on the key here, so the message points at the repeated key and not at its
      // value.
      if (seen[which]) return base::fail(error_here("duplicate field `" + key + "`"));
      seen[which] = true;
      ++at_;
      auto read = which == 0 ? read_path(entry) : which == 1 ? read_rank(entry) : read_time(entry);
      if (!read) return read;
    }
    // at_ is on the closing brace, which becomes the reported position. The check follows the
    // order of kKeys, so an empty object is reported as missing `path`.
    for (int i = 0; i < 3; ++i) {
      if (!seen[i]) return base::fail(error_here("missing field `" + std::string(kKeys[i]) + "`"));
    }
    ++at_;
    return {};
  }

  base::Status read_array(Entry& entry) {
    const std::size_t start = at_;
    // end is one past the closing bracket. For ["/a", 2, 5] starting at token 0 it is 5, and the
    // loop below visits elements 1, 2 and 3. A nested array or object counts as one element.
    const std::size_t end = base::json_value_end(tokens_, at_);
    std::size_t length = 0;
    for (std::size_t element = start + 1; element + 1 < end; element = base::json_value_end(tokens_, element)) {
      ++length;
    }
    // The length is checked before any element is read, so a wrong count is reported ahead of a
    // wrong type.
    if (length != 3) {
      // Moves to the closing bracket so that the error is placed there.
      at_ = end - 1;
      return base::fail(error_here("invalid length " + std::to_string(length) +
                                   ", expected struct Entry with 3 elements"));
    }
    ++at_;
    if (auto read = read_path(entry); !read) return read;
    if (auto read = read_rank(entry); !read) return read;
    if (auto read = read_time(entry); !read) return read;
    ++at_;
    return {};
  }

  std::string_view text_;
  std::vector<JsonToken> tokens_;
  std::vector<std::size_t> offsets_;
  std::size_t at_ = 0;
};

// Copies the bytes because a field's offset depends on the path lengths before it and may be
// unaligned. The caller must have checked that sizeof(T) bytes are left.
template <class T>
T read_little_endian(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

base::Result<std::vector<Entry>> parse_list(std::string_view text) {
  auto tokens = base::tokenize_json(text);
  if (!tokens) {
    // A whole first value followed by more than white space.
    if (auto end = first_value_end(text); end && base::tokenize_json(text.substr(0, *end))) {
      std::size_t extra = *end;
      while (extra < text.size() && is_json_space(text[extra])) ++extra;
      return base::fail(base::ErrorKind::invalid_input, "trailing characters" + position(text, extra));
    }
    return base::fail(std::move(tokens.error()));
  }
  return ListReader(text, std::move(*tokens)).read();
}

std::string serialize_list(const std::vector<Entry>& entries) {
  // ordered_json keeps the keys in the order they are set here, where the plain json type would
  // sort them. Starting from an explicit array makes an empty list print as "[]" and not as
  // "null".
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& entry : entries) {
    nlohmann::ordered_json object;
    object["path"] = entry.path;
    object["rank"] = entry.rank;
    object["last_accessed"] = entry.last_accessed;
    list.push_back(std::move(object));
  }
  // With the replace handler, invalid UTF-8 in a path is written as the replacement character; the
  // default handler would throw.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<Entry>> decode_legacy_list(std::string_view bytes) {
  // The header takes 12 bytes, a 32-bit version and a 64-bit record count. A record is a 64-bit
  // path length, the path, a double rank and a 64-bit time, so a list holding just "/a" takes 12 +
  // 8 + 2 + 16 = 38 bytes.
  if (bytes.size() < 12 || read_little_endian<std::uint32_t>(bytes.data()) != 3) return std::nullopt;
  const std::uint64_t count = read_little_endian<std::uint64_t>(bytes.data() + 4);
  std::size_t at = 12;
  std::vector<Entry> entries;
  // Nothing is reserved from count, so an absurd count simply fails at the first record that is
  // not there.
  for (std::uint64_t record = 0; record < count; ++record) {
    if (bytes.size() - at < 8) return std::nullopt;
    const std::uint64_t length = read_little_endian<std::uint64_t>(bytes.data() + at);
    at += 8;
    // Comparing with the bytes left avoids the overflow that at + length could have with a huge
    // length. at never passes the end, so the subtraction cannot wrap.
    if (bytes.size() - at < length) return std::nullopt;
    const std::string_view path = bytes.substr(at, length);
    if (!base::is_valid_utf8(path)) return std::nullopt;
    at += length;
    if (bytes.size() - at < 16) return std::nullopt;
    Entry entry;
    entry.path = location::canonical_location(path);
    entry.rank = read_little_endian<double>(bytes.data() + at);
    entry.last_accessed = read_little_endian<std::uint64_t>(bytes.data() + at + 8);
    at += 16;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace jumps
