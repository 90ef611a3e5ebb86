#pragma once
/// The one way an operation builds something in a user's folder before it is complete.
///
/// 1. The destination folder is a descriptor the caller opened once; from then on nothing is resolved by
///    its path again, so a folder traded for a link while the operation runs leads nowhere else.
/// 2. Before anything is made, the folder is noted in the process's journal (`StagingJournal`), so a start
///    after a kill knows where to look.
/// 3. The item is made under a hidden name of `os::temporary_name` with the operation's prefix, inside that
///    folder: a file open for writing, or a folder (owner-only) to build a tree in.
/// 4. It takes its final name only by the rename that never replaces, relative to the same descriptor;
///    a name that is taken is never written through. A staged file that is to replace a file takes that
///    file's place only while the name still holds the very file the caller proved (`publish_replacing`).
/// 5. Until then, a failure, a cancel or the destructor removes it with everything in it, never following
///    a link; a removal that fails is answered as a `StagingLeft` note naming what remains.
/// A name of this scheme whose writer no longer runs is a leftover of a kill: the start-up clean-up removes
/// it from the journalled folders (`kStagingPrefixes`).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/unique_fd.h"

namespace operations_support {

/// The prefixes of the hidden names, one per kind of operation that writes.
inline constexpr std::string_view kTransferPrefix = ".plovik-transfer-";
inline constexpr std::string_view kArchivePrefix = ".plovik-archive-";
inline constexpr std::string_view kExtractPrefix = ".plovik-extract-";
inline constexpr std::string_view kPdfPrefix = ".plovik-pdf-";
inline constexpr std::string_view kImagePrefix = ".plovik-image-";
inline constexpr std::string_view kSavePrefix = ".plovik-save-";
inline constexpr std::string_view kPreviewPrefix = ".plovik-preview-";

/// Every prefix whose dead writers' items the start-up clean-up removes.
inline constexpr std::array<std::string_view, 7> kStagingPrefixes = {
    kTransferPrefix, kArchivePrefix, kExtractPrefix, kPdfPrefix, kImagePrefix, kSavePrefix, kPreviewPrefix};

/// The prefix of `name` among `kStagingPrefixes` when the rest is of the `os::temporary_name` form.
std::optional<std::string_view> staging_prefix_of(std::string_view name);

/// What a staged item's removal could not remove: where it remains and why. The operation still answers
/// its own outcome; this goes beside it, so that a cancelled operation reports it too.
struct StagingLeft {
  std::string path;
  base::Error error;

  /// "Temporary folder remains at {path}: {reason}"
  std::string message() const;
};

/// A failure of a staged step together with what the failure could not clean up.
struct StagedFailure {
  base::Error error;
  std::optional<StagingLeft> left;
};

/// Where the process notes the folders it stages in, read back by the start after a kill.
class StagingJournal {
 public:
  /// Held while the staging lives; dropping it takes the folder's line out.
  class Note {
   public:
    virtual ~Note() = default;
  };
  virtual ~StagingJournal() = default;
  /// Notes that this process stages in the local folder `folder_path`. A failure refuses the staging:
  /// what it would leave after a kill could not be found.
  [[nodiscard]] virtual base::Result<std::unique_ptr<Note>> note(const std::string& folder_path) = 0;
};

/// Which item a name held when it was looked at: its device and inode, as `os::FileStatus` gives them.
struct ItemIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const ItemIdentity&, const ItemIdentity&) = default;
};

/// "{path} was replaced by another item since it was opened": what refuses a replacement whose name no
/// longer holds the file that was proven.
std::string replaced_since_opened(const std::string& path);

enum class StagedKind {
  file,    ///< a regular file, open for writing
  folder,  ///< a folder of mode 0700 to build a tree in
};

/// One staged item. Movable, not copyable; the destructor discards what was not published.
class Staging {
 public:
  /// Notes `folder_path` in `journal` (when given) and makes the hidden item in the open folder `folder`
  /// (duplicated: the caller keeps its own). `folder_path` is for messages only. Fails with the system's
  /// text and " at path " and the attempted path.
  static base::Result<Staging> create(int folder, std::string folder_path, std::string_view prefix, StagedKind kind,
                                      StagingJournal* journal);

  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  ~Staging();

  /// The destination folder as it was opened.
  int folder() const { return folder_.get(); }
  /// The staged file open for writing, or the staged folder open for its entries.
  int item() const { return item_.get(); }
  const std::string& name() const { return name_; }
  /// The staged item's path, for messages.
  std::string path() const;
  bool is_published() const { return state_ != State::staged; }

  /// Moves the staged item (`inner` empty) or the entry `inner` of the staged folder into the destination
  /// folder under `wanted`, or, when that is taken and `free_names` allows it, under the first free
  /// "stem (copy).ext", "stem (copy 2).ext" ... form; answers the name it took. Never replaces anything.
  /// Moving the item itself ends the staging; moving an inner entry leaves the rest staged.
  enum class Naming { exact, first_free };
  base::Result<std::string> publish(const std::string& inner, const std::string& wanted, Naming naming);

  /// The staged file takes the place of the regular file `wanted` of the destination folder, only while that
  /// name holds the file `expected` (no link, no other item traded in); the replaced file goes. Ends the
  /// staging. Refused with `replaced_since_opened` (kind `other`) when the name holds anything else, with
  /// the system's text when it is missing; the staged file then stays staged, and nothing at `wanted`
  /// changes. Succeeds with what remains of the replaced file when only its removal failed. The caller
  /// holds the proven file open until then, so that its inode number cannot pass to an item made meanwhile.
  base::Result<std::optional<StagingLeft>> publish_replacing(const std::string& wanted, ItemIdentity expected);

  /// Removes what is still staged, never following a link; answers what remains when that failed.
  std::optional<StagingLeft> discard();

 private:
  enum class State { staged, published, discarded };
  Staging(os::UniqueFd folder, std::string folder_path, std::string name, StagedKind kind, os::UniqueFd item,
          std::unique_ptr<StagingJournal::Note> note);

  os::UniqueFd folder_;
  std::string folder_path_;
  std::string name_;
  StagedKind kind_;
  os::UniqueFd item_;
  std::unique_ptr<StagingJournal::Note> note_;
  State state_ = State::staged;
};

}  // namespace operations_support
