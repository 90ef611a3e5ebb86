/*
 * Keeps and hands out rename previews under one mutex; taking a preview removes it, so each kept
 * one can be taken only once.
 */
#include "state/rename_previews.h"

#include <utility>

namespace state {

void RenamePreviews::keep(batch::RenamePreview preview) {
  std::lock_guard lock(mutex_);
  if (previews_.size() >= kMaxKept) previews_.clear();
  // Copied first, because the preview holding it is moved in the same call.
  std::string id = preview.id;
  previews_.insert_or_assign(std::move(id), std::move(preview));
}

std::optional<batch::RenamePreview> RenamePreviews::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = previews_.find(id);
  if (found == previews_.end()) return std::nullopt;
  batch::RenamePreview preview = std::move(found->second);
  previews_.erase(found);
  return preview;
}

}  // namespace state
