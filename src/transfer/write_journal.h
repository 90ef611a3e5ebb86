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
#include <string_view>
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
class WriteJournal final : public operations_support::StagingJournal {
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

/// What an upload has sent of its file, noted before the bytes beyond `checked` go out: the server's file
/// is the program's own only while it is no longer than `bound`, holds at least `checked` bytes, and those
/// bytes have `digest`.
struct SentBytes {
  std::uint64_t checked = 0;  ///< bytes handed to the server before this note
  std::string digest;         ///< SHA-256 of those bytes, lower-case hex
  std::uint64_t bound = 0;    ///< at most this many bytes go out until the next note

  friend bool operator==(const SentBytes&, const SentBytes&) = default;
};

/// The SHA-256 of a stream of bytes, read at any point along it.
class UploadDigest {
 public:
  UploadDigest();
  ~UploadDigest();
  UploadDigest(const UploadDigest&) = delete;
  UploadDigest& operator=(const UploadDigest&) = delete;
  void add(std::string_view bytes);
  /// The digest of every byte added so far, lower-case hex; more bytes may be added after.
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// One upload to a location where a file stands under its final name while it is written (FTP).
struct UploadRecord {
  std::string target;  ///< the file's location string
  std::string folder;  ///< the destination folder's location string
  std::string source;  ///< the location string the bytes came from
  std::uint64_t size = 0;  ///< the bytes the whole file holds
  /// The upload stopped (it failed, or its process ended) and the file under `target` may be partial.
  bool stopped = false;
  /// What was sent, as last noted; none in a record of a journal that did not note it, whose file a retry
  /// can never tell for the program's own.
  std::optional<SentBytes> sent = std::nullopt;

  friend bool operator==(const UploadRecord&, const UploadRecord&) = default;
};

/// The program's uploads that may leave a partial file under its final name, kept in the journal folder
/// in one file per process ("uploads-{pid}"), rewritten atomically on every change. A copy announces its
/// upload (`begin`); the location claims it once the server has made the file under the exact name, and the
/// record is on disk before the first byte goes out, so a start after a kill knows which file is
/// incomplete. As the bytes go out the location notes what it sent (`note_sent`), so a retry removes only
/// a file it can tell for what the upload wrote. An upload that never got the name claims nothing: a file already there is never taken for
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

  /// Notes what the upload being sent to `target` has sent, before any byte beyond `sent.checked` goes out.
  /// Fails, noting nothing, when the file cannot be written, and then no further byte may go out.
  [[nodiscard]] base::Status note_sent(const std::string& target, SentBytes sent);

  /// The stopped record of `target`, if any.
  std::optional<UploadRecord> stopped_at(const std::string& target) const;

  /// Before a retry of `sources` (a record's source or anything inside it): removes each partial file
  /// those sources left, but only while it is surely what the upload wrote, checked right before the
  /// removal: a file no longer than what was sent, whose first bytes, up to the last note, have the noted
  /// digest, and whose bytes after them are the source's at the same places. Any other file is kept, and
  /// the retry refused: "{target} changed after its upload stopped; it was kept. Move or delete it before
  /// retrying" (kind `already_exists`). A file found gone is forgotten; one that cannot be read, or whose
  /// source cannot be, refuses the retry with that failure and is kept.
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
