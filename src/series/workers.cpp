#include "series/workers.h"

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>

#include <oneapi/tbb/global_control.h>

namespace ombrix {

unsigned available_cores() {
  // The affinity mask, not the machine's cores: a batch scheduler (Slurm's
  // cgroups, taskset) gives a job fewer than the machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

unsigned usable_threads(unsigned jobs) {
  // oneTBB's own bound on an arena's threads (its default is the affinity
  // mask's cores, as available_cores counts them; a cgroup's quota or a
  // global_control may set it lower). An arena asking for more workers gets
  // no more, and oneTBB says so on standard error.
  const std::size_t allowed =
      oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
  const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(allowed, available_cores()));
  return static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, limit));
}

}  // namespace ombrix
