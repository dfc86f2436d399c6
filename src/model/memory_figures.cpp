#include "model/memory_figures.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

// A day's three chances of rain: after a rainy day, after one dry day,
// after two or more.
struct DayChances {
  double after_wet, after_one, after_more;
};

DayChances day_chances(const DayCurves& c, const Profile& profile, std::size_t d) {
  const double p = c.rain_probability[d];
  const double r = profile.persistence;
  const DryChances dry = dry_chances(wet_after_dry_chance(p, r), profile.dry_memory);
  return {wet_after_wet_chance(p, r), dry.after_one, dry.after_more};
}

// The state shares (wet, dry after wet, dry after dry) before a day, and
// after it.
struct State {
  double wet, once, again;
};

State step(const State& s, const DayChances& k) {
  return {s.wet * k.after_wet + s.once * k.after_one + s.again * k.after_more, s.wet * (1.0 - k.after_wet),
          s.once * (1.0 - k.after_one) + s.again * (1.0 - k.after_more)};
}

State through_year(State s, const std::array<DayChances, days_in_year>& k) {
  for (const DayChances& day : k) s = step(s, day);
  return s;
}

double determinant(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The fixed point of the year's map s -> M s (M's columns the years run
// from each pure state): (M - I) s = 0 with the shares summing to 1, by
// Cramer's rule; a map without a single fixed point (determinant 0) is run
// on from the dry state until it settles.
State fixed_point(const std::array<DayChances, days_in_year>& k) {
  const State columns[3] = {through_year({1, 0, 0}, k), through_year({0, 1, 0}, k),
                            through_year({0, 0, 1}, k)};
  double a[3][3];
  for (int j = 0; j < 3; ++j) {
    a[0][j] = columns[j].wet - (j == 0 ? 1.0 : 0.0);
    a[1][j] = columns[j].once - (j == 1 ? 1.0 : 0.0);
    a[2][j] = 1.0;  // the shares sum to 1, in place of the third equation
  }
  const double b[3] = {0.0, 0.0, 1.0};
  const double whole = determinant(a);
  if (std::fabs(whole) > 1e-300) {
    double x[3];
    for (int j = 0; j < 3; ++j) {
      double replaced[3][3];
      for (int i = 0; i < 3; ++i)
        for (int l = 0; l < 3; ++l) replaced[i][l] = l == j ? b[i] : a[i][l];
      x[j] = std::clamp(determinant(replaced) / whole, 0.0, 1.0);
    }
    return {x[0], x[1], x[2]};
  }
  State s{0, 0, 1};
  for (int year = 0; year < 10000; ++year) s = through_year(s, k);
  return s;
}

std::size_t around(int day) { return day_index(((day % days_in_year) + days_in_year) % days_in_year); }

}  // namespace

ChainShares chain_shares(const DayCurves& c, const Profile& profile) {
  std::array<DayChances, days_in_year> k{};
  for (std::size_t d = 0; d < days_in_year; ++d) k[d] = day_chances(c, profile, d);
  State s = fixed_point(k);
  ChainShares shares;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    s = step(s, k[d]);
    shares.wet[d] = s.wet;
    shares.dry_after_wet[d] = s.once;
    shares.dry_after_dry[d] = s.again;
  }
  return shares;
}

double wet_start_chance(const ChainShares& shares, const DayCurves& c, const Profile& profile,
                        std::size_t d) {
  const std::size_t before = (d + days_in_year - 1) % days_in_year;
  const DayChances k = day_chances(c, profile, d);
  return shares.dry_after_wet[before] * k.after_one + shares.dry_after_dry[before] * k.after_more;
}

double span_variance(const DayCurves& c, const Profile& profile, const ChainShares& shares, int first,
                     int length) {
  const double second = amount_second_moment_share(profile);
  double variance = 0.0;
  for (int i = 0; i < length; ++i) {
    const std::size_t d = around(first + i);
    const double pi = shares.wet[d];
    if (pi <= 0.0) continue;
    const double v = c.mean_rain[d];
    variance += pi * second * v * v - (pi * v) * (pi * v);
    State given{1, 0, 0};  // day d rainy
    for (int l = i + 1; l < length; ++l) {
      const std::size_t e = around(first + l);
      given = step(given, day_chances(c, profile, e));
      variance += 2.0 * pi * (given.wet - shares.wet[e]) * v * c.mean_rain[e];
    }
  }
  return std::max(variance, 0.0);
}

}  // namespace ombrix
