#pragma once
/// The desktop integration's journal: every value the integration has written to the desktop's files, with
/// the value each one replaced, kept as JSON in "desktop-integration.json" of the configuration folder. A
/// journal that cannot be read, or that records something this program never plans, is never rewritten or
/// removed: every action stops with a message and the file stays byte for byte for the user to inspect.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace windows_integration {

/// The kind of every value the integration writes: a text.
inline constexpr std::uint32_t kTextKind = 1;

inline constexpr std::string_view kJournalName = "desktop-integration.json";
inline constexpr std::string_view kRecoveryDataPreserved =
    "Desktop integration recovery data is invalid; it has been preserved";
inline constexpr std::string_view kRecoveryDataInvalid = "Desktop integration recovery data is invalid: ";
inline constexpr std::string_view kRecoveryDataUnsupported =
    "Unsupported desktop integration recovery data; it has been preserved";

/// One value's content; two values are equal when kind and bytes are.
struct Value {
  std::uint32_t kind = kTextKind;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const Value&, const Value&) = default;
};

/// A text value.
Value text_value(std::string_view text);

enum class Group { menu, folders };

/// One value the program has written: where (the file relative to its XDG base, and the key inside it, empty
/// for the whole file), what was there before the first write (none: nothing) and what it wrote, oldest first.
struct Change {
  Group group = Group::menu;
  std::string path;
  std::string name;
  std::optional<Value> before;
  std::vector<Value> owned;
};

struct Journal {
  std::uint32_t version = 1;
  std::string executable;  ///< the program copy that owns the integration
  bool menu_enabled = true;
  std::vector<Change> changes;  ///< oldest first
};

/// A fresh journal for the program at `program`: version 1, the menu wanted, nothing recorded.
Journal fresh_journal(const std::string& program);

/// The journal in `text`, strictly: valid UTF-8 ("...invalid; it has been preserved" otherwise); one JSON
/// object nested at most `base::kMaxJsonDepth` deep, `Journal` and `Change` with exactly their own keys each
/// given once, "before" optional, `Value` with "kind" and "bytes" (other keys of a `Value` are skipped), the
/// groups "menu" and "folders", kinds and version unsigned 32-bit, bytes 0 to 255 ("...invalid: {reason}"
/// otherwise); version 1 and every Change one that `validate_journal` accepts ("Unsupported ..." otherwise).
[[nodiscard]] base::Result<Journal> parse_journal(std::string_view text, const std::string& program);

/// The stored form: compact JSON (no white space), keys in declaration order, a missing "before" as null.
std::string journal_text(const Journal& journal);

/// Reads the journal file of the configuration folder `config_folder`: none when there is no file; the
/// messages of `parse_journal`; "Desktop integration file is too large" above 1 MiB; "Could not update
/// desktop integration: {reason}" when it cannot be read.
[[nodiscard]] base::Result<std::optional<Journal>> read_journal(const std::string& config_folder,
                                                                const std::string& program);

/// Replaces the journal file whole (a temporary sibling renamed into place, flushed to disk).
[[nodiscard]] base::Status write_journal(const std::string& config_folder, const Journal& journal);

/// Removes the journal file; a missing file is no failure.
[[nodiscard]] base::Status remove_journal(const std::string& config_folder);

/// True when every Change owns at least one value and names the group, file and key of a planned value.
bool validate_journal(const Journal& journal, const std::string& program);

/// True when `value` equals one of the Change's owned values.
bool owns_value(const Value& value, const Change& change);

// The readers and writers behind `parse_journal` and `journal_text`.
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, Group& group);
void write_json_value(base::JsonWriter& out, Group group);
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, Change& change);
void write_json_value(base::JsonWriter& out, const Change& change);
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, Journal& journal);
void write_json_value(base::JsonWriter& out, const Journal& journal);

constexpr auto json_shape(const Value*) {
  return base::json_record<Value>("Value", base::JsonForms::object, base::json_member<&Value::kind>("kind"),
                                  base::json_member<&Value::bytes>("bytes"));
}

}  // namespace windows_integration
