// Running the units of an ensemble on several cores, through oneTBB.
#pragma once

#include <cstddef>
#include <functional>

#include "series/workers.h"  // usable_threads, available_cores

namespace ombrix {

// Calls work(i) once for every i in [0, count), on at most
// usable_threads(jobs) threads (the caller's among them) at a time; returns when every call has returned.
// With one job the calls run in order on the calling thread. Calls run in
// any order and at once otherwise: each must touch only what is its own, or
// guard what it shares (netCDF's library, a manifest file). A unit's own
// generator draws only the uniform, exponential and gamma deviates, which
// share nothing between objects (rng/rng.h). `work` must not throw.
void run_units(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work);

}  // namespace ombrix
