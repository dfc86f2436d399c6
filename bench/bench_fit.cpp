// The fit: one station's whole fit (both models, every search, the report's
// figures left out), on 25 synthetic years and on the four Seattle years of
// tests/data; and the profile's mixture likelihood, most of a long record's
// fit, beside its plain form (two exponentials and two divisions per rainy
// day), which gives the same sum to the last bit.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bench_common.h"
#include "fit/fit.h"
#include "fit/likelihood.h"
#include "fit/observed.h"
#include "model/Ombrix.h"

namespace {

using ombrix_bench::seed;

// 25 years of the original model, MAP 500: the record size of a typical
// station's fit.
ombrix::ObservedRecord synthetic_record(int years) {
  RAINPARAMETERS parameters(500, 0.0f);
  Ombrix generator(&parameters, seed);
  ombrix::ObservedRecord record;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    auto& year = record.years.emplace_back();
    for (int d = 0; d < days_in_year; ++d) year[static_cast<std::size_t>(d)] = generator.getRain(d);
  }
  record.usable_days = static_cast<long>(years) * days_in_year;
  return record;
}

ombrix::FitData seattle() {
  const ombrix::ReadResult read =
      ombrix::read_observed_file(OMBRIX_BENCH_DATA "/seattle-2012-2015.csv", ombrix::ReadSettings{});
  if (!read.ok()) throw std::runtime_error(read.error);
  return ombrix::fit_data(read.record);
}

void fit_station(benchmark::State& state, const ombrix::FitData& data) {
  for (auto _ : state) {
    const ombrix::ModelFits fits = ombrix::fit_models(data);
    benchmark::DoNotOptimize(&fits);
  }
}

void fit_synthetic(benchmark::State& state) {
  const ombrix::FitData data = ombrix::fit_data(synthetic_record(25), 0.0);
  fit_station(state, data);
}

void fit_seattle(benchmark::State& state) {
  const ombrix::FitData data = seattle();
  fit_station(state, data);
}

// A mixture near where the fit of the synthetic record ends.
constexpr std::array<double, 6> mixture_at{12.0, 176.0, 100.0, 8.0, 0.5, 0.4};

void mixture_likelihood(benchmark::State& state, int years) {
  const ombrix::FitData data = ombrix::fit_data(synthetic_record(years), 0.0);
  const ombrix::fit_detail::ProfileData all = ombrix::fit_detail::profile_data(data);
  std::array<double, 6> x = mixture_at;
  for (auto _ : state) {
    // A new weight each time, as a search moves, so nothing is reused.
    x[4] = x[4] == 0.5 ? 0.55 : 0.5;
    benchmark::DoNotOptimize(ombrix::fit_detail::mixture_log_likelihood(all, x.data()));
  }
}

// The plain form: per rainy day the rates, both exponentials and the
// logarithm, the curve built afresh per evaluation.
double plain_mixture(const ombrix::fit_detail::ProfileData& data, const double* x) {
  std::array<double, days_in_year> v{};
  for (std::size_t d = 0; d < days_in_year; ++d)
    v[d] = std::max(ombrix::fit_detail::curve(x[0], x[1], x[2], x[3], static_cast<int>(d)),
                    ombrix::fit_detail::tiny);
  const double w = x[4], a = x[5];
  const double b = (1.0 - w * a) / (1.0 - w);
  double sum = 0.0;
  for (const ombrix::WetDay& day : *data.wet) {
    const double mean = v[static_cast<std::size_t>(day.day)];
    const double light = 1.0 / (a * mean), heavy = 1.0 / (b * mean);
    const double el = -day.rain * light, eh = -day.rain * heavy;
    const double top = std::max(el, eh);
    sum += top + std::log(w * light * std::exp(el - top) + (1.0 - w) * heavy * std::exp(eh - top));
  }
  return sum;
}

void plain_mixture_likelihood(benchmark::State& state, int years) {
  const ombrix::FitData data = ombrix::fit_data(synthetic_record(years), 0.0);
  const ombrix::fit_detail::ProfileData all = ombrix::fit_detail::profile_data(data);
  std::array<double, 6> x = mixture_at;
  if (plain_mixture(all, x.data()) != ombrix::fit_detail::mixture_log_likelihood(all, x.data()))
    state.SkipWithError("the plain mixture likelihood differs from the fit's");
  for (auto _ : state) {
    x[4] = x[4] == 0.5 ? 0.55 : 0.5;
    benchmark::DoNotOptimize(plain_mixture(all, x.data()));
  }
}

}  // namespace

BENCHMARK(fit_synthetic)
    ->Name("fit one station, 25 synthetic years (MAP 500):ombrix")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fit_seattle)->Name("fit one station, Seattle 2012-2015:ombrix")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mixture_likelihood, 25, 25)
    ->Name("mixture log-likelihood, 25 synthetic years (peer: its plain form):ombrix");
BENCHMARK_CAPTURE(plain_mixture_likelihood, 25, 25)
    ->Name("mixture log-likelihood, 25 synthetic years (peer: its plain form):std");
BENCHMARK_CAPTURE(mixture_likelihood, 300, 300)
    ->Name("mixture log-likelihood, 300 synthetic years (peer: its plain form):ombrix");
BENCHMARK_CAPTURE(plain_mixture_likelihood, 300, 300)
    ->Name("mixture log-likelihood, 300 synthetic years (peer: its plain form):std");
