/*
 * Keeps text files named after the process id: plain ones list where transfers write, `uploads-`
 * ones list uploads. Each journal holds its entries in a map under a mutex, and `save` rewrites
 * the whole file from that map; `note_writing`, `claim` and `note_sent` undo their change when
 * this fails. Files of ended processes are read back by `clean_up_after_ended_processes` and
 * `adopt_ended_processes`. An upload passes through `begin`, `claim`, `note_sent` and `end`; one
 * that stops early waits for `take_back`, which compares the server's file with the record before
 * deleting it.
 */
#include "transfer/write_journal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "base/percent_encoding.h"
#include "location/location.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/new_file.h"
#include "os/temporary_names.h"
#include "os/unix_socket.h"
#include "os/whole_file.h"
#include "transfer/leftovers.h"

namespace transfer {
namespace {

/// A journal file is a few lines per running transfer; anything larger is not ours.
constexpr std::size_t kMaxJournalBytes = 16 * 1024 * 1024;

std::string own_file_name() { return std::to_string(os::process_id()); }

bool is_local(const std::string& destination) {
  const auto path = location::local_path_of(destination);
  return path && location::is_absolute_local_path(*path);
}

/// The hidden files of ended processes in `folder` and in every folder below it.
std::size_t clean_tree(vfs::Vfs& locations, const std::string& folder) {
  // This folder's own leftovers go first, so the listing below does not descend into hidden trees
  // that were just removed. A failure counts as zero and the walk goes on.
  std::size_t removed = remove_leftovers(locations, folder, Writers::this_machine).value_or(0);
  auto entries = locations.list_dir(folder);
  if (!entries) return removed;
  for (const vfs::FileMeta& entry : *entries) {
    // Links to folders are not entered: they could lead out of the tree or back into it without
    // end.
    if (entry.is_dir && !entry.is_symlink) removed += clean_tree(locations, entry.path);
  }
  return removed;
}

/// One journal line: the destination, then the names.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    auto decoded = base::percent_decode(word, base::BadEscapes::refused);
    // One bad escape drops the whole line, since the fields are told apart by position. A blank
    // line gives an empty list too, so callers test for that before using the first field.
    if (!decoded) return {};
    fields.push_back(std::move(*decoded));
  }
  return fields;
}

}  // namespace

WritingNote::~WritingNote() {
  // Ids start at 1, so 0 marks a note that is empty or was moved from, and only the last holder
  // takes the line out.
  if (id_ != 0) journal_->forget(id_);
}

base::Result<WritingNote> WriteJournal::note_writing(const std::string& destination,
                                                     const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  std::string line = base::percent_encode(destination, base::Slashes::kept);
  // Spaces separate the fields, so a space inside a name has to be escaped: the names "a" and "b
  // c" become " a b%20c" after the destination.
  for (const std::string& name : names) line += " " + base::percent_encode(name, base::Slashes::encoded);
  const std::size_t id = next_id_++;
  lines_.emplace(id, std::move(line));
  if (auto saved = save(); !saved) {
    lines_.erase(id);
    return base::fail(saved.error());
  }
  // The temporary note is destroyed while `lock` is still held. Moving it into the result set its
  // id to 0, so its destructor does not call `forget`, which would lock the same mutex again.
  return WritingNote(this, id);
}

base::Result<std::unique_ptr<operations_support::StagingJournal::Note>> WriteJournal::note(const std::string& folder_path) {
  /// A staging's line is a transfer's line without names, held as long as the staging.
  struct Held final : Note {
    explicit Held(WritingNote held) : note(std::move(held)) {}
    WritingNote note;
  };
  auto noted = note_writing(folder_path, {});
  if (!noted) return base::fail(std::move(noted.error()));
  return std::unique_ptr<Note>(std::make_unique<Held>(std::move(*noted)));
}

void WriteJournal::forget(std::size_t id) {
  std::lock_guard lock(mutex_);
  lines_.erase(id);
  // A file that keeps a finished run's line only makes the next start look into its folder once more.
  (void)save();
}

base::Status WriteJournal::save() const {
  if (lines_.empty()) {
    auto removed = os::remove_file(folder_ + "/" + own_file_name());
    // A file that is already gone is the wanted state, so ENOENT counts as success.
    if (!removed && removed.error() != ENOENT) return base::fail(os::file_error(removed.error(), folder_));
    return {};
  }
  std::string text;
  for (const auto& [id, line] : lines_) text += line + "\n";
  auto written = os::write_file_atomically(folder_, own_file_name(), text, os::AtomicWriteMode::replace);
  if (!written) return base::fail(os::file_error(written.error().error, folder_));
  return {};
}

std::size_t clean_up_after_ended_processes(const std::string& folder, vfs::Vfs& locations) {
  os::remove_abandoned_temporaries(folder);
  // The names are collected before anything is removed, so the folder is not changed while it is
  // being read. The loop ends at the last entry or at the first read failure.
  std::vector<std::string> files;
  if (auto listing = os::open_folder(folder)) {
    os::FolderReader reader(listing->get());
    for (auto entry = reader.next(); entry && *entry; entry = reader.next()) files.push_back(std::move((*entry)->name));
  }
  std::size_t removed = 0;
  for (const std::string& name : files) {
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "4711" passes, "4711x" stops before its end, and
    // "uploads-4711" fails at its first character, which leaves the upload files to
    // `adopt_ended_processes`. The files of running processes, this one included, are skipped as
    // well.
    if (error != std::errc() || end != name.data() + name.size() || os::process_is_running(pid)) continue;
    const std::string path = folder + "/" + name;
    // The process file is removed only after its destinations were visited, so a kill during the
    // clean-up leaves it for the next start.
    auto text = os::read_file(path, kMaxJournalBytes, os::FinalLink::refuse);
    if (text) {
      std::istringstream lines(*text);
      for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields = fields_of(line);
        if (fields.empty() || !is_local(fields[0])) continue;
        // In the destination itself only the top level is cleaned; the full walk is kept for the
        // listed names, so unrelated folders beside them are not searched.
        removed += remove_leftovers(locations, fields[0], Writers::this_machine).value_or(0);
        for (std::size_t n = 1; n < fields.size(); ++n) {
          auto below = locations.join(fields[0], fields[n]);
          if (!below) continue;
          auto meta = locations.stat(*below);
          if (meta && meta->is_dir && !meta->is_symlink) removed += clean_tree(locations, *below);
        }
      }
    }
    (void)os::remove_file(path);
  }
  return removed;
}

namespace {

constexpr std::string_view kUploadsPrefix = "uploads-";

std::string encoded(std::string_view text) { return base::percent_encode(text, base::Slashes::encoded); }

/// One record's line: "sending|stopped", target, folder, source, size, then what was sent: bytes checked,
/// their digest and the bound ("-" each when nothing is known).
std::string upload_line(const UploadRecord& record) {
  // A stopped record of size 100 with `checked` 40 and `bound` 80 gives "stopped", three encoded
  // strings, "100", "40", the digest and "80": eight fields, the count `upload_of` expects.
  std::string line = record.stopped ? "stopped" : "sending";
  for (const std::string* field : {&record.target, &record.folder, &record.source}) line += " " + encoded(*field);
  line += " " + std::to_string(record.size);
  if (record.sent) {
    line += " " + std::to_string(record.sent->checked) + " " + encoded(record.sent->digest) + " " +
            std::to_string(record.sent->bound);
  } else {
    line += " - - -";
  }
  return line;
}

// Accepts a text only when all of it is the number: an empty text, "12x" and a value too large for
// `Number` all give none.
template <class Number>
std::optional<Number> number_of(const std::string& text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A SHA-256 has 32 bytes, hence 64 hex digits. Upper case is refused because `UploadDigest::hex`
// writes lower case and digests are compared as plain strings.
bool is_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

/// The record of a line, or none for a line that is not one. A line of seven fields is an earlier
/// journal's, which noted the size and time first seen in place of what was sent: its record knows
/// nothing of what was sent.
std::optional<UploadRecord> upload_of(const std::string& line) {
  std::vector<std::string> fields = fields_of(line);
  if ((fields.size() != 7 && fields.size() != 8) || (fields[0] != "stopped" && fields[0] != "sending")) {
    return std::nullopt;
  }
  UploadRecord record{fields[1], fields[2], fields[3], 0, fields[0] == "stopped"};
  auto size = number_of<std::uint64_t>(fields[4]);
  if (!size) return std::nullopt;
  record.size = *size;
  // Only an eight-field line can carry a sent note, and three dashes mean there is none. With
  // seven fields the last two are ignored and `sent` stays empty, so `is_what_was_sent` answers
  // false for that record.
  if (fields.size() == 8 && !(fields[5] == "-" && fields[6] == "-" && fields[7] == "-")) {
    auto checked = number_of<std::uint64_t>(fields[5]);
    auto bound = number_of<std::uint64_t>(fields[7]);
    // `bound` counts from the start of the file, not from `checked`, so it can never be the
    // smaller one: 40 and 80 pass, 80 and 40 make the line invalid.
    if (!checked || !bound || !is_digest(fields[6]) || *checked > *bound) return std::nullopt;
    record.sent = SentBytes{*checked, fields[6], *bound};
  }
  return record;
}

/// Reads exactly `count` bytes of `reader` into `into`: false when the stream ends first, its failure when
/// it fails.
base::Result<bool> read_full(vfs::ByteReader& reader, char* into, std::size_t count) {
  // A single read may deliver fewer bytes than asked for, so reading goes on until the count is
  // reached; a read of 0 bytes is the end of the stream.
  while (count > 0) {
    auto got = reader.read(into, count);
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) return false;
    into += *got;
    count -= *got;
  }
  return true;
}

/// Whether the file at `record.target`, `size` bytes long, is what the upload wrote: no longer than it
/// may have sent, its first bytes up to the last note with the noted digest, the rest the source's bytes
/// at the same places, and nothing after them. A file or source that cannot be read answers its failure.
base::Result<bool> is_what_was_sent(vfs::Vfs& locations, const UploadRecord& record, std::uint64_t size) {
  // With `checked` 40 and `bound` 80, sizes 40 to 80 go on to the comparison, while 39 and 81 are
  // refused without opening the file.
  if (!record.sent || size > record.sent->bound || size < record.sent->checked) return false;
  auto server = locations.open_read(record.target);
  if (!server) return base::fail(std::move(server.error()));
  constexpr std::size_t kPiece = 65536;
  std::string ours(kPiece, '\0');
  std::string theirs(kPiece, '\0');
  UploadDigest digest;
  for (std::uint64_t left = record.sent->checked; left > 0;) {
    // The file is hashed in pieces, so memory use does not grow with its size: 100000 checked
    // bytes are read as 65536 and then 34464.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    auto read = read_full(**server, ours.data(), count);
    if (!read || !*read) return read;
    digest.add(std::string_view(ours.data(), count));
    left -= count;
  }
  if (digest.hex() != record.sent->digest) return false;
  // When the file ends exactly at the last note, the digest has covered all of it and the source
  // is not opened, so the source need not exist any more.
  if (size > record.sent->checked) {
    auto source = locations.open_read(record.source);
    if (!source) return base::fail(std::move(source.error()));
    // The source is read from its start and its first `checked` bytes are thrown away, which
    // brings both readers to the same place before the bytes are compared.
    for (std::uint64_t left = record.sent->checked; left > 0;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      auto read = read_full(**source, theirs.data(), count);
      if (!read || !*read) return read;
      left -= count;
    }
    for (std::uint64_t left = size - record.sent->checked; left > 0;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      auto read = read_full(**server, ours.data(), count);
      if (!read || !*read) return read;
      auto same = read_full(**source, theirs.data(), count);
      if (!same || !*same) return same;
      if (std::memcmp(ours.data(), theirs.data(), count) != 0) return false;
      left -= count;
    }
  }
  // `size` comes from an earlier stat, so one more read is tried: a byte here means the file is
  // longer than was compared, and it is not taken for the upload's.
  char extra = 0;
  auto after = (*server)->read(&extra, 1);
  if (!after) return base::fail(std::move(after.error()));
  return *after == 0;
}

// The character after the prefix must be a slash, so "/a/b" is inside "/a" but "/ab" is not. A
// folder that already ends in a slash, such as "/", needs no further one.
bool is_same_or_inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                            (folder.ends_with('/') || path[folder.size()] == '/'));
}

std::mutex process_journal_mutex;
std::shared_ptr<UploadJournal> process_journal;

}  // namespace

std::vector<UploadRecord> UploadJournal::adopt_ended_processes() {
  std::vector<std::string> files;
  if (auto listing = os::open_folder(folder_)) {
    os::FolderReader reader(listing->get());
    for (auto entry = reader.next(); entry && *entry; entry = reader.next()) {
      if ((*entry)->name.starts_with(kUploadsPrefix)) files.push_back(std::move((*entry)->name));
    }
  }
  std::lock_guard lock(mutex_);
  std::vector<UploadRecord> interrupted;
  std::vector<std::string> adopted;
  for (const std::string& name : files) {
    auto pid = number_of<std::uint32_t>(name.substr(kUploadsPrefix.size()));
    // This process's own file is left out: `save` writes it from `entries_`, and adopting it would
    // lead to its removal below.
    if (!pid || *pid == os::process_id() || os::process_is_running(*pid)) continue;
    auto text = os::read_file(folder_ + "/" + name, kMaxJournalBytes, os::FinalLink::refuse);
    if (text) {
      std::istringstream lines(*text);
      for (std::string line; std::getline(lines, line);) {
        std::optional<UploadRecord> record = upload_of(line);
        if (!record) continue;
        // The copy is taken before `stopped` is set, so the returned records still show the upload
        // as it was when its process ended.
        if (!record->stopped) interrupted.push_back(*record);
        record->stopped = true;
        // Keeps at most one stopped entry for a target, which `stopped_entry` relies on as it
        // answers the first match; the record read last wins.
        if (auto earlier = stopped_entry(record->target); earlier != entries_.end()) entries_.erase(earlier);
        entries_.emplace(next_id_++, Entry{std::move(*record), Phase::stopped});
      }
    }
    adopted.push_back(name);
  }
  // The records are in this process's file before the ended processes' files go, so a kill between the
  // two loses nothing.
  if (!adopted.empty() && save()) {
    // A file that cannot be removed is read again by a later adoption, where its records replace
    // the equal ones instead of doubling them.
    for (const std::string& name : adopted) (void)os::remove_file(folder_ + "/" + name);
  }
  return interrupted;
}

std::size_t UploadJournal::begin(UploadRecord record) {
  std::lock_guard lock(mutex_);
  // Whatever the caller put into these two fields is dropped: a new upload has neither stopped nor
  // sent anything. The entry stays in memory only, because `save` leaves out announced ones.
  record.stopped = false;
  record.sent = std::nullopt;
  const std::size_t id = next_id_++;
  entries_.emplace(id, Entry{std::move(record), Phase::announced});
  return id;
}

base::Status UploadJournal::claim(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto claimed = entries_.end();
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->second.phase != Phase::announced || entry->second.record.target != target) continue;
    // Two uploads announced for one name: which one the server gave it cannot be told, so neither claims.
    if (claimed != entries_.end()) return {};
    claimed = entry;
  }
  if (claimed == entries_.end()) return {};
  // The stopped entry is copied before it is erased so that a failed save can bring it back.
  // Erasing from a `std::map` leaves iterators to other entries valid, so `claimed` can still be
  // used.
  std::optional<Entry> earlier;
  if (auto stale = stopped_entry(target); stale != entries_.end()) {
    earlier = stale->second;
    entries_.erase(stale);
  }
  claimed->second.phase = Phase::sending;
  // Nothing is sent yet: only an empty file is the upload's.
  claimed->second.record.sent = SentBytes{0, UploadDigest().hex(), 0};
  if (auto saved = save(); !saved) {
    claimed->second.phase = Phase::announced;
    claimed->second.record.sent = std::nullopt;
    // The restored entry gets a new id. That does no harm, since `end` changes nothing for a
    // stopped entry, whether it finds the id or not.
    if (earlier) entries_.emplace(next_id_++, std::move(*earlier));
    return saved;
  }
  return {};
}

void UploadJournal::end(std::size_t id, bool whole) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // An announced entry was never in the file, so erasing it needs no save. One that is already
  // stopped stays as it is, which makes a second call harmless.
  if (found->second.phase != Phase::sending) {
    if (found->second.phase == Phase::announced) entries_.erase(found);
    return;
  }
  if (whole) {
    entries_.erase(found);
  } else {
    found->second.phase = Phase::stopped;
    found->second.record.stopped = true;
  }
  // A record left sending only makes the next start call the whole file incomplete: the retry finds out.
  (void)save();
}

std::map<std::size_t, UploadJournal::Entry>::iterator UploadJournal::stopped_entry(const std::string& target) {
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->second.phase == Phase::stopped && entry->second.record.target == target) return entry;
  }
  return entries_.end();
}

std::optional<UploadRecord> UploadJournal::stopped_at(const std::string& target) const {
  std::lock_guard lock(mutex_);
  // The cast only lets this const method share the search, which changes nothing. The record is
  // returned as a copy, because the entry may be erased once the lock is released.
  auto found = const_cast<UploadJournal*>(this)->stopped_entry(target);
  if (found == entries_.end()) return std::nullopt;
  return found->second.record;
}

base::Status UploadJournal::note_sent(const std::string& target, SentBytes sent) {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : entries_) {
    if (entry.phase != Phase::sending || entry.record.target != target) continue;
    // If the save fails, the former note is put back, so the record in memory does not claim a
    // higher `bound` than the last one saved. `sent` is moved at most once, as the first match
    // returns.
    std::optional<SentBytes> earlier = entry.record.sent;
    entry.record.sent = std::move(sent);
    if (auto saved = save(); !saved) {
      entry.record.sent = std::move(earlier);
      return saved;
    }
    return {};
  }
  return {};
}

base::Status UploadJournal::take_back(vfs::Vfs& locations, const std::vector<std::string>& sources) {
  // The matching records are copied under the lock and worked on without it, so that slow calls to
  // the location do not hold up other uploads' notes.
  std::vector<UploadRecord> left;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (entry.phase != Phase::stopped) continue;
      for (const std::string& source : sources) {
        if (is_same_or_inside(entry.record.source, source)) {
          left.push_back(entry.record);
          break;
        }
      }
    }
  }
  // Records are settled one at a time: when one refuses the retry, those before it are already
  // removed and forgotten, and those after it are untouched.
  for (const UploadRecord& record : left) {
    auto found = locations.try_stat(record.target);
    if (!found) return base::fail(std::move(found.error()));
    if (*found) {
      const vfs::FileMeta& now = **found;
      // Starts as false, so a folder or a link now standing at the target is refused as changed
      // without being read.
      base::Result<bool> ours = false;
      if (!now.is_dir && !now.is_symlink) ours = is_what_was_sent(locations, record, now.size);
      if (!ours) return base::fail(std::move(ours.error()));
      if (!*ours) {
        return base::fail(base::ErrorKind::already_exists,
                          record.target + " changed after its upload stopped; it was kept. Move or delete it "
                                          "before retrying");
      }
      if (auto removed = locations.delete_entry(record.target, vfs::FolderDelete::only_if_empty); !removed) {
        return removed;
      }
    }
    // Reached after a removal and also when nothing stood at the target. The entry may have
    // changed while the lock was free, so it is erased only if it still equals the record that was
    // checked.
    std::lock_guard lock(mutex_);
    if (auto same = stopped_entry(record.target); same != entries_.end() && same->second.record == record) {
      entries_.erase(same);
      (void)save();
    }
  }
  return {};
}

base::Status UploadJournal::save() const {
  const std::string name = std::string(kUploadsPrefix) + own_file_name();
  std::string text;
  for (const auto& [id, entry] : entries_) {
    // Announced uploads have not been given their name yet; writing them would make a later start
    // take a file that is not theirs for a partial upload. With only such entries the text is
    // empty and the file is removed.
    if (entry.phase != Phase::announced) text += upload_line(entry.record) + "\n";
  }
  if (text.empty()) {
    auto removed = os::remove_file(folder_ + "/" + name);
    if (!removed && removed.error() != ENOENT) return base::fail(os::file_error(removed.error(), folder_));
    return {};
  }
  auto written = os::write_file_atomically(folder_, name, text, os::AtomicWriteMode::replace);
  if (!written) return base::fail(os::file_error(written.error().error, folder_));
  return {};
}

// Owns the OpenSSL context. A null context marks a digest that failed, at creation or later: `add`
// then does nothing and `hex` answers an empty text. Freeing a null context is allowed.
struct UploadDigest::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

UploadDigest::UploadDigest() : state_(std::make_unique<State>()) {
  if (state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

UploadDigest::~UploadDigest() = default;

void UploadDigest::add(std::string_view bytes) {
  if (state_->context != nullptr && EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    // After a failed update the digest would no longer cover all bytes, so the context is dropped
    // for good rather than giving a wrong answer later.
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

std::string UploadDigest::hex() const {
  // Without the library's digest the answer is empty, which no noted digest equals: nothing is removed.
  State copy;
  // Finishing a digest ends its context, so a copy is finished and the running one can take more
  // bytes. This is what allows a digest at every note along one upload.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (state_->context == nullptr || copy.context == nullptr ||
      EVP_MD_CTX_copy_ex(copy.context, state_->context) != 1 ||
      EVP_DigestFinal_ex(copy.context, digest.data(), &length) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF gives 10 and 15, hence "af". The 32 bytes of a
    // SHA-256 become 64 digits.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

std::string incomplete_upload_message(const std::string& target, std::string_view why) {
  return target + " is incomplete: " + std::string(why) +
         ". Retry removes it while it is unchanged and uploads it again";
}

void set_upload_journal(std::shared_ptr<UploadJournal> journal) {
  std::lock_guard lock(process_journal_mutex);
  process_journal = std::move(journal);
}

std::shared_ptr<UploadJournal> upload_journal() {
  std::lock_guard lock(process_journal_mutex);
  // Callers get their own share of the journal, so it stays alive for them even if another one is
  // set meanwhile.
  return process_journal;
}

}  // namespace transfer
