/*
 * Holds the parts that changes share: the write check, the locations a record names, the run
 * itself and the reading of its end. run_change fills a RunSpec from the services and passes it to
 * run with the step, whose description stays empty until describe is called. item_errors_of then
 * turns the run's end into item errors or one failure, and push_created records the undo of new
 * items.
 */
#include "operations/change_step.h"

#include <algorithm>
#include <utility>

namespace operations {

std::string curly_quoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

base::Status require_write(const vfs::Vfs& locations, const std::string& location) {
  if (!locations.capabilities(location).write) return base::fail(location_read_only());
  return {};
}

std::vector<std::string> locations_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> locations;
  locations.reserve(entries.size());
  for (const vfs::FileMeta& entry : entries) locations.push_back(entry.path);
  return locations;
}

std::vector<std::string> parents_of(const vfs::Vfs& locations, const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> parents;
  for (const vfs::FileMeta& entry : entries) {
    auto parent = locations.breadcrumb_parent(entry.path);
    // An entry without a parent is skipped, and the linear search keeps first-seen order: parents
    // /a, /b, /a give /a, /b.
    if (parent && std::find(parents.begin(), parents.end(), *parent) == parents.end()) {
      parents.push_back(std::move(*parent));
    }
  }
  return parents;
}

void push_created(const ChangeServices& services, std::string label, const std::vector<std::string>& paths) {
  // A created folder is captured with its tree, whose listings may wait on a slow mount: an elastic pool.
  std::vector<UndoGroup> groups = capture_created(services.locations, paths, *services.pool);
  // When nothing could be captured no record is pushed, so undo gains no step without effect.
  if (!groups.empty() && services.push_undo) services.push_undo(std::move(label), std::move(groups));
}

base::Result<std::vector<vfs::FileMeta>> ChangeStep::plan(RunningOperation&, OperationOutputs&,
                                                          const std::vector<vfs::FileMeta>&) {
  // One default-built entry, naming no file, makes the plan one item long; the sources are
  // ignored, so a step with several items must override this.
  return std::vector<vfs::FileMeta>(1);
}

ItemDone ChangeStep::done_with_errors(std::vector<base::Error> errors) {
  ItemDone done;
  for (base::Error& error : errors) {
    done.notes.push_back({ItemNote::Kind::warning, std::move(error.message), error.kind});
  }
  return done;
}

void ChangeStep::describe(std::string label, std::string destination, std::vector<std::string> source_locations) {
  description_ = RecordDescription{std::move(label), std::move(destination), std::move(source_locations)};
}

base::Result<OperationEnd> run_change(const ChangeServices& services, std::string label, ChangeStep& step,
                                      ItemCounting counting, std::stop_token cancel) {
  // drop_undo is not handed on, so a step that removes undo entries has to reach it another way.
  RunSpec spec;
  spec.services.locations = services.locations;
  spec.services.pool = services.pool;
  spec.services.push_undo = services.push_undo;
  spec.services.history = services.history;
  spec.services.write_slot = services.write_slot;
  spec.label = std::move(label);
  spec.counting = counting;
  spec.messages = ItemMessages::as_given;
  spec.following = Following::none;
  spec.cancel = std::move(cancel);
  return run(std::move(spec), step);
}

base::Result<ItemErrors> item_errors_of(base::Result<OperationEnd> end) {
  if (!end) return base::fail(std::move(end.error()));
  // A refusal arrives inside a successful result; without this test a refused change would be
  // answered like a finished one.
  if (end->refusal) return base::fail(std::move(*end->refusal));
  return ItemErrors{std::move(end->refresh.errors), std::move(end->refresh.error_kinds)};
}

}  // namespace operations
