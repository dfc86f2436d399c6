// The uniform generator and the normal deviate beside std::mt19937 and the
// standard distributions over it.
#include <memory>
#include <random>

#include "bench_common.h"
#include "rng/rng.h"

namespace {

using ombrix_bench::seed;

// The plainest use: an object on the stack, one call per iteration.
void ombrix_int32(benchmark::State& state) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) benchmark::DoNotOptimize(rng.rand_int32());
}
void std_int32(benchmark::State& state) {
  std::mt19937 gen(seed);
  for (auto _ : state) benchmark::DoNotOptimize(gen());
}

// Draws summed in a loop with nothing opaque between them, so the state may
// stay in registers: what an inlined simulation loop gets. (DoNotOptimize on
// every single draw above forces the state through memory at every call.)
constexpr int loop_draws = 1000;
void ombrix_int32_loop(benchmark::State& state) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (int i = 0; i < loop_draws; ++i) sum += rng.rand_int32();
    benchmark::DoNotOptimize(sum);
  }
  ombrix_bench::set_calls_per_iteration(state, loop_draws);
}
void std_int32_loop(benchmark::State& state) {
  std::mt19937 gen(seed);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (int i = 0; i < loop_draws; ++i) sum += static_cast<std::uint32_t>(gen());
    benchmark::DoNotOptimize(sum);
  }
  ombrix_bench::set_calls_per_iteration(state, loop_draws);
}

// The generator as Ombrix holds it: the first member of a heap object that is
// reached through a pointer.
template <class Generator>
struct Held {
  Generator gen;
  float after = 0.0f;
};
void ombrix_int32_held(benchmark::State& state) {
  auto held = std::make_unique<Held<TAV_RNG::RNG>>(Held<TAV_RNG::RNG>{TAV_RNG::RNG(seed)});
  for (auto _ : state) benchmark::DoNotOptimize(held->gen.rand_int32());
}
void std_int32_held(benchmark::State& state) {
  auto held = std::make_unique<Held<std::mt19937>>(Held<std::mt19937>{std::mt19937(seed)});
  for (auto _ : state) benchmark::DoNotOptimize(held->gen());
}

void ombrix_halfclosed01(benchmark::State& state) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) benchmark::DoNotOptimize(rng.rand_halfclosed01());
}
void std_halfclosed01(benchmark::State& state) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(gen));
}

// A year's 730 uniform draws at once, the way drawYear takes them.
constexpr int year_draws = 730;
void ombrix_fill(benchmark::State& state) {
  TAV_RNG::RNG rng(seed);
  double u[year_draws];
  for (auto _ : state) {
    rng.fill_halfclosed01(u, year_draws);
    benchmark::DoNotOptimize(u);
    benchmark::ClobberMemory();
  }
  ombrix_bench::set_calls_per_iteration(state, year_draws);
}
void std_fill(benchmark::State& state) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  double u[year_draws];
  for (auto _ : state) {
    for (double& v : u) v = dist(gen);
    benchmark::DoNotOptimize(u);
    benchmark::ClobberMemory();
  }
  ombrix_bench::set_calls_per_iteration(state, year_draws);
}

void ombrix_rnor(benchmark::State& state) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) benchmark::DoNotOptimize(rng.RNOR());
}
void std_rnor(benchmark::State& state) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(gen));
}

// The jump a worker takes to start 100,000 years on: 730 draws a year. The
// standard library's discard steps the engine once per draw.
constexpr unsigned long long long_jump = 730ull * 100'000ull;
void ombrix_discard(benchmark::State& state) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) {
    rng.discard(long_jump);
    benchmark::DoNotOptimize(rng.rand_int32());
  }
}
void std_discard(benchmark::State& state) {
  std::mt19937 gen(seed);
  for (auto _ : state) {
    gen.discard(long_jump);
    benchmark::DoNotOptimize(gen());
  }
}

}  // namespace

BENCHMARK(ombrix_int32)->Name("rand_int32:ombrix");
BENCHMARK(std_int32)->Name("rand_int32:std");
BENCHMARK(ombrix_int32_loop)->Name("rand_int32, 1000 summed in a loop:ombrix");
BENCHMARK(std_int32_loop)->Name("rand_int32, 1000 summed in a loop:std");
BENCHMARK(ombrix_int32_held)->Name("rand_int32, generator in a heap object:ombrix");
BENCHMARK(std_int32_held)->Name("rand_int32, generator in a heap object:std");
BENCHMARK(ombrix_halfclosed01)->Name("rand_halfclosed01:ombrix");
BENCHMARK(std_halfclosed01)->Name("rand_halfclosed01:std");
BENCHMARK(ombrix_fill)->Name("730 uniform doubles at once, a year of draws (ours: fill_halfclosed01):ombrix");
BENCHMARK(std_fill)->Name("730 uniform doubles at once, a year of draws (ours: fill_halfclosed01):std");
BENCHMARK(ombrix_rnor)->Name("RNOR:ombrix");
BENCHMARK(std_rnor)->Name("RNOR:std");
BENCHMARK(ombrix_discard)->Name("discard(730 x 10^5), a worker's jump to year 100,000:ombrix");
BENCHMARK(std_discard)
    ->Name("discard(730 x 10^5), a worker's jump to year 100,000:std")
    ->Unit(benchmark::kMillisecond);
