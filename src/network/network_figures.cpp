/*
 * Folds each simulated year into running sums, so no series is kept, and turns the sums into
 * correlations when asked. add_year does the accumulating and pairs() only reads, so the figures
 * can be taken between years. The per-pair vectors share one index p, which both methods advance
 * through i < j in the same nested order; a change to one loop must be made in the others.
 */
#include "network/network_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/expectations.h"

namespace ombrix {

// n(n-1)/2 slots, so 4 sites give 6; the conditional keeps the unsigned subtraction from wrapping
// at 0 sites. blocks_ and both_dry_ take their size from pairs_, which must stay declared before
// them.
NetworkFigures::NetworkFigures(std::size_t sites)
    : sites_(sites),
      wet_(sites, 0.0),
      pairs_(sites * (sites - (sites > 0 ? 1 : 0)) / 2),
      blocks_(pairs_.size()),
      both_dry_(pairs_.size(), 0.0) {}

double NetworkFigures::pearson(const Sums& s) {
  if (s.both < 3) return std::numeric_limits<double>::quiet_NaN();
  const double n = s.both;
  // cov, vx and vy are each n times the covariance or variance; the factor cancels in the
  // quotient.
  const double cov = s.sxy - s.sx * s.sy / n;
  const double vx = s.sxx - s.sx * s.sx / n, vy = s.syy - s.sy * s.sy / n;
  return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : std::numeric_limits<double>::quiet_NaN();
}

void NetworkFigures::add_year(std::span<const DaySeries* const> year) {
  double largest = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    double areal = 0.0;
    std::size_t p = 0;
    for (std::size_t i = 0; i < sites_; ++i) {
      const double x = (*year[i])[d];
      areal += x;
      wet_[i] += x > 0.0;
      for (std::size_t j = i + 1; j < sites_; ++j, ++p) {
        const double y = (*year[j])[d];
        both_dry_[p] += x <= 0.0 && y <= 0.0;
        if (x <= 0.0 || y <= 0.0) continue;
        Sums& s = pairs_[p];
        s.both += 1;
        s.sx += x, s.sy += y, s.sxx += x * x, s.syy += y * y, s.sxy += x * y;
      }
    }
    largest = std::max(largest, areal / static_cast<double>(sites_));
  }
  days_ += days_in_year;
  maxima_.push_back(largest);
  for (const DayBlock& block : year_blocks) {
    std::vector<double> totals(sites_, 0.0);
    for (std::size_t i = 0; i < sites_; ++i)
      for (int d = block.first; d <= block.last; ++d) totals[i] += (*year[i])[static_cast<std::size_t>(d)];
    std::size_t p = 0;
    for (std::size_t i = 0; i < sites_; ++i)
      for (std::size_t j = i + 1; j < sites_; ++j, ++p) {
        // Here `both` counts blocks, dry ones included, not jointly wet days.
        Sums& s = blocks_[p];
        const double x = totals[i], y = totals[j];
        s.both += 1;
        s.sx += x, s.sy += y, s.sxx += x * x, s.syy += y * y, s.sxy += x * y;
      }
  }
}

std::vector<NetworkFigures::Pair> NetworkFigures::pairs() const {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Pair> out;
  std::size_t p = 0;
  for (std::size_t i = 0; i < sites_; ++i)
    for (std::size_t j = i + 1; j < sites_; ++j, ++p) {
      const Sums& s = pairs_[p];
      // Indicators: E[XY] is the share of joint wet days.
      const double pi = wet_[i] / days_, pj = wet_[j] / days_;
      const double spread = std::sqrt(pi * (1 - pi) * pj * (1 - pj));
      // With 100 days, each site wet on 50 and both on 40, this is (0.4 - 0.25) / 0.25 = 0.6.
      const double occurrence = days_ > 0 && spread > 0 ? (s.both / days_ - pi * pj) / spread : nan;
      out.push_back({i, j, occurrence, pearson(s), static_cast<long>(s.both), pearson(blocks_[p]),
                     static_cast<long>(both_dry_[p])});
    }
  return out;
}

}  // namespace ombrix
