#include "commands/files/frame.h"

#include "commands/files/files.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "state/undo_history.h"

namespace commands::files {

std::string curly_quoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

Outcome<void> require_write(state::Backend& backend, const std::string& location) {
  if (!backend.router->capabilities(location).write) return reject(operations::location_read_only());
  return {};
}

Outcome<std::string> writable_tab_folder(state::Backend& backend, ChangeStep& step, state::PaneSide side,
                                         const std::string& tab_id, const std::string& label) {
  auto location = tab_location(backend, side, tab_id);
  if (!location) return tl::unexpected(std::move(location.error()));
  step.describe(label, *location, {});
  if (auto writable = require_write(backend, *location); !writable) return tl::unexpected(writable.error());
  return location;
}

NewItemStep::NewItemStep(state::Backend& backend, runtime::ElasticPool& pool, state::PaneSide side,
                         const std::string& tab_id, const std::string& name, const std::string& label,
                         std::string undo_label, ItemKind kind, std::optional<std::string> template_path)
    : backend_(backend),
      pool_(pool),
      side_(side),
      tab_id_(tab_id),
      name_(name),
      label_(label),
      undo_label_(std::move(undo_label)),
      kind_(kind),
      template_path_(std::move(template_path)) {}

base::Result<std::vector<vfs::FileMeta>> NewItemStep::plan(operations::RunningOperation& running,
                                                            operations::OperationOutputs& outputs,
                                                            const std::vector<vfs::FileMeta>& sources) {
  auto location = writable_tab_folder(backend_, *this, side_, tab_id_, label_);
  if (!location) return base::fail(refuse(std::move(location.error())));
  folder_ = std::move(*location);
  return ChangeStep::plan(running, outputs, sources);
}

operations::ItemOutcome NewItemStep::run_item(operations::RunningOperation&, std::size_t, const vfs::FileMeta&) {
  if (template_path_) {
    auto templates = template_list(backend_);
    if (!templates) return refused(std::move(templates.error()));
    bool listed = false;
    for (const vfs::FileMeta& item : *templates) listed = listed || item.path == *template_path_;
    if (!listed) return refused(base::Error{base::ErrorKind::not_found, *template_path_ + std::string(kNotATemplate)});
  }
  auto path = join_name(backend_, folder_, name_);
  if (!path) return refused(std::move(path.error()));
  vfs::Vfs& router = *backend_.router;
  base::Status created =
      kind_ == ItemKind::folder ? router.create_dir(*path) : router.create_file(*path, template_path_);
  if (!created) return refused(std::move(created.error()));
  record_created(backend_, pool_, std::move(undo_label_), {*path});
  path_ = std::move(*path);
  return operations::ItemDone{};
}

Outcome<std::string> join_name(state::Backend& backend, const std::string& folder, const std::string& name) {
  auto joined = backend.router->join(folder, name);
  if (!joined) return reject(std::move(joined.error()));
  return std::move(*joined);
}

void record_created(state::Backend& backend, runtime::ElasticPool& pool, std::string label, const std::vector<std::string>& paths) {
  // A created folder is captured with its tree, whose listings may wait on a slow mount: an elastic pool.
  auto groups = operations::capture_created(backend.router, paths, pool);
  state::push_undo(backend, std::move(label), std::move(groups));
}

std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries) {
  return operations::parents_of(*backend.router, entries);
}

}  // namespace commands::files
