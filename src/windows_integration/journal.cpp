/*
 * Converts the journal between its records and JSON text, and reads, replaces and removes the file
 * that holds it. Loading runs from `read_journal` through `parse_journal`, which checks the
 * encoding, then the JSON, then the version and the recorded places, and stops at the first
 * failure. Saving runs from `write_journal` through `journal_text`. Both directions use the same
 * record shapes and group names, so a change to either alters what is written as well as what is
 * accepted. No state is kept between calls: the caller holds the `Journal` and passes it back in.
 */
#include "windows_integration/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/json_write.h"
#include "base/unicode.h"
#include "os/new_file.h"
#include "os/system_error.h"
#include "os/whole_file.h"
#include "store/atomic_file.h"
#include "windows_integration/plan.h"

namespace windows_integration {
namespace {

constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// The position is the meaning: the reader maps index 0 to `Group::menu` and the other to
// `Group::folders`, and the writer maps back, so reordering the names would swap the groups in
// stored journals.
constexpr std::array<std::string_view, 2> kGroupNames = {"menu", "folders"};

// The keys here must match `kKeys` in the reader of `Change`. A key added only here would be
// written, then refused as unknown at the next read.
constexpr auto kChangeShape = base::json_record<Change>(
    "Change", base::JsonForms::object, base::json_member<&Change::group>("group"),
    base::json_member<&Change::path>("path"), base::json_member<&Change::name>("name"),
    base::json_member<&Change::before>("before", base::JsonMissing::absent_in_object),
    base::json_member<&Change::owned>("owned"));

constexpr auto kJournalShape = base::json_record<Journal>(
    "Journal", base::JsonForms::object, base::json_member<&Journal::version>("version"),
    base::json_member<&Journal::executable>("executable"), base::json_member<&Journal::menu_enabled>("menu_enabled"),
    base::json_member<&Journal::changes>("changes"));

// The record readers skip keys they do not know; the journal's own records refuse them, since a key we do not
// write means the file is not one we wrote. The look-ahead works on a copy, so the record reader still starts
// at the object.
template <std::size_t N>
base::Status refuse_other_keys(const base::JsonCursor& cursor, const std::array<std::string_view, N>& keys) {
  // A value that is not an object passes here, which leaves the wrong type for the record reader
  // to report.
  if (cursor.peek_kind() != base::JsonTokenKind::begin_object) return {};
  base::JsonCursor look = cursor;
  look.take();
  while (look.peek_kind() != base::JsonTokenKind::end_object) {
    const std::string key = look.take().text;
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string expected;
      // Builds the list of accepted keys for the message. A key "note" in the journal object
      // gives: unknown field `note`, expected one of `version`, `executable`, `menu_enabled`,
      // `changes`.
      for (const std::string_view known : keys) expected += (expected.empty() ? "`" : ", `") + std::string(known) + "`";
      return base::fail(look.error("unknown field `" + key + "`, expected one of " + expected));
    }
    // Steps over the value unchecked, so the next token is a key or the end of the object. Changes
    // nested inside "changes" get their own key check when their reader runs.
    look.skip_value();
  }
  return {};
}

// EFBIG is the size limit given to `os::read_file` being exceeded, so it gets its own kind and
// wording; other errors carry the system's text and the path.
base::Error read_failure(const std::string& path, int error) {
  if (error == EFBIG) return {base::ErrorKind::limit, "Desktop integration file is too large"};
  return {os::error_kind(error), "Could not update desktop integration: " + os::error_text(error) + ": " + path};
}

std::string journal_path(const std::string& config_folder) { return config_folder + "/" + std::string(kJournalName); }

}  // namespace

Value text_value(std::string_view text) { return Value{kTextKind, std::vector<std::uint8_t>(text.begin(), text.end())}; }

// Version 1 is the one version `parse_journal` accepts, so a journal started here can be read
// back.
Journal fresh_journal(const std::string& program) { return Journal{1, program, true, {}}; }

base::Status read_json_value(base::JsonCursor& cursor, Group& group) {
  auto index = base::read_json_named_value(cursor, "Group", kGroupNames);
  if (!index) return base::fail(std::move(index.error()));
  group = *index == 0 ? Group::menu : Group::folders;
  return {};
}

void write_json_value(base::JsonWriter& out, Group group) { out.value(kGroupNames[group == Group::menu ? 0 : 1]); }

base::Status read_json_value(base::JsonCursor& cursor, Change& change) {
  static constexpr std::array<std::string_view, 5> kKeys = {"group", "path", "name", "before", "owned"};
  // The key check has to come first: the record reader would skip an unknown key without a word.
  if (auto refused = refuse_other_keys(cursor, kKeys); !refused) return refused;
  return base::read_json_record(cursor, change, kChangeShape);
}

void write_json_value(base::JsonWriter& out, const Change& change) { base::write_json_record(out, change, kChangeShape); }

base::Status read_json_value(base::JsonCursor& cursor, Journal& journal) {
  static constexpr std::array<std::string_view, 4> kKeys = {"version", "executable", "menu_enabled", "changes"};
  if (auto refused = refuse_other_keys(cursor, kKeys); !refused) return refused;
  return base::read_json_record(cursor, journal, kJournalShape);
}

void write_json_value(base::JsonWriter& out, const Journal& journal) {
  base::write_json_record(out, journal, kJournalShape);
}

base::Result<Journal> parse_journal(std::string_view text, const std::string& program) {
  // Tested before the JSON reader sees the text, and answered with a fixed message, since there is
  // no parser reason to add.
  if (!base::is_valid_utf8(text)) return base::fail(base::ErrorKind::invalid_input, std::string(kRecoveryDataPreserved));
  auto journal = base::read_json<Journal>(text);
  if (!journal) {
    return base::fail(base::ErrorKind::invalid_input, std::string(kRecoveryDataInvalid) + journal.error().message);
  }
  // Well-formed JSON is not enough: the version is compared first, then every change must name a
  // planned place. An empty "changes" list passes.
  if (journal->version != 1 || !validate_journal(*journal, program)) {
    return base::fail(base::ErrorKind::invalid_input, std::string(kRecoveryDataUnsupported));
  }
  return journal;
}

std::string journal_text(const Journal& journal) {
  base::JsonWriter out;
  write_json_value(out, journal);
  return out.take();
}

base::Result<std::optional<Journal>> read_journal(const std::string& config_folder, const std::string& program) {
  const std::string path = journal_path(config_folder);
  // Only this program writes the journal, in a folder of its own: a link in its place is not ours to follow.
  auto text = os::read_file(path, kMaxFileBytes, os::FinalLink::refuse);
  if (!text) {
    // Only a missing file counts as "no journal". Any other error must fail, or a caller would
    // take an unreadable journal for an absent one and lose sight of the values recorded in it.
    if (text.error() == ENOENT) return std::optional<Journal>();
    return base::fail(read_failure(path, text.error()));
  }
  auto journal = parse_journal(*text, program);
  if (!journal) return base::fail(std::move(journal.error()));
  return std::optional<Journal>(std::move(*journal));
}

base::Status write_journal(const std::string& config_folder, const Journal& journal) {
  auto written = store::write_atomic(journal_path(config_folder), journal_text(journal), store::WriteMode::replace);
  if (!written) {
    return base::fail(written.error().kind, "Could not update desktop integration: " + written.error().message);
  }
  return {};
}

base::Status remove_journal(const std::string& config_folder) {
  const std::string path = journal_path(config_folder);
  auto removed = os::remove_file(path);
  // Accepting ENOENT makes the removal repeatable: a second call succeeds as the first did.
  if (!removed && removed.error() != ENOENT) {
    return base::fail(os::error_kind(removed.error()),
                      "Could not update desktop integration: " + os::error_text(removed.error()) + ": " + path);
  }
  return {};
}

// Group, path and name must all match the same planned place. The folders group with
// "mimeapps.list" and "Default Applications/inode/directory" passes; the same file with an empty
// name does not. The journal's `executable` plays no part, because the places do not depend on it,
// and the contents of `owned` are not compared with what would be planned today.
bool validate_journal(const Journal& journal, const std::string& /*program*/) {
  const std::vector<PlannedPlace> places = planned_places();
  return std::all_of(journal.changes.begin(), journal.changes.end(), [&places](const Change& change) {
    return !change.owned.empty() && std::any_of(places.begin(), places.end(), [&change](const PlannedPlace& place) {
      return place.group == change.group && place.path == change.path && place.name == change.name;
    });
  });
}

// Searches the whole history, not just the newest entry, so a value written earlier still counts
// as owned.
bool owns_value(const Value& value, const Change& change) {
  return std::find(change.owned.begin(), change.owned.end(), value) != change.owned.end();
}

}  // namespace windows_integration
