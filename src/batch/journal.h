#pragma once
/// The journal of a batch rename on this computer: the whole plan, written to the data folder before the
/// first item moves and removed after the last, so that a program killed between the two passes leaves
/// enough behind for the next start to put every item under one of its two names.
///
/// A journal file is "rename-{pid}-{ns}-{n}.json" (`os::temporary_name`) in the journal folder, named after
/// the process that writes it, so a later start recovers only the journals whose writer is gone. The file is
/// outside input when read back: it is read by its declared shape and every entry is checked before
/// anything is done with it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace batch {

/// The prefix of every journal's file name.
inline constexpr std::string_view kJournalPrefix = "rename-";
/// The prefix of every temporary name a batch rename gives an item.
inline constexpr std::string_view kTemporaryPrefix = ".plovik-rename-";

/// One item of the plan. The identities are the device and inode of the item and of its folder as the
/// apply saw them: an item is only ever moved while its name in that folder still leads to that identity.
struct JournalEntry {
  std::string folder;  ///< the absolute path of the folder that holds the item
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  std::string old_name;
  std::string temporary_name;
  std::string new_name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

constexpr auto json_shape(const JournalEntry*) {
  using base::json_member;
  return base::json_record<JournalEntry>(
      "JournalEntry", base::JsonForms::object, json_member<&JournalEntry::folder>("folder"),
      json_member<&JournalEntry::folder_device>("folder_device"),
      json_member<&JournalEntry::folder_inode>("folder_inode"), json_member<&JournalEntry::old_name>("old_name"),
      json_member<&JournalEntry::temporary_name>("temporary_name"),
      json_member<&JournalEntry::new_name>("new_name"), json_member<&JournalEntry::device>("device"),
      json_member<&JournalEntry::inode>("inode"));
}

/// How far the apply had come when the journal was last written.
enum class JournalStage {
  aside,    ///< the first pass runs: items move to their temporary names
  forward,  ///< every item reached its temporary name; the second pass moves them to their new names
  back,     ///< the apply failed and moves every item back to its old name
};

/// "aside", "forward" or "back".
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, JournalStage& stage);
void write_json_value(base::JsonWriter& out, JournalStage stage);

struct Journal {
  JournalStage stage = JournalStage::aside;
  std::vector<JournalEntry> entries;

  friend bool operator==(const Journal&, const Journal&) = default;
};

constexpr auto json_shape(const Journal*) {
  using base::json_member;
  return base::json_record<Journal>("Journal", base::JsonForms::object, json_member<&Journal::stage>("stage"),
                                    json_member<&Journal::entries>("entries"));
}

/// {"stage": "aside" | "forward" | "back", "entries": [{"folder", "folder_device", "folder_inode",
/// "old_name", "temporary_name", "new_name", "device", "inode"}, ...]}.
std::string journal_text(const Journal& journal);

/// The journal in `text`, strictly: exactly one JSON value nested at most `base::kMaxJsonDepth` deep, of the
/// shape above with every member present. Each entry must hold an absolute folder path without NUL, and
/// three names that are plain names (not empty, not "." or "..", no "/" or NUL) and pairwise different,
/// the temporary one beginning with ".plovik-rename-". The first problem fails the read (kind
/// `invalid_input`, the reader's message with where it was found).
[[nodiscard]] base::Result<Journal> read_journal(std::string_view text);

/// The journal of one apply, from its first write to its removal.
class JournalFile {
 public:
  /// Writes `journal` as a new journal in `folder` (created with mode 0700 when missing), flushed to disk
  /// before the call returns. Fails with "cannot write the rename journal in {folder}: {system error}".
  [[nodiscard]] static base::Result<JournalFile> create(const std::string& folder, const Journal& journal);

  /// Takes over the journal `name` in `folder` that another process left: renames it to a fresh journal
  /// name of this process (so no other start takes it too), then reads it (`read_journal`). Fails with
  /// "cannot take the rename journal {path}: {system error}" when the rename fails (another start took it
  /// first: not found), and with "cannot read the rename journal {path}: {problem}" naming the new path.
  [[nodiscard]] static base::Result<JournalFile> claim(const std::string& folder, const std::string& name);

  /// Rewrites the journal with `stage`; the file holds the old stage or the new one, never a mixture.
  [[nodiscard]] base::Status record(JournalStage stage);

  /// Rewrites the journal with only `entries` (the items still to be finished).
  [[nodiscard]] base::Status keep(std::vector<JournalEntry> entries);

  const Journal& journal() const { return journal_; }

  /// Removes the journal: the plan has ended with every item under its old or its new name.
  void remove();

  const std::string& path() const { return path_; }

 private:
  JournalFile(std::string folder, std::string name, Journal journal);

  std::string folder_;
  std::string name_;
  std::string path_;
  Journal journal_;
};

}  // namespace batch
