#include "ensemble/parallel_units.h"

#include <algorithm>
#include <climits>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace ombrix {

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
