// DriveFs: creating, trashing, renaming and moving, copying within Drive (Drive makes each copy itself), and
// the writer of a new file with the upload it feeds.

#include <memory>
#include <utility>

#include "gdrive/drive_chunks.h"
#include "gdrive/drive_fs.h"
#include "gdrive/drive_fs_internal.h"
#include "gdrive/drive_writer.h"
#include "gdrive/requests.h"
#include "gdrive/upload.h"
#include "runtime/channel.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/pause_point.h"
#include "vfs/slash_paths.h"

namespace gdrive {

// Makes an item from metadata alone: the folder type gives a folder, no type gives an empty file.
// The parent is addressed by target_id, so a folder reached through a shortcut receives the item
// in the real folder. The node keeps the display name that was asked for, while Drive gets the
// drive_name form of it.
base::Result<DriveNode> DriveFs::create_item(const std::string& path, const std::optional<std::string>& mime_type) {
  auto target = prepare_new(path);
  if (!target) return base::fail(std::move(target.error()));
  auto& [parent, name] = *target;
  auto created = api::create_file(*api_, parent.target_id, drive_name(name), mime_type);
  if (!created) return base::fail(note_error(created.error()));
  DriveNode node = to_entry(std::move(*created), name);
  remember_child(parent.target_id, node);
  return node;
}

base::Status DriveFs::create_dir(const std::string& path) {
  auto node = create_item(path, std::string(api::kFolderType));
  if (!node) return base::fail(std::move(node.error()));
  return {};
}

base::Status DriveFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (template_path) {
    // A copy of the template, made by Drive itself.
    auto target = prepare_new(path);
    if (!target) return base::fail(std::move(target.error()));
    auto source = resolve_node(*template_path);
    if (!source) return base::fail(std::move(source.error()));
    // Refused here because copy_item would otherwise copy the whole folder tree under the new
    // name.
    if (source->is_folder()) return base::fail(base::ErrorKind::invalid_input, *template_path + " is a folder");
    // No control comes in from the caller, so copy_item gets a local one that nothing outside this
    // call can reach.
    vfs::OperationControl control;
    return copy_item(*source, target->first, target->second, control);
  }
  auto node = create_item(path, std::nullopt);
  if (!node) return base::fail(std::move(node.error()));
  return {};
}

base::Status DriveFs::create_symlink(const std::string&, const std::string&) {
  return base::fail(base::ErrorKind::unsupported, "Google Drive has no symbolic links");
}

// Sends only the trashed flag, so the item's other metadata is not part of the request. The
// request uses item.id rather than target_id: trashing a shortcut removes the shortcut and leaves
// its target alone. The cached entry is forgotten only after Drive has agreed.
base::Status DriveFs::trash_item(const std::string& path) {
  auto located = locate(path);
  if (!located) return base::fail(std::move(located.error()));
  auto& [parent, item] = *located;
  api::FileUpdate update;
  update.trashed = true;
  auto answer = api::update_file(*api_, item.id, update);
  if (!answer) return base::fail(note_error(answer.error()));
  forget_child(parent.target_id, item.name);
  return {};
}

// Deleting means moving to the trash, whichever folder mode is asked for; Drive trashes a folder
// together with its contents.
base::Status DriveFs::delete_entry(const std::string& path, vfs::FolderDelete) { return trash_item(path); }

// Shared by rename and move_within. A new name and a new parent travel in one update, so there is
// no state between the two in which only one of them has been applied. The cache changes after the
// answer: the old entry goes first, then the node built from the answer is added under the new
// display name.
base::Status DriveFs::relocate(const std::string& from, const std::string& to) {
  auto located = locate(from);
  if (!located) return base::fail(std::move(located.error()));
  auto& [old_parent, node] = *located;
  auto target = prepare_new(to);
  if (!target) return base::fail(std::move(target.error()));
  auto& [new_parent, new_name] = *target;
  const bool parents_change = old_parent.target_id != new_parent.target_id;
  // Only a change of parent is refused. A rename inside a virtual folder passes, because it sends
  // no parent to add or remove.
  if (parents_change && old_parent.kind == DriveNodeKind::VirtualFolder) {
    return base::fail(base::ErrorKind::permission, "Items in " + old_parent.name + " can be copied but not moved");
  }
  std::string sent = new_name;
  // The extension belongs to the display name and not to the document, so it must be present in
  // the new name and is cut before sending: "Plan.docx" is stored as "Plan", while "Plan.txt" is
  // refused.
  if (node.kind == DriveNodeKind::ExportedDocument) {
    const std::string_view extension = node.export_format->extension;
    if (!sent.ends_with(extension)) {
      return base::fail(base::ErrorKind::invalid_input,
                        "Keep the " + std::string(extension) +
                            " extension: this Google document is shown as the file it downloads as");
    }
    sent.resize(sent.size() - extension.size());
  }
  api::FileUpdate update;
  // Both sides are display names, so a plain move leaves the name out of the update.
  if (new_name != node.name) update.name = drive_name(sent);
  if (parents_change) {
    update.add_parent = new_parent.target_id;
    update.remove_parent = old_parent.target_id;
  }
  auto answer = api::update_file(*api_, node.id, update);
  if (!answer) return base::fail(note_error(answer.error()));
  forget_child(old_parent.target_id, node.name);
  remember_child(new_parent.target_id, to_entry(std::move(*answer), new_name));
  return {};
}

base::Status DriveFs::rename(const std::string& from, const std::string& to) { return relocate(from, to); }

base::Status DriveFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl&) {
  // Checked before any request, since a folder cannot become its own descendant.
  if (vfs::path_is_within(to, from)) return base::fail(base::ErrorKind::invalid_input, to + " is inside " + from);
  return relocate(from, to);
}

// Copies one item and calls itself for the children of a folder. The pause point at the top is
// therefore passed once per item, and the first failure ends the whole copy, leaving what was
// already made for copy_within to clean up.
base::Status DriveFs::copy_item(const DriveNode& source, const DriveNode& parent, const std::string& name,
                                vfs::OperationControl& control) {
  if (auto status = vfs::pause_point(control); !status) return status;
  control.set_current(name);
  std::optional<std::string> copy_name;
  switch (source.kind) {
    case DriveNodeKind::Folder: {
      // This also stops a shortcut met deeper in the tree. Following it could lead back to a
      // folder above and make the recursion endless.
      if (source.is_shortcut) {
        return base::fail(base::ErrorKind::unsupported,
                          source.name + " is a shortcut to a folder. Open it and copy what it holds");
      }
      auto created = api::create_file(*api_, parent.target_id, drive_name(name), std::string(api::kFolderType));
      if (!created) return base::fail(note_error(created.error()));
      DriveNode folder = to_entry(std::move(*created), name);
      remember_child(parent.target_id, folder);
      // A folder just created has no children, so its listing can start out empty. This has to
      // precede the loop, where each copied child is remembered under this folder.
      remember_empty_listing(folder.target_id);
      if (auto status = load_children(source, false); !status) return status;
      for (const DriveNode& child : cached_children(source.target_id)) {
        if (auto status = copy_item(child, folder, child.name, control); !status) return status;
      }
      return {};
    }
    case DriveNodeKind::VirtualFolder:
      return base::fail(base::ErrorKind::unsupported, source.name + " cannot be copied as a whole");
    case DriveNodeKind::ExportedDocument: {
      const std::string_view extension = source.export_format->extension;
      // "Report.docx" is stored as "Report". Unlike relocate, a name without the extension is
      // accepted and used as it is.
      copy_name = drive_name(name.ends_with(extension) ? name.substr(0, name.size() - extension.size()) : name);
      break;
    }
    default:
      copy_name = drive_name(name);
  }
  // Uses target_id, so copying a shortcut to a file yields a copy of the file itself and not a
  // second shortcut.
  auto copied = api::copy_file(*api_, source.target_id, parent.target_id, *copy_name);
  if (!copied) return base::fail(note_error(copied.error()));
  // No bytes pass through this program, so progress advances by the whole size once Drive has
  // answered.
  control.done.fetch_add(source.size);
  remember_child(parent.target_id, to_entry(std::move(*copied), name));
  return {};
}

base::Status DriveFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (vfs::path_is_within(to, from)) return base::fail(base::ErrorKind::invalid_input, to + " is inside " + from);
  auto source = resolve_node(from);
  if (!source) return base::fail(std::move(source.error()));
  auto target = prepare_new(to);
  if (!target) return base::fail(std::move(target.error()));
  auto& [parent, name] = *target;
  auto copied = copy_item(*source, parent, name, control);
  // A cached child under the new name means the copy got far enough to create something, such as a
  // folder only partly filled. If the first request failed, nothing is cached and nothing is
  // trashed. The result of the clean-up is ignored so that the caller sees why the copy failed.
  if (!copied && cached_child(parent.target_id, name)) (void)trash_item(to);  // the partial copy goes too
  return copied;
}

// Returns at once with a writer whose chunks feed an upload running on the task pool. The writer
// holds the sending end and the task's future, the task holds the receiving end, and both share
// the WriteState.
base::Result<std::unique_ptr<vfs::ByteWriter>> DriveFs::open_write(const std::string& path) {
  auto target = prepare_new(path);
  if (!target) return base::fail(std::move(target.error()));
  DriveNode parent = std::move(target->first);
  std::string name = std::move(target->second);
  runtime::Channel<std::string> pipe(kChunksAhead);
  auto state = std::make_shared<WriteState>();
  // Checks again that the name is free, because another item may have taken it since prepare_new.
  // It must be set before the task is submitted, as the upload reads it. The weak pointer keeps a
  // pending write from holding the DriveFs alive.
  state->claim = [weak = std::weak_ptr<DriveFs>(std::static_pointer_cast<DriveFs>(shared_from_this())), parent,
                  name, path]() -> base::Status {
    auto fs = weak.lock();
    if (!fs) return {};
    if (auto status = fs->load_children(parent, true); !status) return status;
    if (fs->cached_child(parent.target_id, name)) {
      return base::fail(base::ErrorKind::already_exists, path + " already exists");
    }
    return {};
  };
  auto task = runtime::task_pool().submit(
      [api = api_, listings = listings_, parent_id = parent.target_id, name, state,
       chunks = std::make_shared<runtime::Receiver<std::string>>(std::move(pipe.receiver))]() -> base::Status {
        ChunkSource source(std::move(*chunks), state);
        auto file = api::upload(*api, parent_id, drive_name(name), source);
        if (!file) {
          // A refused claim is reported with its own kind, such as already_exists, in place of the
          // upload error it led to.
          if (state->refused) return base::fail(*state->refused);
          return base::fail(kind_of(file.error().kind), file.error().message);
        }
        // The task holds the listings themselves, so it can record the file even when the DriveFs
        // is gone.
        remember_child_in(*listings, parent_id, to_entry(std::move(*file), name));
        return {};
      });
  return std::unique_ptr<vfs::ByteWriter>(
      std::make_unique<DriveWriter>(std::move(pipe.sender), std::move(state), std::move(task)));
}

base::Status DriveFs::set_permissions(const std::string&, std::uint32_t) {
  return base::fail(base::ErrorKind::unsupported, "Google Drive has no Unix permissions");
}

// A failure does not stop the loop: the remaining paths are still tried, and items already trashed
// stay there. The messages are joined one per line into a single error; an empty list succeeds.
base::Status DriveFs::trash(const std::vector<std::string>& paths) {
  std::string failures;
  for (const std::string& path : paths) {
    if (auto status = trash_item(path); !status) {
      if (!failures.empty()) failures += '\n';
      failures += status.error().message;
    }
  }
  if (!failures.empty()) return base::fail(base::ErrorKind::other, std::move(failures));
  return {};
}

base::Status DriveFs::restore_from_trash(const std::vector<std::string>&) {
  return base::fail(base::ErrorKind::unsupported, std::string("Restore files from the trash on ") + kDriveWebHost);
}

base::Status DriveFs::empty_trash() {
  return base::fail(base::ErrorKind::unsupported, std::string("Empty the trash on ") + kDriveWebHost);
}

}  // namespace gdrive
