// A network of ten sites drawn together (two correlated normal vectors a day,
// the Cholesky products and each site's quantiles) beside its peer, the same
// ten sites drawn independently by their own generators: the cost of the
// inter-site correlation. The goal is a ratio of at least 1 / 1.5.
#include <memory>
#include <vector>

#include "bench_common.h"
#include "model/Ombrix.h"
#include "network/network_model.h"

namespace {

using ombrix_bench::seed;

constexpr std::size_t sites = 10;

ombrix::ModelFile map_model() {
  ombrix::ModelFile m;
  m.parameters = RAINPARAMETERS(500, 0.0f);
  return m;
}

// Every pair 0.6 apart: a network of sites that rain together.
ombrix::CorrelationMatrix equicorrelated(double rho) {
  ombrix::CorrelationMatrix m = ombrix::CorrelationMatrix::identity(sites);
  for (std::size_t i = 0; i < sites; ++i)
    for (std::size_t j = 0; j < sites; ++j)
      if (i != j) m.at(i, j) = rho;
  return m;
}

void network_draw_year(benchmark::State& state) {
  ombrix::NetworkModel model;
  for (std::size_t k = 0; k < sites; ++k) model.sites.push_back({"S" + std::to_string(k), map_model()});
  model.occurrence = equicorrelated(0.6);
  model.amounts = equicorrelated(0.6);
  ombrix::NetworkDraw draw(model, TAV_RNG::RNG(seed));
  for (auto _ : state) {
    draw.drawYear();
    benchmark::DoNotOptimize(draw.rain(sites - 1)[0]);
  }
}

void independent_draw_year(benchmark::State& state) {
  RAINPARAMETERS parameters(500, 0.0f);
  std::vector<std::unique_ptr<Ombrix>> generators;
  for (std::size_t k = 0; k < sites; ++k)
    generators.push_back(std::make_unique<Ombrix>(&parameters, seed + static_cast<std::uint32_t>(k)));
  for (auto _ : state) {
    for (auto& g : generators) g->drawYear();
    benchmark::DoNotOptimize(generators.back()->getAnnualRain());
  }
}

}  // namespace

BENCHMARK(network_draw_year)->Name("a year of 10 sites, MAP 500 (peer: drawn independently):ombrix");
BENCHMARK(independent_draw_year)->Name("a year of 10 sites, MAP 500 (peer: drawn independently):std");
