#pragma once
/// Start-up recovery of batch renames that a killed program left unfinished: each journal whose writer is
/// gone is finished or rolled back, item by item only where the item's identity still matches, and what
/// was done is told in plain words.

#include <cstddef>
#include <string>
#include <vector>

namespace batch {

/// What one start's recovery did.
struct JournalRecovery {
  std::size_t journals = 0;     ///< unfinished journals found and taken on
  std::size_t moved_back = 0;   ///< items put back under their old names
  std::size_t moved_ahead = 0;  ///< items put under their new names
  /// One line per journal: "An interrupted batch rename in {folder} was rolled back: {n} items are under
  /// their old names" or "... was finished: {n} items are under their new names" ("1 item is under its
  /// old name").
  std::vector<std::string> summaries;
  /// What was left alone, one line each: an unreadable journal, a folder that is no longer the one renamed
  /// in, an item found under none of its names with its identity, an item that could not be moved (the
  /// journal keeps it for the next start).
  std::vector<std::string> problems;
};

/// Takes on every journal in `journal_folder` whose writing process no longer runs (a missing folder has
/// none). Each is first claimed by a rename to a journal of this process, so two starts never work on one.
/// Its entries are located by identity under their temporary, old or new name in their folder (opened by
/// its path, and used only when it is still the folder the apply opened). When the journal says the first
/// pass completed and no item is under its old name, every item moves on to its new name; otherwise, or
/// when any of those moves fails, every item moves back (items under new names aside first, then every
/// temporary back). Nothing is replaced and nothing whose identity differs is moved. The journal is removed
/// when no item of it stays under a temporary name; otherwise it keeps just those items. An unreadable
/// journal is left where it is.
JournalRecovery recover_rename_journals(const std::string& journal_folder);

}  // namespace batch
