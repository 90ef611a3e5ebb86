// Links beside the selected entries: Link Desktop Entries for local items, symbolic links elsewhere.
#include <string>
#include <utility>
#include <vector>

#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "commands/tab_helpers.h"
#include "operations/creation_steps.h"

namespace commands::files {

Outcome<OperationOutcome> make_links(state::Backend& backend, runtime::ElasticPool& pool,
                                     operations::OperationHistory& history, state::PaneSide side,
                                     const std::string& tab_id, const std::vector<std::string>& file_names) {
  // The label is built from the requested names, so it exists even when the selection cannot be
  // read.
  const std::string label = operations::operation_label("Linking", file_names, "items");
  const operations::ChangeServices services = change_services(backend, pool, history);
  // The result of `selected_entries` is passed on whole; a failed selection therefore becomes the
  // step's refusal.
  operations::LinkStep step(services, selected_entries(backend, side, tab_id, file_names), label);
  auto errors = change_errors(operations::run_change(services, label, step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // The step is asked for its links and their names after the run, since both depend on which
  // links were made. Entries that failed travel in `*errors` beside the links that succeeded.
  return refresh_after_items(step.links(), false, false, step.take_names(), std::move(*errors), backend, pool);
}

}  // namespace commands::files
