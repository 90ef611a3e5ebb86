// SftpFs: deleting, checking targets, copying within the host (the six copy steps of the coordinator's
// walk), moving, creating and renaming.

#include <algorithm>

#include "sshfs/sftp_fs.h"
#include "sshfs/sftp_fs_internal.h"
#include "os/temporary_names.h"
#include "transfer/coordinator.h"
#include "transfer/copy_file.h"
#include "vfs/pause_point.h"
#include "vfs/slash_paths.h"

namespace sshfs {
namespace {

// Largest piece asked of the server in one copy-data request. The loop reaches a pause point only
// between requests, so this also bounds how much is copied before a stop takes effect.
constexpr std::uint64_t kServerCopyChunk = 16 * 1024 * 1024;
// Upper limit for one read. The server may answer with less, so copy_through moves forward by the
// bytes it received and not by this number.
constexpr std::uint32_t kCopyReadSize = 1024 * 1024;

/// Sends SETSTAT with the carried-over attributes; a refusal is dropped.
void apply_attributes(SftpFs& location, const std::string& path, const SftpAttributes& source) {
  (void)location.client().setstat(path, copy_attributes(source));
}

// Hands the walk one child pair at a time from a listing that was read in full beforehand. Pairs
// are moved out, so a listing can be walked only once; an empty optional marks the end, and asking
// again after it gives the same answer.
class ListedChildren final : public transfer::CopyChildren {
 public:
  explicit ListedChildren(std::vector<transfer::CopyPair> pairs) : pairs_(std::move(pairs)) {}
  base::Result<std::optional<transfer::CopyPair>> next() override {
    if (index_ == pairs_.size()) return std::optional<transfer::CopyPair>();
    return std::optional<transfer::CopyPair>(std::move(pairs_[index_++]));
  }

 private:
  std::vector<transfer::CopyPair> pairs_;
  std::size_t index_ = 0;
};

}  // namespace

/// The steps of a copy within one host, for the coordinator's walk.
class SftpCopyOps final : public transfer::CopySteps {
 public:
  /// `in_hidden_tree`: the walk writes a tree that is itself under a hidden name, so its files are written
  /// under their own names; otherwise each file is written under a hidden name beside its target.
  SftpCopyOps(SftpFs& location, vfs::OperationControl& control, bool in_hidden_tree = false)
      : location_(location), control_(control), in_hidden_tree_(in_hidden_tree) {}

  // Classifies an entry and remembers its attributes, so that the copy step that follows for the
  // same path needs no second request. Whatever is neither a link nor a folder counts as a file
  // here, sockets and FIFOs included; copy_file refuses those later.
  base::Result<transfer::InspectedEntry> inspect(const std::string& source) override {
    auto attributes = location_.remote_attributes(source);
    if (!attributes) return base::fail(attributes.error());
    transfer::InspectedEntry entry;
    entry.display_name = vfs::default_display_name(source);
    entry.kind = attributes->is_symlink()     ? transfer::CopyEntryKind::link
                 : attributes->is_directory() ? transfer::CopyEntryKind::folder
                                              : transfer::CopyEntryKind::file;
    last_source_ = source;
    last_attributes_ = *attributes;
    return entry;
  }

  // Recreates the link with the same target text, without resolving it, so a relative or dangling
  // link is copied as it stands. The link is made directly under its destination name because it
  // appears in one request and has no partial state to hide.
  base::Status copy_link(const transfer::CopyPair& pair) override {
    auto target = location_.client().readlink(pair.source);
    if (!target) return base::fail(location_.failure("read link", pair.source, target.error()));
    if (auto made = location_.client().symlink(*target, pair.destination); !made) {
      return base::fail(location_.failure("create link", pair.destination, made.error()));
    }
    return {};
  }

  base::Status create_folder(const std::string& destination) override {
    if (auto made = location_.client().mkdir(destination); !made) {
      return base::fail(location_.failure("create", destination, made.error()));
    }
    return {};
  }

  // Lists the whole folder before the first child is copied and pairs each name with its place
  // under the destination. One name that cannot be joined fails the folder as a whole.
  base::Result<std::unique_ptr<transfer::CopyChildren>> list_children(const transfer::CopyPair& pair) override {
    // The attributes are saved now because inspecting the first child overwrites the remembered
    // entry, while finish_folder needs the folder's own values after its children are written.
    folder_attributes_.emplace_back(pair.destination, attributes_of(pair.source));
    auto listed = location_.read_remote_dir(pair.source);
    if (!listed) return base::fail(listed.error());
    std::vector<transfer::CopyPair> pairs;
    for (const SftpName& entry : *listed) {
      auto source = location_.join(pair.source, entry.name);
      if (!source) return base::fail(source.error());
      auto destination = location_.join(pair.destination, entry.name);
      if (!destination) return base::fail(destination.error());
      pairs.push_back({std::move(*source), std::move(*destination)});
    }
    return std::unique_ptr<transfer::CopyChildren>(std::make_unique<ListedChildren>(std::move(pairs)));
  }

  // Copies one file in a fixed order: check the type, open the source, create the output, copy,
  // compare sizes, close, set attributes, rename. `created` is set only at the very end, so after
  // a failure the caller sees it unchanged.
  base::Status copy_file(const transfer::CopyPair& pair, bool& created) override {
    // When the attributes cannot be read, the record is empty: the type check below lets the entry
    // through to open, and the missing size selects copy_through.
    const SftpAttributes attributes = attributes_of(pair.source);
    // A FIFO's open would block the single-threaded server for every other request of the host.
    if (attributes.has(kAttrPermissions) && !attributes.is_regular()) {
      return base::fail(base::ErrorKind::invalid_input,
                        "cannot open " + location_.host() + ":" + pair.source + ": not a regular file");
    }
    SftpClient& client = location_.client();
    auto source = client.open(pair.source, kOpenRead);
    if (!source) return base::fail(location_.failure("open", pair.source, source.error()));
    // The copy is written under a hidden name beside its target and takes the target's name only once it
    // is complete, so a kill or a lost connection never leaves a partial file under the real name.
    if (auto absent = location_.ensure_absent(pair.destination); !absent) return absent;
    auto folder = vfs::parent_of(pair.destination);
    if (!folder) return base::fail(base::ErrorKind::invalid_input, location_.host() + ":" + pair.destination + " has no folder");
    // Inside a hidden tree the staging path is the destination itself, since the folder above
    // already hides the unfinished file. Otherwise it is a temporary name in the same folder, so
    // that a plain rename can put it in place.
    auto staging = in_hidden_tree_ ? base::Result<std::string>(pair.destination)
                                   : location_.join(*folder, os::temporary_name(transfer::kTemporaryPrefix));
    if (!staging) return base::fail(staging.error());
    auto target = location_.create_new_file(*staging);
    if (!target) return base::fail(target.error());

    // Copying on the server keeps the bytes off the connection, but it needs both the extension
    // and a known size to count towards. Without either one, the data is read and written back
    // through this client.
    base::Status copied = client.has_extension(kCopyData) && attributes.has(kAttrSize)
                              ? copy_on_server(*source, *target, pair, attributes.size)
                              : copy_through(*source, *target, pair);
    if (copied) {
      // The server copies the size it was told; a file that grew or shrank meanwhile would be cut.
      auto now = client.stat(pair.source);
      // Both copy methods leave their total in copied_bytes_. If 100 bytes were copied and the
      // source now reports 120, the copy fails; a server that reports no size skips the
      // comparison.
      if (!now) {
        copied = base::fail(location_.failure("copy", pair.source, now.error()));
      } else if (now->has(kAttrSize) && now->size != copied_bytes_) {
        copied = base::fail(base::ErrorKind::other, "cannot copy " + location_.host() + ":" + pair.source +
                                                        ": the source changed while copying");
      }
    }
    (void)source->close();
    // The server's answer to the close is the last word on the written bytes: a refused close is a failed copy.
    if (auto closed = target->close(); !closed && copied) {
      copied = base::fail(location_.failure("write", pair.destination, closed.error()));
    }
    if (copied) {
      // Attributes go on after the close, since a later write would move the modification time
      // again, and before the rename, so the file shows up under its real name with its mode and
      // times already set.
      apply_attributes(location_, *staging, attributes);
      // Plain RENAME never replaces: a target that appeared meanwhile stays and this copy fails.
      if (!in_hidden_tree_) copied = location_.rename(*staging, pair.destination);
    }
    if (!copied) {
      // The walk removes only what it saw created; a failed file step removes its own output.
      (void)client.remove(*staging);
      return copied;
    }
    created = true;
    return {};
  }

  // Has to run after the folder's children are written: adding entries changes the folder's
  // modification time, and a copied read-only mode would stop them from being created. The search
  // goes backwards because the folder being finished is usually near the end of the list. A path
  // without a record is left as it is.
  base::Status finish_folder(const transfer::CopyPair& pair) override {
    for (auto it = folder_attributes_.rbegin(); it != folder_attributes_.rend(); ++it) {
      if (it->first == pair.destination) {
        apply_attributes(location_, pair.destination, it->second);
        break;
      }
    }
    return {};
  }

  base::Status remove_output(const std::string& destination) override {
    return location_.delete_entry(destination, vfs::FolderDelete::with_contents);
  }

 private:
  // The attributes `inspect` read for the entry the walk is on.
  SftpAttributes attributes_of(const std::string& source) {
    // Reuses what inspect read when the walk is still on that entry, and asks the server
    // otherwise. A failed lstat yields a record with no flags, from which copy_attributes carries
    // nothing over.
    if (source == last_source_) return last_attributes_;
    return location_.client().lstat(source).value_or(SftpAttributes{});
  }

  // Copies `size` bytes in requests of at most kServerCopyChunk, using the same offset on both
  // sides. A file of 40 MiB takes three requests of 16, 16 and 8 MiB; an empty file sends none.
  // Progress is counted after each successful request.
  base::Status copy_on_server(RemoteHandle& source, RemoteHandle& target, const transfer::CopyPair& pair,
                              std::uint64_t size) {
    copied_bytes_ = 0;
    while (copied_bytes_ < size) {
      if (auto go_on = vfs::pause_point(control_); !go_on) return go_on;
      const std::uint64_t chunk = std::min(kServerCopyChunk, size - copied_bytes_);
      auto done = location_.client().copy_data(source, copied_bytes_, chunk, target, copied_bytes_);
      if (!done) return base::fail(location_.failure("copy", pair.source, done.error()));
      copied_bytes_ += chunk;
      control_.done.fetch_add(chunk);
    }
    return {};
  }

  // Reads until the server returns an empty piece, so the size need not be known in advance. Each
  // piece is written at the offset it was read from, and both counters grow only once the write
  // has succeeded.
  base::Status copy_through(RemoteHandle& source, RemoteHandle& target, const transfer::CopyPair& pair) {
    copied_bytes_ = 0;
    for (;;) {
      if (auto go_on = vfs::pause_point(control_); !go_on) return go_on;
      auto piece = location_.client().read(source, copied_bytes_, kCopyReadSize);
      if (!piece) return base::fail(location_.failure("read", pair.source, piece.error()));
      if (piece->empty()) return {};
      if (auto written = location_.client().write(target, copied_bytes_, *piece); !written) {
        return base::fail(location_.failure("write", pair.destination, written.error()));
      }
      copied_bytes_ += piece->size();
      control_.done.fetch_add(piece->size());
    }
  }

  SftpFs& location_;
  vfs::OperationControl& control_;
  bool in_hidden_tree_;
  // Path and attributes of the latest successful inspect. They are set together and must stay a
  // pair, because attributes_of trusts the attributes whenever the path is equal.
  std::string last_source_;
  SftpAttributes last_attributes_;
  // Bytes copied for the current file, which is also the next offset. Each copy method resets it,
  // and copy_file compares it with the source's size afterwards.
  std::uint64_t copied_bytes_ = 0;
  // Destination folder and source attributes, in the order the folders were listed. Entries stay
  // for the lifetime of the object.
  std::vector<std::pair<std::string, SftpAttributes>> folder_attributes_;
};

// Uses lstat, so a dangling link counts as present. Only the answer "no such file" proves absence;
// a refused permission or a lost connection is returned as a failure, because it leaves the
// question open.
base::Status SftpFs::ensure_absent(const std::string& path) {
  auto attributes = client().lstat(path);
  if (attributes) return base::fail(base::ErrorKind::already_exists, host() + ":" + path + " already exists");
  if (attributes.error().kind == SftpFailureKind::status && attributes.error().status == kStatusNoSuchFile) return {};
  return base::fail(failure("check", path, attributes.error()));
}

// Checks shared by copying and moving: both paths are given, the target is free, and a folder does
// not land inside itself. Only folders need the last check, so for other entries the two resolve
// calls are saved.
base::Status SftpFs::check_transfer_target(const std::string& from, const std::string& to) {
  for (const std::string* path : {&from, &to}) {
    if (auto valid = require_path(*path); !valid) return valid;
  }
  if (auto absent = ensure_absent(to); !absent) return absent;
  auto attributes = remote_attributes(from);
  if (!attributes) return base::fail(attributes.error());
  if (!attributes->is_directory()) return {};
  auto source = resolve(from);
  if (!source) return base::fail(source.error());
  // The target does not exist yet, so its parent is resolved instead. Moving /a to /a/b/c gives
  // the parent /a/b, which lies within /a, and is refused; /a/b to /a/c gives /a, which is not
  // within /a/b, and passes.
  auto target_parent = resolve(vfs::parent_of(to).value_or("."));
  if (!target_parent) return base::fail(target_parent.error());
  if (vfs::path_is_within(*target_parent, *source)) {
    return base::fail(base::ErrorKind::invalid_input, "cannot put " + from + " inside itself");
  }
  return {};
}

// Deletes in two passes. The first goes through the folders level by level, removes everything
// that is not a folder and queues the subfolders; the second removes the emptied folders. The
// first failure stops it, and what was deleted by then stays deleted.
base::Status SftpFs::remove_tree(const std::string& path) {
  std::vector<std::string> folders{path};
  for (std::size_t index = 0; index < folders.size(); ++index) {
    // Taken by copy, because the push_back below can reallocate the vector and would leave a
    // reference dangling.
    const std::string folder = folders[index];
    auto listed = read_remote_dir(folder);
    if (!listed) return base::fail(listed.error());
    for (const SftpName& entry : *listed) {
      auto child = join(folder, entry.name);
      if (!child) return base::fail(child.error());
      // A link to a folder has the link type in its own attributes, so it is removed as an entry
      // and the folder it points to is not entered.
      if (entry.attributes.is_directory()) {
        folders.push_back(std::move(*child));
      } else if (auto removed = client().remove(*child); !removed) {
        return base::fail(failure("delete", *child, removed.error()));
      }
    }
  }
  // A subfolder is queued after its parent, so going backwards meets children first. For /a, /a/b,
  // /a/b/c the order is c, b, a, and each rmdir finds an empty folder.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (auto removed = client().rmdir(*it); !removed) return base::fail(failure("delete", *it, removed.error()));
  }
  return {};
}

base::Status SftpFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  if (auto valid = require_path(path); !valid) return valid;
  auto attributes = remote_attributes(path);
  if (!attributes) return base::fail(attributes.error());
  if (attributes->is_directory()) {
    if (folders == vfs::FolderDelete::with_contents) return remove_tree(path);
    auto removed = client().rmdir(path);
    if (removed) return {};
    base::Error error = failure("delete", path, removed.error());
    // OpenSSH answers a non-empty folder with "Failure"; its listing says which it was.
    if (error.kind == base::ErrorKind::other) {
      auto listed = read_remote_dir(path);
      if (listed && !listed->empty()) error.kind = base::ErrorKind::not_empty;
    }
    return base::fail(std::move(error));
  }
  if (auto removed = client().remove(path); !removed) return base::fail(failure("delete", path, removed.error()));
  return {};
}

// Runs the checks, then the coordinator's walk. A single file or link goes straight to its target,
// because copy_file does its own staging; a folder is staged as a whole. The parent test in
// check_transfer_target covers the hidden folder too, as it sits in the same parent.
base::Status SftpFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (auto allowed = check_transfer_target(from, to); !allowed) return allowed;
  auto attributes = remote_attributes(from);
  if (!attributes) return base::fail(attributes.error());
  if (!attributes->is_directory() || attributes->is_symlink()) {
    SftpCopyOps steps(*this, control);
    return transfer::run_copy_walk(steps, control, transfer::CopyPair{from, to});
  }
  // A folder is built under a hidden name beside its target and takes the target's name only once whole,
  // by the plain RENAME that never replaces: a kill or a lost connection leaves only the hidden name.
  auto folder = vfs::parent_of(to);
  if (!folder) return base::fail(base::ErrorKind::invalid_input, host() + ":" + to + " has no folder");
  auto hidden = join(*folder, os::temporary_name(transfer::kTemporaryPrefix));
  if (!hidden) return base::fail(hidden.error());
  SftpCopyOps steps(*this, control, /*in_hidden_tree=*/true);
  // A failed walk is returned without deleting anything here, since the walk removes what it
  // created through remove_output. Only a failure of the rename below leaves a finished tree for
  // this method to remove.
  if (auto copied = transfer::run_copy_walk(steps, control, transfer::CopyPair{from, *hidden}); !copied) return copied;
  auto placed = rename(*hidden, to);
  if (placed) return {};
  base::Error error = std::move(placed.error());
  if (auto removed = delete_entry(*hidden, vfs::FolderDelete::with_contents); !removed) {
    // The rename error stays the reported one; a failed cleanup only adds where the leftover lies,
    // so that the user can find it.
    error.message += "; partial output may remain at " + host() + ":" + *hidden + ": " + removed.error().message;
  }
  return base::fail(std::move(error));
}

base::Status SftpFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (auto allowed = check_transfer_target(from, to); !allowed) return allowed;
  // Read before the move, because afterwards nothing is left at `from` to ask for a size.
  auto attributes = remote_attributes(from);
  if (!attributes) return base::fail(attributes.error());
  // Plain RENAME: OpenSSH refuses an existing target, so an entry that appeared after the check stays.
  if (auto moved = client().rename(from, to); !moved) {
    base::Error error = failure("move", from, moved.error());
    // The server's general failure does not say why it refused. If the target exists now, that is
    // taken as the reason and the caller gets the more exact kind.
    if (error.kind == base::ErrorKind::other && exists(to)) error.kind = base::ErrorKind::already_exists;
    return base::fail(std::move(error));
  }
  control.done.fetch_add(attributes->has(kAttrSize) ? attributes->size : 0);
  return {};
}

base::Status SftpFs::create_dir(const std::string& path) {
  if (auto valid = require_path(path); !valid) return valid;
  if (auto absent = ensure_absent(path); !absent) return absent;
  if (auto made = client().mkdir(path); !made) return base::fail(creation_failure("create", path, made.error()));
  return {};
}

// With a template the new file is a copy of it, run under a control local to this call, so the
// caller sees no progress from it. Without one an empty file is created, and it counts as made
// only once the close succeeds.
base::Status SftpFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (auto valid = require_path(path); !valid) return valid;
  if (template_path) {
    vfs::OperationControl control;
    return copy_within(*template_path, path, control);
  }
  auto file = create_new_file(path);
  if (!file) return base::fail(file.error());
  if (auto closed = file->close(); !closed) return base::fail(failure("create", path, closed.error()));
  return {};
}

// The target text is passed on unchecked and may name something that does not exist; only the
// link's own path must not be empty.
base::Status SftpFs::create_symlink(const std::string& target, const std::string& path) {
  if (auto valid = require_path(path); !valid) return valid;
  if (auto made = client().symlink(target, path); !made) {
    return base::fail(creation_failure("create link", path, made.error()));
  }
  return {};
}

// Also the last step of staged copies, which rely on it to refuse an existing target. Renaming a
// path to itself fails with already_exists, as the path is found present.
base::Status SftpFs::rename(const std::string& from, const std::string& to) {
  for (const std::string* path : {&from, &to}) {
    if (auto valid = require_path(*path); !valid) return valid;
  }
  if (auto absent = ensure_absent(to); !absent) return absent;
  if (auto renamed = client().rename(from, to); !renamed) {
    base::Error error = failure("rename", from, renamed.error());
    if (error.kind == base::ErrorKind::other && exists(to)) error.kind = base::ErrorKind::already_exists;
    return base::fail(std::move(error));
  }
  return {};
}

}  // namespace sshfs
