#include "fit/normals_fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fit/search.h"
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
  bool peak = false;         // the peak form: 3 probability and 4 volume numbers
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

// The fitted numbers as a model. The peak form's are its eight positional
// numbers with the widths and the volume amplitude on a log scale (they span
// orders of magnitude), the probability's unread shape at its usual value.
struct Model {
  HarmonicShape shape;
  RAINPARAMETERS peak{0.0f, 0.0f, 0.0f, probability_curve_shape, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  Profile profile;
};

RAINPARAMETERS peak_of(const double* x) {
  const auto f = [](double v) { return static_cast<float>(v); };
  return {f(x[0]),
          f(x[1]),
          f(std::exp(x[2])),
          probability_curve_shape,
          f(std::exp(x[3])),
          f(x[4]),
          f(std::exp(x[5])),
          f(x[6]),
          0.0f};
}

Model model_of(const Problem& p, const double* x) {
  Model m;
  int at = p.layout.probability + p.layout.volume;
  if (p.layout.peak) {
    m.peak = peak_of(x);
  } else {
    HarmonicShape& shape = m.shape;
    shape.probability.harmonics = p.harmonics;
    for (int j = 0; j < p.layout.probability; ++j)
      shape.probability.coefficients[day_index(j)] = static_cast<float>(x[j]);
    shape.volume.harmonics = p.harmonics;
    const int skip = p.layout.volume_held ? 1 : 0;
    if (p.layout.volume_held) shape.volume.coefficients[0] = static_cast<float>(p.held_log_mean);
    for (int j = 0; j < p.layout.volume; ++j)
      shape.volume.coefficients[day_index(j + skip)] = static_cast<float>(x[p.layout.probability + j]);
  }
  if (p.layout.persistence) m.profile.persistence = static_cast<float>(x[at++]);
  if (p.layout.spread) {
    m.profile.amounts = AmountFamily::gamma;
    m.profile.gamma_shape = static_cast<float>(std::exp(x[at]));
  }
  return m;
}

std::array<MonthFigures, 12> figures_of(const Problem& p, const Model& m) {
  const RecordCurves curves = p.layout.peak ? record_curves(m.peak) : harmonic_curves(m.shape);
  return monthly_figures(day_curves(curves), m.profile, p.first_day);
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
  double penalty = 0.0;
  if (p.layout.volume_held)
    for (int j = 0; j < p.layout.volume; ++j)
      penalty += volume_penalty * x[p.layout.probability + j] * x[p.layout.probability + j];
  return sum_of_squares(p, figures_of(p, model_of(p, x))) + penalty;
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

// The peak form's box: the fit's own for a record (fit/search.h), the
// location over both placements (wrapping around the year's end up to
// wrap_high, jumping at day 0 above it), the logs of the widths and of the
// volume amplitude, the volume shape from a cusp to a plateau.
void peak_box(std::vector<double>& low, std::vector<double>& high, std::vector<double>& step) {
  using namespace fit_detail;
  const double width_low = std::log(minimum_width), width_high = std::log(1e4);
  const std::array<double, 7> l{1e-6, location_low, width_low, std::log(1e-3), location_low, width_low, 0.5};
  const std::array<double, 7> h{1.0 - 1e-9,    location_high, width_high, std::log(1e4),
                                location_high, width_high,    max_shape};
  const std::array<double, 7> s{0.05, 10.0, 0.2, 0.2, 10.0, 0.2, 0.3};
  std::copy(l.begin(), l.end(), low.begin());
  std::copy(h.begin(), h.end(), high.begin());
  std::copy(s.begin(), s.end(), step.begin());
}

Fitted minimise(const Problem& p, std::vector<double> x) {
  const auto n = static_cast<unsigned>(x.size());
  std::vector<double> low(n, -coefficient_box), high(n, coefficient_box), step(n, 0.2);
  if (p.layout.peak) peak_box(low, high, step);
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

// The layout of a table's fit in either form: what the table gives decides
// the profile's part (see the header).
Problem problem_of(const NormalsTable& table, int harmonics, int first_day, bool peak) {
  const NormalsRow& first = table.months[0];
  Problem p{&table, {}, harmonics, first_day, held_log_mean(table)};
  p.layout.peak = peak;
  p.layout.volume_held = !peak && !first.wet_days;
  p.layout.probability = peak ? 3 : coefficient_count(harmonics);
  p.layout.volume = peak ? 4 : coefficient_count(harmonics) - (p.layout.volume_held ? 1 : 0);
  p.layout.persistence = first.p_ww.has_value();
  p.layout.spread = first.sd_total_mm.has_value();
  return p;
}

// The middle model day of each placement of a peak in calendar month `m`:
// the location in the wrapping range and, past day 182, also the same day
// without the wrap (a curve that jumps at day 0, as a model whose season
// straddles the model year's start can have).
std::vector<double> peak_placements(int m, int first_day) {
  const MonthSpan span = month_span(m, first_day);
  const double middle = std::fmod(span.first + 0.5 * span.length, double{days_in_year});
  if (middle <= fit_detail::wrap_high) return {middle};
  return {middle - days_in_year, middle};
}

// The ln width at which a peak curve of shape 2 falls from `high` at its
// location to `low` half a year away.
double log_width(double high, double low) {
  const double fall = std::log(high / std::max(low, 1e-9 * high));
  return std::log(fall > 1e-6 ? std::clamp(182.5 / std::sqrt(2.0 * fall), 10.0, 5e3) : 5e3);
}

// Starts of the peak form: each curve's location in the month where the
// table's share of wet days (its rain per wet day) is largest, in each
// placement, its amplitude that month's, its width the one that reaches the
// smallest month half a year away, and the probability's width also halved
// and doubled; the profile's part as start_of sets it.
std::vector<std::vector<double>> peak_starts(const Problem& p) {
  std::array<double, 12> share{}, mean{};
  for (int m = 0; m < 12; ++m) {
    const NormalsRow& row = p.table->months[day_index(m)];
    const double days = month_length(m + 1, false);
    share[day_index(m)] = std::clamp(row.wet_days.value_or(days / 2) / days, 0.06, 0.95);
    mean[day_index(m)] = row.total_mm / (share[day_index(m)] * days);
  }
  const auto top = [](const std::array<double, 12>& v) {
    return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
  };
  const auto extremes = [](const std::array<double, 12>& v) {
    return std::minmax_element(v.begin(), v.end());
  };
  const auto [share_low, share_high] = extremes(share);
  const auto [mean_low, mean_high] = extremes(mean);
  std::vector<double> tail = start_of(p);
  tail.erase(tail.begin(), tail.begin() + p.layout.probability + p.layout.volume);
  std::vector<std::vector<double>> starts;
  for (const double pl : peak_placements(top(share), p.first_day))
    for (const double vl : peak_placements(top(mean), p.first_day))
      for (const double spread : {-0.7, 0.0, 0.7}) {
        std::vector<double> x{std::min(*share_high * 1.05, 0.99),
                              pl,
                              log_width(*share_high, *share_low) + spread,
                              std::log(*mean_high),
                              vl,
                              log_width(*mean_high, *mean_low),
                              2.0};
        x.insert(x.end(), tail.begin(), tail.end());
        starts.push_back(std::move(x));
      }
  return starts;
}

// How many of the peak form's starts are searched, the best by their sum:
// the sum at a start tells the placements apart, which a search from the
// wrong one rarely crosses.
constexpr std::size_t peak_searches = 3;

Fitted fit_peak(const Problem& p) {
  std::vector<std::vector<double>> starts = peak_starts(p);
  std::vector<std::pair<double, std::size_t>> order;
  for (std::size_t i = 0; i < starts.size(); ++i)
    order.emplace_back(objective(0, starts[i].data(), nullptr, const_cast<Problem*>(&p)), i);
  std::sort(order.begin(), order.end());
  Fitted best{{}, NLOPT_FAILURE};
  double best_value = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < std::min(peak_searches, order.size()); ++i) {
    Fitted f = minimise(p, starts[order[i].second]);
    const double value = objective(0, f.x.data(), nullptr, const_cast<Problem*>(&p));
    if (value < best_value) best_value = value, best = std::move(f);
  }
  return best;
}

NormalsFitResult result_of(const Problem& p, const Fitted& fitted) {
  const Model m = model_of(p, fitted.x.data());
  NormalsFitResult r;
  r.peak_form = p.layout.peak;
  r.shape = m.shape;
  r.peak = m.peak;
  r.profile = m.profile;
  r.parameter_count = p.layout.size();
  r.fitted = figures_of(p, m);
  r.largest_miss = largest_miss(*p.table, r.fitted);
  r.sum_of_squares = sum_of_squares(p, r.fitted);
  r.wet_days_assumed = !p.table->months[0].wet_days;
  r.converged = fitted.result > 0;
  const char* text = nlopt_result_to_string(fitted.result);
  r.status = text != nullptr ? text : "unknown";
  return r;
}

NormalsFitResult fit_with(const NormalsTable& table, int harmonics, int first_day,
                          const NormalsFitResult* previous) {
  const Problem p = problem_of(table, harmonics, first_day, false);
  // From the months' own regression and, for K > 1, from the fit of K - 1:
  // the occurrence cut makes the sum jump where a day's chance crosses it,
  // so one start can end in a poorer hollow than the other.
  Fitted fitted = minimise(p, start_of(p));
  if (previous != nullptr) {
    Fitted warm = minimise(p, start_from(p, *previous));
    if (objective(0, warm.x.data(), nullptr, const_cast<Problem*>(&p)) <
        objective(0, fitted.x.data(), nullptr, const_cast<Problem*>(&p)))
      fitted = std::move(warm);
  }
  return result_of(p, fitted);
}

}  // namespace

NormalsFitResult fit_normals(const NormalsTable& table, const NormalsFitSettings& settings) {
  const int first_day = settings.first_day;
  if (settings.harmonics != 0) {
    // Each K starts from the fit of K - 1 too, so more harmonics never end
    // further from the table than fewer did.
    NormalsFitResult r = fit_with(table, smallest_harmonics, first_day, nullptr);
    for (int k = smallest_harmonics + 1; k <= settings.harmonics; ++k) {
      const NormalsFitResult previous = r;
      r = fit_with(table, k, first_day, &previous);
    }
    return r;
  }
  // The forms in the order of their parameters: K = 1 (6 and the profile's),
  // the peak form (7), then K = 2 up (4K + 2); the first that meets the
  // table is kept, else the one of the smallest sum.
  const bool peak_tried = table.months[0].wet_days.has_value();
  NormalsFitResult best;
  best.sum_of_squares = std::numeric_limits<double>::infinity();
  const auto better = [&best](const NormalsFitResult& r) {
    if (r.sum_of_squares < best.sum_of_squares) best = r;
    return r.largest_miss <= normals_tolerance;
  };
  NormalsFitResult harmonic = fit_with(table, smallest_harmonics, first_day, nullptr);
  if (better(harmonic)) return harmonic;
  if (peak_tried) {
    const Problem p = problem_of(table, 0, first_day, true);
    NormalsFitResult peak = result_of(p, fit_peak(p));
    if (better(peak)) return peak;
  }
  for (int k = smallest_harmonics + 1; k <= largest_normals_harmonics; ++k) {
    const NormalsFitResult previous = harmonic;
    harmonic = fit_with(table, k, first_day, &previous);
    if (better(harmonic)) return harmonic;
  }
  return best;
}

}  // namespace ombrix
