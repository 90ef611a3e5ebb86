// New folders and nested folder paths.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "router/router.h"
#include "vfs/names.h"

namespace commands::files {
namespace {

std::string joined_with_slashes(const std::vector<std::string>& components) {
  std::string out;
  for (const std::string& component : components) {
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

std::string create_folder_label(std::string_view name) { return "Create folder " + curly_quoted(name); }

/// `create_folder_path` once its change holds the write slot.
Outcome<FolderPathReply> create_folder_path_in(operations::RecordedChange& change, state::Backend& backend,
                                               runtime::ElasticPool& pool, state::PaneSide side,
                                               const std::string& tab_id, const std::string& placeholder,
                                               const std::string& folder_path);

}  // namespace

std::string folder_path_reply_json(const FolderPathReply& reply) {
  base::JsonWriter out;
  base::write_json_value(out, reply);
  return out.take();
}

Outcome<OperationOutcome> create_directory(state::Backend& backend, runtime::ElasticPool& pool,
                                           operations::OperationHistory& history, state::PaneSide side,
                                           const std::string& tab_id, const std::string& folder_name) {
  const std::string label = "Creating " + curly_quoted(folder_name);
  return run_change(backend, history, label,
                    [&](operations::RecordedChange& change) -> Outcome<OperationOutcome> {
    auto location = writable_tab_folder(backend, change, side, tab_id, label);
    if (!location) return tl::unexpected(std::move(location.error()));
    auto path = join_name(backend, *location, folder_name);
    if (!path) return tl::unexpected(std::move(path.error()));
    if (auto created = backend.router->create_dir(*path); !created) {
      change.fail(created.error());
      return reject(std::move(created.error()));
    }
    record_created(backend, pool, create_folder_label(folder_name), {*path});
    change.finish(1);
    change.release();
    return refresh_after_change({*path}, false, false, {folder_name}, {}, backend, pool);
  });
}

Outcome<FolderPathReply> create_folder_path(state::Backend& backend, runtime::ElasticPool& pool,
                                            operations::OperationHistory& history, state::PaneSide side,
                                            const std::string& tab_id, const std::string& placeholder,
                                            const std::string& folder_path) {
  const std::string label = "Creating " + curly_quoted(folder_path);
  return run_change(backend, history, label, [&](operations::RecordedChange& change) {
    return create_folder_path_in(change, backend, pool, side, tab_id, placeholder, folder_path);
  });
}

namespace {

Outcome<FolderPathReply> create_folder_path_in(operations::RecordedChange& change, state::Backend& backend,
                                               runtime::ElasticPool& pool, state::PaneSide side,
                                               const std::string& tab_id, const std::string& placeholder,
                                               const std::string& folder_path) {
  auto location = writable_tab_folder(backend, change, side, tab_id, "Creating " + curly_quoted(folder_path));
  if (!location) return tl::unexpected(std::move(location.error()));
  // Only "/" separates: "\" is an ordinary character of a Linux name.
  const std::vector<std::string> components = vfs::path_segments(folder_path);
  if (components.empty()) return reject(std::string(kEnterFolderName));
  auto placeholder_path = join_name(backend, *location, placeholder);
  if (!placeholder_path) return tl::unexpected(std::move(placeholder_path.error()));

  vfs::Vfs& router = *backend.router;
  std::vector<std::string> paths;
  std::optional<std::size_t> first_missing;
  std::string current = *location;
  for (std::size_t index = 0; index < components.size(); ++index) {
    auto next = join_name(backend, current, components[index]);
    if (!next) return tl::unexpected(std::move(next.error()));
    if (!first_missing) {
      auto found = router.try_stat(*next);
      if (!found) return reject(std::move(found.error()));
      if (!*found) {
        first_missing = index;
      } else if (!(*found)->is_dir) {
        return reject(curly_quoted(components[index]) + " exists and is not a folder");
      }
    }
    paths.push_back(*next);
    current = std::move(*next);
  }
  if (!first_missing) return reject(curly_quoted(joined_with_slashes(components)) + " already exists");

  // The placeholder goes only while it is an empty folder that the typed path does not begin with.
  if (paths.front() != *placeholder_path) {
    auto status = router.stat(*placeholder_path);
    if (status && status->is_dir && !status->is_symlink) {
      auto listing = router.list_dir(*placeholder_path);
      if (listing && listing->empty()) {
        auto removed = router.delete_entry(*placeholder_path, vfs::FolderDelete::only_if_empty);
        if (!removed) {
          change.fail(removed.error());
          return reject(std::move(removed.error()));
        }
      }
    }
  }

  for (std::size_t index = *first_missing; index < paths.size(); ++index) {
    if (auto created = router.create_dir(paths[index]); !created) {
      change.fail(created.error());
      return reject(std::move(created.error()));
    }
  }
  record_created(backend, pool, create_folder_label(joined_with_slashes(components)), {paths[*first_missing]});
  change.finish(paths.size() - *first_missing);
  change.release();

  FolderPathReply reply;
  if (components.size() >= 2) reply.folder = paths[paths.size() - 2];
  reply.name = components.back();
  auto outcome =
      refresh_after_change({*placeholder_path, paths.front()}, false, false, {components.front()}, {}, backend, pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  reply.outcome = std::move(*outcome);
  return reply;
}

}  // namespace

}  // namespace commands::files
