#pragma once
/// Tree walks over any location: the breadth-first walking core `walk_tree`, the collection of every entry
/// below a folder (`collect_tree`) and the size measurement of a tree (`measure_tree`, the default of
/// `Vfs::walk`).
///
/// Listings run on a worker pool while the walk's own thread waits for them, testing its cancel token at
/// least every 40 ms, so a cancel is seen in time even while a listing hangs. A walk that ends early (cancel
/// or failure) does not wait for its pending listings: they finish in the background, and everything they
/// touch is owned by them, so their late results are simply thrown away.

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "runtime/channel.h"
#include "runtime/pool.h"
#include "vfs/interface_records.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace vfs {
class Vfs;
class WalkListings;
}

namespace vfs {

/// A reader that `WalkListings::open_read_for_walk` may answer: besides the bytes, it tells what the file
/// it opened is, so that a walk that read no more of an entry than its name and kind learns the rest from
/// the open file and needs no look of its own.
class WalkedFileReader : public ByteReader {
 public:
  /// Sets the size, modification time, mode and identity (`version_tag`) of `entry` to those of the open
  /// file, a regular file: not a folder, not a link.
  virtual void describe(FileMeta& entry) const = 0;
  /// Describes, as `describe` does, the item that the name the file was opened by holds now in the folder
  /// it was opened from (that folder as it was opened, not its path looked up again), with no link
  /// followed: a link there is told as a link, a folder as a folder, another file by its own identity;
  /// the child count is never read. Fails with the system's error and its kind (a name gone: `not_found`).
  virtual base::Status describe_at_name(FileMeta& entry) const = 0;
};

}  // namespace vfs

namespace vfs::walk {

/// How often a waiting walk tests its cancel token.
inline constexpr std::chrono::milliseconds kCancelTick{40};

/// The longest path, in bytes, of a folder a walk enters: deeper than that, a walk has most likely met a
/// folder that a location lists inside itself without telling its identity.
inline constexpr std::size_t kWalkPathBound = 4096;

/// The folders one walk has entered, so that the walk ends where a location lists a folder inside itself:
/// every walk admits each folder here before it lists it. Safe to call from several threads at once.
class EnteredFolders {
 public:
  /// `location` tells the folders' identities (`Vfs::folder_identity`); it must outlive this record.
  explicit EnteredFolders(const Vfs& location) : location_(location) {}
  EnteredFolders(const EnteredFolders&) = delete;
  EnteredFolders& operator=(const EnteredFolders&) = delete;

  /// Admits `folder`, a folder (not a link) that a listing of the walk gave, to be listed. Fails with kind
  /// `limit` when its path is longer than `kWalkPathBound` (`check_walk_path`), or when its identity is one
  /// this walk admitted before: "Stopped at {path}: it is a folder this walk has entered before, so the
  /// location lists a folder inside itself".
  base::Status enter(const FileMeta& folder);

 private:
  const Vfs& location_;
  std::mutex mutex_;
  std::unordered_set<std::string> identities_;
};

/// The failure `EnteredFolders::enter` answers for a folder whose path passes `kWalkPathBound`, for the
/// walks that know no more of a folder than its path: "Stopped at {the path's first 160 bytes or fewer, cut
/// at a "/"}/…: its path is longer than 4096 bytes, so the location may list a folder inside itself".
base::Status check_walk_path(const std::string& folder);

/// The folders still to list, first in first out. A visitor pushes the subfolders it wants walked at the back.
using FolderQueue = std::deque<std::string>;

namespace detail {

/// Runs `job` on `pool` and hands its result to `results`. A job that throws hands on the failure as an
/// error, so the waiting walk never waits for a result that cannot come.
template <class R, class Job>
bool post_step(runtime::WorkerPool& pool, runtime::Sender<R> results, Job job) {
  return pool.post([results = std::move(results), job = std::move(job)]() mutable {
    try {
      results.send(job());
    } catch (const std::exception& error) {
      if constexpr (std::is_constructible_v<R, tl::unexpected<base::Error>>) {
        results.send(R(base::fail(std::string("listing failed: ") + error.what())));
      } else {
        std::terminate();
      }
    }
  });
}

/// Waits for the next result, testing `cancel` first on every wake. None when cancelled.
template <class R>
std::optional<R> receive_unless_cancelled(runtime::Receiver<R>& results, const std::stop_token& cancel) {
  if (!cancel.stop_possible()) return results.receive();
  for (;;) {
    if (cancel.stop_requested()) return std::nullopt;
    runtime::Received<R> received = results.receive_for(kCancelTick);
    if (received.status == runtime::ReceiveStatus::closed) return std::nullopt;
    if (received.status == runtime::ReceiveStatus::item) {
      if (cancel.stop_requested()) return std::nullopt;
      return std::move(received.item);
    }
  }
}

}  // namespace detail

/// The walking core. Lists `root` and every folder the visitor pushes, breadth first, keeping at most
/// `limit` listings running at once (0 counts as 1).
/// - `step(folder)` lists one folder and turns its entries into the use's result `R`. It runs on `pool`, so
///   it must own everything it touches (capture by value or shared pointer).
/// - `visit(result, queue)` runs on the calling thread in the order listings finish; a failure it returns
///   ends the walk with that failure.
/// Ends with success once every folder is done, with the visitor's failure, or with kind `cancelled` as soon
/// as `cancel` is found raised (tested before every wait and at least every 40 ms while waiting).
template <class Step, class Visit>
base::Status walk_tree(runtime::WorkerPool& pool, const std::string& root, Step step, Visit visit,
                       std::size_t limit, std::stop_token cancel = {}) {
  using R = std::invoke_result_t<Step&, const std::string&>;
  if (limit == 0) limit = 1;
  // Room for every pending result, so a finishing listing never waits for the walk.
  runtime::Channel<R> channel(limit);
  auto shared_step = std::make_shared<Step>(std::move(step));
  FolderQueue queue{root};
  std::size_t pending = 0;
  for (;;) {
    while (pending < limit && !queue.empty()) {
      std::string folder = std::move(queue.front());
      queue.pop_front();
      bool started = detail::post_step<R>(pool, channel.sender,
                                          [shared_step, folder = std::move(folder)] { return (*shared_step)(folder); });
      if (!started) return base::fail("cannot start a folder listing: the worker pool is shut down");
      ++pending;
    }
    if (pending == 0) return {};
    std::optional<R> result = detail::receive_unless_cancelled(channel.receiver, cancel);
    if (!result) return base::cancelled();
    --pending;
    base::Status visited = visit(std::move(*result), queue);
    if (!visited) return visited;
  }
}

/// The listings of one walk of the tree at `root`: the location's own (`Vfs::open_walk`), which never leave
/// the tree, else its `list_dir_for_walk` and `list_dir_with_usage` by path. Holds `location`.
std::shared_ptr<WalkListings> walk_listings(std::shared_ptr<Vfs> location, const std::string& root);

/// Every entry below `root` (the root itself not included), sorted by path in byte order. Symbolic links
/// to folders are listed, never entered. The first failed listing fails the whole collection with its
/// message, also a folder traded for a link since it was listed where the location refuses it. Lists one
/// folder at a time with the walk's listings (`walk_listings`).
/// Each folder is admitted to the walk (`EnteredFolders`) before it is listed: a location that lists a folder
/// inside itself fails the collection with kind `limit`. A raised `cancel` (tested at least every 40 ms
/// while a listing runs) fails it with kind `cancelled`.
base::Result<std::vector<FileMeta>> collect_tree(runtime::WorkerPool& pool, std::shared_ptr<Vfs> location,
                                                 const std::string& root, std::stop_token cancel = {});

/// The size of the tree at `root`; never fails. A root that is a file or a link counts as one file of its
/// size. Below a folder, each entry is measured with a fresh `Vfs::stat`: folders (not links) are counted
/// and entered, everything else counts as a file of its size. A failed listing or stat, or a cancel, sets
/// `partial` and the counts cover what was read, and so does a folder the walk may not enter
/// (`EnteredFolders`), which ends the walk. Sums saturate at the largest 64-bit value.
FolderSize measure_tree(runtime::WorkerPool& pool, std::shared_ptr<Vfs> location, const std::string& root,
                        std::stop_token cancel = {});

}  // namespace vfs::walk
