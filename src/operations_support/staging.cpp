#include "operations_support/staging.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/path_segments.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "os/rename_no_replace.h"
#include "os/system_error.h"
#include "os/temporary_names.h"
#include "os/tree_removal.h"
#include "vfs/vfs.h"

namespace operations_support {
namespace {

/// A fresh name is new to every call of every running process; a taken one is a stray, tried past a few times.
constexpr int kCreateAttempts = 8;

std::string joined(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

base::Error at_path(int code, const std::string& path) {
  return base::Error{os::error_kind(code), os::file_error_text(code) + " at path \"" + path + "\""};
}

std::string candidate_name(const std::string& wanted, int attempt) {
  return attempt == 0 ? wanted : base::copy_name(wanted, attempt);
}

/// Whether `status` (an item's own, links not followed) is the regular file `expected`.
bool is_expected_file(const os::FileStatus& status, ItemIdentity expected) {
  return S_ISREG(status.mode) && !status.is_symlink() && status.device() == expected.device &&
         status.inode == expected.inode;
}

}  // namespace

std::string replaced_since_opened(const std::string& path) {
  return path + " was replaced by another item since it was opened";
}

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
  other.state_ = State::discarded;
}

Staging::~Staging() {
  if (state_ == State::staged) (void)discard();
}

base::Result<Staging> Staging::create(int folder, std::string folder_path, std::string_view prefix, StagedKind kind,
                                      StagingJournal* journal) {
  // The staging's own descriptor of the same folder: "." is never a link, so this is the folder itself.
  auto own = os::open_folder_nofollow_at(folder, ".");
  if (!own) return base::fail(at_path(own.error(), folder_path));
  std::unique_ptr<StagingJournal::Note> note;
  if (journal) {
    auto noted = journal->note(folder_path);
    if (!noted) return base::fail(std::move(noted.error()));
    note = std::move(*noted);
  }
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
    auto made = os::create_folder_at(own->get(), name, 0700);
    if (!made) {
      error = made.error();
      if (error != EEXIST) return base::fail(at_path(error, joined(folder_path, name)));
      continue;
    }
    auto opened = os::open_folder_nofollow_at(own->get(), name);
    if (!opened) {
      (void)os::remove_tree_at(own->get(), name);
      return base::fail(at_path(opened.error(), joined(folder_path, name)));
    }
    return Staging(std::move(*own), std::move(folder_path), std::move(name), kind, std::move(*opened), std::move(note));
  }
  return base::fail(at_path(error, folder_path));
}

std::string Staging::path() const { return joined(folder_path_, name_); }

base::Result<std::string> Staging::publish(const std::string& inner, const std::string& wanted, Naming naming) {
  if (state_ != State::staged) return base::fail(base::ErrorKind::other, "nothing is staged at " + path());
  const int from_folder = inner.empty() ? folder_.get() : item_.get();
  const std::string& from = inner.empty() ? name_ : inner;
  const int attempts = naming == Naming::exact ? 1 : vfs::kFreeNameTries;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name = candidate_name(wanted, attempt);
    auto renamed = os::rename_no_replace_at(from_folder, from, folder_.get(), name);
    if (renamed) {
      if (inner.empty()) {
        state_ = State::published;
        item_.reset();
        note_.reset();
      }
      return name;
    }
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

base::Result<std::optional<StagingLeft>> Staging::publish_replacing(const std::string& wanted, ItemIdentity expected) {
  if (state_ != State::staged || kind_ != StagedKind::file) {
    return base::fail(base::ErrorKind::other, "nothing is staged at " + path());
  }
  const std::string target = joined(folder_path_, wanted);
  const auto refused = [&] { return base::fail(base::ErrorKind::other, replaced_since_opened(target)); };
  const auto failed = [&](int code) {
    return base::fail(os::error_kind(code), "cannot replace " + target + ": " + os::file_error_text(code));
  };
  // The exchange, not a look and then a replacing rename: a look leaves a moment in which another item can
  // be traded in at the name, and the rename would then destroy that item unseen. Traded in one step, the
  // item that left the name is looked at under the hidden name where nothing else acts, and only the
  // proven file is removed; any other item is traded back as it was.
  auto exchanged = os::exchange_at(folder_.get(), name_, folder_.get(), wanted);
  if (!exchanged && exchanged.error() != EINVAL) return failed(exchanged.error());
  if (!exchanged) {
    // This file system cannot exchange: the look and the rename are as close as it allows. The rename
    // replaces a link traded in meanwhile rather than following it, so nothing outside the folder is
    // written, but an item traded in between the two steps would be lost.
    auto now = os::stat_at(folder_.get(), wanted, os::LinkMode::no_follow);
    if (!now) return failed(now.error());
    if (!is_expected_file(*now, expected)) return refused();
    if (auto renamed = os::rename_replacing_at(folder_.get(), name_, folder_.get(), wanted); !renamed) {
      return failed(renamed.error());
    }
    state_ = State::published;
    item_.reset();
    note_.reset();
    return std::optional<StagingLeft>{};
  }
  auto old = os::stat_at(folder_.get(), name_, os::LinkMode::no_follow);
  if (!old || !is_expected_file(*old, expected)) {
    // Whatever was traded in goes back under its name, and the staged file under the hidden one.
    if (auto back = os::exchange_at(folder_.get(), name_, folder_.get(), wanted); !back) {
      state_ = State::published;  // the hidden name holds another's item now: never remove it
      item_.reset();
      return base::fail(base::ErrorKind::other, replaced_since_opened(target) + "; the item found there is at " +
                                                    path() + ": " + os::file_error_text(back.error()));
    }
    return refused();
  }
  state_ = State::published;
  item_.reset();
  if (auto gone = os::remove_at(folder_.get(), name_, /*is_folder=*/false); !gone && gone.error() != ENOENT) {
    // The replaced file stays journalled while this staging lives, so the start after a kill finds it.
    return std::optional<StagingLeft>{
        StagingLeft{path(), base::Error{os::error_kind(gone.error()), os::file_error_text(gone.error())}}};
  }
  note_.reset();
  return std::optional<StagingLeft>{};
}

std::optional<StagingLeft> Staging::discard() {
  if (state_ != State::staged) return std::nullopt;
  state_ = State::discarded;
  item_.reset();
  auto gone = kind_ == StagedKind::folder ? os::remove_tree_at(folder_.get(), name_)
                                          : os::remove_at(folder_.get(), name_, /*is_folder=*/false);
  // A remainder stays journalled while the staging lives, so a kill now still leaves it findable.
  if (gone || gone.error() == ENOENT) {
    note_.reset();
    return std::nullopt;
  }
  return StagingLeft{path(), base::Error{os::error_kind(gone.error()), os::file_error_text(gone.error())}};
}

}  // namespace operations_support
