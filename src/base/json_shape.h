#pragma once
/// What the records sent to the window need beyond the declared shapes of base/json_read.h: a member a
/// record inherits from a base class, one member written another way for one reply (left out, or written as
/// null because the reader already holds it), and enumerations read back by name. The shape stays the one
/// place that names a record's keys and fixes their order on the wire.

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"

namespace base {

namespace json_detail {
/// The declaration of `Pointer` in the shape of the class that declares it; the member of a derived record
/// reuses its reader and writer.
template <auto Pointer>
inline constexpr auto kDeclaredMember = json_member<Pointer>("");
}  // namespace json_detail

/// Declares the member `Pointer` of a base class of `Record` (for example `&TabState::id`, declared in
/// `TabHeader`) under `key` in the shape of `Record`.
template <class Record, auto Pointer>
constexpr JsonMember<Record> json_inherited_member(std::string_view key, JsonMissing missing = JsonMissing::refused) {
  using Base = typename json_detail::MemberPointer<Pointer>::record;
  static_assert(std::is_base_of_v<Base, Record>, "the member belongs to a class the record derives from");
  return {key, missing,
          [](JsonCursor& cursor, void* record) -> Status {
            return json_detail::kDeclaredMember<Pointer>.read(
                cursor, static_cast<Base*>(static_cast<Record*>(record)));
          },
          [](JsonWriter& out, const void* record) {
            json_detail::kDeclaredMember<Pointer>.write(
                out, static_cast<const Base*>(static_cast<const Record*>(record)));
          },
          [](const void* record) {
            return json_detail::kDeclaredMember<Pointer>.absent(
                static_cast<const Base*>(static_cast<const Record*>(record)));
          },
          [](void* record) {
            json_detail::kDeclaredMember<Pointer>.reset(static_cast<Base*>(static_cast<Record*>(record)));
          }};
}

/// Writes `record` as `write_json_record` does, except the member `key`: `write_member(out, key)` writes it
/// in its place (its key and value), or leaves it out by writing nothing.
template <class Record, std::size_t N, class WriteMember>
void write_json_record_with(JsonWriter& out, const Record& record, const JsonRecord<Record, N>& shape,
                            std::string_view key, WriteMember&& write_member) {
  out.begin_object();
  for (const json_detail::ErasedMember& member : shape.members) {
    if (member.key == key) {
      write_member(out, member.key);
      continue;
    }
    if (member.missing == JsonMissing::defaulted && member.absent(&record)) continue;
    out.key(member.key);
    member.write(out, &record);
  }
  out.end_object();
}

/// A value of an enumeration whose values run from 0 in the order of `names`, read as
/// `read_json_named_value` reads it.
template <class Enum>
  requires std::is_enum_v<Enum>
[[nodiscard]] Status read_json_enum(JsonCursor& cursor, std::string_view name, std::span<const std::string_view> names,
                                    Enum& value) {
  auto index = read_json_named_value(cursor, name, names);
  if (!index) return fail(std::move(index.error()));
  value = static_cast<Enum>(*index);
  return {};
}

/// Writes the name of `value` from the same list.
template <class Enum>
  requires std::is_enum_v<Enum>
void write_json_enum(JsonWriter& out, std::span<const std::string_view> names, Enum value) {
  out.value(names[static_cast<std::size_t>(value)]);
}

}  // namespace base
