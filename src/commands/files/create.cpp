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

/// Makes the missing folders of a typed path in the tab's folder, a change of one thing that counts them;
/// the placeholder goes first while it is an empty folder the typed path does not begin with.
class FolderPathStep final : public ChangeStep {
 public:
  FolderPathStep(state::Backend& backend, runtime::ElasticPool& pool, state::PaneSide side, const std::string& tab_id,
                 const std::string& placeholder, const std::string& folder_path, const std::string& label)
      : backend_(backend), pool_(pool), side_(side), tab_id_(tab_id), placeholder_(placeholder),
        folder_path_(folder_path), label_(label) {}

  /// The tab's folder, once it allows writing.
  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override {
    auto location = writable_tab_folder(backend_, *this, side_, tab_id_, label_);
    if (!location) return base::fail(refuse(std::move(location.error())));
    folder_ = std::move(*location);
    return ChangeStep::plan(running, outputs, sources);
  }
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t,
                                   const vfs::FileMeta&) override;

  std::vector<std::string> components;  ///< the typed path's names
  std::vector<std::string> paths;       ///< each of them joined to the tab's folder
  std::string placeholder_path;

 private:
  state::Backend& backend_;
  runtime::ElasticPool& pool_;
  state::PaneSide side_;
  const std::string& tab_id_;
  const std::string& placeholder_;
  const std::string& folder_path_;
  const std::string& label_;
  std::string folder_;
};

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
  NewItemStep step(backend, pool, side, tab_id, folder_name, label, create_folder_label(folder_name),
                   NewItemStep::ItemKind::folder);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_change({step.path()}, false, false, {folder_name}, {}, backend, pool);
}

Outcome<FolderPathReply> create_folder_path(state::Backend& backend, runtime::ElasticPool& pool,
                                            operations::OperationHistory& history, state::PaneSide side,
                                            const std::string& tab_id, const std::string& placeholder,
                                            const std::string& folder_path) {
  const std::string label = "Creating " + curly_quoted(folder_path);
  FolderPathStep step(backend, pool, side, tab_id, placeholder, folder_path, label);
  auto errors = change_errors(
      run_recorded_change(backend, pool, history, label, step, operations::ItemCounting::step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  const std::vector<std::string>& paths = step.paths;
  FolderPathReply reply;
  if (step.components.size() >= 2) reply.folder = paths[paths.size() - 2];
  reply.name = step.components.back();
  auto outcome = refresh_after_change({step.placeholder_path, paths.front()}, false, false,
                                      {step.components.front()}, {}, backend, pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  reply.outcome = std::move(*outcome);
  return reply;
}

namespace {

operations::ItemOutcome FolderPathStep::run_item(operations::RunningOperation& running, std::size_t,
                                                 const vfs::FileMeta&) {
  // Only "/" separates: "\" is an ordinary character of a Linux name.
  components = vfs::path_segments(folder_path_);
  if (components.empty()) return refused(base::Error{base::ErrorKind::invalid_input, std::string(kEnterFolderName)});
  auto placeholder = join_name(backend_, folder_, placeholder_);
  if (!placeholder) return refused(std::move(placeholder.error()));
  placeholder_path = std::move(*placeholder);

  vfs::Vfs& router = *backend_.router;
  std::optional<std::size_t> first_missing;
  std::string current = folder_;
  for (std::size_t index = 0; index < components.size(); ++index) {
    auto next = join_name(backend_, current, components[index]);
    if (!next) return refused(std::move(next.error()));
    if (!first_missing) {
      // Looked up below the folder as the creation reaches it: a folder traded for a link since it was shown
      // is refused, never answered with the names of the folder the link leads to.
      auto found = router.destination_entry(*next);
      if (!found) return refused(failure::failure_from_error(std::move(found.error())));
      if (!*found) {
        first_missing = index;
      } else if (!(*found)->is_dir) {
        return refused(base::Error{base::ErrorKind::already_exists, curly_quoted(components[index]) + " exists and is not a folder"});
      }
    }
    paths.push_back(*next);
    current = std::move(*next);
  }
  if (!first_missing) {
    return refused(base::Error{base::ErrorKind::already_exists, curly_quoted(joined_with_slashes(components)) + " already exists"});
  }

  // The placeholder goes only while it is an empty folder that the typed path does not begin with.
  if (paths.front() != placeholder_path) {
    auto status = router.stat(placeholder_path);
    if (status && status->is_dir && !status->is_symlink) {
      auto listing = router.list_dir(placeholder_path);
      if (listing && listing->empty()) {
        auto removed = router.delete_entry(placeholder_path, vfs::FolderDelete::only_if_empty);
        if (!removed) return refused(std::move(removed.error()));
      }
    }
  }

  for (std::size_t index = *first_missing; index < paths.size(); ++index) {
    if (auto created = router.create_dir(paths[index]); !created) return refused(std::move(created.error()));
  }
  record_created(backend_, pool_, create_folder_label(joined_with_slashes(components)), {paths[*first_missing]});
  running.control().processed.store(paths.size() - *first_missing);
  return operations::ItemDone{};
}

}  // namespace

}  // namespace commands::files
