#pragma once
/// How many processors this process may run on.

namespace base {

/// The processors of this process's affinity mask (what `taskset` or a container's cpuset leaves it), at
/// least 1. Worker pools size themselves by this, not by the processors online: a process held to two cores
/// of a large machine that started a worker per online core would only crowd those two.
unsigned usable_processors();

}  // namespace base
