#pragma once
/// The steps the file commands share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/binding.h"
#include "commands/outcome.h"
#include "failure/failure.h"
#include "operations/run.h"
#include "state/backend.h"

namespace commands::files {

using failure::reject;

/// `text` between the typographic quotes U+201C and U+201D.
std::string curly_quoted(std::string_view text);

/// "this location is read-only" unless the location's capabilities allow writing.
Outcome<void> require_write(state::Backend& backend, const std::string& location);

/// The folder tab `tab_id` shows, described as `step`'s destination under `label`, once its location
/// allows writing: where a new item of the tab is made.
Outcome<std::string> writable_tab_folder(state::Backend& backend, ChangeStep& step, state::PaneSide side,
                                         const std::string& tab_id, const std::string& label);

/// The child `name` of `folder` by the location's own name rules, or the refusal's message.
Outcome<std::string> join_name(state::Backend& backend, const std::string& folder, const std::string& name);

/// Makes one new item in the tab's folder (`writable_tab_folder`), a change of one thing: a folder, or a
/// file, empty or a copy of `template_path` once the template list holds it; then pushes the undo record
/// `undo_label` of it while the change holds the slot.
class NewItemStep final : public ChangeStep {
 public:
  enum class ItemKind { folder, file };

  NewItemStep(state::Backend& backend, runtime::ElasticPool& pool, state::PaneSide side, const std::string& tab_id,
              const std::string& name, const std::string& label, std::string undo_label, ItemKind kind,
              std::optional<std::string> template_path = std::nullopt);

  /// The tab's folder, once it allows writing.
  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& item) override;

  /// Where the item was made, once it was.
  const std::string& path() const { return path_; }

 private:
  state::Backend& backend_;
  runtime::ElasticPool& pool_;
  state::PaneSide side_;
  const std::string& tab_id_;
  const std::string& name_;
  const std::string& label_;
  std::string undo_label_;
  ItemKind kind_;
  std::optional<std::string> template_path_;
  std::string folder_;
  std::string path_;
};

/// Captures `paths` as created items (what cannot be captured is left out) and pushes one undo record of
/// `label` when anything was captured.
void record_created(state::Backend& backend, runtime::ElasticPool& pool, std::string label, const std::vector<std::string>& paths);

/// The distinct folders the entries were listed in, in order: the source folders of a change's record.
std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries);

}  // namespace commands::files
