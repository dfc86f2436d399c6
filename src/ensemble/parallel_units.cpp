#include "ensemble/parallel_units.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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
  const std::size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(allowed, available_cores()));
  return static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, limit));
}

void run_units(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work) {
  jobs = usable_threads(jobs);
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  // An arena of its own bounds the threads at `jobs`; one unit per task (grain 1), as a unit is milliseconds
  // of work or more and units differ in length (years, formats). No more threads than units (and than an int
  // counts).
  const std::size_t threads = std::min<std::size_t>({jobs, count, std::size_t{INT_MAX}});
  tbb::task_arena arena(static_cast<int>(threads));
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) work(i);
        },
        tbb::simple_partitioner());
  });
}

}  // namespace ombrix
