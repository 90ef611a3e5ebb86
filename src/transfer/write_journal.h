#pragma once
/// Where this process's transfers are writing, kept on disk so that a start after a kill knows where to look
/// for the hidden files the killed process left (a copy's file before it takes its name): a folder in the
/// data folder holding one file per process, named by the process id, with one line per running transfer:
/// its destination folder (a location string) and the names it copies there, each percent-encoded and
/// separated by spaces. The file is rewritten whole on every change and removed when no transfer runs.
///
/// The journal is one object, made at start and handed to the transfer runs, each of which notes where it
/// writes before its first byte: a run whose note cannot be written fails before it writes anything, since
/// a kill could otherwise leave hidden files that no start would look for.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "operations/staging.h"
#include "vfs/vfs.h"

namespace transfer {

/// The name of the journal folder inside the data folder.
inline constexpr std::string_view kJournalFolder = "transfers";

class WriteJournal;

/// A running transfer's line in the journal, removed when the note is destroyed; its journal outlives it.
class WritingNote {
 public:
  WritingNote() = default;
  WritingNote(WritingNote&& other) noexcept : journal_(other.journal_), id_(other.id_) { other.id_ = 0; }
  WritingNote& operator=(WritingNote&&) = delete;
  ~WritingNote();

 private:
  friend class WriteJournal;
  WritingNote(WriteJournal* journal, std::size_t id) : journal_(journal), id_(id) {}

  WriteJournal* journal_ = nullptr;
  std::size_t id_ = 0;  // 0: nothing noted
};

/// This process's file in the journal folder `folder` (the folder is created when first written).
/// Every staging writer notes its folder here too: a line of the folder alone, as long as the note lives.
class WriteJournal final : public operations::StagingJournal {
 public:
  explicit WriteJournal(std::string folder) : folder_(std::move(folder)) {}
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  /// Notes that a transfer writes `names` into the folder `destination` until the note is destroyed. Fails,
  /// noting nothing, with the failure of the file's write ("{journal folder}: {system text}").
  [[nodiscard]] base::Result<WritingNote> note_writing(const std::string& destination,
                                                       const std::vector<std::string>& names);

  /// `note_writing` of the staging folder without names.
  [[nodiscard]] base::Result<std::unique_ptr<Note>> note(const std::string& folder_path) override;

 private:
  friend class WritingNote;
  /// Takes a note's line out; the file keeps the other lines, or goes with the last one.
  void forget(std::size_t id);
  /// Writes the file from `lines_`, or removes it when there are none; the caller holds the lock.
  base::Status save() const;

  std::mutex mutex_;
  const std::string folder_;
  std::map<std::size_t, std::string> lines_;
  std::size_t next_id_ = 1;
};

/// The start's clean-up. For each process file in `folder` whose process no longer runs: in each local
/// destination it lists ("local://" or "/" location strings of `locations`), removes the hidden copy files
/// and folder trees of ended processes (`remove_leftovers`) from the destination and from every folder
/// below each listed name there, then removes the process file. A server's folders are left for the next
/// copy into them. The temporaries of process files whose writer was killed mid-write go too. Answers how
/// many hidden items were removed from the destinations; what cannot be read is skipped.
std::size_t clean_up_after_ended_processes(const std::string& folder, vfs::Vfs& locations);

}  // namespace transfer
