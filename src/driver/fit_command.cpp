#include "driver/fit_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "driver/plot_render.h"
#include "fit/fit.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "report/report.h"
#include "report/report_plots.h"

namespace ombrix {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A refusal: the message on one line of its own.
Outcome refuse(std::ostream& err, const std::string& message) {
  err << "Error: " << message << '\n' << std::flush;
  return Outcome::refused;
}

// The parameters' names, by field of RAINPARAMETERS.
constexpr const char* names[8] = {
    "rainy day probability amplitude", "rainy day probability location of maximum",
    "rainy day probability width",     "rainy day probability shape",
    "rainy day volume amplitude",      "rainy day volume location of maximum",
    "rainy day volume width",          "rainy day volume shape"};

// "MM-DD", as --year-start takes it.
std::string month_day_text(MonthDay date) {
  const auto two_digits = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return two_digits(date.month) + "-" + two_digits(date.day);
}

void write_parameters(std::ostream& out, const FitResult& fit) {
  const RAINPARAMETERS& p = fit.parameters;
  std::vector<ComparisonRow> rows;
  const auto add = [&rows](int field, double value, double error, int decimals) {
    rows.push_back({names[field], value, error, decimals});
  };
  add(kProbabilityAmplitude, p[kProbabilityAmplitude], fit.occurrence.standard_errors[0], 4);
  add(kProbabilityLocation, p[kProbabilityLocation], fit.occurrence.standard_errors[1], 2);
  add(kProbabilityWidth, p[kProbabilityWidth], fit.occurrence.standard_errors[2], 2);
  add(kProbabilityShape, probability_curve_shape, nan, 0);  // not fitted: the generator's
  for (int i = 0; i < 4; ++i)
    add(kVolumeAmplitude + i, p[kVolumeAmplitude + i],
        fit.amounts.standard_errors[static_cast<std::size_t>(i)], i == 0 || i == 3 ? 4 : 2);
  out << '\n';
  write_comparison(out, "fitted", "standard error", rows);
}

void write_likelihoods(std::ostream& out, const FitResult& fit, const DayTotals& totals) {
  char line[160];
  out << (fit.uses_cut
              ? "\noccurrence model: the generator's, no rain where the probability is at most 0.05\n"
              : "\noccurrence model: Bernoulli on every day (the record has rain where the generator's cut "
                "would allow none)\n");
  std::snprintf(line, sizeof line, "log-likelihood of the occurrence (Bernoulli): %.3f",
                fit.occurrence.log_likelihood);
  out << line;
  if (!fit.other_occurrence.parameters.empty()) {
    std::snprintf(line, sizeof line, " (the other model: %.3f)", fit.other_occurrence.log_likelihood);
    out << line;
  }
  out << '\n';
  std::snprintf(line, sizeof line, "log-likelihood of the rainy-day amounts (exponential): %.3f\n",
                fit.amounts.log_likelihood);
  out << line;
  std::snprintf(line, sizeof line,
                "observed rainy days on days with fitted probability at most 0.05 (never rainy in a run): "
                "%.2f%%\n\n",
                100.0 * share_of_rain_below_cut(totals, fit.parameters));
  out << line;
}

// Below this many complete years an observed figure's sampling error is as
// large as the differences the table is read for: the standard deviation of
// four annual totals lies between 0.34 and 1.61 times the true one at 90 %
// (chi-square with 3 degrees of freedom).
constexpr long few_years = 5;

// The observed climate beside the fitted one, each observed figure with the
// complete years it rests on; the annual total over calendar years too when
// the record begins on 1 January and the model's year does not. Warnings go
// to `warnings`, one line each, for figures of fewer than few_years.
void write_climate(std::ostream& out, const ObservedSummary& record, const ClimateFigures& fitted,
                   MonthDay year_start, std::vector<std::string>& warnings) {
  std::vector<ComparisonRow> rows = climate_rows(observed_figures(record), fitted);
  // The spread of model years needs whole ones; every other figure is a sum
  // or pool of means per day of the year, which rests on as many years as the
  // day of its span with the fewest values.
  const std::string sd_figure = "annual total, standard deviation (mm)";
  const long per_day = fewest_values(record.totals, 0, days_in_year - 1);
  std::vector<long> years(rows.size(), per_day);
  std::size_t sd_row = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].figure == sd_figure) {
      sd_row = i;
      years[i] = static_cast<long>(record.complete_year_totals.size());
    }
    for (const DayBlock& block : year_blocks)
      if (rows[i].figure ==
          "mean total of days " + std::to_string(block.first) + "-" + std::to_string(block.last) + " (mm)")
        years[i] = fewest_values(record.totals, block.first, block.last);
  }
  // A record of calendar years read on a year from another day has a
  // complete year less, and its spread then differs from the calendar one by
  // more than the figure's own uncertainty: both are given.
  const bool calendar_record = record.first_date && record.first_date->month == 1 &&
                               record.first_date->day == 1 && !(year_start.month == 1 && year_start.day == 1);
  if (calendar_record) {
    const AnnualSpread calendar = annual_spread(record.complete_calendar_year_totals);
    const auto at = static_cast<std::ptrdiff_t>(sd_row < rows.size() ? sd_row + 1 : rows.size());
    const std::vector<ComparisonRow> calendar_rows = {
        {"annual total over calendar years, mean (mm)", calendar.mean, fitted.annual_mean, 1},
        {"annual total over calendar years, standard deviation (mm)", calendar.sd, fitted.annual_sd, 1}};
    rows.insert(rows.begin() + at, calendar_rows.begin(), calendar_rows.end());
    years.insert(years.begin() + at, 2, static_cast<long>(calendar.years));
  }

  // Warnings by the number of years, the fewest first.
  std::map<long, std::vector<std::string>> few;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (years[i] < few_years) few[years[i]].push_back(rows[i].figure);
  for (const auto& [count, figures] : few) {
    const std::string what = figures.size() == 1
                                 ? "the observed " + figures.front() + " rests"
                                 : std::to_string(figures.size()) + " observed figures (" + figures.front() +
                                       " and " + std::to_string(figures.size() - 1) + " more) rest";
    warnings.push_back("Warning: " + what + " on " + std::to_string(count) + " complete " +
                       (count == 1 ? "year" : "years") + ", fewer than " + std::to_string(few_years) +
                       ": the difference from the fitted figure may be chance\n");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].figure += " [" + std::to_string(years[i]) + "]";
  out << "[N]: the complete years of record an observed figure rests on\n";
  write_comparison(out, "observed", "fitted", rows);
}

}  // namespace

FitSettings fit_settings(const Options& options) {
  FitSettings settings;
  settings.path = *options.fit;
  if (options.year_start) settings.read.year_start = *options.year_start;
  if (options.wet_threshold) settings.read.wet_threshold = *options.wet_threshold;
  settings.read.rain_column = options.rain_column;
  settings.read.date_column = options.date_column;
  settings.read.missing = options.missing;
  settings.read.station = options.station;
  settings.read.station_column = options.station_column;
  settings.plot_dir = options.plot;
  return settings;
}

Outcome run_fit(const FitSettings& s, std::ostream& out, std::ostream& err) {
  if (s.plot_dir) {
    if (const std::string failure = prepare_plot_folder(*s.plot_dir); !failure.empty()) {
      err << failure << '\n' << std::flush;
      return Outcome::output_failed;
    }
  }
  const ReadResult read = read_observed_file(s.path, s.read);
  if (!read.ok()) return refuse(err, read.error);
  const ObservedSummary& record = read.record;
  for (const std::string& warning : record.warnings) err << "Warning: " << warning << '\n';
  err << std::flush;
  const DayTotals& totals = record.totals;
  const double threshold = s.read.wet_threshold;
  const MonthDay year_start = s.read.year_start;
  if (record.usable_days < days_in_year) {
    return refuse(err, s.path + ": only " + std::to_string(record.usable_days) +
                           " usable days; a fit needs at least " + std::to_string(days_in_year));
  }
  double wet = 0.0;
  for (double w : totals.wet_days) wet += w;
  if (wet == 0.0) {
    std::ostringstream message;  // the threshold as the summary line writes it
    message << s.path << ": no rainy day (rain above " << threshold << " mm) among " << record.usable_days
            << " usable days";
    return refuse(err, message.str());
  }

  // Sums beyond double precision would give the optimiser starts and steps
  // that are not numbers.
  if (!sums_are_finite(totals))
    return refuse(
        err, s.path + ": the rain is too large to fit: its sums over the record exceed double precision");

  const FitResult fit = fit_parameters(totals);
  const RAINPARAMETERS& p = fit.parameters;
  // Every value is checked before anything is printed: one that is not a
  // number is a failed fit, one on a limit of its search a fit the box
  // stopped (said after the results).
  std::vector<std::string> on_limits;
  for (const LimitHit& hit : limit_hits(fit)) {
    const std::string name = names[hit.field];
    if (hit.place == LimitPlace::not_finite)
      return refuse(err, s.path + ": the fit failed: the fitted " + name + " is not a number");
    on_limits.push_back("Warning: the fitted " + name + " is on the " +
                        (hit.place == LimitPlace::on_low ? "lower" : "upper") + " limit of its search (" +
                        shortest_text(static_cast<float>(hit.limit)) +
                        "); the likelihood may be higher beyond it\n");
  }

  // The text is gathered first: the plots' page shows it too.
  std::ostringstream text;
  text << "ombrix YEARS";
  for (int i = kProbabilityAmplitude; i <= kVolumeShape; ++i) text << ' ' << shortest_text(p[i]);
  text << '\n';

  std::ostringstream summary;
  summary << "fitted to " << record.usable_days << " usable days (" << static_cast<long>(wet)
          << " rainy, above " << threshold << " mm) in " << record.years << " years from "
          << month_day_text(year_start) << '\n';
  text << summary.str();
  // A series dated from any year's same month and day puts the fitted curves
  // on the calendar days they were fitted to.
  const std::string month_day = month_day_text(year_start);
  text << "dates: day 0 is " << month_day << "; pass --start=YYYY-" << month_day
       << " (any year) for a dated series\n";
  text << "columns read: " << record.columns << '\n';

  write_parameters(text, fit);
  write_likelihoods(text, fit, totals);
  std::vector<std::string> few_years_warnings;
  write_climate(text, record, expectations(p), year_start, few_years_warnings);
  out << text.str() << std::flush;

  for (const std::string& line : few_years_warnings) err << line;
  for (const std::string& line : on_limits) err << line;
  for (const auto* part : {&fit.occurrence, &fit.amounts}) {
    if (!part->converged)
      err << "Warning: the fit of the " << (part == &fit.occurrence ? "occurrence" : "rainy-day amounts")
          << " did not converge (" << part->status << "); the parameters may not be the best\n";
  }
  err << std::flush;

  if (s.plot_dir) {
    const std::vector<PageTable> tables = {{"Fitted parameters, observed against fitted", text.str(), {}}};
    if (!publish_plots(*s.plot_dir, "Ombrix fit of " + s.path, tables, fit_plots(record, p), process_path(),
                       err))
      return Outcome::output_failed;
  }
  return Outcome::completed;
}

Outcome run_fit_command(const Options& options, std::span<const std::string> values, std::ostream& out,
                        std::ostream& err) {
  if (!values.empty())
    return refuse(err, "--fit takes no numbers: give the observed record alone, --fit=FILE.");
  // A fit writes no series: the options of a run would be silently ignored.
  for (const auto& [given, name] :
       {std::pair{options.output.has_value(), "--output"}, std::pair{options.seed.has_value(), "--seed"},
        std::pair{options.params, "--params"}, std::pair{options.report, "--report"},
        std::pair{options.start.has_value(), "--start"}}) {
    if (given) return refuse(err, std::string("option ") + name + " does not go with --fit=FILE.");
  }
  return run_fit(fit_settings(options), out, err);
}

}  // namespace ombrix
