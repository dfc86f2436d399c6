// The rain generator: building it (seeding, ziggurat tables, volume curve) and
// drawing one year of 365 days (730 uniform draws) for a mean annual
// precipitation of 500 mm. No standard-library peer: the table leaves it blank.
#include <memory>

#include "bench_common.h"
#include "model/Ombrix.h"

namespace {

using ombrix_bench::seed;

void ombrix_construct(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  for (auto _ : state) {
    auto generator = std::make_unique<Ombrix>(&parameters, seed);
    benchmark::DoNotOptimize(generator.get());
  }
}

void ombrix_draw_year(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  auto generator = std::make_unique<Ombrix>(&parameters, seed);
  for (auto _ : state) {
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

}  // namespace

BENCHMARK(ombrix_construct)->Name("Ombrix construction, MAP 500:ombrix");
BENCHMARK(ombrix_draw_year)->Name("drawYear, MAP 500:ombrix");
