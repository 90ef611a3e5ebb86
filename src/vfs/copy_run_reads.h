#pragma once
/// The reads of one copy run from a location whose every operation costs a round trip. A copy asks its
/// source the same things again and again: the run's plan, its record, its checks and the copy each look at
/// the same folders. Such a location answers a run through a copy of itself that shares what the run has
/// already listed, so the run asks the server only what it does not know yet.

#include <memory>
#include <stop_token>

#include "vfs/vfs.h"

namespace vfs {

/// A location that a copy run reads through a view of its own.
class CopyRunReads {
 public:
  virtual ~CopyRunReads() = default;

  /// This location as one copy run reads its sources, with `cancel` the run's: it lists each folder at most
  /// once per pass of the run (its plan, and its check after a download), and tests `cancel` before each
  /// listing it sends, failing it with kind `cancelled` once raised. Nothing is written through the answer.
  virtual std::shared_ptr<Vfs> for_copy_run(std::stop_token cancel) = 0;
};

/// `location` as one copy run reads it: its `for_copy_run` where it has one, else the location itself.
inline std::shared_ptr<Vfs> for_copy_run(const std::shared_ptr<Vfs>& location, std::stop_token cancel) {
  if (auto* reads = dynamic_cast<CopyRunReads*>(location.get())) return reads->for_copy_run(std::move(cancel));
  return location;
}

}  // namespace vfs
