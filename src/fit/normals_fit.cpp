#include "fit/normals_fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fit/small_linear.h"
#include "model/calendar.h"
#include "model/expectations.h"

namespace ombrix {

namespace {

bool bad(double v) { return !std::isfinite(v); }

std::optional<NormalsProblem> check_row(const NormalsRow& row, int month) {
  const auto problem = [month](const char* column, const char* reason) {
    return NormalsProblem{month, column, reason};
  };
  if (bad(row.total_mm) || !(row.total_mm > 0.0)) return problem("total_mm", "is not a number above 0");
  const double days = month_length(month + 1, false);
  if (row.wet_days && (bad(*row.wet_days) || !(*row.wet_days > 0.0) || !(*row.wet_days < days)))
    return problem("wet_days", "is not a number above 0 and below the month's days");
  if (row.p_ww && (bad(*row.p_ww) || !(*row.p_ww > 0.0 && *row.p_ww < 1.0)))
    return problem("p_ww", "is not a chance above 0 and below 1");
  if (row.p_wd && (bad(*row.p_wd) || !(*row.p_wd > 0.0 && *row.p_wd < 1.0)))
    return problem("p_wd", "is not a chance above 0 and below 1");
  if (row.p_ww.has_value() != row.p_wd.has_value())
    return problem("p_ww", "is given without p_wd, or p_wd without it");
  if (row.sd_total_mm && (bad(*row.sd_total_mm) || !(*row.sd_total_mm > 0.0)))
    return problem("sd_total_mm", "is not a number above 0");
  return std::nullopt;
}

}  // namespace

std::optional<NormalsProblem> check_normals(const NormalsTable& table) {
  const NormalsRow& first = table.months[0];
  for (int m = 0; m < 12; ++m) {
    const NormalsRow& row = table.months[day_index(m)];
    if (auto problem = check_row(row, m)) return problem;
    // A column is the table's, not a month's: given in every month or none.
    const auto same = [m](bool here, bool there, const char* column) -> std::optional<NormalsProblem> {
      if (here == there) return std::nullopt;
      return NormalsProblem{m, column, "is given in some months and not in others"};
    };
    if (auto p = same(row.wet_days.has_value(), first.wet_days.has_value(), "wet_days")) return p;
    if (auto p = same(row.p_ww.has_value(), first.p_ww.has_value(), "p_ww")) return p;
    if (auto p = same(row.sd_total_mm.has_value(), first.sd_total_mm.has_value(), "sd_total_mm")) return p;
  }
  return std::nullopt;
}

namespace {

// Where each fitted value lies in the parameter vector.
struct Layout {
  int probability = 0;       // coefficients of the probability's series
  int volume = 0;            // of the volume's: 2K + 1, or 2K when its constant is held
  bool volume_held = false;  // the table has no wet days: c0 held, the harmonics penalised
  bool persistence = false;
  bool spread = false;  // ln k of gamma amounts
  int size() const { return probability + volume + (persistence ? 1 : 0) + (spread ? 1 : 0); }
};

constexpr double coefficient_box = 20.0;
constexpr double largest_persistence = 0.95;
constexpr double smallest_shape = 0.1;
constexpr double largest_shape = 20.0;

struct Problem {
  const NormalsTable* table;
  Layout layout;
  int harmonics;
  int first_day;
  double held_log_mean;  // ln of the wet-day mean when the table has no wet days
};

void model_of(const Problem& p, const double* x, HarmonicShape& shape, Profile& profile) {
  shape = HarmonicShape{};
  shape.probability.harmonics = p.harmonics;
  for (int j = 0; j < p.layout.probability; ++j)
    shape.probability.coefficients[day_index(j)] = static_cast<float>(x[j]);
  int at = p.layout.probability;
  shape.volume.harmonics = p.harmonics;
  const int skip = p.layout.volume_held ? 1 : 0;
  if (p.layout.volume_held) shape.volume.coefficients[0] = static_cast<float>(p.held_log_mean);
  for (int j = 0; j < p.layout.volume; ++j)
    shape.volume.coefficients[day_index(j + skip)] = static_cast<float>(x[at + j]);
  at += p.layout.volume;
  profile = Profile{};
  if (p.layout.persistence) profile.persistence = static_cast<float>(x[at++]);
  if (p.layout.spread) {
    profile.amounts = AmountFamily::gamma;
    profile.gamma_shape = static_cast<float>(std::exp(x[at]));
  }
}

std::array<MonthFigures, 12> figures_of(const Problem& p, const HarmonicShape& shape,
                                        const Profile& profile) {
  return monthly_figures(day_curves(harmonic_curves(shape)), profile, p.first_day);
}

// A miss as the sum counts it: the square of ln(model / target); a model
// figure that is not a positive number counts as a miss of e^10.
double log_miss(double model, double target) {
  const double miss = model > 0.0 && std::isfinite(model) ? std::log(model / target) : 10.0;
  return miss * miss;
}

// The weight of the chain's chances and the sd beside the totals and wet
// days: where a table's columns disagree (its P(wet | wet) and P(wet | dry)
// give a share of wet days other than its wet days do, as rounded or
// separately sourced normals can), no model meets them all, and the totals
// and wet days are what a run must reproduce.
constexpr double secondary_weight = 0.1;

double sum_of_squares(const Problem& p, const std::array<MonthFigures, 12>& f) {
  double sum = 0.0;
  for (std::size_t m = 0; m < 12; ++m) {
    const NormalsRow& row = p.table->months[m];
    sum += log_miss(f[m].total_mm, row.total_mm);
    if (row.wet_days) sum += log_miss(f[m].wet_days, *row.wet_days);
    if (row.p_ww) sum += secondary_weight * log_miss(f[m].wet_after_wet, *row.p_ww);
    if (row.p_wd) sum += secondary_weight * log_miss(f[m].wet_after_dry, *row.p_wd);
    if (row.sd_total_mm) sum += secondary_weight * log_miss(f[m].sd_total_mm, *row.sd_total_mm);
  }
  return sum;
}

// The weight of the penalty on a held volume's harmonics: small beside a
// miss of 1 % (a square of 1e-4), so they take only what the probability's
// series cannot draw, and zero where it can.
constexpr double volume_penalty = 1e-4;

double objective(unsigned, const double* x, double*, void* data) {
  const Problem& p = *static_cast<const Problem*>(data);
  HarmonicShape shape;
  Profile profile;
  model_of(p, x, shape, profile);
  double penalty = 0.0;
  if (p.layout.volume_held)
    for (int j = 0; j < p.layout.volume; ++j)
      penalty += volume_penalty * x[p.layout.probability + j] * x[p.layout.probability + j];
  return sum_of_squares(p, figures_of(p, shape, profile)) + penalty;
}

// The series of `count` coefficients whose month means fit `targets` (one per
// month) by linear least squares, each harmonic averaged over the month's days.
std::vector<double> month_regression(const std::array<double, 12>& targets, int count, int first_day) {
  Matrix basis(12, std::vector<double>(day_index(count), 0.0));
  for (int m = 0; m < 12; ++m) {
    const MonthSpan span = month_span(m, first_day);
    for (int j = 0; j < count; ++j) {
      double sum = 0.0;
      for (int i = 0; i < span.length; ++i) sum += harmonic_term(j, (span.first + i) % days_in_year);
      basis[day_index(m)][day_index(j)] = sum / span.length;
    }
  }
  Matrix normal(day_index(count), std::vector<double>(day_index(count), 0.0));
  std::vector<double> right(day_index(count), 0.0);
  for (std::size_t m = 0; m < 12; ++m)
    for (std::size_t i = 0; i < right.size(); ++i) {
      right[i] += basis[m][i] * targets[m];
      for (std::size_t j = 0; j < right.size(); ++j) normal[i][j] += basis[m][i] * basis[m][j];
    }
  const Matrix inv = inverse_positive_definite(normal);
  std::vector<double> c(right.size(), 0.0);
  if (inv.empty()) return c;
  for (std::size_t i = 0; i < c.size(); ++i)
    for (std::size_t j = 0; j < c.size(); ++j) c[i] += inv[i][j] * right[j];
  return c;
}

std::vector<double> start_of(const Problem& p) {
  std::array<double, 12> logit{}, log_mean{};
  double persistence = 0.0;
  for (int m = 0; m < 12; ++m) {
    const NormalsRow& row = p.table->months[day_index(m)];
    const double days = month_length(m + 1, false);
    const double wet = row.wet_days ? *row.wet_days : row.total_mm / std::exp(p.held_log_mean);
    const double share = std::clamp(wet / days, 0.06, 0.95);
    logit[day_index(m)] = std::log(share / (1.0 - share));
    log_mean[day_index(m)] = std::log(row.total_mm / (share * days));
    if (row.p_ww) persistence += (*row.p_ww - *row.p_wd) / 12.0;
  }
  std::vector<double> x = month_regression(logit, p.layout.probability, p.first_day);
  if (p.layout.volume_held) {
    x.insert(x.end(), day_index(p.layout.volume), 0.0);
  } else {
    const std::vector<double> v = month_regression(log_mean, p.layout.volume, p.first_day);
    x.insert(x.end(), v.begin(), v.end());
  }
  if (p.layout.persistence) x.push_back(std::clamp(persistence, 0.05, 0.9));
  if (p.layout.spread) x.push_back(0.0);
  return x;
}

struct Fitted {
  std::vector<double> x;
  nlopt_result result;
};

// The fit of K - 1 harmonics as a start for K: its series with the new
// harmonics at 0, its persistence and spread.
std::vector<double> start_from(const Problem& p, const NormalsFitResult& previous) {
  std::vector<double> x;
  const auto series = [&x](const HarmonicSeries& s, int from, int count) {
    for (int j = from; j < from + count; ++j)
      x.push_back(j < coefficient_count(s.harmonics) ? s.coefficients[day_index(j)] : 0.0);
  };
  series(previous.shape.probability, 0, p.layout.probability);
  series(previous.shape.volume, p.layout.volume_held ? 1 : 0, p.layout.volume);
  if (p.layout.persistence) x.push_back(previous.profile.persistence);
  if (p.layout.spread) x.push_back(std::log(previous.profile.gamma_shape));
  return x;
}

// A search's budget: a table the model can follow is met in a few hundred
// evaluations a run; one it cannot follow stops here rather than wander.
constexpr int max_evaluations = 4000;
constexpr int max_restarts = 4;

Fitted minimise(const Problem& p, std::vector<double> x) {
  const auto n = static_cast<unsigned>(x.size());
  std::vector<double> low(n, -coefficient_box), high(n, coefficient_box), step(n, 0.2);
  std::size_t at = day_index(p.layout.probability + p.layout.volume);
  if (p.layout.persistence) low[at] = 0.0, high[at] = largest_persistence, step[at] = 0.05, ++at;
  if (p.layout.spread) low[at] = std::log(smallest_shape), high[at] = std::log(largest_shape);
  for (unsigned i = 0; i < n; ++i) x[i] = std::clamp(x[i], low[i], high[i]);
  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(NLOPT_LN_BOBYQA, n),
                                                                   &nlopt_destroy);
  nlopt_set_lower_bounds(opt.get(), low.data());
  nlopt_set_upper_bounds(opt.get(), high.data());
  nlopt_set_initial_step(opt.get(), step.data());
  // NLopt only reads the data.
  nlopt_set_min_objective(opt.get(), &objective, const_cast<Problem*>(&p));
  nlopt_set_xtol_rel(opt.get(), 1e-9);
  nlopt_set_ftol_abs(opt.get(), 1e-14);
  nlopt_set_maxeval(opt.get(), max_evaluations);
  // BOBYQA ends when its trust region has shrunk, which on this sum (flat
  // along some directions, steep along others) can be short of the minimum:
  // it starts again from where it stopped while that still gains.
  double value = std::numeric_limits<double>::infinity();
  nlopt_result result = NLOPT_FAILURE;
  for (int restart = 0; restart < max_restarts; ++restart) {
    double now = 0.0;
    result = nlopt_optimize(opt.get(), x.data(), &now);
    if (result < 0 || !(now < value - 1e-12)) break;
    value = now;
  }
  return {std::move(x), result};
}

double largest_miss(const NormalsTable& table, const std::array<MonthFigures, 12>& f) {
  double miss = 0.0;
  for (std::size_t m = 0; m < 12; ++m) {
    const NormalsRow& row = table.months[m];
    miss = std::max(miss, std::fabs(f[m].total_mm / row.total_mm - 1.0));
    if (row.wet_days) miss = std::max(miss, std::fabs(f[m].wet_days / *row.wet_days - 1.0));
  }
  return miss;
}

// The rain per rainy day of the original model for the table's annual total,
// lowered where it would leave a month fewer wet days than smallest_wet_share
// of its days: near the occurrence cut a month's total is out of reach.
constexpr double smallest_wet_share = 2.0 * rain_probability_cut;

double held_log_mean(const NormalsTable& table) {
  double annual = 0.0;
  for (const NormalsRow& row : table.months) annual += row.total_mm;
  const int map = std::clamp(static_cast<int>(std::lround(std::min(annual, 1e6))), smallest_usable_map,
                             largest_usable_map);
  double mean = expectations(RAINPARAMETERS(map, 0.0f)).rain_per_rainy_day;
  for (int m = 0; m < 12; ++m)
    mean = std::min(mean,
                    table.months[day_index(m)].total_mm / (smallest_wet_share * month_length(m + 1, false)));
  return std::log(mean);
}

NormalsFitResult fit_with(const NormalsTable& table, int harmonics, int first_day,
                          const NormalsFitResult* previous) {
  const NormalsRow& first = table.months[0];
  Problem p{&table, {}, harmonics, first_day, held_log_mean(table)};
  p.layout.probability = coefficient_count(harmonics);
  p.layout.volume_held = !first.wet_days;
  p.layout.volume = coefficient_count(harmonics) - (p.layout.volume_held ? 1 : 0);
  p.layout.persistence = first.p_ww.has_value();
  p.layout.spread = first.sd_total_mm.has_value();
  // From the months' own regression and, for K > 1, from the fit of K - 1:
  // the occurrence cut makes the sum jump where a day's chance crosses it,
  // so one start can end in a poorer hollow than the other.
  Fitted fitted = minimise(p, start_of(p));
  if (previous != nullptr) {
    Fitted warm = minimise(p, start_from(p, *previous));
    if (objective(0, warm.x.data(), nullptr, &p) < objective(0, fitted.x.data(), nullptr, &p))
      fitted = std::move(warm);
  }

  NormalsFitResult r;
  model_of(p, fitted.x.data(), r.shape, r.profile);
  r.fitted = figures_of(p, r.shape, r.profile);
  r.largest_miss = largest_miss(table, r.fitted);
  r.sum_of_squares = sum_of_squares(p, r.fitted);
  r.wet_days_assumed = !first.wet_days;
  r.converged = fitted.result > 0;
  const char* text = nlopt_result_to_string(fitted.result);
  r.status = text != nullptr ? text : "unknown";
  return r;
}

}  // namespace

NormalsFitResult fit_normals(const NormalsTable& table, const NormalsFitSettings& settings) {
  // Each K starts from the fit of K - 1 too, so more harmonics never end
  // further from the table than fewer did.
  const int last = settings.harmonics != 0 ? settings.harmonics : largest_harmonics;
  NormalsFitResult r = fit_with(table, smallest_harmonics, settings.first_day, nullptr);
  for (int k = smallest_harmonics + 1; k <= last; ++k) {
    if (settings.harmonics == 0 && r.largest_miss <= normals_tolerance) break;
    const NormalsFitResult previous = r;
    r = fit_with(table, k, settings.first_day, &previous);
  }
  return r;
}

}  // namespace ombrix
