/*
 * Turns the figures of a simulated run or a fitted record into plot descriptions and a page table;
 * it draws no picture itself. RunPlotFigures gathers sums day by day as years are added,
 * circular_window_ratio pools them into smooth seasonal shares and means, and the small builders
 * wrap such values as labelled series. report_plots and fit_plots then put the plots together in a
 * fixed order: probability, amount, group totals, return levels, and the rest after them. That
 * order is a contract inside the code, because the month ticks go to the first two plots and the
 * richer fit_plots overloads reach the totals as plots[2] and the return levels as plots[3].
 */
#include "report/report_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/record_text.h"

namespace ombrix {

namespace {

// Shared by the two seasonal plots; add_month_ticks replaces it on the axis of a dated run or
// record.
const char* const day_axis = "day of the model's year (0-364)";

// x and y are paired by index, so they must be equally long. Both are taken by value and moved
// into the series. The upper edge of a band and the marker spacing start at neutral values;
// callers set y_high or every on the result where they need them.
PlotSeries series_of(std::string_view label, std::vector<double> x, std::vector<double> y,
                     PlotSeries::Style style) {
  return PlotSeries{std::string(label), std::move(x), std::move(y), style, {}, 1};
}

// Fills in the texts only. Ranges, ticks, scale flags and series keep the defaults of Plot until
// the calling builder sets them.
Plot titled_plot(std::string name, std::string title, std::string x_label, std::string y_label) {
  Plot plot;
  plot.name = std::move(name);
  plot.title = std::move(title);
  plot.x_label = std::move(x_label);
  plot.y_label = std::move(y_label);
  return plot;
}

// A series owns its numbers, so the viewed values are copied and the plot can outlive the arrays
// it was made from.
std::vector<double> values_of(std::span<const double> values) { return {values.begin(), values.end()}; }

// A moving window's values change little from one day to the next: a marker
// every fifth day shows them without the markers running into a band.
constexpr int marker_days = 5;

// A calendar month's name as its tick says it: "Jan".
std::string month_tick(const DayGroups& months, std::size_t k) { return group_name(months, k).substr(0, 3); }

// The seasonal curves of a dated run or record: ticks at the model day on
// which each calendar month begins, named by the month, in place of
// gnuplot's day numbers. Nothing for the blocks of an undated year.
void add_month_ticks(Plot& plot, const DayGroups& groups) {
  if (!groups.calendar_months) return;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    // Day 0 is compared with the year's last day, as the model year is a circle. A month that runs
    // over the year's end therefore gets one tick, at its true first day, and none at day 0. If
    // days 355 to 364 and 0 to 10 share a month, its tick stands at 355.
    const std::size_t before = d == 0 ? days_in_year - 1 : d - 1;
    if (groups.of_day[d] != groups.of_day[before])
      plot.x_ticks.emplace_back(static_cast<double>(d), month_tick(groups, groups.of_day[d]));
  }
  plot.x_label = "day of the model's year (0-364), ticked at the first of each month";
}

}  // namespace

// Years must be added in series order: current_spell_ and seen_rain_ carry over from call to call,
// so three dry days at the end of one year and two at the start of the next make one spell of 5.
void RunPlotFigures::add_year(const DaySeries& year_rain) {
  double maximum = 0.0;
  for (std::size_t d = 0; d < year_rain.size(); ++d) {
    const double rain = year_rain[d];
    // Whatever is not above 0 counts as a dry day and lengthens the current spell.
    if (rain > 0.0) {
      ++rainy_years_[d];
      rain_[d] += rain;
      maximum = std::max(maximum, rain);
      if (current_spell_ > 0) {
        // A spell before the first rain is cut by the start: left out.
        if (seen_rain_) ++finished_spells_[current_spell_];
        // The reset stands outside the seen_rain_ test, so the dry days before the first rain are
        // dropped rather than added to a later spell.
        current_spell_ = 0;
      }
      // Set only after the spell has been dealt with; set earlier, the first rain would count the
      // cut spell before it as finished.
      seen_rain_ = true;
    } else {
      ++current_spell_;
    }
  }
  // A year without rain contributes a maximum of 0, which keeps one entry for each year.
  annual_maxima_.push_back(maximum);
  ++years_;
}

// The share of years in which the single day was rainy, with no window: 3 rainy years of 12 give
// 0.25. Before the first year there is no share, hence NaN rather than 0, which would read as a
// day that is never rainy.
std::array<double, days_in_year> RunPlotFigures::rainy_frequency() const {
  std::array<double, days_in_year> share{};
  for (std::size_t d = 0; d < share.size(); ++d)
    share[d] = years_ > 0 ? static_cast<double>(rainy_years_[d]) / static_cast<double>(years_) : quiet_nan;
  return share;
}

// Divides by the day's rainy years, not by all years: 30 mm over 3 rainy years of 12 is 10 mm, not
// 2.5. A day that was never rainy has no mean and gives NaN.
std::array<double, days_in_year> RunPlotFigures::mean_rain() const {
  std::array<double, days_in_year> mean{};
  for (std::size_t d = 0; d < mean.size(); ++d)
    mean[d] = rainy_years_[d] > 0 ? rain_[d] / static_cast<double>(rainy_years_[d]) : quiet_nan;
  return mean;
}

// A copy, keyed by length in days. The spell still running after the last added year is not in it,
// since a spell is counted only when rain ends it.
std::map<std::int64_t, std::int64_t> RunPlotFigures::dry_spells() const { return finished_spells_; }

// Sums both sides over the window before dividing, so a day weighs by its denominator: 10/1 and
// 10/4 pool to 20/5 = 4, while the mean of the two ratios would be 6.25. Both spans need a value
// for each day of the year. With half_days 15 the window has 31 days; from 183 on it would overlap
// itself and count days twice.
std::array<double, days_in_year> circular_window_ratio(std::span<const double> numerator,
                                                       std::span<const double> denominator, int half_days) {
  std::array<double, days_in_year> ratio{};
  const auto n = static_cast<int>(days_in_year);
  for (int d = 0; d < n; ++d) {
    double top = 0.0, bottom = 0.0;
    for (int k = d - half_days; k <= d + half_days; ++k) {
      // The remainder of a negative number is negative in C++, so n is added and the remainder
      // taken again: k = -15 gives 350, and k = 370 gives 5.
      const auto day = static_cast<std::size_t>((k % n + n) % n);
      top += numerator[day];
      bottom += denominator[day];
    }
    // A window with nothing in the denominator has no ratio; NaN marks the gap instead of a false
    // 0.
    ratio[static_cast<std::size_t>(d)] = bottom > 0.0 ? top / bottom : quiet_nan;
  }
  return ratio;
}

std::vector<double> model_days() {
  std::vector<double> days(days_in_year);
  for (std::size_t d = 0; d < days.size(); ++d) days[d] = static_cast<double>(d);
  return days;
}

Plot rain_probability_plot(const DayCurves& curves, std::string_view curve_label,
                           std::span<const double> frequency, std::string_view first_label) {
  Plot plot = titled_plot("rain_probability", "Chance of a rainy day through the year", day_axis,
                          "chance that the day is rainy (0-1)");
  // A probability has natural limits, so the axis is fixed and plots of different runs can be
  // compared by eye. The amount plot has no such upper limit and sets none.
  plot.y_range = std::pair{0.0, 1.0};
  plot.x_range = std::pair{0.0, static_cast<double>(days_in_year - 1)};
  plot.series.push_back(
      series_of(first_label, model_days(), values_of(frequency), PlotSeries::Style::points));
  // back() is the marker series here, so this must come before the curve is pushed, which keeps
  // all its points.
  plot.series.back().every = marker_days;
  plot.series.push_back(
      series_of(curve_label, model_days(), values_of(curves.rain_probability), PlotSeries::Style::line));
  return plot;
}

Plot rain_amount_plot(const DayCurves& curves, std::string_view curve_label,
                      std::span<const double> mean_rain, std::string_view first_label) {
  Plot plot = titled_plot("rain_amount", "Mean rain of a rainy day through the year", day_axis,
                          "mean rain of a rainy day (mm)");
  plot.x_range = std::pair{0.0, static_cast<double>(days_in_year - 1)};
  plot.series.push_back(
      series_of(first_label, model_days(), values_of(mean_rain), PlotSeries::Style::points));
  plot.series.back().every = marker_days;
  plot.series.push_back(
      series_of(curve_label, model_days(), values_of(curves.mean_rain), PlotSeries::Style::line));
  return plot;
}

namespace {

// The twelve groups' figures, ticked with `tick(k)` for group k: the first
// (the observations or the run) as open markers, the second (the model) as
// a line through its groups.
template <typename Tick>
Plot twelve_groups(Plot plot, const Tick& tick, const std::array<double, 12>& first,
                   std::string_view first_label, const std::array<double, 12>& second,
                   std::string_view second_label) {
  // Half a group of room either side, for the end ticks' slanted labels.
  plot.x_range = std::pair{0.5, 12.5};
  // The groups stand at 1 to 12. Both series get their own copy of these positions.
  std::vector<double> x;
  for (std::size_t k = 0; k < 12; ++k) {
    x.push_back(static_cast<double>(k + 1));
    plot.x_ticks.emplace_back(static_cast<double>(k + 1), tick(k));
  }
  plot.series.push_back(series_of(first_label, x, values_of(first), PlotSeries::Style::points));
  // The model's line must stay the second series: fit_plots takes the positions for its band from
  // series[1].
  plot.series.push_back(series_of(second_label, x, values_of(second), PlotSeries::Style::line));
  return plot;
}

}  // namespace

Plot block_totals_plot(const std::array<double, 12>& first, std::string_view first_label,
                       const std::array<double, 12>& second, std::string_view second_label) {
  return twelve_groups(
      titled_plot("block_totals", "Mean total rain of the twelve blocks of the year",
                  "block of the model's year (days)", "mean total (mm)"),
      [](std::size_t k) {
        return std::to_string(year_blocks[k].first) + "-" + std::to_string(year_blocks[k].last);
      },
      first, first_label, second, second_label);
}

Plot month_totals_plot(const DayGroups& months, const std::array<double, 12>& first,
                       std::string_view first_label, const std::array<double, 12>& second,
                       std::string_view second_label) {
  // The lambda holds months by reference, which is enough because twelve_groups calls it before
  // returning and keeps only the tick texts.
  return twelve_groups(
      titled_plot("month_totals", "Mean total rain of the calendar months",
                  "calendar month (January to December)", "mean total (mm)"),
      [&months](std::size_t k) { return month_tick(months, k); }, first, first_label, second, second_label);
}

Plot return_level_plot(const std::vector<double>& annual_maxima, std::string_view label) {
  Plot plot = titled_plot("return_levels", "Annual maximum daily rain against its return period",
                          "return period (years)", "annual maximum daily rain (mm)");
  // The x values stay return periods in years; only the spacing of the axis follows the Gumbel
  // variate, in which a Gumbel distribution is a straight line.
  plot.gumbel_x = true;
  ReturnPoints points = gringorten_points(annual_maxima);
  plot.series.push_back(
      series_of(label, std::move(points.years), std::move(points.values), PlotSeries::Style::points));
  return plot;
}

Plot dry_spell_plot(const std::map<std::int64_t, std::int64_t>& spells, std::string_view label) {
  // Only the type of the counts changes. They come from counting up, so none is negative and the
  // cast to unsigned keeps their value.
  SpellCounts counts;
  for (const auto& [length, count] : spells) counts[length] = static_cast<std::uint64_t>(count);
  return spell_length_plot(false, {{std::string(label), counts}});
}

// The first source is drawn as points and later ones as lines, so callers put the observations or
// the run first and the model after it.
Plot spell_length_plot(bool wet, const std::vector<std::pair<std::string, SpellCounts>>& sources) {
  Plot plot = wet ? titled_plot("wet_spells", "Lengths of the wet spells", "wet spell length (days)",
                                "share of the wet spells")
                  : titled_plot("dry_spells", "Lengths of the dry spells", "dry spell length (days)",
                                "share of the dry spells");
  // Shares of long spells are tiny beside those of short ones; a log axis keeps them readable. It
  // needs shares above 0, so lengths that never occurred should be absent from the map, not
  // present with count 0.
  plot.log_y = true;
  for (std::size_t source = 0; source < sources.size(); ++source) {
    const auto& [label, spells] = sources[source];
    std::uint64_t total = 0;
    for (const auto& [length, count] : spells) total += count;
    std::vector<double> x, y;
    for (const auto& [length, count] : spells) {
      x.push_back(static_cast<double>(length));
      // Each source is divided by its own total, so a short record and a long simulation can share
      // the axis: counts 6, 3 and 1 become 0.6, 0.3 and 0.1. An empty source never gets here, so
      // there is no division by zero; its series is just empty.
      y.push_back(static_cast<double>(count) / static_cast<double>(total));
    }
    plot.series.push_back(series_of(label, std::move(x), std::move(y),
                                    source == 0 ? PlotSeries::Style::points : PlotSeries::Style::line));
  }
  return plot;
}

namespace {

// Even steps of the Gumbel variate between T = 1.1 and 200 years: the axis
// the plot is drawn on, so that a curve is smooth where it is seen. Each
// step's non-exceedance probability F = exp(-exp(-variate)).
constexpr int curve_steps = 60;
double curve_probability(int step) {
  const double first = gumbel_reduced_variate(1.1);
  const double last = gumbel_reduced_variate(200.0);
  const double variate = first + (last - first) * step / curve_steps;
  return std::exp(-std::exp(-variate));
}

}  // namespace

PlotSeries gev_curve(const Gev& gev, std::string_view label) {
  std::vector<double> x, y;
  for (int i = 0; i <= curve_steps; ++i) {
    const double f = curve_probability(i);
    // The return period is T = 1 / (1 - F): F = 0.995 gives 200 years. F stays below 1 over the
    // steps used, so the divisor is never 0.
    x.push_back(1.0 / (1.0 - f));
    y.push_back(gev_quantile(gev, f));
  }
  return series_of(label, std::move(x), std::move(y), PlotSeries::Style::dashed);
}

// Reads the curve straight from the sorted maxima, with no distribution fitted, at the same return
// periods as gev_curve, so the two can be compared point by point.
PlotSeries empirical_return_curve(std::span<const double> sorted_maxima, std::string_view label) {
  std::vector<double> x, y;
  for (int i = 0; i <= curve_steps; ++i) {
    const double years = 1.0 / (1.0 - curve_probability(i));
    const double level = empirical_return_level(sorted_maxima, years);
    // A return period for which the maxima give no level is left out before either push, so x and
    // y stay paired and the curve covers only the range the data supports.
    if (!std::isfinite(level)) continue;
    x.push_back(years);
    y.push_back(level);
  }
  return series_of(label, std::move(x), std::move(y), PlotSeries::Style::line);
}

namespace {

// A return-level plot of `maxima` with the GEV fitted to them, when three or
// more give one.
Plot return_level_with_gev(const std::vector<double>& maxima, std::string_view points_label,
                           std::string_view curve_label) {
  Plot plot = return_level_plot(maxima, points_label);
  if (maxima.size() >= min_maxima_for_gev) {
    const Gev gev = gev_by_l_moments(maxima);
    // A fit can fail even with enough maxima; then the plot keeps its points and gets no curve.
    if (std::isfinite(gev.location) && std::isfinite(gev.scale) && std::isfinite(gev.shape))
      plot.series.push_back(gev_curve(gev, curve_label));
  }
  return plot;
}

}  // namespace

// Compares the run with the record's own curves. The overload taking curves is for a run whose
// expected curves differ from them.
std::vector<Plot> report_plots(const RunStatistics& statistics, const RunPlotFigures& figures,
                               const RAINPARAMETERS& p) {
  return report_plots(statistics, figures, day_curves(p));
}

std::vector<Plot> report_plots(const RunStatistics& statistics, const RunPlotFigures& figures,
                               const DayCurves& curves) {
  // The counts are copied to double because circular_window_ratio takes spans of double. The
  // denominator is the same number of years on each day, so 93 rainy days in a 31-day window over
  // 10 years give 93 / 310 = 0.3.
  std::array<double, days_in_year> rainy{}, years{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    rainy[d] = static_cast<double>(figures.rainy_years()[d]);
    years[d] = static_cast<double>(figures.years());
  }
  const std::array<double, days_in_year> frequency = circular_window_ratio(rainy, years, window_half_days);
  const std::array<double, days_in_year> mean =
      circular_window_ratio(figures.rain(), rainy, window_half_days);
  const DayGroups& groups = statistics.figures().groups();
  // The totals are by calendar month for a dated run and by block otherwise, at the same index
  // either way. Only the dated branch asks for statistics.model(), as expected() holds means for
  // the blocks alone.
  std::vector<Plot> plots = {
      rain_probability_plot(curves, "model (expected)", frequency, "run (simulated, 31-day window)"),
      rain_amount_plot(curves, "model (expected)", mean, "run (simulated mean, 31-day window)"),
      statistics.figures().groups().calendar_months
          ? month_totals_plot(statistics.figures().groups(), statistics.figures().summary().group_mean,
                              "simulated", statistics.model().values.group_mean, "expected")
          : block_totals_plot(statistics.simulated().block_means, "simulated",
                              statistics.expected().block_means, "expected"),
      return_level_with_gev(figures.annual_maxima(), "run's annual maxima (Gringorten positions)",
                            "GEV by L-moments of the run's maxima"),
      dry_spell_plot(figures.dry_spells(), "run (simulated)"),
      spell_length_plot(true, {{"run (simulated)", statistics.figures().plot_data().wet_spells}}),
  };
  // Relies on the seasonal plots being first in the list; an undated run passes through unchanged.
  for (Plot& seasonal : std::span(plots).first(2)) add_month_ticks(seasonal, groups);
  return plots;
}

// The base set, which the other two overloads extend. Keep the order of the returned list: they
// replace or add to its entries by index.
std::vector<Plot> fit_plots(const ObservedSummary& record, const RAINPARAMETERS& fitted) {
  const DayCurves curves = day_curves(fitted);
  const DayTotals& t = record.totals;
  // Pooled over the window: the wet days over the days with a value, the
  // rain over the wet days.
  const std::array<double, days_in_year> frequency =
      circular_window_ratio(t.wet_days, t.days, window_half_days);
  const std::array<double, days_in_year> mean =
      circular_window_ratio(t.wet_rain, t.wet_days, window_half_days);
  return {
      rain_probability_plot(curves, "fitted model", frequency, "observed (share of days, 31-day window)"),
      rain_amount_plot(curves, "fitted model", mean, "observed mean (31-day window)"),
      block_totals_plot(observed_figures(record).block_means, "observed", expectations(curves).block_means,
                        "fitted"),
      return_level_plot(record.complete_year_maxima, "observed annual maxima (Gringorten positions)"),
  };
}

std::vector<Plot> fit_plots(const ObservedSummary& record, const RAINPARAMETERS& fitted,
                            const FigurePlotData& observed, const FigurePlotData& model) {
  // Starts from the block version, then swaps in the month totals for a dated record and, in
  // either case, a return-level plot that can carry a GEV curve. The spell plots come after, wet
  // before dry.
  std::vector<Plot> plots = fit_plots(record, fitted);
  // A dated record's groups are its calendar months (fit_validation): its
  // totals are the months', as its table's are.
  if (observed.groups.calendar_months)
    plots[2] = month_totals_plot(observed.groups, observed.group_mean_total, "observed",
                                 model.group_mean_total, "fitted");
  for (Plot& seasonal : std::span(plots).first(2)) add_month_ticks(seasonal, observed.groups);
  plots[3] =
      return_level_with_gev(record.complete_year_maxima, "observed annual maxima (Gringorten positions)",
                            "GEV by L-moments of the observed maxima");
  for (const bool wet : {true, false})
    plots.push_back(
        spell_length_plot(wet, {{"observed", wet ? observed.wet_spells : observed.dry_spells},
                                {"fitted model (simulated)", wet ? model.wet_spells : model.dry_spells}}));
  return plots;
}

}  // namespace ombrix

namespace ombrix {

Plot amount_qq_plot(const AmountQuantiles& quantiles) {
  // The model's percentiles are on x and the observed on y, so a point above the line of equality
  // means the record is wetter than the fit at that percentile.
  Plot plot = titled_plot("amount_qq", "Wet-day rain: observed against fitted quantiles",
                          "fitted model's wet-day rain, 1st to 99th percentile (mm)",
                          "observed wet-day rain, same percentile (mm)");
  plot.series.push_back(
      series_of("observed percentiles", quantiles.model, quantiles.observed, PlotSeries::Style::points));
  // The line of equal quantiles, where a true model's points lie.
  if (!quantiles.model.empty()) {
    // The quantiles are taken as ascending, so back() is the largest. The line reaches the larger
    // of the two tops: with 38 mm fitted and 45 mm observed it ends at (45, 45) and spans all the
    // points. The test for emptiness has to come first, since back() needs an element.
    const double top = std::max(quantiles.model.back(), quantiles.observed.back());
    plot.series.push_back(
        series_of("fitted model (observed = fitted)", {0.0, top}, {0.0, top}, PlotSeries::Style::line));
  }
  return plot;
}

std::vector<Plot> fit_plots(const ObservedSummary& record, const RAINPARAMETERS& fitted,
                            const FitValidation& validation) {
  std::vector<Plot> plots = fit_plots(record, fitted, validation.observed, validation.model);
  Plot& levels = plots[3];
  const WindowBands& bands = validation.bands;
  // With no windows there is no spread to show, and the plot goes without a band.
  if (bands.return_windows > 0) {
    PlotSeries band =
        series_of("fitted model, 5-95 % of " + std::to_string(record.complete_year_maxima.size()) +
                      "-year windows (" + std::to_string(bands.return_windows) + ")",
                  bands.return_years, bands.return_low, PlotSeries::Style::band);
    // A band keeps its lower edge in y and its upper edge in y_high, matched by index to the same
    // return periods.
    band.y_high = bands.return_high;
    levels.series.push_back(std::move(band));
  }
  if (bands.group_windows > 0) {
    // The model's spread of the groups' mean totals over windows as long as
    // the record's complete years, behind its markers and line.
    Plot& totals = plots[2];
    // Takes its positions from the model's line, so the band lies exactly over the twelve groups
    // whether they are blocks or months. The label gives the window length in years and, in
    // brackets, the number of windows.
    PlotSeries band =
        series_of("fitted model, 5-95 % of " + std::to_string(record.complete_year_totals.size()) +
                      "-year windows (" + std::to_string(bands.group_windows) + ")",
                  totals.series[1].x, values_of(bands.group_low), PlotSeries::Style::band);
    band.y_high = values_of(bands.group_high);
    totals.series.push_back(std::move(band));
  }
  plots.push_back(amount_qq_plot(validation.quantiles));
  levels.series.push_back(empirical_return_curve(
      validation.model.annual_maxima_sorted,
      "fitted model (" + std::to_string(validation.model.annual_maxima_sorted.size()) + " simulated years)"));
  return plots;
}

}  // namespace ombrix

namespace ombrix {

namespace {

std::string value_text(double value, int decimals, bool at_least) {
  // NaN and infinity both become a dash, without the ">= " even when at_least is set, as there is
  // no number to bound.
  if (!std::isfinite(value)) return "-";
  char text[64];
  // snprintf never writes past the buffer: a text longer than 63 characters is cut, not overrun.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return (at_least ? ">= " : "") + std::string(text);
}

}  // namespace

PageTable figure_page_table(std::string title, const ReportDocument& document) {
  PageTable table{std::move(title), {}, {}};
  // The headings are the table's first row, so rows holds one more entry than there are figures.
  table.rows.push_back(
      {"figure", document.first_heading, document.second_heading, document.second_heading + " from"});
  // Only the first value can be a lower bound, e.g. ">= 1048576.00". A second value that is not
  // finite gets the basis none, so a dash is never shown with a source.
  for (const FigureRow& row : document.figures)
    table.rows.push_back(
        {row.label, value_text(row.first, row.decimals, row.first_at_least),
         value_text(row.second, row.decimals, false),
         std::string(basis_name(std::isfinite(row.second) ? row.second_basis : Basis::none))});
  return table;
}

}  // namespace ombrix
