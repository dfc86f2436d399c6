// The environment both intake fuzzers run the program in: a fixed clock, the
// series going to /dev/null, at most two years drawn and a reference
// simulation of 20 years behind --report, so each case is short and touches
// no real file.
#pragma once

#include "driver/run.h"

inline ombrix::RunEnvironment fuzz_environment() {
  ombrix::RunEnvironment environment;
  environment.clock_seed = [] { return 1767225600u; };
  environment.output_path = "/dev/null";
  environment.max_years = 2;
  environment.reference_years = 20;
  return environment;
}
