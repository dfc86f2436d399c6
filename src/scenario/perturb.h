// A change scenario applied to the model's two daily curves.
//
// Each month's factors act through smooth multipliers of the curves: a
// periodic cubic spline (GSL's) through one knot per calendar month at its
// midpoint, in the logarithm of the factor, so the multiplier is positive and
// has no step at a month's end or at the end of the year. The knots are then
// corrected, month by month and together, until every month's expected wet
// days and expected rain total are the targets within perturb_tolerance:
//   wet days of a day  = its probability, 0 at or below rain_probability_cut,
//                        1 at 1 or more (the generator's occurrence rule);
//   rain total of a day = that times its volume (the wet-day mean).
// Under a profile with persistence r > 0 a day's wet chance is not its
// probability p_d but the chain's marginal pi_d = r pi_(d-1) + (1 - r) p_d
// (0 on a day at or below the cut), the periodic fixed point around the
// year (wet_day_marginals): then the months' wet days and totals are those
// of the marginals, before the change and after it, so the factors hold for
// the series the generator draws. The amount family keeps the volume curve
// as the wet-day mean and changes nothing here. Without persistence the
// figures are the probabilities' own, bit for bit.
//
// The days that can rain are at most those of the unperturbed curve: a day at
// or below the cut stays there (a wetter scenario does not lengthen the wet
// season). A day above it that a smaller multiplier would take to the cut is
// held just above it, so that a month's wet days move with its knot without
// jumps; a month so much drier that its days held there would give 90% of its
// target or more first gives up its least likely days (the edge of its wet
// season) to never wet, until those left at the floor give at most half. A
// month asked for fewer wet days than one day at the least chance gives
// (0.05) keeps none, and no rain: the one exception to the tolerance, a miss
// of under 0.05 wet days a year.
//
// A day whose probability the scenario would raise above 1 is refused, not
// capped: a capped day is certain to rain every year and the month's seasonal
// shape would flatten into a plateau that is no longer the fitted curve; the
// user should lower the factor. (A record whose own curve is above 1 keeps
// those days; only a rise above 1 and above the unperturbed value is refused.)
//
// Months are the calendar months of the days as a series dates them: a model
// day d is common-year day (first_day + d) mod 365 of the calendar, where
// first_day is the common-year day of --start, or model_year_first_day (1
// August, the model's own year start, whose months are year_blocks) without.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "model/Ombrix.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "scenario/change_file.h"

namespace ombrix {

// 1 August, day 212 of a common year: the day the model's year begins.
inline constexpr int model_year_first_day = 212;

// The most that a month's expected wet days or rain total may miss its target
// by, relative to the target.
inline constexpr double perturb_tolerance = 1e-6;

// The calendar month (0 January to 11 December) of each model day.
std::array<int, days_in_year> months_of_model_days(int first_day);

// The smooth multiplier exp(s(t)) of each model day, s the periodic cubic
// spline through log_knots[m] at the middle of calendar month m, t the day's
// common-year day.
std::array<double, days_in_year> month_multiplier(const std::array<double, 12>& log_knots, int first_day);

// A day's expected wet days as the generator's rule gives them.
double expected_wet_days(float probability);

// The expected wet days and rain total (mm) of each calendar month of one
// 365-day year drawn with `curves` under `profile` (the chain's marginals
// with persistence, the days' own chances without; only the persistence is
// read). Precondition: check_profile(profile) finds nothing.
struct MonthFigures {
  std::array<double, 12> wet_days{};
  std::array<double, 12> totals{};
};
MonthFigures month_figures(const RecordCurves& curves, int first_day, const Profile& profile = {});

// Why a month's targets cannot be met.
struct PerturbProblem {
  enum class Kind {
    probability_above_one,  // a day's probability would rise above 1
    below_cut,              // fewer wet days than days just above the cut give
    volume_overflows,       // a wet day's volume would not be a finite number of mm
    not_converged           // the correction did not settle within its steps
  };
  Kind kind;
  int month;         // 0 January to 11 December
  int day = -1;      // the model day, for a day's own problem
  double value = 0;  // its probability or volume there
};

struct PerturbResult {
  RecordCurves curves;
  std::optional<PerturbProblem> problem;
  int iterations = 0;         // correction steps taken
  double largest_miss = 0.0;  // the largest relative miss of a month's target
};

// The curves of `base` under `factors`. Factors of 1 exactly give `base`
// itself, bit for bit. The correction takes a few dozen steps; it stops with
// a problem when a day's probability rises above 1 or a volume overflows, or
// when a hundred steps have not cut the largest miss by a tenth (a target
// the model cannot reach), and after 2000 steps at most. With a problem the
// curves are those of the last step, not for drawing. The months' figures
// are month_figures' under `profile`. Precondition: every factor finite and
// > 0, `base` accepted by check_record, check_profile(profile) finds nothing.
PerturbResult perturbed_curves(const RecordCurves& base, const MonthlyFactors& factors, int first_day,
                               const Profile& profile = {});

// A scenario's curves year by year, for a run: recomputed only in the years
// whose factors differ from the year before's. Keeps the mean expectation of
// the years handed out, for --report. Precondition: the scenario's steps pass
// check_scenario (scenario_text.h); a ramp's years in between, whose factors
// lie between none and a step's, are drawn with what their correction gives.
class ScenarioYears {
public:
  // `profile`: the run's, which the factors are met under (perturbed_curves).
  ScenarioYears(ChangeScenario scenario, const RecordCurves& base, int first_day,
                const Profile& profile = {});

  // The curves of simulated year `year` (years asked in increasing order);
  // `changed` says whether they differ from those of the year asked before.
  const RecordCurves& curves_for(int year, bool& changed);

  // The mean of the years handed out: per day, the mean wet chance and the
  // mean rain over the mean wet chance as the wet-day mean. Its annual mean,
  // wet days and block means are the run's exact expectations; its standard
  // deviation and percentiles treat the years as one climate.
  DayCurves mean_day_curves() const;

  const ChangeScenario& scenario() const { return scenario_; }

private:
  ChangeScenario scenario_;
  RecordCurves base_;
  int first_day_;
  Profile profile_;
  std::optional<MonthlyFactors> factors_;
  RecordCurves curves_;
  std::array<double, days_in_year> wet_sum_{};
  std::array<double, days_in_year> rain_sum_{};
  long years_ = 0;
};

}  // namespace ombrix
