#pragma once
/// The argument takers. A command names its parameters in order: first the managed state objects by type
/// (each with its one name, `state_names.h`), then the arguments by key. Each taker gives the value or the one rejection string of the layer, which names
/// the key, the command and the reason; the command's body does not run after a rejection. Keys that a
/// command does not take are ignored.

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>
#include "base/result.h"

#include "base/json_read.h"
#include "commands/call.h"
#include "commands/state_names.h"
#include "state/records.h"

namespace commands {

/// A value read from one JSON value or taken from a call, or the reason it was refused.
template <class T>
using Read = tl::expected<T, std::string>;

/// `invalid args "<key>" for command "<command>": <reason>`
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason);

/// `command "<name>" not found`
std::string not_found_message(std::string_view command);

/// Reason given for a key that is absent (or null where a value is required).
inline constexpr std::string_view kMissingReason = "missing required key";
/// Reason given for a state key whose object is not registered.
inline constexpr std::string_view kStateMissingReason = "state object not registered";

/// Which pane a command names: exactly "left" or "right".
using state::PaneSide;

// Value readers: one JSON value to one C++ value.

struct TextReader {
  Read<std::string> operator()(const nlohmann::json& value, const CallContext&) const;
};

struct FlagReader {
  Read<bool> operator()(const nlohmann::json& value, const CallContext&) const;
};

/// Reads a whole number from 0 to the largest `N`. Numbers written with a fraction or an exponent are
/// refused, so are negative numbers and numbers beyond the range.
template <std::unsigned_integral N>
struct WholeNumberReader {
  Read<N> operator()(const nlohmann::json& value, const CallContext&) const {
    constexpr std::uint64_t largest = std::numeric_limits<N>::max();
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
      number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
      number = 0;  // "-0"
    } else {
      return tl::unexpected(range_reason(largest));
    }
    if (number > largest) return tl::unexpected(range_reason(largest));
    return static_cast<N>(number);
  }

  static std::string range_reason(std::uint64_t largest) {
    return "expected a whole number from 0 to " + std::to_string(largest);
  }
};

struct PaneReader {
  Read<PaneSide> operator()(const nlohmann::json& value, const CallContext&) const;
};

/// An object or list given as it is, for the owning subsystem's record reader.
struct ObjectReader {
  Read<nlohmann::json> operator()(const nlohmann::json& value, const CallContext&) const;
};

/// The channel named by a reference string of the calling page; it ends when the call is answered.
struct ChannelReader {
  Read<Channel> operator()(const nlohmann::json& value, const CallContext& context) const;
};

template <class Reader>
using ReadValue = typename std::invoke_result_t<const Reader&, const nlohmann::json&, const CallContext&>::value_type;

/// A JSON list whose items are each read with `Element`; the first refused item refuses the list.
template <class Element>
struct ListReader {
  Element element;

  Read<std::vector<ReadValue<Element>>> operator()(const nlohmann::json& value,
                                                   const CallContext& context) const {
    if (!value.is_array()) return tl::unexpected<std::string>("expected a list");
    std::vector<ReadValue<Element>> items;
    items.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
      auto item = element(value[index], context);
      if (!item) return tl::unexpected("item " + std::to_string(index) + ": " + item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }
};

/// A record read by its owner's reader: a callable taking the JSON value and giving `Read<T>`.
template <class RecordRead>
struct RecordReader {
  RecordRead read;

  auto operator()(const nlohmann::json& value, const CallContext&) const { return read(value); }
};

// Parameters: a key and how to take it. Each gives `take(Call&) -> Read<value_type>`.

/// The value under `key` in the call's arguments, null included, or a null pointer when the key is absent.
/// Fails with the rejection of arguments that are not an object.
Read<const nlohmann::json*> find_argument(Call& call, std::string_view key);

/// `read` of `value`, the value under `key`; a refusal becomes the rejection that names the key.
template <class Reader>
Read<ReadValue<Reader>> read_argument(Call& call, std::string_view key, const Reader& read,
                                       const nlohmann::json& value) {
  auto read_value = read(value, call.context());
  if (!read_value) return tl::unexpected(invalid_args_message(call.command(), key, read_value.error()));
  return std::move(*read_value);
}

/// Takes the value under `key`, which must be present and not null.
template <class Reader>
struct Required {
  using value_type = ReadValue<Reader>;

  std::string_view key;
  Reader read;

  Read<value_type> take(Call& call) const {
    auto found = find_argument(call, key);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) {
      return tl::unexpected(invalid_args_message(call.command(), key, kMissingReason));
    }
    return read_argument(call, key, read, **found);
  }
};

/// Takes the value under `key` when it is there; an absent key or null gives none.
template <class Reader>
struct Optional {
  using value_type = std::optional<ReadValue<Reader>>;

  std::string_view key;
  Reader read;

  Read<value_type> take(Call& call) const {
    auto found = find_argument(call, key);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) return value_type();
    auto value = read_argument(call, key, read, **found);
    if (!value) return tl::unexpected(std::move(value.error()));
    return value_type(std::move(*value));
  }
};

/// Takes any JSON value under `key`, null included; only an absent key is refused.
struct AnyValue {
  using value_type = nlohmann::json;

  std::string_view key;

  Read<value_type> take(Call& call) const {
    auto found = find_argument(call, key);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (*found == nullptr) return tl::unexpected(invalid_args_message(call.command(), key, kMissingReason));
    return **found;
  }
};

/// Takes the record under `key`, which must be present and not null, read from the call's own text rather
/// than the parsed arguments, so that a key given twice inside the record is refused ("duplicate field
/// `x`") instead of silently keeping the later value.
template <class T>
struct StrictRecord {
  using value_type = T;

  std::string_view key;

  Read<T> take(Call& call) const {
    auto found = find_argument(call, key);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) {
      return tl::unexpected(invalid_args_message(call.command(), key, kMissingReason));
    }
    // The text parsed as one object, so it tokenizes too, and the member is there.
    auto tokens = base::tokenize_json(call.arguments_text());
    if (!tokens) return tl::unexpected(invalid_args_message(call.command(), key, tokens.error().message));
    auto member = base::json_member_tokens(*tokens, key);
    if (!member) return tl::unexpected(invalid_args_message(call.command(), key, kMissingReason));
    std::vector<base::JsonToken> own(member->begin(), member->end());
    base::JsonCursor cursor(own);
    T value{};
    if (auto read = base::read_json_value(cursor, value); !read) {
      return tl::unexpected(invalid_args_message(call.command(), key, read.error().message));
    }
    return value;
  }
};

/// Takes the managed state object of type `T`; its name (`state_name`) names it in the rejection.
template <class T>
struct StateOf {
  using value_type = T&;

  static StateNeed need() { return {typeid(std::remove_const_t<T>), state_name<T>}; }

  Read<std::reference_wrapper<T>> take(Call& call) const {
    T* object = call.states().template find<T>();
    if (!object) return tl::unexpected(invalid_args_message(call.command(), state_name<T>, kStateMissingReason));
    return std::ref(*object);
  }
};

inline Required<TextReader> text(std::string_view key) { return {key, {}}; }
inline Required<FlagReader> flag(std::string_view key) { return {key, {}}; }
template <std::unsigned_integral N>
Required<WholeNumberReader<N>> whole_number(std::string_view key) {
  return {key, {}};
}
inline Required<PaneReader> pane(std::string_view key) { return {key, {}}; }
inline Required<ListReader<TextReader>> text_list(std::string_view key) { return {key, {{}}}; }
template <class Element>
Required<ListReader<Element>> list(std::string_view key, Element element) {
  return {key, {std::move(element)}};
}
inline Required<ObjectReader> object(std::string_view key) { return {key, {}}; }
template <class RecordRead>
Required<RecordReader<RecordRead>> record(std::string_view key, RecordRead read) {
  return {key, {std::move(read)}};
}
template <class T>
StrictRecord<T> strict_record(std::string_view key) {
  return {key};
}
inline Required<ChannelReader> channel(std::string_view key) { return {key, {}}; }
inline AnyValue any_value(std::string_view key) { return {key}; }
template <class Reader>
Optional<Reader> optional(Required<Reader> required) {
  return {required.key, std::move(required.read)};
}
template <class T>
StateOf<T> state() {
  return {};
}

}  // namespace commands
