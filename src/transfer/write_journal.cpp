#include "transfer/write_journal.h"

#include <cerrno>
#include <charconv>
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
  std::size_t removed = remove_leftovers(locations, folder, Writers::this_machine).value_or(0);
  auto entries = locations.list_dir(folder);
  if (!entries) return removed;
  for (const vfs::FileMeta& entry : *entries) {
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
    if (!decoded) return {};
    fields.push_back(std::move(*decoded));
  }
  return fields;
}

}  // namespace

WritingNote::~WritingNote() {
  if (id_ != 0) journal_->forget(id_);
}

base::Result<WritingNote> WriteJournal::note_writing(const std::string& destination,
                                                     const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  std::string line = base::percent_encode(destination, base::Slashes::kept);
  for (const std::string& name : names) line += " " + base::percent_encode(name, base::Slashes::encoded);
  const std::size_t id = next_id_++;
  lines_.emplace(id, std::move(line));
  if (auto saved = save(); !saved) {
    lines_.erase(id);
    return base::fail(saved.error());
  }
  return WritingNote(this, id);
}

base::Result<std::unique_ptr<operations::StagingJournal::Note>> WriteJournal::note(const std::string& folder_path) {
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
  std::vector<std::string> files;
  if (auto listing = os::open_folder(folder)) {
    os::FolderReader reader(listing->get());
    for (auto entry = reader.next(); entry && *entry; entry = reader.next()) files.push_back(std::move((*entry)->name));
  }
  std::size_t removed = 0;
  for (const std::string& name : files) {
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || os::process_is_running(pid)) continue;
    const std::string path = folder + "/" + name;
    auto text = os::read_file(path, kMaxJournalBytes, os::FinalLink::refuse);
    if (text) {
      std::istringstream lines(*text);
      for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields = fields_of(line);
        if (fields.empty() || !is_local(fields[0])) continue;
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

}  // namespace transfer
