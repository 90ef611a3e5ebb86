// The changes of the FTP location besides file contents: folders, deletes, copies and moves inside the
// server, and the guarded removal of a move's sources. Nothing is replaced or removed on a guess: each
// removal looks the entry up again right before its own DELE or RMD.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "ftp/data.h"
#include "ftp/ftp_fs.h"
#include "ftp/paths.h"
#include "ftp/upload.h"
#include "transfer/across.h"
#include "vfs/operation_control.h"
#include "vfs/transfer_ends.h"
#include "vfs/walk.h"

namespace ftp {
namespace {

// A link to a folder does not count as a folder: it is removed with DELE and its target is never
// entered.
bool is_real_folder(const vfs::FileMeta& entry) { return entry.is_dir && !entry.is_symlink; }

/// `[is_dir,is_symlink,size,modified|null,"tag"|null]`, compact.
std::string entry_fingerprint(const vfs::FileMeta& entry) {
  // A 12-byte file without time or tag becomes "[false,false,12,null,null]". `check_stored_folder`
  // parses this text back by position, so the order and types of the five values must change in
  // both places together.
  std::string text = "[";
  text += entry.is_dir ? "true," : "false,";
  text += entry.is_symlink ? "true," : "false,";
  text += std::to_string(entry.size) + ",";
  text += entry.modified ? std::to_string(*entry.modified) : "null";
  text += ",";
  if (entry.version_tag) {
    base::append_json_string(text, *entry.version_tag);
  } else {
    text += "null";
  }
  return text + "]";
}

base::Error changed(const char* message) { return base::Error{base::ErrorKind::other, message}; }

/// The tree at `path`: the entry first, every folder before its entries, each with the size its listing
/// gave (0 for a folder), so that the record measures the tree. Where this server's listings may lack hidden
/// entries the record carries no sizes: the tree is then measured by the walk, which says it is partial.
base::Result<std::vector<vfs::SourceSnapshot>> snapshot_tree(FtpFs& location, const std::string& path) {
  auto root = location.stat(path);
  if (!root) return base::fail(root.error());
  std::vector<vfs::FileMeta> pending{std::move(*root)};
  std::vector<vfs::SourceSnapshot> snapshot;
  // A server that lists a folder inside itself ends the record with kind `limit`.
  vfs::walk::EnteredFolders entered(location);
  // The pending entries form a stack, and a folder is recorded before its children are popped. For
  // /a holding folder b (with file c) and file d, listed in that order, the record is /a, /a/d,
  // /a/b, /a/b/c. `remove_moved_sources` relies on this: read backwards, it has every entry before
  // its folder.
  while (!pending.empty()) {
    vfs::FileMeta entry = std::move(pending.back());
    pending.pop_back();
    if (is_real_folder(entry)) {
      // Admission comes before the listing, so the walk stops at a refused folder without asking
      // the server for its entries.
      if (auto admitted = entered.enter(entry); !admitted) return base::fail(std::move(admitted.error()));
      auto children = location.list_dir(entry.path);
      if (!children) return base::fail(children.error());
      for (vfs::FileMeta& child : *children) pending.push_back(std::move(child));
    }
    const std::uint64_t size = is_real_folder(entry) ? 0 : entry.size;
    snapshot.push_back(vfs::SourceSnapshot{entry.path, entry_fingerprint(entry), std::nullopt, size});
  }
  // Read after the walk, so that a flag raised during the walk's own listings still counts. The
  // sizes inside the fingerprints stay; just the separate size fields are cleared.
  if (location.state()->hidden_may_be_missing.load()) {
    for (vfs::SourceSnapshot& entry : snapshot) entry.size.reset();
  }
  return snapshot;
}

// Reduces a record to path and fingerprint in sorted order, so that two walks compare equal even
// if the server listed the entries in a different order.
std::vector<std::pair<std::string, std::string>> sorted_pairs(const std::vector<vfs::SourceSnapshot>& snapshot) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const vfs::SourceSnapshot& entry : snapshot) pairs.emplace_back(entry.path, entry.tag);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

/// Checks a folder's stored fingerprint against the folder now.
base::Status check_stored_folder(const std::string& stored, const vfs::FileMeta& now) {
  // With exceptions off, text that is not JSON yields a discarded value, which fails the array
  // test below and is reported as an invalid snapshot.
  const nlohmann::json values = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
  const bool well_formed = values.is_array() && values.size() == 5 && values[0].is_boolean() &&
                           values[1].is_boolean() && values[2].is_number_unsigned() &&
                           (values[3].is_number_integer() || values[3].is_null()) &&
                           (values[4].is_string() || values[4].is_null());
  if (!well_formed) return base::fail(changed("FTP: invalid source-removal snapshot"));
  const bool was_folder = values[0].get<bool>() && !values[1].get<bool>();
  // Size and time are left out on purpose: removing a folder's entries can change its own
  // modification time. A stored null tag accepts whatever the folder has now, but a stored tag
  // must still be there and be equal.
  const bool same_tag = values[4].is_null() || (now.version_tag && *now.version_tag == values[4].get<std::string>());
  if (!was_folder || !same_tag) return base::fail(changed("FTP: source folder changed; remaining originals kept"));
  return {};
}

}  // namespace

std::string root_prefix(const Connection& connection) {
  std::string_view id = connection.target;
  if (id.starts_with("ftp:")) id.remove_prefix(4);
  return "ftp://" + std::string(id);
}

// Runs one command that takes a single path. The path is resolved against the login directory, and
// the verb doubles as the action in the error text, so a refused DELE reads "FTP: DELE: ...
// (550)".
base::Status run_path_command(const FtpFs& location, std::string_view verb, const std::string& path,
                              std::initializer_list<std::uint16_t> accepted) {
  auto control = location.open_control();
  if (!control) return base::fail(control.error());
  auto target = protocol::server_path(control->login_directory, path);
  if (!target) return base::fail(target.error());
  auto reply = protocol::command(*control, verb, *target);
  // Judged only when a reply arrived; transport failures and rejected codes then leave through the
  // same exit, where `note_connection_failure` sees both.
  if (reply) reply = protocol::expect(std::move(*reply), accepted, verb);
  if (!reply) return base::fail(note_connection_failure(location.state()->connected, reply.error()));
  return {};
}

// Deletes nothing. It succeeds only when the output is already absent; otherwise it fails with the
// most exact advice the upload record allows.
base::Status FtpFs::cleanup_output(const std::string& path) {
  const std::string refused = "FTP: automatic rollback cannot conditionally delete " + path;
  auto normalized = check_changeable_path(path);
  if (normalized) {
    auto found = try_stat(*normalized);
    if (found && !*found) return {};
    if (found && !(*found)->is_dir) {
      // Without a record of an upload under this name, whether the file is whole is unknown, and
      // the general message at the end is used. Folders and failed lookups end there too.
      if (const std::optional<bool> whole = state_->upload_whole(*normalized)) {
        return base::fail(base::ErrorKind::other,
                          *whole ? refused + "; the file under that name is whole: its upload finished"
                                 : refused + "; the file under that name is incomplete: its upload stopped "
                                             "part-way. Retry removes it while it is unchanged and uploads it "
                                             "again");
      }
    }
  }
  return base::fail(base::ErrorKind::other, refused + "; refresh and inspect this copy\u2019s outputs");
}

base::Result<std::vector<vfs::SourceSnapshot>> FtpFs::snapshot_sources(const std::string& path) {
  // `remove_moved_sources` normalizes its path in the same way, so the paths of both records can
  // be compared directly.
  auto normalized = check_changeable_path(path);
  if (!normalized) return base::fail(normalized.error());
  return snapshot_tree(*this, *normalized);
}

// Works in two stages. A new record of the whole tree must first equal the stored one, so a change
// found there costs no original. Then the entries go one by one, each checked again. A failure in
// the second stage stops at once: entries already removed stay removed, and the rest are kept.
base::Status FtpFs::remove_moved_sources(const std::string& path, vfs::FolderDelete folders,
                                         const std::vector<vfs::SourceSnapshot>& snapshots) {
  auto normalized = check_changeable_path(path);
  if (!normalized) return base::fail(normalized.error());
  auto fresh = snapshot_tree(*this, *normalized);
  if (!fresh) return base::fail(fresh.error());
  // The root comes first; anything after it lies inside it.
  if (folders == vfs::FolderDelete::only_if_empty && fresh->size() > 1) {
    return base::fail(base::ErrorKind::not_empty, "FTP: folder is not empty");
  }
  // An added, missing or altered entry makes the lists differ. The separate size fields are not
  // compared, so a record whose sizes were cleared can still match.
  if (sorted_pairs(*fresh) != sorted_pairs(snapshots)) {
    return base::fail(changed("FTP: source changed during copying; originals kept"));
  }
  // Backwards through the record, so a folder's turn comes after that of its recorded entries.
  for (auto stored = snapshots.rbegin(); stored != snapshots.rend(); ++stored) {
    auto now = stat(stored->path);
    if (!now) return base::fail(now.error());
    if (!is_real_folder(*now)) {
      // This also catches a folder that has become a file or link: the first two values of the
      // fingerprint no longer match.
      if (entry_fingerprint(*now) != stored->tag) {
        return base::fail(changed("FTP: source changed during copying; remaining originals kept"));
      }
      if (auto removed = run_path_command(*this, "DELE", stored->path, {250}); !removed) return removed;
      continue;
    }
    // A file that has become a folder fails here, since its stored fingerprint does not describe a
    // real folder.
    if (auto same = check_stored_folder(stored->tag, *now); !same) return same;
    auto children = list_dir(stored->path);
    if (!children) return base::fail(children.error());
    // The recorded entries of this folder are gone by now, so whatever is still listed was not
    // part of the copied tree.
    if (!children->empty()) return base::fail(changed("FTP: new source entries appeared; remaining originals kept"));
    if (auto removed = run_path_command(*this, "RMD", stored->path, {250}); !removed) return removed;
  }
  return {};
}

base::Status FtpFs::create_dir(const std::string& path) {
  auto normalized = check_changeable_path(path);
  if (!normalized) return base::fail(normalized.error());
  // An existing name stops the call before MKD is sent.
  if (auto absent = ensure_absent(*this, *normalized); !absent) return absent;
  return run_path_command(*this, "MKD", *normalized, {257});
}

base::Status FtpFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (template_path) {
    // The copy gets an operation control of its own, so nothing outside this call can steer it.
    vfs::OperationControl control;
    return copy_within(*template_path, path, control);
  }
  auto writer = open_write(path);
  if (!writer) return base::fail(writer.error());
  // Finishing the writer without having written a byte creates the empty file.
  return (*writer)->shutdown();
}

base::Status FtpFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  auto normalized = check_changeable_path(path);
  if (!normalized) return base::fail(normalized.error());
  auto named = stat(*normalized);
  if (!named) return base::fail(named.error());
  // Looks only at the named folder itself. A file or link skips this test whatever `folders` says.
  if (is_real_folder(*named) && folders == vfs::FolderDelete::only_if_empty) {
    auto entries = list_dir(*normalized);
    if (!entries) return base::fail(entries.error());
    if (!entries->empty()) return base::fail(base::ErrorKind::not_empty, "FTP: folder is not empty");
  }
  // Depth first, post-order: every entry of a folder goes before the folder's RMD. Each entry is looked up
  // afresh right before it goes, so a link is deleted with DELE and never entered.
  std::vector<std::pair<std::string, bool>> work{{*normalized, false}};
  while (!work.empty()) {
    // The pair is moved out into a local value before the pop, so `current` stays valid while the
    // stack grows below.
    auto [current, listed] = std::move(work.back());
    work.pop_back();
    if (listed) {
      if (auto removed = run_path_command(*this, "RMD", current, {250}); !removed) return removed;
      continue;
    }
    auto entry = stat(current);
    if (!entry) return base::fail(entry.error());
    if (!is_real_folder(*entry)) {
      if (auto removed = run_path_command(*this, "DELE", current, {250}); !removed) return removed;
      continue;
    }
    auto children = list_dir(current);
    if (!children) return base::fail(children.error());
    // The folder goes back before its children are added, which puts them above it on the stack.
    work.emplace_back(current, true);
    for (vfs::FileMeta& child : *children) work.emplace_back(std::move(child.path), false);
  }
  return {};
}

// Fails without contacting the server, whatever the names are.
base::Status FtpFs::rename(const std::string&, const std::string&) {
  return base::fail(base::ErrorKind::unsupported,
                    "FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU "
                    "support");
}

base::Status FtpFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  return transfer_within(from, to, control, "FTP: cannot copy an entry inside itself", transfer::copy_across);
}

base::Status FtpFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  return transfer_within(from, to, control, "FTP: cannot move an entry inside itself", transfer::move_across);
}

// Shared body of copy and move: `step` is the function that does the work, and `inside_message` is
// the refusal for a target inside its own source, where the tree would be copied into itself.
base::Status FtpFs::transfer_within(const std::string& from, const std::string& to, vfs::OperationControl& control,
                                    const char* inside_message, AcrossStep step) {
  if (vfs::path_is_within(to, from)) return base::fail(base::ErrorKind::invalid_input, inside_message);
  // FTP has no rename: a copy inside the server downloads and uploads again under an exact-name STOU.
  const std::string prefix = root_prefix(state_->credentials.connection);
  // `step` needs a shared pointer for each end, so a second `FtpFs` is made over the same
  // `state_`. Source and target therefore share one location, one prefix and one state, and differ
  // only in their paths.
  auto self = std::static_pointer_cast<vfs::Vfs>(std::make_shared<FtpFs>(state_));
  return step(*state_->pool, {self, prefix, from}, {self, prefix, to}, control);
}

}  // namespace ftp
