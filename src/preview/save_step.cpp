/*
 * Runs the save of one text as a step of a change: run_item hands the stored path, text and
 * revision to save_text_file, turns an error into a refusal and keeps the result for `saved()`.
 */
#include "preview/save_step.h"

#include <utility>

namespace preview {

SaveTextStep::SaveTextStep(operations::ChangeServices services, std::string path, std::string text,
                           std::string revision, operations_support::StagingJournal* journal)
    : services_(std::move(services)), path_(std::move(path)), text_(std::move(text)), revision_(std::move(revision)),
      journal_(journal) {}

operations::ItemOutcome SaveTextStep::run_item(operations::RunningOperation&, std::size_t, const vfs::FileMeta&) {
  auto saved = save_text_file(services_.locations, path_, text_, revision_, *services_.pool, journal_);
  if (!saved) return refused(std::move(saved.error()));
  saved_ = std::move(*saved);
  return operations::ItemDone{};
}

}  // namespace preview
