// Shared conventions of the benchmark suite.
//
// Every benchmark is registered as "<operation>:ombrix" or "<operation>:std";
// bench/run pairs the two and prints ns per call and their ratio. A benchmark
// whose iteration makes several calls (a year of draws, 365 lines) records the
// count in the counter "calls", and bench/run divides by it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace ombrix_bench {

// Fixed seeds: a run measures the same draws every time.
inline constexpr std::uint32_t seed = 12345u;

inline void set_calls_per_iteration(benchmark::State& state, double calls) {
  state.counters["calls"] = benchmark::Counter(calls);
}

}  // namespace ombrix_bench
