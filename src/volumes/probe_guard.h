#pragma once
/// Bounded probes of mounted file systems. A system call on a hung network or FUSE mount (statvfs, stat)
/// never returns and cannot be cancelled, so each probe runs on a thread of the elastic pool that may be
/// abandoned, and the caller waits only until its deadline. At most one probe per key (a mount point) is
/// in flight at any time: a caller that finds one running waits for that same probe instead of starting
/// another, so a hung mount holds one thread, however often it is asked about.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/disk_space.h"
#include "runtime/pool.h"

namespace volumes {

class ProbeGuard {
 public:
  using Clock = std::chrono::steady_clock;
  using Step = std::function<std::optional<os::DiskSpace>()>;

  /// One probe, started or joined; `wait` gives its answer.
  class Pending {
   public:
    /// The probe's answer, or none when it has not come by `deadline` (or the probe found nothing).
    std::optional<os::DiskSpace> wait(Clock::time_point deadline) const;

   private:
    friend class ProbeGuard;
    struct Slot;
    std::shared_ptr<Slot> slot_;
  };

  /// Probes that outlive the guard keep what they need alive themselves; `pool` must outlive them.
  explicit ProbeGuard(runtime::ElasticPool& pool);

  /// Starts `step` for `key` on the pool, or joins the probe of `key` that is in flight.
  Pending start(const std::string& key, Step step);

  /// Keys whose probe has not ended yet.
  std::size_t in_flight() const;

 private:
  struct Registry;
  runtime::ElasticPool& pool_;
  std::shared_ptr<Registry> registry_;
};

}  // namespace volumes
