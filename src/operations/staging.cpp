/*
 * Builds a file or folder under a temporary name inside its destination folder, then renames it
 * into place or removes it. Creation opens a private descriptor of that folder and takes the
 * journal note before the item exists; publishing and discarding then work relative to the
 * descriptor, while the stored path text serves messages. The state lets a staging end once: as
 * long as it is staged, destruction removes the item, and once published or discarded it is left
 * alone. The note is released early only when the temporary name is gone.
 */
#include "operations/staging.h"

#include <cerrno>
#include <utility>

#include "os/file_errors.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/system_error.h"
#include "os/temporary_names.h"
#include "os/tree_removal.h"
#include "vfs/vfs.h"

namespace operations {
namespace {

/// A fresh name is new to every call of every running process; a taken one is a stray, tried past a few times.
constexpr int kCreateAttempts = 8;

// Avoids a doubled slash at the root: "/" and "a" give "/a", and "/d" and "a" give "/d/a". An
// empty folder also gives "/a".
std::string joined(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

base::Error at_path(int code, const std::string& path) {
  return base::Error{os::error_kind(code), os::file_error_text(code) + " at path \"" + path + "\""};
}

// The suffix goes before the extension: for "notes.txt", attempt 0 gives "notes.txt", 1 gives
// "notes (copy).txt" and 2 gives "notes (copy 2).txt".
std::string candidate_name(const std::string& wanted, int attempt) {
  if (attempt == 0) return wanted;
  auto [stem, extension] = vfs::split_extension(wanted);
  std::string name(stem);
  name += attempt == 1 ? std::string(" (copy)") : " (copy " + std::to_string(attempt) + ")";
  name += extension;
  return name;
}

}  // namespace

// The returned view is the table's own prefix, not a piece of `name`, so it does not depend on how
// long `name` lives.
std::optional<std::string_view> staging_prefix_of(std::string_view name) {
  for (const std::string_view prefix : kStagingPrefixes) {
    if (os::temporary_name_owner(name, prefix)) return prefix;
  }
  return std::nullopt;
}

std::string StagingLeft::message() const { return "Temporary folder remains at " + path + ": " + error.message; }

Staging::Staging(os::UniqueFd folder, std::string folder_path, std::string name, StagedKind kind, os::UniqueFd item,
                 std::unique_ptr<StagingJournal::Note> note)
    : folder_(std::move(folder)),
      folder_path_(std::move(folder_path)),
      name_(std::move(name)),
      kind_(kind),
      item_(std::move(item)),
      note_(std::move(note)) {}

Staging::Staging(Staging&& other) noexcept
    : folder_(std::move(other.folder_)),
      folder_path_(std::move(other.folder_path_)),
      name_(std::move(other.name_)),
      kind_(other.kind_),
      item_(std::move(other.item_)),
      note_(std::move(other.note_)),
      state_(other.state_) {
  // Without this the moved-from object would still count as staged, and its destructor would try
  // to discard an item that now belongs to the new object.
  other.state_ = State::discarded;
}

Staging::~Staging() {
  // A destructor cannot report what remains, so a caller who needs to know must call discard
  // itself beforehand.
  if (state_ == State::staged) (void)discard();
}

base::Result<Staging> Staging::create(int folder, std::string folder_path, std::string_view prefix, StagedKind kind,
                                      StagingJournal* journal) {
  // The staging's own descriptor of the same folder: "." is never a link, so this is the folder itself.
  auto own = os::open_folder_nofollow_at(folder, ".");
  if (!own) return base::fail(at_path(own.error(), folder_path));
  std::unique_ptr<StagingJournal::Note> note;
  if (journal) {
    // A journal that cannot take the note ends the creation while nothing is on disk yet.
    auto noted = journal->note(folder_path);
    if (!noted) return base::fail(std::move(noted.error()));
    note = std::move(*noted);
  }
  // Starting at EEXIST lets the loop run its first round. Only a taken name leads to another
  // round; after eight of them the loop ends and the last line reports EEXIST for the folder.
  int error = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts && error == EEXIST; ++attempt) {
    std::string name = os::temporary_name(prefix);
    if (kind == StagedKind::file) {
      auto made = os::create_new_file_at(own->get(), name, 0666);
      if (made) return Staging(std::move(*own), std::move(folder_path), std::move(name), kind, std::move(*made), std::move(note));
      error = made.error();
      if (error != EEXIST) return base::fail(at_path(error, joined(folder_path, name)));
      continue;
    }
    // Mode 0700 keeps other users out of the folder while it is being filled.
    auto made = os::create_folder_at(own->get(), name, 0700);
    if (!made) {
      error = made.error();
      if (error != EEXIST) return base::fail(at_path(error, joined(folder_path, name)));
      continue;
    }
    auto opened = os::open_folder_nofollow_at(own->get(), name);
    // No Staging owns the new folder yet, so no destructor would remove it; it has to go here.
    if (!opened) {
      (void)os::remove_tree_at(own->get(), name);
      return base::fail(at_path(opened.error(), joined(folder_path, name)));
    }
    return Staging(std::move(*own), std::move(folder_path), std::move(name), kind, std::move(*opened), std::move(note));
  }
  return base::fail(at_path(error, folder_path));
}

std::string Staging::path() const { return joined(folder_path_, name_); }

// An empty `inner` publishes the staged item itself; otherwise `inner` names an entry inside the
// staged folder, which is moved out beside it. After such an inner publish the state stays staged,
// so further entries can follow and the rest is still discarded at the end.
base::Result<std::string> Staging::publish(const std::string& inner, const std::string& wanted, Naming naming) {
  if (state_ != State::staged) return base::fail(base::ErrorKind::other, "nothing is staged at " + path());
  const int from_folder = inner.empty() ? folder_.get() : item_.get();
  const std::string& from = inner.empty() ? name_ : inner;
  const int attempts = naming == Naming::exact ? 1 : vfs::kFreeNameTries;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name = candidate_name(wanted, attempt);
    // The rename itself finds out whether the name is free. A separate check beforehand would
    // leave a gap in which another process could take it.
    auto renamed = os::rename_no_replace_at(from_folder, from, folder_.get(), name);
    if (renamed) {
      if (inner.empty()) {
        state_ = State::published;
        item_.reset();
        // The temporary name no longer exists after the rename, so the journal has nothing left to
        // track.
        note_.reset();
      }
      return name;
    }
    // Only a taken name is worth another candidate; any other error would end the search. The
    // state is untouched, so the item can still be published or discarded.
    if (renamed.error() != EEXIST) {
      return base::fail(os::error_kind(renamed.error()),
                        "cannot rename " + joined(inner.empty() ? folder_path_ : path(), from) + " to " +
                            joined(folder_path_, name) + ": " + os::file_error_text(renamed.error()));
    }
  }
  if (naming == Naming::exact) {
    return base::fail(base::ErrorKind::already_exists, "\u201c" + wanted + "\u201d already exists");
  }
  return base::fail(base::ErrorKind::limit, "cannot find a free name for " + wanted);
}

std::optional<StagingLeft> Staging::discard() {
  if (state_ != State::staged) return std::nullopt;
  // Set before the removal, so a failed one is not repeated by the destructor, and a second call
  // returns nothing.
  state_ = State::discarded;
  item_.reset();
  auto gone = kind_ == StagedKind::folder ? os::remove_tree_at(folder_.get(), name_)
                                          : os::remove_at(folder_.get(), name_, /*is_folder=*/false);
  // A remainder stays journalled while the staging lives, so a kill now still leaves it findable.
  if (gone || gone.error() == ENOENT) {
    // ENOENT counts as success, since an item that someone else already removed leaves nothing
    // behind.
    note_.reset();
    return std::nullopt;
  }
  return StagingLeft{path(), base::Error{os::error_kind(gone.error()), os::file_error_text(gone.error())}};
}

}  // namespace operations
