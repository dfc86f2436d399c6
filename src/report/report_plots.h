// The plots of --report and --fit: what each figure shows, built from a run's
// or a record's figures into the plot model of report/plots.h.
//
// One builder per figure, so that a figure is added by adding its builder to
// report_plots or fit_plots. Rain in mm, days of the model's 365-day year.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "report/figure_table.h"
#include "report/fit_validation.h"
#include "report/plots.h"
#include "report/report.h"
#include "report/series_figures.h"

namespace ombrix {

// What the plots need of a run beyond RunStatistics: per day of the year the
// rainy days and their rain, each year's wettest day, and the dry spells by
// length. Memory grows with the years (one number a year) and with the number
// of distinct spell lengths, so it is kept only for runs that plot.
//
// Dry spells are counted as RunStatistics counts them: runs of days without
// rain, going on from one year into the next; the runs cut short by the start
// and the end of the run are left out (their lengths are not known).
class RunPlotFigures {
public:
  // Takes one year of the series: the rain (mm) of days 0 to 364.
  void add_year(const DaySeries& year_rain);

  std::int64_t years() const { return years_; }
  // Per day: the years in which it was rainy, and their rain (mm).
  const std::array<std::int64_t, days_in_year>& rainy_years() const { return rainy_years_; }
  const std::array<double, days_in_year>& rain() const { return rain_; }
  // Per day: the share of years in which it was rainy, and the mean rain of
  // its rainy days (mm; NaN for a day never rainy). NaN before the first year.
  std::array<double, days_in_year> rainy_frequency() const;
  std::array<double, days_in_year> mean_rain() const;
  // The largest daily rain (mm) of each year, in the order of the years (0
  // for a dry year).
  const std::vector<double>& annual_maxima() const { return annual_maxima_; }
  // The number of whole dry spells of each length (days): neither the one
  // before the first rain nor the one still running at the last year taken.
  std::map<std::int64_t, std::int64_t> dry_spells() const;

private:
  std::int64_t years_ = 0;
  std::array<std::int64_t, days_in_year> rainy_years_{};
  std::array<double, days_in_year> rain_{};
  std::vector<double> annual_maxima_;
  std::map<std::int64_t, std::int64_t> finished_spells_;
  std::int64_t current_spell_ = 0;
  bool seen_rain_ = false;
};

// The days of the model's year, 0 to 364, as plot coordinates.
std::vector<double> model_days();

// The half-width (days) of the moving window the seasonal plots pool the
// observed (or simulated) days in: 15 days either side, 31 in all, as
// peers' evaluation plots use; a single year's day is too few years for a
// share (four years give the stripes 0, 0.25, 0.5, 0.75, 1).
inline constexpr int window_half_days = 15;

// Per model day, the sum of `numerator` over the days within `half_days` of
// it, the year read as a circle (day 364 next to day 0), over the same sum
// of `denominator`: a pooled ratio, e.g. the wet days over the days with a
// value. NaN where the denominator's sum is not above 0.
// Precondition: 0 <= half_days <= 182.
std::array<double, days_in_year> circular_window_ratio(std::span<const double> numerator,
                                                       std::span<const double> denominator, int half_days);

// The figures. `first_label` names the points (the run's or the record's),
// the curves are the model's (expected or fitted).
//
// rain_probability: the chance that a day is rainy, the model's curve against
// the observed or simulated share of rainy days (given pooled over a moving
// window: circular_window_ratio), markers every few days.
Plot rain_probability_plot(const DayCurves& curves, std::string_view curve_label,
                           std::span<const double> frequency, std::string_view first_label);
// rain_amount: the mean rain of a rainy day, the model's volume curve against
// the mean rain of the rainy days (given pooled over a moving window).
Plot rain_amount_plot(const DayCurves& curves, std::string_view curve_label,
                      std::span<const double> mean_rain, std::string_view first_label);
// block_totals: the mean totals of the twelve blocks of the year
// (year_blocks), the first figures as open markers, the second (the
// model's) as a line.
// month_totals: the same for the twelve calendar months of a dated run.
Plot month_totals_plot(const DayGroups& months, const std::array<double, 12>& first,
                       std::string_view first_label, const std::array<double, 12>& second,
                       std::string_view second_label);

Plot block_totals_plot(const std::array<double, 12>& first, std::string_view first_label,
                       const std::array<double, 12>& second, std::string_view second_label);
// return_levels: annual maxima at their Gringorten return periods on a
// Gumbel axis. Further series (a fitted distribution's return levels, with x
// in years) are added to its `series`.
Plot return_level_plot(const std::vector<double>& annual_maxima, std::string_view label);
// dry_spells: the share of the dry spells that have each length, on a
// logarithmic axis.
Plot dry_spell_plot(const std::map<std::int64_t, std::int64_t>& spells, std::string_view label);

// wet_spells or dry_spells: the share of the spells of each length, one
// series per source (label, counts), on a logarithmic axis: the first source
// (the observations or the run) as open markers, the others (the model's) as
// lines.
Plot spell_length_plot(bool wet, const std::vector<std::pair<std::string, SpellCounts>>& sources);

// The GEV fitted by L-moments, as a line over return periods from 1.1 to
// 200 years: the curve beside a return-level plot's points, dashed, as it is
// fitted to them.
PlotSeries gev_curve(const Gev& gev, std::string_view label);

// All the plots of --report, of the run's figures and the model's curves;
// a dated run's (--start) seasonal curves ticked by month.
std::vector<Plot> report_plots(const RunStatistics& statistics, const RunPlotFigures& figures,
                               const RAINPARAMETERS& p);
// The same with the model's curves given (a model of another form than the
// peak's).
std::vector<Plot> report_plots(const RunStatistics& statistics, const RunPlotFigures& figures,
                               const DayCurves& curves);

// All the plots of --fit: the observed record against the fitted model.
std::vector<Plot> fit_plots(const ObservedSummary& record, const RAINPARAMETERS& fitted);
// The same with the validation figures' data (series_figures.h): the
// observed and fitted spell-length distributions and the observed maxima's
// GEV curve too; for a dated record (calendar-month groups) month_totals in
// place of block_totals, and the seasonal curves ticked by month.
std::vector<Plot> fit_plots(const ObservedSummary& record, const RAINPARAMETERS& fitted,
                            const FigurePlotData& observed, const FigurePlotData& model);
// The same with the fitted model's return levels beside the observed maxima:
// the model's curve (the empirical levels of its reference simulation) and
// the 5-95 % band of its record-length windows (validation.bands), and the
// band of the groups' mean totals behind the totals plot; then amount_qq.
std::vector<Plot> fit_plots(const ObservedSummary& record, const RAINPARAMETERS& fitted,
                            const FitValidation& validation);

// amount_qq: the observed wet-day amounts' percentiles against the fitted
// model's (the same percentile on both axes), with the line of equality.
Plot amount_qq_plot(const AmountQuantiles& quantiles);

// The empirical return levels of many annual maxima (sorted from the
// smallest) as a line over return periods from 1.1 to 200 years, where their
// Gringorten positions reach.
PlotSeries empirical_return_curve(std::span<const double> sorted_maxima, std::string_view label);

// A report's figures as a table of the page: a heading row (figure, the two
// columns' headings, the model value's basis), then a row a figure, each
// value to its decimals as the text table has it, "-" for none and ">= "
// before a lower bound.
PageTable figure_page_table(std::string title, const ReportDocument& document);

}  // namespace ombrix
