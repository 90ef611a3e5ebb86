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
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "operations_support/staging.h"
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

/// One upload to a location where a file stands under its final name while it is written (FTP).
struct UploadRecord {
  std::string target;  ///< the file's location string
  std::string folder;  ///< the destination folder's location string
  std::string source;  ///< the location string the bytes came from
  std::uint64_t size = 0;  ///< the bytes the whole file holds
  /// The upload stopped (it failed, or its process ended) and the file under `target` may be partial.
  bool stopped = false;
  /// The partial file as first seen after it stopped: a retry removes only a file that still matches.
  std::optional<std::uint64_t> seen_size = std::nullopt;
  std::optional<std::int64_t> seen_modified = std::nullopt;

  friend bool operator==(const UploadRecord&, const UploadRecord&) = default;
};

/// The program's uploads that may leave a partial file under its final name, kept in the journal folder
/// in one file per process ("uploads-{pid}"), rewritten atomically on every change. A copy announces its
/// upload (`begin`); the location claims it once the server has made the file under the exact name, and the
/// record is on disk before the first byte goes out, so a start after a kill knows which file is
/// incomplete. An upload that never got the name claims nothing: a file already there is never taken for
/// the program's own. A stopped upload's record stays until a retry removed the partial file or found it
/// gone.
class UploadJournal {
 public:
  explicit UploadJournal(std::string folder) : folder_(std::move(folder)) {}
  UploadJournal(const UploadJournal&) = delete;
  UploadJournal& operator=(const UploadJournal&) = delete;

  /// Takes over the records of processes that no longer run, each as stopped, and removes their files;
  /// answers the records of uploads that had not stopped yet (the ones a kill interrupted).
  std::vector<UploadRecord> adopt_ended_processes();

  /// Announces an upload about to begin; nothing is written until it is claimed. Answers its id for `end`.
  std::size_t begin(UploadRecord record);
  /// The server made `target` under its exact name for the one upload announced for it: notes that it is
  /// being written, on disk, and forgets any stopped record of it (the name was free). Nothing when no
  /// single upload was announced for `target`. Fails, noting nothing, when the file cannot be written, and
  /// then no byte may go out.
  [[nodiscard]] base::Status claim(const std::string& target);
  /// The upload `id` ended: a whole file, or one never claimed, is forgotten; any other is kept as stopped.
  void end(std::size_t id, bool whole);

  /// The stopped record of `target`, if any.
  std::optional<UploadRecord> stopped_at(const std::string& target) const;
  /// Notes the size and time of `target`'s partial file when nothing was noted yet since it stopped.
  void note_seen(const std::string& target, std::uint64_t size, std::optional<std::int64_t> modified);

  /// Before a retry of `sources` (a record's source or anything inside it): removes each partial file
  /// those sources left, but only while it is a file whose size and time are still those seen after its
  /// upload stopped (or, when none were seen, no larger than the whole file), checked right before the
  /// removal. A file that differs is kept, and the retry refused: "{target} changed after its upload
  /// stopped; it was kept. Move or delete it before retrying" (kind `already_exists`).
  [[nodiscard]] base::Status take_back(vfs::Vfs& locations, const std::vector<std::string>& sources);

 private:
  enum class Phase { announced, sending, stopped };
  struct Entry {
    UploadRecord record;
    Phase phase = Phase::announced;
  };
  /// Writes this process's file from the claimed and stopped records, or removes it when there are none;
  /// the caller holds the lock.
  base::Status save() const;
  /// The stopped entry of `target`; the caller holds the lock.
  std::map<std::size_t, Entry>::iterator stopped_entry(const std::string& target);

  mutable std::mutex mutex_;
  const std::string folder_;
  std::map<std::size_t, Entry> entries_;
  std::size_t next_id_ = 1;
};

/// The message that names a partial upload left under its final name, and what a retry does with it.
std::string incomplete_upload_message(const std::string& target, std::string_view why);

/// The process's upload journal, for the copies and the locations that read it; none until set.
void set_upload_journal(std::shared_ptr<UploadJournal> journal);
std::shared_ptr<UploadJournal> upload_journal();

}  // namespace transfer
