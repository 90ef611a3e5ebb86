#pragma once
/// A fast compact JSON writer for the records sent to the interface. Members come out in the order they are
/// written, so fixed record types keep their declared field order. Strings that are not valid UTF-8 are
/// written with U+FFFD in place of each ill-formed sequence; quote, backslash and control characters are
/// escaped as nlohmann::json escapes them, so both writers give the same bytes.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();

  /// The next member's key; the value follows with one of the value calls.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(std::uint64_t number);
  JsonWriter& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
  JsonWriter& value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
  JsonWriter& value(double number);
  JsonWriter& value(const nlohmann::json& json);

  /// An absent optional value is written as null.
  template <class T>
  JsonWriter& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }

  /// Writes already serialised JSON as the next value.
  JsonWriter& raw(std::string_view json);

  /// Reserves room for `bytes` bytes of output.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  std::vector<bool> first_;  // one entry per open container: no member or element written yet
  bool after_key_ = false;
};

// Writers of plain values, the counterparts of the readers in base/json_read.h. Record types are written
// from their declared shape (`write_json_value` there).
inline void write_json_value(JsonWriter& out, const std::string& text) { out.value(text); }
inline void write_json_value(JsonWriter& out, bool flag) { out.value(flag); }
inline void write_json_value(JsonWriter& out, const nlohmann::json& json) { out.value(json); }

/// An integer of any width, as plain decimal digits.
template <std::integral T>
  requires(!std::same_as<T, bool>)
void write_json_value(JsonWriter& out, T number) {
  if constexpr (std::numeric_limits<T>::is_signed) {
    out.value(static_cast<std::int64_t>(number));
  } else {
    out.value(static_cast<std::uint64_t>(number));
  }
}

/// null for an absent value.
template <class T>
void write_json_value(JsonWriter& out, const std::optional<T>& maybe) {
  if (maybe) {
    write_json_value(out, *maybe);
  } else {
    out.null();
  }
}

/// A JSON array in list order.
template <class T>
void write_json_value(JsonWriter& out, const std::vector<T>& items) {
  out.begin_array();
  for (const T& item : items) write_json_value(out, item);
  out.end_array();
}

/// A JSON object with the map's keys in its order.
template <class T>
void write_json_value(JsonWriter& out, const std::map<std::string, T>& members) {
  out.begin_object();
  for (const auto& [key, value] : members) {
    out.key(key);
    write_json_value(out, value);
  }
  out.end_object();
}

/// Writes the member `key` with `value` in its JSON form.
template <class T>
void write_json_member(JsonWriter& out, std::string_view key, const T& value) {
  out.key(key);
  write_json_value(out, value);
}

/// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

/// The compact JSON text of a number in the shortest form that reads back the same; whole values keep ".0".
std::string json_double(double number);

}  // namespace base
