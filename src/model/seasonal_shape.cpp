#include "model/seasonal_shape.h"

#include <cmath>
#include <numbers>

namespace ombrix {

namespace {

// cos and sin of 2 pi j / 365 for j = 0..364: every harmonic of a whole day
// is one of these (k d taken modulo 365 first), so each day's terms are the
// same bits whatever k d is, and the libm calls are made once.
struct UnitCircle {
  std::array<double, days_in_year> cosine{};
  std::array<double, days_in_year> sine{};
};

const UnitCircle& unit_circle() {
  static const UnitCircle table = [] {
    UnitCircle t;
    for (std::size_t j = 0; j < days_in_year; ++j) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / days_in_year;
      t.cosine[j] = std::cos(angle);
      t.sine[j] = std::sin(angle);
    }
    return t;
  }();
  return table;
}

}  // namespace

double harmonic_term(int j, int day) {
  if (j == 0) return 1.0;
  const int k = (j + 1) / 2;
  const std::size_t at = day_index((k * day) % days_in_year);
  const UnitCircle& circle = unit_circle();
  return j % 2 == 1 ? circle.cosine[at] : circle.sine[at];
}

double harmonic_value(const HarmonicSeries& series, int day) {
  const int n = coefficient_count(series.harmonics);
  double sum = series.coefficients[0];
  for (int j = 1; j < n; ++j)
    sum += static_cast<double>(series.coefficients[day_index(j)]) * harmonic_term(j, day);
  return sum;
}

RecordCurves harmonic_curves(const HarmonicShape& shape) {
  RecordCurves curves{};
  for (int d = 0; d < days_in_year; ++d) {
    // 1 / (1 + e^-x) stays in [0, 1] for every finite x (e^-x may be inf).
    const double logit = harmonic_value(shape.probability, d);
    curves.probability[day_index(d)] = static_cast<float>(1.0 / (1.0 + std::exp(-logit)));
    curves.volume[day_index(d)] = static_cast<float>(std::exp(harmonic_value(shape.volume, d)));
  }
  return curves;
}

namespace {

std::optional<ShapeProblem> check_series(const HarmonicSeries& series, bool volume) {
  using Kind = ShapeProblem::Kind;
  if (!(series.harmonics >= smallest_harmonics && series.harmonics <= largest_harmonics))
    return ShapeProblem{Kind::harmonics_out_of_range, volume, -1, static_cast<float>(series.harmonics), {}};
  for (int j = 0; j < coefficient_count(series.harmonics); ++j) {
    const float c = series.coefficients[day_index(j)];
    if (!std::isfinite(c)) return ShapeProblem{Kind::coefficient_not_finite, volume, j, c, {}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ShapeProblem> check_harmonic_shape(const HarmonicShape& shape) {
  if (auto problem = check_series(shape.probability, false)) return problem;
  if (auto problem = check_series(shape.volume, true)) return problem;
  // The probability is finite by construction; the volume's exponential can
  // overflow, and its largest draw sooner.
  if (auto curve = check_curves(harmonic_curves(shape))) {
    const bool volume = curve->kind != RecordProblem::Kind::probability_not_finite;
    return ShapeProblem{ShapeProblem::Kind::curve, volume, curve->day, curve->value, curve};
  }
  return std::nullopt;
}

}  // namespace ombrix
