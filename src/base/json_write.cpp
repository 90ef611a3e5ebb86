/*
 * Builds compact JSON text by appending to one string, with no tree in between. Values and opening
 * brackets pass through before_value, which decides on the comma from two pieces of state: a stack
 * with one flag per open container, and a mark that a key was just written. Inside an object each
 * value therefore needs its key call first, and each begin needs its matching end.
 */
#include "base/json_write.h"

#include <cassert>
#include <charconv>
#include <cmath>

#include "base/unicode.h"

namespace base {

void append_json_string(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Stays empty when the input is already valid, so the usual case is written from the caller's
  // bytes without a copy.
  const std::string repaired = is_valid_utf8(raw) ? std::string() : to_display_utf8(raw);
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string json_double(double number) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(number)) return "null";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  assert(ec == std::errc());
  std::string text(buffer, end);
  // 3.0 comes out of to_chars as "3" and gets ".0"; "1e+30" already shows it is a double and
  // stays.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  assert(!first_.empty() && !after_key_);
  first_.pop_back();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  assert(!first_.empty());
  first_.pop_back();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // Must run before the mark is set, or it would consume the mark and drop the comma between
  // members.
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() { return raw("null"); }

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) { return raw(flag ? "true" : "false"); }

JsonWriter& JsonWriter::value(std::int64_t number) { return raw(std::to_string(number)); }

JsonWriter& JsonWriter::value(std::uint64_t number) { return raw(std::to_string(number)); }

JsonWriter& JsonWriter::value(double number) { return raw(json_double(number)); }

JsonWriter& JsonWriter::value(const nlohmann::json& json) {
  // The replace handler keeps dump from throwing on ill-formed UTF-8.
  return raw(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace base
