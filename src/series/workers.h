// How many threads a parallel run may have: the cores this process may run
// on, and the bound oneTBB puts on an arena.
#pragma once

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

}  // namespace ombrix
