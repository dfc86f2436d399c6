// The validation figures of a daily rain series, whether simulated or
// observed: wet and dry spells, persistence of occurrence, wet-day amounts,
// annual maxima and their return levels, and twelve groups of days (calendar
// months or the year's twelve blocks); and the same figures of the model that
// the series is compared with.
//
// Nothing here prints or touches files. Rain in mm; a year is the model's
// 365-day year.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/expectations.h"
#include "model/profile.h"

namespace ombrix {

// --- groups of days ---------------------------------------------------------

// The group (0 to 11) of each model day, and what the groups are.
struct DayGroups {
  std::array<std::uint8_t, days_in_year> of_day{};
  bool calendar_months = false;  // true: group k is calendar month k + 1; false: year_blocks[k]
};

// The twelve blocks of year_blocks.
DayGroups block_groups();
// The calendar months, for a series whose model day 0 is the calendar day
// `day0` (the model's year skips 29 February, so model day d is always the
// same calendar day). Precondition: is_common_year_day(day0).
DayGroups calendar_month_groups(MonthDay day0);

// "January" ... "December" for a month group, "days 0-30" ... for a block.
std::string group_name(const DayGroups& groups, std::size_t group);

// --- percentiles ------------------------------------------------------------

// Every percentile of these figures, observed or simulated, is Hyndman and
// Fan's type 7 (R's default, numpy's "linear"): for q in [0, 1] and n sorted
// values x_0 <= ... <= x_(n-1), with h = (n - 1) q,
//   Q(q) = x_floor(h) + (h - floor(h)) (x_(floor(h) + 1) - x_floor(h)),
// the last value at q = 1. The two order statistics (0-based) and the weight
// of the upper one.
struct Type7Position {
  std::uint64_t lower;
  std::uint64_t upper;  // lower + 1, or lower at the last value
  double weight;        // h - floor(h), in [0, 1)
};
// Precondition: n >= 1, q in [0, 1].
Type7Position type7_position(double q, std::uint64_t n);
// Q(q) of `sorted` (ascending); NaN when empty or q is outside [0, 1].
double type7_quantile(std::span<const double> sorted, double q);

// --- return levels ----------------------------------------------------------

// The return periods (years) of the tables.
inline constexpr std::array<double, 6> return_periods = {2.0, 5.0, 10.0, 20.0, 50.0, 100.0};

// Gringorten's plotting position of the i-th smallest (from 1) of n annual
// maxima: (i - 0.44) / (n + 0.12), the non-exceedance probability that
// Gringorten (1963) found unbiased for Gumbel-distributed maxima.
double gringorten_position(std::size_t i, std::size_t n);

// The empirical T-year return level (T > 1) of annual maxima sorted from the
// smallest: the value at non-exceedance probability 1 - 1/T, interpolated
// linearly in the Gumbel reduced variate -ln(-ln F) between the two maxima
// whose plotting positions enclose it. NaN when the probability lies outside
// the positions of the smallest and the largest maximum (the record is too
// short to say) or with fewer than two maxima.
double empirical_return_level(std::span<const double> sorted_maxima, double period);

// A generalized extreme value distribution in Hosking's parameterisation:
// F(x) = exp(-(1 - shape (x - location) / scale)^(1 / shape)), and the Gumbel
// distribution F(x) = exp(-exp(-(x - location) / scale)) for shape 0. A shape
// above 0 bounds the upper tail; below 0 is the heavy (Fréchet) tail.
struct Gev {
  double location;
  double scale;  // > 0
  double shape;
};

// The GEV fitted by L-moments (Hosking, Wallis & Wood 1985; Hosking 1990):
// the sample L-moments from the unbiased probability-weighted moments, the
// shape from the L-skewness by Hosking's rational approximation
// k = 7.8590 c + 2.9554 c^2, c = 2 / (3 + t3) - ln 2 / ln 3 (accurate to
// 9e-4 for t3 in [-0.5, 0.5]). All NaN with fewer than min_maxima_for_gev
// maxima or when they are all equal.
Gev gev_by_l_moments(std::span<const double> maxima);

// The fewest annual maxima a GEV is fitted to: 10, the common rule of thumb.
// Below it the sample L-skewness is so loose that the fitted tail says
// nothing (three maxima give a curve flat from the 5- to the 100-year
// level); the return levels are then not given, and plots show the points
// alone.
inline constexpr std::size_t min_maxima_for_gev = 10;

// The quantile of `gev` at non-exceedance probability f in (0, 1).
double gev_quantile(const Gev& gev, double f);

// The fewest days with a value that give a year its annual maximum: 329, a
// tenth of the 365 missing at most.
inline constexpr int min_days_for_maximum = 329;

// --- spells -------------------------------------------------------------------

// How many spells had each length (days, from 1), ordered by length.
using SpellCounts = std::map<std::int64_t, std::uint64_t>;

// --- the figures ----------------------------------------------------------------

struct SpellFigures {
  double mean;     // days; NaN without spells
  double p90;      // 90th percentile of the spell lengths (days)
  double longest;  // days
};

// Every validation figure of one series (simulated or observed) or of a
// model; NaN where there is no such figure (no wet day, too few years, ...).
struct SeriesSummary {
  SpellFigures wet;
  SpellFigures dry;
  double p_wet_after_wet;   // P(wet | previous day wet)
  double p_wet_after_dry;   // P(wet | previous day dry)
  double lag1_correlation;  // lag-1 correlation of occurrence (wet 1, dry 0) over the day pairs
  // Wet-day amounts (mm): 50th, 95th and 99th percentiles, coefficient of variation.
  double amount_p50;
  double amount_p95;
  double amount_p99;
  double amount_cv;
  double annual_max_mean;     // mean of the annual maxima of daily rain (mm)
  std::int64_t maxima_years;  // the years with an annual maximum (min_days_for_maximum days or more)
  std::array<double, return_periods.size()> return_empirical;  // Gringorten, from the maxima
  std::array<double, return_periods.size()> return_gev;        // GEV by L-moments
  double annual_sd;             // interannual standard deviation of annual totals (mm)
  std::int64_t complete_years;  // the years with every day: annual_sd's
  // Per group: mean total (mm), mean wet days, interannual standard deviation of the total (mm).
  std::array<double, 12> group_mean;
  std::array<double, 12> group_wet_days;
  std::array<double, 12> group_sd;
};

// The data behind each figure, for plots.
struct FigurePlotData {
  DayGroups groups;
  // Per model day: the share of the day's observed (or simulated) years that
  // were wet, and the mean rain of its wet days (mm); NaN where no year gave
  // the day a value (or no wet day), or for simulated years not kept per day.
  // A model's (ModelFigures::plot) are its closed-form curves where it has
  // them.
  std::array<double, days_in_year> wet_frequency;
  std::array<double, days_in_year> mean_wet_amount;
  std::array<double, 12> group_mean_total;  // as SeriesSummary::group_mean
  // The annual maxima (mm) from the smallest, each with its Gringorten
  // position and return period 1 / (1 - position).
  std::vector<double> annual_maxima_sorted;
  std::vector<double> plotting_positions;
  Gev gev;  // the fitted curve: gev_quantile(gev, 1 - 1 / T)
  SpellCounts wet_spells;
  SpellCounts dry_spells;
};

// A streaming accumulator of a series' figures, day by day in the order of
// the series, years one after another: simulated years or observed ones, not
// both in one accumulator. Memory does not grow with the number
// of years, except the annual maxima (one double a complete year), the
// spell counts (one entry per distinct spell length) and, for observed
// years alone, their wet-day amounts (one double a wet day).
//
// Days: rainy when the rain is above the wet threshold (simulated: above 0).
// A missing day (observed records: NaN) ends the spell in hand and breaks the
// day pairs of persistence. A spell cut by the start or the end of the
// series, or by a gap, is left out of every spell figure (mean, percentile,
// longest, counts): its length is only known to be at least what was seen,
// and counted as whole it would put a bound among lengths (a record's
// "longest" spell could be its last, cut by 31 December). The mean spell is
// the days of the whole spells over their number.
// Per-year figures (annual totals, group figures) come from the years
// (groups) with every day given; an annual maximum from each year with at
// most a tenth of its days missing (min_days_for_maximum).
//
// Wet-day percentiles are type 7 (type7_position). Of observed years they
// are exact, from the amounts themselves (kept, one double a wet day); of
// simulated years they come from the same histogram over single-precision
// bit patterns as RunStatistics' (relative bin width 2^-12, so within 0.025%
// of the order statistics; rain below 2^-20 mm counts as 0, rain of 2^20 mm
// or more as 2^20); about 1.3 MB.
class SeriesFigures {
public:
  // `per_day`: keep the per-day sums of simulated years too (plot_data's
  // seasonal curves), which costs about as much again as the rest; observed
  // years always keep them.
  explicit SeriesFigures(DayGroups groups = block_groups(), double wet_threshold = 0.0, bool per_day = false);

  // One simulated year, days 0 to 364, following the previous one.
  void add_year(const DaySeries& year_rain);
  // One observed year (NaN: missing day). `follows_previous` false when the
  // year does not follow on from the last one added (a year missing between
  // them): then no spell or day pair runs across.
  void add_year(const std::array<double, days_in_year>& year_rain, bool follows_previous);

  SeriesSummary summary() const;
  FigurePlotData plot_data() const;

  // Parts that RunStatistics builds on.
  std::uint64_t wet_days() const { return wet_days_; }
  std::uint64_t dry_days() const { return dry_days_; }
  // The rank-th smallest wet-day amount (rank from 1) as the histogram knows
  // it: the middle of its bin, at most the largest amount; 0 below the
  // histogram, the ceiling above it.
  double wet_amount_at_rank(std::uint64_t rank) const;
  double wet_amount_max() const { return amount_max_; }
  std::int64_t years() const { return years_; }
  const DayGroups& groups() const { return groups_; }
  const std::vector<double>& annual_maxima() const { return annual_maxima_; }
  // Complete years' totals (mm): mean, smallest, largest; NaN before the first.
  double annual_mean() const;
  double annual_min() const;
  double annual_max() const;
  double annual_sd() const;  // NaN with fewer than two
  // Without building summary(): the mean of the whole spells (NaN without
  // one) and the longest (0 without one).
  double mean_spell(bool wet) const;
  std::int64_t longest_spell(bool wet) const;
  // The rain of all years (mm): in all, and in each of year_blocks.
  double rain_total() const { return amount_sum_; }
  const std::array<double, 12>& block_rain_sums() const { return block_totals_; }
  // The wet-day percentile, type 7 (q in [0, 1)); NaN without wet days.
  double wet_amount_percentile(double q) const;
  SpellCounts spell_counts(bool wet) const;  // whole spells only

  // The histogram's bins within one binade [2^e, 2^(e+1)), and its binades
  // (2^-20 to 2^20).
  static constexpr std::size_t bins_per_binade = 4096;
  static constexpr std::size_t binades = 40;

private:
  template <bool per_day>
  void add_simulated_year(const DaySeries& year_rain);
  // Ends the spell in hand; `complete`: ended by a day of the other kind
  // (not by a gap), so counted unless it began cut.
  void end_spell(bool complete);
  void record_spell(bool wet, std::int64_t length);
  void end_year(double total, double maximum, int usable_days, const std::array<double, 12>& group_total,
                const std::array<int, 12>& group_wet, const std::array<bool, 12>& group_complete);

  DayGroups groups_;
  double threshold_;
  bool per_day_;
  std::int64_t years_ = 0;
  std::array<double, 12> block_totals_{};
  std::uint64_t wet_days_ = 0;
  std::uint64_t dry_days_ = 0;
  // Day pairs by the first and the second day's state, [dry/wet][dry/wet]:
  // counted day by day in observed years; simulated years keep the changes
  // of state and the days instead (pair_counts).
  std::array<std::array<std::uint64_t, 2>, 2> pairs_{};
  std::array<std::uint64_t, 2> simulated_changes_{};  // from dry, from wet
  std::uint64_t simulated_wet_ = 0;
  std::uint64_t simulated_dry_ = 0;
  std::array<std::array<std::uint64_t, 2>, 2> pair_counts() const;
  int previous_ = -1;  // the previous day: 0 dry, 1 wet, -1 none (start or gap)
  std::int64_t spell_ = 0;
  bool spell_cut_ = false;  // the spell in hand began at the series' start or after a gap
  // Spell counts by length: short ones in a table, longer ones in a map.
  static constexpr std::size_t short_spells = 512;
  std::array<std::array<std::uint64_t, short_spells>, 2> short_counts_{};
  std::array<SpellCounts, 2> long_counts_;
  // Wet-day amounts: sum, sum of squares, and the histogram; an observed
  // record's amounts themselves.
  std::vector<double> observed_amounts_;
  double amount_sum_ = 0.0;
  double amount_squares_ = 0.0;
  double amount_max_ = 0.0;
  std::vector<std::uint64_t> histogram_;
  std::uint64_t below_histogram_ = 0;
  void count_in_histogram(std::uint32_t bits);
  // The wet days in each binade: a percentile passes whole binades by these.
  std::array<std::uint64_t, binades> binade_counts_{};
  // Per model day: the observed years that gave it a value (a simulated
  // year gives every day: simulated_years_).
  std::int64_t simulated_years_ = 0;
  std::array<double, days_in_year> day_years_{};
  std::array<double, days_in_year> day_wet_{};
  std::array<double, days_in_year> day_rain_{};
  // Complete years: annual totals (Welford); groups likewise. Maxima of the
  // years with few days missing.
  std::int64_t complete_years_ = 0;
  double annual_mean_ = 0.0;
  double annual_m2_ = 0.0;
  double annual_min_ = 0.0;
  double annual_max_ = 0.0;
  std::vector<double> annual_maxima_;
  std::array<std::int64_t, 12> group_years_{};
  std::array<double, 12> group_mean_{};
  std::array<double, 12> group_m2_{};
  std::array<double, 12> group_wet_sum_{};
};

// --- the model's figures ------------------------------------------------------

// Where the model's value of each kind of figure came from.
struct ModelFigureSources {
  bool persistence_closed = false;  // P(wet|wet), P(wet|dry), lag-1 correlation, mean spells
  bool amounts_closed = false;      // wet-day percentiles and cv
  bool groups_closed = false;       // group means, wet days, standard deviations; annual sd
  // The rest (spell percentiles and longest spells, annual maxima and return
  // levels) always come from the simulation.
  int simulated_years = 0;
};

struct ModelFigures {
  SeriesSummary values;
  ModelFigureSources sources;
  FigurePlotData plot;  // of the simulation, with the model's own per-day curves
};

// The years and the seed of the reference simulation that gives the model's
// figures that have no closed form.
inline constexpr int reference_years = 2000;
inline constexpr std::uint32_t reference_seed = 20261222u;

// The model's figures to set beside a series of `compared_years` years
// grouped by `groups`: closed forms where the profile has them (today the
// original model's), the rest from a fixed-seed simulation of reference_years
// years of `Ombrix(p, reference_seed, profile)`. The longest spells are the
// mean over windows of `compared_years` years of the simulation (NaN when
// `compared_years` is above half the simulation, as too few windows fit).
// This is the one place the expected column is filled.
// `simulated_years` (at least 1) shortens the simulation below the default
// only where a caller must stay fast (fuzzers).
ModelFigures model_figures(const RAINPARAMETERS& p, const Profile& profile, const DayGroups& groups,
                           std::int64_t compared_years, int simulated_years = reference_years);

// The closed forms of the original model (independent days, exponential
// amounts), for the fields marked in ModelFigureSources; the others NaN.
SeriesSummary closed_form_figures(const DayCurves& curves, const DayGroups& groups);

// The wet-day amounts (mm) of `years` years of `Ombrix(p, seed, profile)`,
// in the order drawn.
std::vector<double> simulated_wet_amounts(const RAINPARAMETERS& p, const Profile& profile, int years,
                                          std::uint32_t seed);

// --- the two-sample Kolmogorov-Smirnov test -------------------------------------

struct KsResult {
  double statistic;       // sup |F1 - F2| over all values
  double effective_size;  // n m / (n + m)
  double p_value;         // asymptotic (Kolmogorov's limit distribution)
};

// Two-sample KS test of the samples (any order; ties handled by comparing the
// two step functions after each distinct value). NaN with an empty sample.
KsResult ks_two_sample(std::vector<double> first, std::vector<double> second);

}  // namespace ombrix
