#include "operations/transfer_entries.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "os/temporary_names.h"
#include "vfs/pause_point.h"

namespace operations {
namespace {

bool is_real_folder(const vfs::FileMeta& meta) { return meta.is_dir && !meta.is_symlink; }

ItemFailed failed(base::Error error) { return ItemFailed{std::move(error), std::nullopt}; }
ItemFailed failed(base::ErrorKind kind, std::string message) { return failed(base::Error{kind, std::move(message)}); }

/// A done entry: its target, the undo group a replace or merge built, and whether a move kept its source.
ItemDone done_at(std::string target, std::optional<UndoGroup> undo, bool keeps_source) {
  ItemDone done{{std::move(target)}, {}, std::nullopt};
  done.undo = std::move(undo);
  done.keeps_source = keeps_source;
  return done;
}

/// Keeps a write-journal note until this process ends: the folder it names holds a hidden item that could
/// not be removed, and only a start after this process ends may remove it. Never destroyed, so the line is
/// still in the journal file at exit, whatever is torn down first.
void keep_until_exit(std::unique_ptr<operations_support::StagingJournal::Note> note) {
  if (!note) return;
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<operations_support::StagingJournal::Note>>();
  const std::lock_guard lock(mutex);
  kept->push_back(std::move(note));
}

vfs::LossPolicy loss_of(bool copy_without_streams) {
  return copy_without_streams ? vfs::LossPolicy::allow : vfs::LossPolicy::refuse;
}

class Engine {
 public:
  Engine(const TransferServices& services, const EntryRequest& request, vfs::OperationControl& control)
      : services_(services), locations_(*services.locations), request_(request), control_(control) {}

  ItemOutcome run() {
    if (request_.held_source != nullptr && request_.held_destination != nullptr) return run_held();
    return run_by_text();
  }

 private:
  ItemOutcome run_by_text() {
    if (!locations_.capabilities(request_.destination).write) {
      return failed(base::ErrorKind::permission, "this destination is read-only");
    }
    if (request_.is_move && !locations_.capabilities(request_.source).write) {
      return failed(base::ErrorKind::permission, "this source is read-only; copy it instead");
    }
    auto name = request_.source_name != nullptr ? base::Result<std::string>(*request_.source_name)
                                                : locations_.file_name(request_.source);
    if (!name) return failed(std::move(name.error()));
    auto target = locations_.join(request_.destination, *name);
    if (!target) return failed(std::move(target.error()));
    if (*target == request_.source) {
      if (request_.is_move) return ItemUnchanged{};
      return keep_both(*name);
    }
    if (locations_.is_same_or_inside(*target, request_.source)) {
      auto source = locations_.stat(request_.source);
      if (!source) return failed(std::move(source.error()));
      if (source->is_dir) return failed(base::ErrorKind::invalid_input, "Cannot transfer a folder inside itself");
    }
    // Asked below the destination folder as the write opens it: a folder traded for a link is refused here,
    // never answered with the names of the folder the link leads to.
    auto taken = locations_.destination_taken(*target);
    if (!taken) return failed(std::move(taken.error()));
    if (!*taken) return plain(*target);
    return settle_taken(*target, *name);
  }

  /// `run` on the held ends: each check asks the end's backend, and the holder by text only where the backend
  /// refuses, so that every answer is the one `run` gets.
  ItemOutcome run_held() {
    const vfs::TransferEnd& from = *request_.held_source;
    const vfs::TransferEnd& into = *request_.held_destination;
    if (!into.capabilities.write) {
      return failed(base::ErrorKind::permission, "this destination is read-only");
    }
    if (request_.is_move && !from.capabilities.write) {
      return failed(base::ErrorKind::permission, "this source is read-only; copy it instead");
    }
    auto name = request_.source_name != nullptr ? base::Result<std::string>(*request_.source_name)
                                                : held_file_name(locations_, from, request_.source);
    if (!name) return failed(std::move(name.error()));
    auto inner = into.backend->join(into.path, *name);
    // A name the backend refuses is settled by texts, so that the holder's own rule for it (its refusal, in
    // its words and kind) decides.
    if (!inner) return run_by_text();
    const vfs::TransferEnd target = into.at(std::move(*inner));
    const std::string target_text = target.text_of(target.path);
    if (target_text == request_.source) {
      if (request_.is_move) return ItemUnchanged{};
      return keep_both(*name);
    }
    if (inside(target, target_text, from)) {
      auto source = from.backend->stat(from.path);
      if (!source) return failed(std::move(source.error()));
      if (source->is_dir) return failed(base::ErrorKind::invalid_input, "Cannot transfer a folder inside itself");
    }
    auto taken = target.backend->destination_taken(target.path);
    if (!taken) return failed(std::move(taken.error()));
    if (*taken) return settle_taken(target_text, *name);
    if (request_.is_move) {
      base::Status moved = locations_.transfer_held(from, target, control_, {vfs::TransferMode::move});
      if (!moved) return failed(std::move(moved.error()));
      return done_held(target, target_text);
    }
    vfs::WrittenTree* const outer = std::exchange(control_.written, request_.written);
    base::Status copied = locations_.transfer_held(
        from, target, control_, {vfs::TransferMode::copy, loss_of(request_.copy_without_streams), request_.record});
    control_.written = outer;
    if (!copied) return failed(std::move(copied.error()));
    return done_held(target, target_text);
  }

  /// A plain copy or move done at the held `target`, named by the target's name.
  ItemDone done_held(const vfs::TransferEnd& target, const std::string& target_text) {
    ItemDone done = done_at(target_text, std::nullopt, /*keeps_source=*/false);
    if (auto shown = held_file_name(locations_, target, target_text)) done.shown_name = std::move(*shown);
    return done;
  }


  /// Whether `target` lies in the source: asked of the one backend of both ends; ends of two backends of one
  /// kind (two connections that may reach the same storage) are asked of the holder by text.
  bool inside(const vfs::TransferEnd& target, const std::string& target_text, const vfs::TransferEnd& from) const {
    if (target.root_prefix == from.root_prefix) return from.backend->is_same_or_inside(target.path, from.path);
    const auto scheme = [](std::string_view prefix) { return prefix.substr(0, prefix.find("://")); };
    if (scheme(target.root_prefix) != scheme(from.root_prefix)) return false;
    return locations_.is_same_or_inside(target_text, request_.source);
  }

  /// A taken target, settled by the conflict choice.
  ItemOutcome settle_taken(const std::string& target, const std::string& name) {
    switch (request_.choice) {
      case ConflictChoice::error: return failed(base::ErrorKind::already_exists, target + " already exists");
      case ConflictChoice::skip: return ItemSkipped{request_.is_move};
      case ConflictChoice::keep_both: return keep_both(name);
      case ConflictChoice::replace: return replace(target);
      case ConflictChoice::merge: return merge(target);
    }
    return failed(base::ErrorKind::already_exists, target + " already exists");
  }

  ItemOutcome plain(const std::string& target) {
    if (request_.is_move) {
      base::Status moved = locations_.move_within(request_.source, target, control_);
      if (!moved) return failed(std::move(moved.error()));
      return done_at(target, std::nullopt, /*keeps_source=*/false);
    }
    vfs::WrittenTree* const outer = std::exchange(control_.written, request_.written);
    base::Status copied = copy_to(target, loss_of(request_.copy_without_streams));
    control_.written = outer;
    if (!copied) return failed(std::move(copied.error()));
    return done_at(target, std::nullopt, /*keeps_source=*/false);
  }

  /// The copy of the source to the free path `target`, bound to the plan's record when the run took one.
  base::Status copy_to(const std::string& target, vfs::LossPolicy loss) {
    if (request_.record != nullptr) {
      return locations_.copy_recorded(request_.source, target, *request_.record, control_, loss);
    }
    return locations_.copy_entries(request_.source, target, control_, loss);
  }

  ItemOutcome keep_both(const std::string& name) {
    auto free = locations_.free_name(request_.destination, name);
    if (!free) return failed(std::move(free.error()));
    auto target = locations_.join(request_.destination, *free);
    if (!target) return failed(std::move(target.error()));
    return plain(*target);
  }

  ItemOutcome merge(const std::string& target) {
    auto source_meta = locations_.stat(request_.source);
    if (!source_meta) return failed(std::move(source_meta.error()));
    auto target_meta = locations_.stat(target);
    if (!target_meta) return failed(std::move(target_meta.error()));
    if (!is_real_folder(*source_meta) || !is_real_folder(*target_meta)) {
      return failed(base::ErrorKind::invalid_input, "Merge requires two real folders");
    }
    if (request_.is_move) {
      return failed(base::ErrorKind::unsupported,
                    "Folder merge copies missing children and preserves both source folders; choose Copy");
    }
    std::vector<std::pair<std::string, std::string>> stack{{request_.source, target}};
    std::vector<std::string> copied;
    std::vector<std::string> messages;
    std::optional<base::ErrorKind> first_kind;  // of the first message
    auto note = [&](const base::Error& error) {
      if (messages.empty()) first_kind = error.kind;
      messages.push_back(error.message);
    };
    std::uint64_t colliding = 0;
    bool cancel_noted = false;
    auto note_cancel = [&] {
      if (!cancel_noted) note(base::Error{base::ErrorKind::cancelled, "Merge cancelled"});
      cancel_noted = true;
    };
    while (!stack.empty()) {
      if (control_.is_cancelled()) {
        note_cancel();
        break;
      }
      auto [from, into] = std::move(stack.back());
      stack.pop_back();
      auto children = locations_.list_dir(from);
      if (!children) {
        note(children.error());
        continue;
      }
      for (const vfs::FileMeta& child : *children) {
        if (control_.is_cancelled()) {
          note_cancel();
          break;
        }
        // A child that cannot be joined or examined is noted like a failed copy: the merge goes on, and
        // what it copied is reported and recorded for undo.
        auto path = locations_.join(into, child.name);
        if (!path) {
          note(path.error());
          continue;
        }
        auto taken = locations_.destination_taken(*path);
        if (!taken) {
          note(taken.error());
          continue;
        }
        if (!*taken) {
          auto done = locations_.copy_entries_below(child.path, *path, request_.source, target, control_,
                                                  loss_of(request_.copy_without_streams));
          if (done) {
            copied.push_back(*path);
          } else {
            note(done.error());
          }
          continue;
        }
        auto existing = locations_.stat(*path);
        if (!existing) {
          note(existing.error());
          continue;
        }
        if (is_real_folder(child) && is_real_folder(*existing)) {
          stack.emplace_back(child.path, *path);
        } else {
          ++colliding;
        }
      }
    }
    UndoGroup undo;
    for (UndoGroup& group : capture_created(services_.locations, copied, *services_.pool)) {
      for (UndoEntry& entry : group) undo.push_back(std::move(entry));
    }
    ItemDone done = done_at(target, std::move(undo), /*keeps_source=*/false);
    if (colliding > 0 || !messages.empty()) {
      std::string joined;
      for (const std::string& message : messages) joined += (joined.empty() ? "" : "; ") + message;
      const ItemNote::Kind kind = messages.empty() ? ItemNote::Kind::merge_preserved : ItemNote::Kind::warning;
      done.notes.push_back(
          {kind, "Merge preserved " + std::to_string(colliding) + " colliding entries. " + joined, first_kind});
    }
    return done;
  }

  /// Removes the replacement's hidden folder; the removal's error when it stays, its folder then kept in
  /// the write journal until this process ends, so that the start after it removes what remains.
  std::optional<base::Error> remove_temporary(vfs::EntryReplacement& replacement,
                                              std::unique_ptr<operations_support::StagingJournal::Note>& note) {
    std::optional<base::Error> stays = replacement.discard();
    if (stays) keep_until_exit(std::move(note));
    note.reset();
    return stays;
  }

  ItemOutcome fail_removing(vfs::EntryReplacement& replacement, std::unique_ptr<operations_support::StagingJournal::Note>& note,
                            base::Error error) {
    if (auto stays = remove_temporary(replacement, note)) {
      error.message += "; temporary transfer folder remains at " + replacement.folder() + ": " + stays->message;
    }
    return failed(std::move(error));
  }

  void push_restore_record(const vfs::TrashRecovery& record) {
    UndoGroup group;
    group.push_back(UndoEntry{UndoEntry::Trashed{record}});
    std::vector<UndoGroup> groups;
    groups.push_back(std::move(group));
    if (services_.push_undo) services_.push_undo(std::string(kRestoreReplacedLabel), std::move(groups));
  }

  /// A failed check of the target read by path, in the words of the folder's own refusal when the folder
  /// was traded since it was held (the check then read another folder's item).
  base::Error held_or(vfs::EntryReplacement& replacement, base::Error error) {
    if (auto in_place = replacement.check_in_place(); !in_place) return std::move(in_place.error());
    return error;
  }

  /// Every step that names an item in the target's folder (the hidden folder, the old entry's trash, the
  /// new entry's publication, the rollback's restore, the removal of what is left) goes through the
  /// replacement, which the local disk holds beneath the folder as opened: a folder traded for a link
  /// meanwhile never leads one of them into another folder. The snapshots compare by path; the target's
  /// must carry the identity the replacement found, and one taken while the folder was traded refuses.
  ItemOutcome replace(const std::string& target) {
    if (!locations_.capabilities(target).replace) {
      return failed(base::ErrorKind::unsupported,
                    "recoverable replacement is unavailable here; choose Skip or Keep Both");
    }
    if (locations_.is_same_or_inside(request_.source, target)) {
      return failed(base::ErrorKind::invalid_input, "cannot replace " + target + ": it contains " + request_.source);
    }
    // The trail's parent, not `parent`: a target that is a link is replaced itself, never what it points at.
    auto parent = locations_.breadcrumb_parent(target);
    if (!parent) return failed(base::ErrorKind::invalid_input, "cannot replace a filesystem root");
    auto target_snapshot = operations_support::capture_entry(services_.locations, target, *services_.pool, control_.stop_token());
    if (!target_snapshot) return failed(std::move(target_snapshot.error()));
    auto source_snapshot = operations_support::capture_entry(services_.locations, request_.source, *services_.pool, control_.stop_token());
    if (!source_snapshot) return failed(std::move(source_snapshot.error()));
    std::vector<vfs::SourceSnapshot> source_record;
    if (request_.is_move) {
      auto record = locations_.snapshot_sources(request_.source);
      if (!record) return failed(std::move(record.error()));
      source_record = std::move(*record);
    }
    // The hidden folder's folder is in the write journal before the folder is made, so that a kill leaves
    // nothing the next start does not look for.
    std::unique_ptr<operations_support::StagingJournal::Note> note;
    if (services_.note_writing) {
      auto noted = services_.note_writing(*parent, {});
      if (!noted) return failed(std::move(noted.error()));
      note = std::move(*noted);
    }
    auto begun = locations_.begin_replacement(target, operations_support::kTransferPrefix);
    if (!begun) return failed(std::move(begun.error()));
    vfs::EntryReplacement& replacement = **begun;
    const auto held = replacement.target_identity();
    if (held && target_snapshot->meta.version_tag && *held != *target_snapshot->meta.version_tag) {
      return fail_removing(replacement, note,
                           held_or(replacement, {base::ErrorKind::other, operations_support::change_message(target)}));
    }
    const std::string& payload = replacement.staged();

    const vfs::LossPolicy loss = request_.is_move ? vfs::LossPolicy::refuse : loss_of(request_.copy_without_streams);
    // A move's copy reads only the items its record holds, each proven by identity as it is read.
    base::Status copied = request_.is_move
                              ? locations_.copy_recorded(request_.source, payload, source_record, control_, loss)
                              : copy_to(payload, loss);
    // The copy reaches the hidden folder by path from the root, following no link: a folder traded
    // meanwhile refuses it, in the words of the destination's own refusal while it stays traded.
    if (!copied) return fail_removing(replacement, note, held_or(replacement, std::move(copied.error())));
    if (auto resumed = vfs::pause_point(control_); !resumed) {
      return fail_removing(replacement, note, base::Error{base::ErrorKind::cancelled, base::kCancelledMessage});
    }
    auto& pool = *services_.pool;
    if (auto same = operations_support::verify_unchanged(*source_snapshot, services_.locations, request_.source, pool); !same) {
      return fail_removing(replacement, note, std::move(same.error()));
    }
    if (request_.is_move) {
      // The source's snapshot (by path) must hold the items its record (from the folder's descriptor) holds,
      // and the copy the source's shape: a copy without the record's proof that took a folder swapped for a
      // link arrives as a link, and the source is never let go for it.
      auto copied = operations_support::capture_entry(services_.locations, payload, pool);
      if (!copied) return fail_removing(replacement, note, std::move(copied.error()));
      if (!operations_support::identities_recorded(source_record, operations_support::identities_of(*source_snapshot)) ||
          !operations_support::same_shape(*source_snapshot, request_.source, *copied, payload)) {
        return fail_removing(replacement, note, {base::ErrorKind::other, operations_support::change_message(request_.source)});
      }
    }
    if (auto same = operations_support::verify_unchanged(*target_snapshot, services_.locations, target, pool); !same) {
      return fail_removing(replacement, note, held_or(replacement, std::move(same.error())));
    }
    vfs::TrashOutcome trashed = replacement.trash_target();
    if (trashed.records.size() != 1) {
      if (trashed.failures.empty()) {
        return fail_removing(replacement, note,
                             {base::ErrorKind::unsupported, std::string(vfs::kNoRecoverableTrash)});
      }
      return fail_removing(replacement, note, std::move(trashed.failures.front()));
    }
    const vfs::TrashRecovery record = trashed.records.front();
    if (auto renamed = replacement.publish(); !renamed) {
      base::Error error = std::move(renamed.error());
      if (auto restored = replacement.restore(record); !restored) {
        push_restore_record(record);
        error.message += "; recovery is pending in Undo: " + restored.error().message;
      }
      return fail_removing(replacement, note, std::move(error));
    }
    // Read by path: a folder traded meanwhile gives another folder's item, which the undo must never hold
    // for the new one.
    auto placed = operations_support::capture_entry(services_.locations, target, pool);
    if (placed) {
      if (auto in_place = replacement.check_in_place(); !in_place) placed = base::fail(std::move(in_place.error()));
    }
    if (!placed) {
      push_restore_record(record);
      return fail_removing(replacement, note,
                           {placed.error().kind, "replacement committed at " + target +
                                                     ", but its metadata could not be read; Undo retains the old "
                                                     "version: " +
                                                     placed.error().message});
    }

    std::optional<std::string> warning;
    std::optional<base::ErrorKind> warning_error;
    bool moved = false;
    if (request_.is_move) {
      if (auto same = operations_support::verify_unchanged(*source_snapshot, services_.locations, request_.source, pool); !same) {
        warning = "replacement copied to " + target + "; original preserved: " + same.error().message;
        warning_error = same.error().kind;
      } else {
        const vfs::FolderDelete folders =
            source_snapshot->tree ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
        if (auto removed = locations_.remove_moved_sources(request_.source, folders, source_record); !removed) {
          warning = "replacement copied to " + target + ", but the original could not be removed: " +
                    removed.error().message;
          warning_error = removed.error().kind;
        } else {
          moved = true;
        }
      }
    }
    UndoGroup undo;
    if (moved) {
      undo.push_back(UndoEntry{UndoEntry::Moved{std::move(*placed), target, request_.source}});
    } else {
      undo.push_back(UndoEntry{UndoEntry::Created{std::move(*placed), target}});
    }
    undo.push_back(UndoEntry{UndoEntry::Trashed{record}});
    if (auto stays = remove_temporary(replacement, note)) {
      std::string remains = "temporary transfer folder remains at " + replacement.folder() + ": " + stays->message;
      warning = warning ? *warning + "; " + remains : remains;
      if (!warning_error) warning_error = stays->kind;
    }
    ItemDone done = done_at(target, std::move(undo), /*keeps_source=*/request_.is_move && !moved);
    if (warning) done.notes.push_back({ItemNote::Kind::warning, std::move(*warning), warning_error});
    return done;
  }

  const TransferServices& services_;
  vfs::Vfs& locations_;
  const EntryRequest& request_;
  vfs::OperationControl& control_;
};

}  // namespace

base::Result<std::string> held_file_name(vfs::Vfs& locations, const vfs::TransferEnd& end, const std::string& text) {
  auto name = end.backend->file_name(end.path);
  if (name) return name;
  return locations.file_name(text);
}

std::optional<std::string> held_breadcrumb_parent(vfs::Vfs& locations, const vfs::TransferEnd& end,
                                                  const std::string& text) {
  if (auto parent = end.backend->breadcrumb_parent(end.path)) return end.text_of(*parent);
  return locations.breadcrumb_parent(text);
}

std::string temporary_folder_name() { return os::temporary_name(operations_support::kTransferPrefix); }

ItemOutcome transfer_entries(const TransferServices& services, const EntryRequest& request,
                              vfs::OperationControl& control) {
  return Engine(services, request, control).run();
}

}  // namespace operations
