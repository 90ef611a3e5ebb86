/*
 * Turns a rename journal into JSON text and back, and keeps it in a file under a fresh name. An
 * apply starts one with `create`, while `claim` takes over a file that already exists. After
 * either, `record` and `keep` rewrite the whole file from the copy in memory, and `remove` ends
 * its life. Text that is read back must pass a check of every entry, because its names are meant
 * to be used as paths.
 */
#include "batch/journal.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/json_write.h"
#include "os/file_errors.h"
#include "os/rename_no_replace.h"
#include "os/temporary_names.h"
#include "os/whole_file.h"

namespace batch {

namespace {

// The position of a name is the number of its `JournalStage`; reading and writing both cast
// between the two, so the order here must follow the enum.
constexpr std::array<std::string_view, 3> kStageNames{"aside", "forward", "back"};

// 5,000 entries of four long names each stay far below this.
constexpr std::size_t kMaxJournalBytes = std::size_t{64} << 20;

// A slash or ".." would lead out of the entry's folder, and a NUL byte would end the path early in
// a system call.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

/// The first problem of an entry that was read by its shape, or none.
std::optional<std::string> entry_problem(const JournalEntry& entry) {
  if (!entry.folder.starts_with('/') || entry.folder.find('\0') != std::string::npos) {
    return "the folder is not an absolute path";
  }
  if (!is_plain_name(entry.old_name) || !is_plain_name(entry.new_name) || !is_plain_name(entry.temporary_name)) {
    return "a name is not a plain name";
  }
  if (!entry.temporary_name.starts_with(kTemporaryPrefix)) return "the temporary name is not a rename's";
  // The three names must differ pairwise: an entry with equal old and new names would describe a
  // rename that moves nothing.
  if (entry.old_name == entry.temporary_name || entry.new_name == entry.temporary_name ||
      entry.old_name == entry.new_name) {
    return "two of its names are the same";
  }
  return std::nullopt;
}

}  // namespace

base::Status read_json_value(base::JsonCursor& cursor, JournalStage& stage) {
  auto index = base::read_json_named_value(cursor, "JournalStage", kStageNames);
  // On an unknown name `stage` keeps the value it had.
  if (!index) return base::fail(std::move(index.error()));
  stage = static_cast<JournalStage>(*index);
  return {};
}

void write_json_value(base::JsonWriter& out, JournalStage stage) {
  out.value(kStageNames[static_cast<std::size_t>(stage)]);
}

std::string journal_text(const Journal& journal) {
  base::JsonWriter out;
  write_json_value(out, journal);
  return out.take();
}

base::Result<Journal> read_journal(std::string_view text) {
  auto journal = base::read_json<Journal>(text);
  if (!journal) return journal;
  // Parsing has settled only the shape; this pass judges the content and stops at the first bad
  // entry. A slash in a name of the third entry gives "a name is not a plain name at
  // `entries[2]`".
  for (std::size_t index = 0; index < journal->entries.size(); ++index) {
    if (auto problem = entry_problem(journal->entries[index])) {
      return base::fail(base::ErrorKind::invalid_input, *problem + " at `entries[" + std::to_string(index) + "]`");
    }
  }
  return journal;
}

// `path_` is built from the members, not from the parameters, which have been moved from by then.
// This needs `folder_` and `name_` to be declared before `path_`.
JournalFile::JournalFile(std::string folder, std::string name, Journal journal)
    : folder_(std::move(folder)), name_(std::move(name)), path_(folder_ + "/" + name_), journal_(std::move(journal)) {}

base::Result<JournalFile> JournalFile::create(const std::string& folder, const Journal& journal) {
  JournalFile file(folder, os::temporary_name(kJournalPrefix) + ".json", journal);
  // A fresh name, so the replace can only ever replace this apply's own journal.
  if (auto written = file.record(journal.stage); !written) return base::fail(std::move(written.error()));
  return file;
}

base::Result<JournalFile> JournalFile::claim(const std::string& folder, const std::string& name) {
  const std::string left = folder + "/" + name;
  JournalFile file(folder, os::temporary_name(kJournalPrefix) + ".json", {});
  // The file is renamed before it is read, so of two claims on the same name only one can succeed
  // and the other ends here. From this point the journal lives under the new name, also when
  // reading it fails, which is why the later messages give `file.path_`.
  if (auto taken = os::rename_no_replace(left, file.path_); !taken) {
    return base::fail(os::file_error(taken.error(), "cannot take the rename journal " + left));
  }
  auto text = os::read_file(file.path_, kMaxJournalBytes, os::FinalLink::refuse);
  if (!text) return base::fail(os::file_error(text.error(), "cannot read the rename journal " + file.path_));
  auto journal = read_journal(*text);
  if (!journal) {
    return base::fail(base::ErrorKind::invalid_input,
                      "cannot read the rename journal " + file.path_ + ": " + journal.error().message);
  }
  file.journal_ = std::move(*journal);
  return file;
}

base::Status JournalFile::keep(std::vector<JournalEntry> entries) {
  journal_.entries = std::move(entries);
  // The stage stays as it was; only the entries change.
  return record(journal_.stage);
}

base::Status JournalFile::record(JournalStage stage) {
  // Memory is updated first because the text is made from it. The file is written in full each
  // time, under the same name.
  journal_.stage = stage;
  auto written = os::write_file_atomically(folder_, name_, journal_text(journal_), os::AtomicWriteMode::replace);
  if (!written) return base::fail(os::file_error(written.error().error, "cannot write the rename journal in " + folder_));
  return {};
}

// Meant as the last call: a later `record` would write the file anew.
void JournalFile::remove() {
  // A journal that cannot be removed is found at the next start, whose recovery finds every item in place.
  std::remove(path_.c_str());
}

}  // namespace batch
