// The exponential, gamma, Poisson and binomial deviates beside the standard
// distributions over std::mt19937. Each parameter set is drawn repeatedly, as a
// simulation does (the Poisson deviate caches its last mean).
#include <random>

#include "bench_common.h"
#include "rng/rng.h"

namespace {

using ombrix_bench::seed;

// The generator is built once, before the timed loop, so seeding stays out of the figure. One
// iteration is one draw, so no "calls" counter is set, and DoNotOptimize keeps the compiler from
// dropping the unused result.
void ombrix_rexp(benchmark::State& state) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) benchmark::DoNotOptimize(rng.REXP());
}
void std_rexp(benchmark::State& state) {
  std::mt19937 gen(seed);
  std::exponential_distribution<double> dist(1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(gen));
}

// The shape comes from the registration below. The second parameter is 1.0 on both sides, where a
// scale and a rate mean the same, so the pair draws from one distribution.
void ombrix_gamma(benchmark::State& state, double shape) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) benchmark::DoNotOptimize(rng.gamma(shape, 1.0));
}
void std_gamma(benchmark::State& state, double shape) {
  std::mt19937 gen(seed);
  std::gamma_distribution<double> dist(shape, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(gen));
}

void ombrix_poisson(benchmark::State& state, double mean) {
  TAV_RNG::RNG rng(seed);
  for (auto _ : state) benchmark::DoNotOptimize(rng.poisson(mean));
}
void std_poisson(benchmark::State& state, double mean) {
  std::mt19937 gen(seed);
  // Built once with its mean, so what the distribution derives from the mean is not repeated per
  // draw, just as the peer reuses its cached mean.
  std::poisson_distribution<int> dist(mean);
  for (auto _ : state) benchmark::DoNotOptimize(dist(gen));
}

void ombrix_binomial(benchmark::State& state, int n, double p) {
  TAV_RNG::RNG rng(seed);
  // The probability goes first here, the reverse of std::binomial_distribution. Swapped, 20 would
  // stand as a probability outside 0 to 1 and the result would be NaN.
  for (auto _ : state) benchmark::DoNotOptimize(rng.binomial(p, n));
}
void std_binomial(benchmark::State& state, int n, double p) {
  std::mt19937 gen(seed);
  std::binomial_distribution<int> dist(n, p);
  for (auto _ : state) benchmark::DoNotOptimize(dist(gen));
}

}  // namespace

BENCHMARK(ombrix_rexp)->Name("REXP:ombrix");
BENCHMARK(std_rexp)->Name("REXP:std");

// The second macro argument is only a label; the values after it follow state in the call. Name
// replaces the generated name, and its text before the colon must be identical in both rows of a
// pair.
BENCHMARK_CAPTURE(ombrix_gamma, a05, 0.5)->Name("gamma, shape 0.5:ombrix");
BENCHMARK_CAPTURE(std_gamma, a05, 0.5)->Name("gamma, shape 0.5:std");
BENCHMARK_CAPTURE(ombrix_gamma, a1, 1.0)->Name("gamma, shape 1:ombrix");
BENCHMARK_CAPTURE(std_gamma, a1, 1.0)->Name("gamma, shape 1:std");
BENCHMARK_CAPTURE(ombrix_gamma, a25, 2.5)->Name("gamma, shape 2.5:ombrix");
BENCHMARK_CAPTURE(std_gamma, a25, 2.5)->Name("gamma, shape 2.5:std");
BENCHMARK_CAPTURE(ombrix_gamma, a10, 10.0)->Name("gamma, shape 10:ombrix");
BENCHMARK_CAPTURE(std_gamma, a10, 10.0)->Name("gamma, shape 10:std");

BENCHMARK_CAPTURE(ombrix_poisson, m3, 3.0)->Name("poisson, mean 3:ombrix");
BENCHMARK_CAPTURE(std_poisson, m3, 3.0)->Name("poisson, mean 3:std");
BENCHMARK_CAPTURE(ombrix_poisson, m20, 20.0)->Name("poisson, mean 20:ombrix");
BENCHMARK_CAPTURE(std_poisson, m20, 20.0)->Name("poisson, mean 20:std");
BENCHMARK_CAPTURE(ombrix_poisson, m200, 200.0)->Name("poisson, mean 200:ombrix");
BENCHMARK_CAPTURE(std_poisson, m200, 200.0)->Name("poisson, mean 200:std");

// The expected counts n * p are 6, 30 and 10 in the three sets. The last has the largest n but not
// the largest mean, which separates a cost that grows with n from one that grows with the mean.
BENCHMARK_CAPTURE(ombrix_binomial, n20, 20, 0.3)->Name("binomial, n 20 p 0.3:ombrix");
BENCHMARK_CAPTURE(std_binomial, n20, 20, 0.3)->Name("binomial, n 20 p 0.3:std");
BENCHMARK_CAPTURE(ombrix_binomial, n100, 100, 0.3)->Name("binomial, n 100 p 0.3:ombrix");
BENCHMARK_CAPTURE(std_binomial, n100, 100, 0.3)->Name("binomial, n 100 p 0.3:std");
BENCHMARK_CAPTURE(ombrix_binomial, n1000, 1000, 0.01)->Name("binomial, n 1000 p 0.01:ombrix");
BENCHMARK_CAPTURE(std_binomial, n1000, 1000, 0.01)->Name("binomial, n 1000 p 0.01:std");
