#pragma once
/// What this program last exchanged with the desktop clipboard: one managed object per process. It is not
/// the internal clipboard (that is the mark of the navigation state); it lets an import tell the program's
/// own content from new content, and lets a paste of a cut bring the desktop clipboard up to date.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_clipboard.h"
#include "os/text_clipboard.h"
#include "runtime/poison_lock.h"

namespace desktop {

/// The file list last read from or written to the desktop clipboard.
struct FileRecord {
  std::optional<std::vector<std::string>> files;  ///< absent until the first exchange
  bool is_move = false;                           ///< the effect of `files`: a cut
  std::uint32_t sequence = 0;                     ///< the counter when `files` was read or written; 0: none
  std::optional<std::uint32_t> written_sequence;  ///< the counter right after this program's last write
  /// The counter when the user last copied or cut in this program: a desktop clipboard unchanged since
  /// holds nothing newer than that mark, also when the mark names items it cannot hold (remote ones).
  std::optional<std::uint32_t> marked_sequence;
};

/// True when both local paths name the same place component by component: split at "/", bytes compared,
/// empty and "." components ignored.
bool same_path(std::string_view first, std::string_view second);

/// True when both lists have the same length and `same_path` holds at every position.
bool same_paths(const std::vector<std::string>& first, const std::vector<std::string>& second);

class Clipboard {
 public:
  /// Without `text`, the text commands find the clipboard held by another party.
  explicit Clipboard(std::shared_ptr<os::FileClipboard> system, std::shared_ptr<os::TextClipboard> text = nullptr)
      : system_(std::move(system)), text_(std::move(text)) {}

  /// The file record and the desktop clipboard it describes. The lock is held for a whole exchange
  /// (reading or writing the clipboard and recording it), so exchanges never overlap. It is never held
  /// together with the navigation lock.
  runtime::PoisonLock file_lock;
  FileRecord record;  ///< guarded by `file_lock`

  /// Held for the whole of each access of the text commands to the clipboard's text; independent of
  /// `file_lock`.
  runtime::PoisonLock text_lock;

  os::FileClipboard& system() const { return *system_; }
  /// The clipboard's text side, or null.
  os::TextClipboard* text_system() const { return text_.get(); }

  /// Whether the record holds exactly the cut `paths` (in order, compared as paths) with a counter, and
  /// that counter; false (and 0) for a poisoned lock. Takes the file lock briefly.
  std::pair<bool, std::uint32_t> holds_cut(const std::vector<std::string>& paths);

 private:
  std::shared_ptr<os::FileClipboard> system_;
  std::shared_ptr<os::TextClipboard> text_;
};

}  // namespace desktop
