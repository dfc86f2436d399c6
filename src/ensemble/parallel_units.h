// Running the units of an ensemble on several cores, through oneTBB.
#pragma once

#include <cstddef>
#include <functional>

namespace ombrix {

// The cores this process may run on (its CPU affinity mask), at least 1.
unsigned available_cores();

// The threads a parallel run of `jobs` may really have: `jobs`, but no more
// than the scheduler lets one arena have (the cores available, unless the
// process set a lower limit). More is a request the scheduler would refuse
// with a warning of its own on standard error; fewer threads give the same
// bytes, so a request above the cores is quietly met with the cores.
// At least 1.
unsigned usable_threads(unsigned jobs);

// Calls work(i) once for every i in [0, count), on at most
// usable_threads(jobs) threads (the caller's among them) at a time; returns when every call has returned.
// With one job the calls run in order on the calling thread. Calls run in
// any order and at once otherwise: each must touch only what is its own, or
// guard what it shares (netCDF's library, a manifest file). A unit's own
// generator draws only the uniform, exponential and gamma deviates, which
// share nothing between objects (rng/rng.h). `work` must not throw.
void run_units(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work);

}  // namespace ombrix
