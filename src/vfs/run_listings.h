#pragma once
/// The folder listings one copy run shares (`CopyRunReads::for_copy_run`). Every operation of such a
/// location costs a round trip (a login, a request), so each listing asked again costs one; the run's plan,
/// its record, its checks and its copy ask the same folders over and over. Here each folder is listed at
/// most twice in a run: once for the plan, which every later read of the folder shares until a file of it
/// is downloaded, and once more after that download, the check that the folder did not change, which every
/// later read of the folder shares (a later file of the same folder is checked against it and by the bytes
/// its download carried).
///
/// Before each listing it sends, the run's cancel is tested, so that a walk of any depth ends within one
/// listing's time of a cancel. Safe to use from several threads at once: a read of a folder being listed
/// waits for that listing, so two readers never list one folder side by side.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "vfs/records.h"

namespace vfs {

class RunListings {
 public:
  using Listing = base::Result<std::vector<FileMeta>>;

  explicit RunListings(std::stop_token cancel) : cancel_(std::move(cancel)) {}
  RunListings(const RunListings&) = delete;
  RunListings& operator=(const RunListings&) = delete;

  /// The entries of `folder` (a normalized path) for this run: the listing of its current pass when one
  /// was taken, else `list()` once, kept when it succeeds. Fails with kind `cancelled` without calling
  /// `list` once the run's cancel is raised.
  Listing entries(const std::string& folder, const std::function<Listing()>& list);

  /// A file of `folder` is being downloaded: the next read of the folder lists it again, unless it was
  /// listed twice already.
  void note_download(const std::string& folder);

 private:
  struct Folder {
    std::optional<std::vector<FileMeta>> entries;
    bool listing = false;        ///< a listing of it is being taken
    bool checked = false;        ///< listed a second time, after a download
    unsigned downloads = 0;      ///< downloads of its files begun before it was checked
    unsigned listed_after = 0;   ///< how many of those had begun when its listing began
  };

  std::stop_token cancel_;
  std::mutex mutex_;
  std::condition_variable listed_;
  std::map<std::string, Folder> folders_;
};

}  // namespace vfs
