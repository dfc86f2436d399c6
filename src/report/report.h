// The --params text and the --report table: what a parameter record means and
// how a simulated run compares with the model's closed-form expectations.
//
// Text only; nothing here draws random numbers or touches files.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "model/record_text.h"
#include "model/seasonal_shape.h"
#include "report/figure_table.h"
#include "report/series_figures.h"

namespace ombrix {

// The eight parameters and the factor, one per line and named as in the help
// text, then the expected annual total and its standard deviation, the
// expected rainy days a year, the expected rain per rainy day and the day with
// the highest expected rain. Floats are written in their shortest form that
// reads back to the same value. With `dates` (a run's --start), two more
// lines: the date in simulated year 0 of each curve's maximum, the model day
// nearest its location field (taken around the 365-day year), e.g.
// "2001-01-25 (day 177)"; "-" for a location that is not a number.
// With a profile other than the original, the expected annual total, its
// standard deviation, rainy days, rain per rainy day and wettest day are
// the chain's (ProfileFigures), and lines follow with the profile's values
// (persistence, amounts and the family's parameters, the mixture's heavy
// share b as well) and its closed-form figures: P(wet | wet), P(wet | dry),
// mean wet and dry spell, lag-1 autocorrelation of occurrence, and a rainy
// day's rain cv and 50th, 95th and 99th percentiles. The default profile
// gives the text of the record alone, byte for byte.
// `shape_given`: the user gave the eight parameters (not the MAP, whose
// derived shape is the record's own); then a probability shape other than 2
// draws a last line saying that the curve is drawn with shape 2 all the same
// (probability_shape_note).
void write_params(std::ostream& out, const RAINPARAMETERS& p,
                  const std::optional<SeriesCalendar>& dates = std::nullopt, const Profile& profile = {},
                  bool shape_given = false);

// With a tail (model/tail.h), the lines --params adds for it, name and
// value: its shape and quantile, the threshold's and the scale's shares of
// the volume, whether a largest rainy day's rain exists (tail shape below 0)
// and the annual maximum's mean and 10-year return level in closed form.
// Empty without a tail.
std::vector<std::pair<std::string, std::string>> tail_param_lines(const DayCurves& curves,
                                                                  const Profile& profile);

// The line (without its end) saying that the probability curve is drawn with
// shape 2 whatever field 3 holds, when field 3 is not 2; empty when it is 2.
std::string probability_shape_note(const RAINPARAMETERS& p);

// The model day (0 to 364) nearest `location`, taken around the 365-day year;
// none for a location that is not a finite number.
std::optional<int> nearest_model_day(float location);

// One row of a two-column comparison: a figure, its value in the first column
// (simulated or observed) and in the second (expected or fitted). A value that
// is not a number is written as "-" (no such figure).
struct ComparisonRow {
  std::string figure;
  double first;
  double second;
  int decimals;                 // digits after the point for both values
  bool first_at_least = false;  // `first` is only a lower bound: written ">= first"
};

// An aligned plain-text table: a heading line naming the two columns, then one
// line per row, figure left-aligned, values right-aligned on the point.
void write_comparison(std::ostream& out, std::string_view first_heading, std::string_view second_heading,
                      const std::vector<ComparisonRow>& rows);

// The rows shared by --report and --fit: annual total (mean, standard
// deviation), rainy days a year, rain per rainy day and the twelve blocks'
// mean totals. `first` holds the simulated or observed figures with the same
// meanings as ClimateFigures; its wettest_day and mean_dry_spell are not used.
std::vector<ComparisonRow> climate_rows(const ClimateFigures& first, const ClimateFigures& second);
// The same rows in the table model, with their ids; the blocks' rows only
// when `with_blocks`.
std::vector<FigureRow> climate_figure_rows(const ClimateFigures& first, const ClimateFigures& second,
                                           bool with_blocks = true);

// The text table's rows of figure rows: a figure whose second value comes
// from the reference simulation is marked " *" (simulation_note explains it).
std::vector<ComparisonRow> comparison_rows(const std::vector<FigureRow>& rows);
// The text under a table with marked rows, naming the simulation (two lines,
// without the last line end); empty when no row is marked.
std::string simulation_note(const std::vector<FigureRow>& rows, int simulated_years);
// The notes under a validation table on how its figures are found (without
// the last line end): the definition of the percentiles (type7_position),
// that spells cut by the series' ends or a gap are left out, and that a
// series with fewer annual maxima than min_maxima_for_gev has no GEV return
// levels. Empty when none applies.
std::string validation_notes(const std::vector<FigureRow>& rows);

// The top of the daily-rain histogram below (mm): rain at or above it is
// counted, but not placed.
inline constexpr double daily_percentile_ceiling = 0x1p20;

// Figures of a simulated run, gathered year by year in memory that does not
// grow with the number of years (but for one double a year: the annual
// maxima). It composes a SeriesFigures, which also gives the validation rows.
//
// Daily-rain percentiles are type 7 (type7_position), from a histogram over
// the bit patterns of the single-precision values: for rain from 2^-20 to
// 2^20 mm each bin spans a relative width of 2^-12 (0.025%), so a percentile
// is within 0.025% of the one of the exact order statistics; rain below 2^-20 mm counts as 0 for the
// percentiles and rain of 2^20 mm or more as 2^20, daily_percentile_ceiling (the exact maximum is kept
// apart). A percentile among that rain is known only to be at least the ceiling: the table writes it as ">=
// 1048576.00". The histogram takes about 1.3 MB.
//
// Dry spells are maximal runs of days with no rain; the series is continuous,
// so a spell that reaches the end of one year goes on into the next. The runs
// cut short by the start and the end of the run are left out (SeriesFigures).
class RunStatistics {
public:
  // `profile` is the run's (the reference simulation draws with it);
  // `groups` the calendar months of a dated run, else the twelve blocks.
  // `simulated_years`: the reference simulation's length (model_figures).
  explicit RunStatistics(const RAINPARAMETERS& p, const Profile& profile = {},
                         const DayGroups& groups = block_groups(), int simulated_years = reference_years);

  // Compares the run with `curves` instead of the record's own: a change
  // scenario's perturbed curves (for a transient one, the mean of its years).
  // The figures with no closed form then have no expected value (the
  // reference simulation draws the record's curves), nor has any figure of a
  // profile other than the original; curves equal to the record's change
  // nothing.
  void set_expected(const DayCurves& curves);
  // A run of the harmonic curve form (the record a stand-in): the expected
  // figures are the closed forms of `shape`'s curves (set_expected), and the
  // document's parameters are its coefficients.
  void set_harmonics(const HarmonicShape& shape);
  // (name, value) text pairs the machine-readable report names under
  // "provenance": what the run was drawn under beyond its record and profile.
  void set_provenance(std::vector<std::pair<std::string, std::string>> provenance) {
    provenance_ = std::move(provenance);
  }

  // Takes one year of the series: the rain (mm) of days 0 to 364.
  void add_year(const DaySeries& year_rain);

  // The seed line, the table of simulated against expected figures and the
  // note on the simulated expectations. The seed line names the --seed that
  // replays the run; seed 0, the state a clock gives in second 0, which
  // --seed does not take, is said not to be replayable.
  void write(std::ostream& out, std::uint32_t seed) const;
  // The same report in the table model (runs the reference simulation).
  ReportDocument document(std::uint32_t seed) const;
  // With the model's figures already at hand (model()).
  ReportDocument document(std::uint32_t seed, const ModelFigures& model) const;
  // The model's figures for this run's groups and length: the expected
  // column, with the data behind it for plots (model_figures).
  ModelFigures model() const;
  // Writes document(seed) in `format`; text is write().
  void write(std::ostream& out, std::uint32_t seed, ReportFormat format,
             std::string_view program_version) const;

  // The figures themselves, for tests and embedders.
  std::int64_t years() const { return figures_.years(); }
  ClimateFigures simulated() const;  // wettest_day is -1 (not a simulated figure)
  const ClimateFigures& expected() const { return expected_; }
  // The run's own figures; figures().plot_data() gives the data behind them
  // (its per-day curves are NaN: a run keeps no per-day sums).
  const SeriesFigures& figures() const { return figures_; }
  double annual_cv() const;  // standard deviation / mean of the annual totals
  double annual_min() const;
  double annual_max() const;
  double daily_max() const { return figures_.wet_amount_max(); }
  double daily_percentile(double q) const;  // q in [0, 1); NaN before the first year
  // Whether the q percentile lies among rain above the ceiling, where
  // daily_percentile gives the ceiling as a lower bound.
  bool daily_percentile_is_bound(double q) const;
  // The model's all-days percentile: the closed form of the run's profile
  // (its amount family and the chain's marginals) on the expected curves.
  double expected_percentile(double q) const { return daily_rain_quantile(curves_, profile_, q); }
  double mean_dry_spell() const;  // NaN when no day was dry
  std::int64_t longest_dry_spell() const;

private:
  // The k-th smallest day's rain (0-based) of all the run's days.
  double daily_day_at(std::uint64_t k) const;

  RAINPARAMETERS parameters_;
  Profile profile_;
  int simulated_years_;
  DayCurves curves_;
  ClimateFigures expected_;
  SeriesFigures figures_;
  bool perturbed_ = false;  // set_expected: a change scenario's curves
  std::optional<HarmonicShape> harmonics_;
  std::vector<std::pair<std::string, std::string>> provenance_;
  // model() for the years of the run it was made for.
  mutable std::optional<ModelFigures> model_cache_;
  mutable std::int64_t model_cache_years_ = -1;
};

}  // namespace ombrix
