#include "transfer/write_journal.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <sstream>

#include "base/percent_encoding.h"
#include "os/temporary_names.h"
#include "os/unix_socket.h"
#include "os/whole_file.h"
#include "transfer/leftovers.h"

namespace transfer {
namespace {

/// A journal file is a few lines per running transfer; anything larger is not ours.
constexpr std::size_t kMaxJournalBytes = 16 * 1024 * 1024;

struct Journal {
  std::mutex mutex;
  std::string folder;  // empty: not opened
  std::map<std::size_t, std::string> lines;
  std::size_t next_id = 1;
};

Journal& journal() {
  static Journal instance;
  return instance;
}

std::string own_file_name() { return std::to_string(os::process_id()); }

/// Rewrites this process's file from `lines`, or removes it when there are none; the caller holds the lock.
void save(const Journal& state) {
  if (state.folder.empty()) return;
  if (state.lines.empty()) {
    (void)::unlink((state.folder + "/" + own_file_name()).c_str());
    return;
  }
  std::string text;
  for (const auto& [id, line] : state.lines) text += line + "\n";
  (void)os::write_file_atomically(state.folder, own_file_name(), text, os::AtomicWriteMode::replace);
}

bool is_local(const std::string& destination) {
  return destination.starts_with("local://") || destination.starts_with("/");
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

/// A staging's line is a transfer's line without names.
class StagingLines final : public operations::StagingJournal {
 public:
  struct Held final : Note {
    explicit Held(WritingNote note) : note_(std::move(note)) {}
    WritingNote note_;
  };
  base::Result<std::unique_ptr<Note>> note(const std::string& folder_path) override {
    return std::unique_ptr<Note>(std::make_unique<Held>(note_writing(folder_path, {})));
  }
};

}  // namespace

operations::StagingJournal& staging_journal() {
  static StagingLines lines;
  return lines;
}

WritingNote::~WritingNote() {
  if (id_ == 0) return;
  Journal& state = journal();
  std::lock_guard lock(state.mutex);
  state.lines.erase(id_);
  save(state);
}

void open_write_journal(std::string folder) {
  Journal& state = journal();
  std::lock_guard lock(state.mutex);
  state.folder = std::move(folder);
}

WritingNote note_writing(const std::string& destination, const std::vector<std::string>& names) {
  Journal& state = journal();
  std::lock_guard lock(state.mutex);
  if (state.folder.empty()) return WritingNote();
  std::string line = base::percent_encode(destination, base::Slashes::kept);
  for (const std::string& name : names) line += " " + base::percent_encode(name, base::Slashes::encoded);
  const std::size_t id = state.next_id++;
  state.lines.emplace(id, std::move(line));
  save(state);
  return WritingNote(id);
}

std::size_t clean_up_after_ended_processes(const std::string& folder, vfs::Vfs& locations) {
  os::remove_abandoned_temporaries(folder);
  std::vector<std::string> files;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) files.emplace_back(entry->d_name);
    ::closedir(listing);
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
    (void)::unlink(path.c_str());
  }
  return removed;
}

}  // namespace transfer
