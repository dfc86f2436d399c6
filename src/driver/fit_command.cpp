#include "driver/fit_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "driver/report_output.h"
#include "fit/fit.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "report/figure_table.h"
#include "report/report.h"
#include "report/series_figures.h"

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

// The seed of the simulation the observed wet-day amounts are tested against.
constexpr std::uint32_t ks_seed = 20261223u;

}  // namespace

std::vector<FigureRow> validation_rows(const ObservedSummary& record, const MonthDay& year_start,
                                       const RAINPARAMETERS& fitted, const Profile& profile,
                                       int simulated_years) {
  return fit_validation(record, year_start, fitted, profile, simulated_years).rows;
}

FitValidation fit_validation(const ObservedSummary& record, const MonthDay& year_start,
                             const RAINPARAMETERS& fitted, const Profile& profile, int simulated_years) {
  // A dated record's model days are calendar days: its groups are the months.
  const DayGroups groups = record.dated ? calendar_month_groups(year_start) : block_groups();
  SeriesFigures observed(groups);
  std::vector<double> wet_amounts;
  for (const ObservedYearDays& year : record.daily) {
    observed.add_year(year.rain(), year.follows_previous);
    for (const float value : year.values)
      if (value > 0.0f) wet_amounts.push_back(value);
  }
  const ModelFigures model = model_figures(fitted, profile, groups, record.years, simulated_years);
  std::vector<FigureRow> rows = validation_figure_rows(observed.summary(), model, groups.calendar_months);
  // The observed amounts against the fitted model's, drawn with a seed of
  // their own so that the test does not reuse the expectations' draws.
  const KsResult ks =
      ks_two_sample(std::move(wet_amounts), simulated_wet_amounts(fitted, profile, simulated_years, ks_seed));
  rows.push_back({"wet_day_rain_ks_statistic",
                  "wet-day rain, two-sample KS statistic against the fitted model", "", ks.statistic, nan,
                  3});
  rows.push_back({"wet_day_rain_ks_effective_size", "wet-day rain, KS effective sample size n m / (n + m)",
                  "count", ks.effective_size, nan, 1});
  rows.push_back({"wet_day_rain_ks_p_value", "wet-day rain, KS p-value", "", ks.p_value, nan, 3});
  return {std::move(rows), observed.plot_data(), model.plot};
}

FitSettings fit_settings(const Options& options) {
  FitSettings settings;
  settings.path = *options.fit;
  if (options.year_start) settings.read.year_start = *options.year_start;
  if (options.wet_threshold) settings.read.wet_threshold = *options.wet_threshold;
  settings.read.rain_column = options.rain_column;
  settings.read.date_column = options.date_column;
  settings.read.missing = options.missing;
  settings.report_format = options.report_format;
  settings.report_file = options.report_file;
  settings.force = options.force;
  settings.program_version = OMBRIX_VERSION;
  return settings;
}

Outcome run_fit(const FitSettings& s, std::ostream& console, std::ostream& err) {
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

  // The text goes to the console or to the report file, which appears whole.
  std::ostringstream out;
  out << "ombrix YEARS";
  for (int i = kProbabilityAmplitude; i <= kVolumeShape; ++i) out << ' ' << shortest_text(p[i]);
  out << '\n';

  std::ostringstream summary;
  summary << "fitted to " << record.usable_days << " usable days (" << static_cast<long>(wet)
          << " rainy, above " << threshold << " mm) in " << record.years << " years from "
          << month_day_text(year_start) << '\n';
  out << summary.str();
  // A series dated from any year's same month and day puts the fitted curves
  // on the calendar days they were fitted to.
  const std::string month_day = month_day_text(year_start);
  out << "dates: day 0 is " << month_day << "; pass --start=YYYY-" << month_day
      << " (any year) for a dated series\n";
  out << "columns read: " << record.columns << '\n';

  write_parameters(out, fit);
  write_likelihoods(out, fit, totals);
  write_comparison(out, "observed", "fitted", climate_rows(observed_figures(record), expectations(p)));
  const std::vector<FigureRow> validation =
      validation_rows(record, year_start, p, Profile{}, s.reference_years);
  write_validation(out, validation, s.reference_years);

  Outcome delivered = Outcome::completed;
  if (s.report_format == ReportFormat::text) {
    delivered = deliver_report(out.str(), s.report_file, s.force, console, err);
  } else {
    ReportDocument doc;
    doc.command = "fit";
    doc.first_heading = "observed";
    doc.second_heading = "fitted";
    doc.years = record.years;
    for (std::size_t i = 0; i < doc.parameters.size(); ++i) doc.parameters[i] = p[static_cast<int>(i)];
    doc.simulated_years = s.reference_years;
    doc.figures = climate_figure_rows(observed_figures(record), expectations(p));
    doc.figures.insert(doc.figures.end(), validation.begin(), validation.end());
    std::ostringstream machine;
    if (s.report_format == ReportFormat::json)
      write_report_json(machine, doc, s.program_version);
    else
      write_report_tsv(machine, doc);
    delivered = deliver_report(machine.str(), s.report_file, s.force, console, err);
  }
  if (delivered != Outcome::completed) return delivered;

  for (const std::string& line : on_limits) err << line;
  for (const auto* part : {&fit.occurrence, &fit.amounts}) {
    if (!part->converged)
      err << "Warning: the fit of the " << (part == &fit.occurrence ? "occurrence" : "rainy-day amounts")
          << " did not converge (" << part->status << "); the parameters may not be the best\n";
  }
  err << std::flush;
  return Outcome::completed;
}

void write_validation(std::ostream& out, const std::vector<FigureRow>& rows, int simulated_years) {
  out << '\n';
  write_comparison(out, "observed", "fitted", comparison_rows(rows));
  if (const std::string note = simulation_note(rows, simulated_years); !note.empty()) out << note << '\n';
}

Outcome run_fit_command(const Options& options, std::span<const std::string> values, std::ostream& out,
                        std::ostream& err, int simulated_years) {
  if (!values.empty())
    return refuse(err, "--fit takes no numbers: give the observed record alone, --fit=FILE.");
  // A fit writes no series: the options of a run would be silently ignored.
  for (const auto& [given, name] :
       {std::pair{options.output.has_value(), "--output"}, std::pair{options.seed.has_value(), "--seed"},
        std::pair{options.params, "--params"}, std::pair{options.report, "--report"},
        std::pair{options.start.has_value(), "--start"}}) {
    if (given) return refuse(err, std::string("option ") + name + " does not go with --fit=FILE.");
  }
  FitSettings settings = fit_settings(options);
  settings.reference_years = simulated_years;
  return run_fit(settings, out, err);
}

}  // namespace ombrix
