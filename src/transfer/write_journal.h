#pragma once
/// Where this process's transfers are writing, kept on disk so that a start after a kill knows where to look
/// for the hidden files the killed process left (a copy's file before it takes its name): a folder in the
/// data folder holding one file per process, named by the process id, with one line per running transfer:
/// its destination folder (a location string) and the names it copies there, each percent-encoded and
/// separated by spaces. The file is rewritten whole on every change and removed when no transfer runs.
///
/// The journal is the process's one: `open_write_journal` at start, `note_writing` by each transfer run.
/// Before it is opened, and when it cannot be written, notes do nothing: the hidden files are still
/// removed by the next copy into the same folder.

#include <cstddef>
#include <string>
#include <vector>

#include "operations/staging.h"
#include "vfs/vfs.h"

namespace transfer {

/// The name of the journal folder inside the data folder.
inline constexpr std::string_view kJournalFolder = "transfers";

/// A running transfer's line in the journal, removed when the note is destroyed.
class WritingNote {
 public:
  WritingNote() = default;
  explicit WritingNote(std::size_t id) : id_(id) {}
  WritingNote(WritingNote&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  WritingNote& operator=(WritingNote&&) = delete;
  ~WritingNote();

 private:
  std::size_t id_ = 0;  // 0: nothing noted
};

/// Makes `folder` the process's journal folder (created when first written).
void open_write_journal(std::string folder);

/// Notes that a transfer writes `names` into the folder `destination` until the note is destroyed.
[[nodiscard]] WritingNote note_writing(const std::string& destination, const std::vector<std::string>& names);

/// The journal as every staging writer notes its folder: a line of the folder alone, as long as the note lives.
operations::StagingJournal& staging_journal();

/// The start's clean-up. For each process file in `folder` whose process no longer runs: in each local
/// destination it lists ("local://" or "/" location strings of `locations`), removes the hidden copy files
/// and folder trees of ended processes (`remove_leftovers`) from the destination and from every folder
/// below each listed name there, then removes the process file. A server's folders are left for the next
/// copy into them. The temporaries of process files whose writer was killed mid-write go too. Answers how
/// many hidden items were removed from the destinations; what cannot be read is skipped.
std::size_t clean_up_after_ended_processes(const std::string& folder, vfs::Vfs& locations);

}  // namespace transfer
