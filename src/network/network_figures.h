// The figures of a network's simulated series, gathered year by year as they
// are drawn, for --report: per pair of sites the correlation of the wet-day
// indicators and of the amounts on the days both are wet; the areal rain
// (the mean of the sites' rain on each day) and its annual maxima.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/Ombrix.h"

namespace ombrix {

class NetworkFigures {
public:
  explicit NetworkFigures(std::size_t sites);

  // One year of every site, in the sites' order. Precondition: one series
  // per site.
  void add_year(std::span<const DaySeries* const> year);

  struct Pair {
    std::size_t i, j;
    double occurrence;  // Pearson correlation of the wet indicators over every day; NaN without spread
    double amount;      // Pearson correlation of the rain on the days both are wet; NaN below 3 days
    long both_wet;      // those days
  };
  // (0,1), (0,2), ..., (n-2,n-1).
  std::vector<Pair> pairs() const;

  // The largest areal rain (mm) of each year added, in order.
  const std::vector<double>& areal_maxima() const { return maxima_; }

private:
  struct Sums {
    double both = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  };
  std::size_t sites_;
  double days_ = 0;
  std::vector<double> wet_;  // wet days per site
  std::vector<Sums> pairs_;  // per pair, in pairs()'s order
  std::vector<double> maxima_;
};

}  // namespace ombrix
