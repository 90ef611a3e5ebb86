#pragma once
/// Saving an edited text over the file it was read from, as a step of a recorded change (`operations::run`).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "operations_support/staging.h"
#include "preview/saving.h"
#include "vfs/vfs.h"

namespace preview {

/// `save_text_file` of `text` over `path` at `revision`, a change of one thing: refused with its error,
/// leaving the file as it was, when the file is no longer the revision the text was read at or the save
/// fails. `journal` (when given) notes the folder of the hidden file first and must outlive the step.
class SaveTextStep final : public operations::ChangeStep {
 public:
  SaveTextStep(operations::ChangeServices services, std::string path, std::string text, std::string revision,
               operations_support::StagingJournal* journal);

  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t index,
                                   const vfs::FileMeta& item) override;

  /// The file as saved, once it was.
  const std::optional<SavedText>& saved() const { return saved_; }

 private:
  operations::ChangeServices services_;
  std::string path_;
  std::string text_;
  std::string revision_;
  operations_support::StagingJournal* journal_;
  std::optional<SavedText> saved_;
};

}  // namespace preview
