#pragma once
/// The batch rename previews kept for a later apply, by id, behind a plain lock that is held only to clear,
/// insert or take out; never across a location call.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "batch/records.h"

namespace state {

class RenamePreviews {
 public:
  /// At most this many are kept; a preview kept when this many or more are held first drops them all.
  static constexpr std::size_t kMaxKept = 20;

  /// Keeps `preview` under its id, after dropping every kept preview when 20 or more are held.
  void keep(batch::RenamePreview preview);

  /// Takes the preview with this id out, or none when none is kept under it.
  std::optional<batch::RenamePreview> take(const std::string& id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, batch::RenamePreview> previews_;
};

}  // namespace state
