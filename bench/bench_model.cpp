// The rain generator: building it (seeding, ziggurat tables, volume curve) and
// drawing one year of 365 days (730 uniform draws) for a mean annual
// precipitation of 500 mm. No standard-library peer: the table leaves it blank.
// Checking a record beside building a generator to read its curves.
#include <cstring>
#include <memory>

#include "bench_common.h"
#include "model/Ombrix.h"
#include "model/month_factor.h"
#include "model/year_factor.h"
#include "report/report.h"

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

// The same year under a profile of persistence and mixed-exponential
// amounts (the profile's draws: the chain and the rescaled volume draw);
// the original model's row above is its peer.
void ombrix_draw_year_profile(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.5f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.7f;
  profile.mix_light = 0.3f;
  auto generator = std::make_unique<Ombrix>(&parameters, seed, profile);
  for (auto _ : state) {
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

// The profile's year above with dry memory 0.5 besides (the chain of three
// states: a third comparison and select a day); the original model's row is
// its peer.
void ombrix_draw_year_dry_memory(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.5f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.7f;
  profile.mix_light = 0.3f;
  profile.dry_memory = 0.5f;
  auto generator = std::make_unique<Ombrix>(&parameters, seed, profile);
  for (auto _ : state) {
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

// The same year with gamma amounts of shape 0.7 (below 1: a deviate of shape
// 1.7, an extra uniform and its power per rainy day); the original model's
// row is its peer.
void ombrix_draw_year_gamma(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  ombrix::Profile profile;
  profile.amounts = ombrix::AmountFamily::gamma;
  profile.gamma_shape = 0.7f;
  auto generator = std::make_unique<Ombrix>(&parameters, seed, profile);
  for (auto _ : state) {
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

// The same year with a generalized Pareto tail above the 0.9 quantile:
// persistence 0.5, mixture 0.7,0.3 and a tail of shape 0.3 (a tenth of the
// rainy days take the mixture's survival and a power), and gamma 0.7 with the
// same tail (those days take the incomplete gamma); the original model's row
// is their peer (at most 1.5 times it is the aim).
void ombrix_draw_year_tail(benchmark::State& state, ombrix::AmountFamily family) {
  RAINPARAMETERS parameters(500, 0.0f);
  ombrix::Profile profile;
  profile.amounts = family;
  if (family == ombrix::AmountFamily::mixture) {
    profile.persistence = 0.5f;
    profile.mix_weight = 0.7f;
    profile.mix_light = 0.3f;
  } else {
    profile.gamma_shape = 0.7f;
  }
  profile.tail_shape = 0.3f;
  profile.tail_quantile = 0.9f;
  auto generator = std::make_unique<Ombrix>(&parameters, seed, profile);
  for (auto _ : state) {
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

// A year as a run with --report takes it: drawn, then added to the report's
// figures (RunStatistics and its SeriesFigures). The difference from the row
// above is the report's cost per year.
void ombrix_draw_year_with_report(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  auto generator = std::make_unique<Ombrix>(&parameters, seed);
  ombrix::RunStatistics statistics(parameters);
  for (auto _ : state) {
    generator->drawYear();
    statistics.add_year(ombrix::year_rain(*generator));
  }
  benchmark::DoNotOptimize(statistics.years());
}

// 10,000 years of seed 1 drawn into one buffer the caller keeps, allocated
// for the call: what Model.simulate(10000, seed=1) does from Python, with
// nothing between the library and the memory (bench/python_simulate.py
// compares the two).
void ombrix_years_into_memory(benchmark::State& state) {
  constexpr int years = 10000;
  RAINPARAMETERS parameters(500, 0.0f);
  for (auto _ : state) {
    auto rain = std::make_unique_for_overwrite<float[]>(std::size_t{years} * days_in_year);
    Ombrix generator(&parameters, 1u);
    for (int year = 0; year < years; ++year) {
      generator.drawYear();
      const ombrix::DaySeries days = ombrix::year_rain(generator);
      std::memcpy(rain.get() + std::size_t{days_in_year} * static_cast<std::size_t>(year), days.data(),
                  sizeof days);
    }
    benchmark::DoNotOptimize(rain.get());
  }
}

// The record check reads both curves without a generator; the peer builds a
// whole generator (tables, seeding) to read the same two curves, as the intake
// once did.
void check_record_curves(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  for (auto _ : state) benchmark::DoNotOptimize(ombrix::check_record(parameters));
}

void generator_curves(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  for (auto _ : state) {
    auto generator = std::make_unique<Ombrix>(&parameters, seed);
    benchmark::DoNotOptimize(generator->calcGauss(parameters[0], parameters[1], parameters[2], 2.0f));
    benchmark::DoNotOptimize(generator->getVolumeCurve());
  }
}

}  // namespace

// The profile's year with a yearly factor of log-sd 0.3 and correlation 0.5:
// each year's factor drawn in year order as the series engine draws it (one
// normal of its own stream), then the rainy days scaled; the profile's row
// is its peer.
void ombrix_draw_year_factor(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.5f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.7f;
  profile.mix_light = 0.3f;
  profile.year_sd = 0.3f;
  profile.year_ar = 0.5f;
  auto generator = std::make_unique<Ombrix>(&parameters, seed, profile);
  ombrix::YearFactors factors(profile, TAV_RNG::RNG(ombrix::year_stream_seed(seed)));
  for (auto _ : state) {
    generator->setYearFactor(factors.next());
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

// The profile's year with a monthly factor of log-sd 0.3 and correlation 0.5:
// its twelve factors drawn a year in order as the series engine draws them,
// then the rainy days scaled each by its month's; the profile's row is its
// peer.
void ombrix_draw_year_month_factor(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.5f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.7f;
  profile.mix_light = 0.3f;
  profile.month_sd = 0.3f;
  profile.month_ar = 0.5f;
  auto generator = std::make_unique<Ombrix>(&parameters, seed, profile);
  ombrix::MonthFactorStream months(profile, TAV_RNG::RNG(ombrix::month_stream_seed(seed)));
  for (auto _ : state) {
    generator->setMonthFactors(months.next_year());
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

// Every form at once, the richest model a fit keeps: persistence and a
// mixture, dry memory, a tail above the 0.9 quantile, a yearly and a
// monthly factor; drawYear of the original model is its peer.
void ombrix_draw_year_richest(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.5f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.7f;
  profile.mix_light = 0.3f;
  profile.dry_memory = 0.5f;
  profile.tail_shape = 0.3f;
  profile.tail_quantile = 0.9f;
  profile.year_sd = 0.3f;
  profile.year_ar = 0.5f;
  profile.month_sd = 0.3f;
  profile.month_ar = 0.5f;
  auto generator = std::make_unique<Ombrix>(&parameters, seed, profile);
  ombrix::YearFactors factors(profile, TAV_RNG::RNG(ombrix::year_stream_seed(seed)));
  ombrix::MonthFactorStream months(profile, TAV_RNG::RNG(ombrix::month_stream_seed(seed)));
  for (auto _ : state) {
    generator->setYearFactor(factors.next());
    generator->setMonthFactors(months.next_year());
    generator->drawYear();
    benchmark::DoNotOptimize(generator->getAnnualRain());
  }
}

BENCHMARK(ombrix_draw_year_richest)
    ->Name(
        "drawYear, MAP 500, persistence, mixture, dry memory, tail, yearly and monthly factors "
        "together:ombrix");
BENCHMARK(check_record_curves)->Name("check_record, MAP 500 (peer: a generator built for its curves):ombrix");
BENCHMARK(generator_curves)->Name("check_record, MAP 500 (peer: a generator built for its curves):std");
BENCHMARK(ombrix_construct)->Name("Ombrix construction, MAP 500:ombrix");
BENCHMARK(ombrix_draw_year)->Name("drawYear, MAP 500:ombrix");
BENCHMARK(ombrix_draw_year_profile)->Name("drawYear, MAP 500, persistence 0.5 and mixture 0.7,0.3:ombrix");
BENCHMARK(ombrix_draw_year_dry_memory)
    ->Name("drawYear, MAP 500, persistence 0.5, mixture 0.7,0.3 and dry memory 0.5:ombrix");
BENCHMARK(ombrix_draw_year_gamma)->Name("drawYear, MAP 500, gamma amounts of shape 0.7:ombrix");
BENCHMARK(ombrix_draw_year_factor)
    ->Name("drawYear, MAP 500, persistence 0.5, mixture 0.7,0.3 and yearly factor 0.3,0.5:ombrix");
BENCHMARK(ombrix_draw_year_month_factor)
    ->Name("drawYear, MAP 500, persistence 0.5, mixture 0.7,0.3 and monthly factor 0.3,0.5:ombrix");
BENCHMARK_CAPTURE(ombrix_draw_year_tail, mixture, ombrix::AmountFamily::mixture)
    ->Name("drawYear, MAP 500, persistence 0.5, mixture 0.7,0.3 and a tail of shape 0.3 above 0.9:ombrix");
BENCHMARK_CAPTURE(ombrix_draw_year_tail, gamma, ombrix::AmountFamily::gamma)
    ->Name("drawYear, MAP 500, gamma amounts of shape 0.7 and a tail of shape 0.3 above 0.9:ombrix");
BENCHMARK(ombrix_draw_year_with_report)
    ->Name("drawYear and the --report figures of the year, MAP 500:ombrix");
BENCHMARK(ombrix_years_into_memory)->Name("10,000 years into memory, MAP 500, seed 1:ombrix");
