// The figures of a network's simulated series, gathered year by year as they
// are drawn, for --report: per pair of sites the correlation of the wet-day
// indicators, of the amounts on the days both are wet and of the totals of
// the twelve blocks of the model year (year_blocks), pooled over the
// blocks, and the days both are wet and both dry; the areal rain (the mean
// of the sites' rain on each day) and its annual maxima.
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
    double monthly;     // Pearson correlation of the block totals; NaN below 3 blocks or without spread
    long both_dry;      // days both are dry
  };
  // Every day added.
  long days() const { return static_cast<long>(days_); }
  // (0,1), (0,2), ..., (n-2,n-1).
  std::vector<Pair> pairs() const;

  // The largest areal rain (mm) of each year added, in order.
  const std::vector<double>& areal_maxima() const { return maxima_; }

private:
  struct Sums {
    double both = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  };
  // The Pearson correlation of the sums' pairs; NaN below 3 or without spread.
  static double pearson(const Sums& s);
  std::size_t sites_;
  double days_ = 0;
  std::vector<double> wet_;       // wet days per site
  std::vector<Sums> pairs_;       // per pair, in pairs()'s order
  std::vector<Sums> blocks_;      // per pair: the block totals
  std::vector<double> both_dry_;  // per pair
  std::vector<double> maxima_;
};

}  // namespace ombrix
