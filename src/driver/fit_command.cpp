#include "driver/fit_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "driver/plot_render.h"
#include "driver/report_output.h"
#include "fit/fit.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "report/figure_table.h"
#include "report/report.h"
#include "report/report_plots.h"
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

// The profile's own parameters' names, by profile field (fit.h).
std::string profile_name(int field, AmountFamily family) {
  if (field < kFactor) return names[field];
  if (field == profile_field_persistence) return "wet-day persistence";
  if (family == AmountFamily::gamma) return "rainy day amount gamma shape";
  return field == profile_field_first_amount ? "rainy day amount mixture weight (light part)"
                                             : "rainy day amount mixture light part's share of the mean";
}

// The rows of a part's parameters: fields 0-2 (and 3, the generator's fixed
// shape) or 4-7, then the profile's own.
void add_rows(std::vector<ComparisonRow>& rows, const CurveFit& part, int first_field, AmountFamily family) {
  for (std::size_t i = 0; i < part.parameters.size(); ++i) {
    const int field =
        i < 3 || (first_field == kVolumeAmplitude && i < 4)
            ? first_field + static_cast<int>(i)
            : (first_field == kProbabilityAmplitude ? profile_field_persistence
                                                    : profile_field_first_amount + static_cast<int>(i) - 4);
    // Locations and widths in days; the rest to four places.
    const int decimals = field == kProbabilityLocation || field == kProbabilityWidth ||
                                 field == kVolumeLocation || field == kVolumeWidth
                             ? 2
                             : 4;
    rows.push_back({profile_name(field, family), static_cast<double>(static_cast<float>(part.parameters[i])),
                    part.standard_errors[i], decimals});
    if (first_field == kProbabilityAmplitude && i == 2)
      rows.push_back({names[kProbabilityShape], probability_curve_shape, nan, 0});  // the generator's
  }
}

// The command line that runs a model: "ombrix YEARS", the eight values, then
// the profile's options.
std::string command_line(const RAINPARAMETERS& p, const Profile* profile) {
  std::string line = "ombrix YEARS";
  for (int i = kProbabilityAmplitude; i <= kVolumeShape; ++i) line += ' ' + shortest_text(p[i]);
  if (profile) {
    line += " --persistence=" + shortest_text(profile->persistence);
    if (profile->amounts == AmountFamily::mixture)
      line += " --mix=" + shortest_text(profile->mix_weight) + ',' + shortest_text(profile->mix_light);
    else if (profile->amounts == AmountFamily::gamma)
      line += " --gamma-shape=" + shortest_text(profile->gamma_shape);
  }
  return line;
}

const char* family_text(AmountFamily family) {
  switch (family) {
    case AmountFamily::mixture:
      return "mixed-exponential";
    case AmountFamily::gamma:
      return "gamma";
    case AmountFamily::exponential:
      break;
  }
  return "exponential";
}

// Which occurrence model was kept, and why, in plain words: the two models
// compared at their own best fits.
void write_occurrence_model(std::ostream& out, bool uses_cut, bool cut_acts, const CurveFit& other,
                            const RAINPARAMETERS& p) {
  char line[256];
  if (uses_cut && !cut_acts) {
    float lowest = 1.0f;
    for (float v : record_curves(p).probability) lowest = std::min(lowest, v);
    std::snprintf(
        line, sizeof line,
        "occurrence model: the cut does not act: the fitted probability is at least %.2f on every day, "
        "above the generator's cut of 0.05, so with or without the cut it is the same model\n",
        static_cast<double>(lowest));
  } else if (uses_cut) {
    std::snprintf(line, sizeof line,
                  "occurrence model: the generator's, no rain where the probability is at most 0.05 "
                  "(without the cut, at its best: %.3f)\n",
                  other.log_likelihood);
  } else {
    std::snprintf(line, sizeof line,
                  "occurrence model: without the cut: the record has rain where the generator's cut would "
                  "allow none (with the cut, at its best: %.3f)\n",
                  other.parameters.empty() ? nan : other.log_likelihood);
  }
  out << line;
}

// Where each curve's location was kept, when the placement without the wrap
// was searched.
void write_placements(std::ostream& out, const CurveFit& occurrence, const CurveFit& amounts) {
  for (const auto& [part, curve] : {std::pair{&occurrence, "probability"}, std::pair{&amounts, "volume"}}) {
    const Placement& placement = part->placement;
    // A wrapping curve whose location is 0 or more has no other placement.
    if (placement.wraps && !std::isfinite(placement.gain)) continue;
    char line[320];
    if (!std::isfinite(placement.gain))
      std::snprintf(line, sizeof line,
                    "%s curve: kept without the wrap (location %.2f above 182: the curve jumps at day 0, the "
                    "year start): no fit wrapping the end of the year was found\n",
                    curve, static_cast<double>(static_cast<float>(part->parameters[1])));
    else if (placement.wraps)
      std::snprintf(line, sizeof line,
                    "%s curve: kept wrapping the end of the year (location %.2f, no jump at day 0); placed "
                    "a year later without the wrap (location %.2f) its log-likelihood is %+.3f\n",
                    curve, static_cast<double>(static_cast<float>(part->parameters[1])),
                    static_cast<double>(static_cast<float>(part->parameters[1])) + 365.0, placement.gain);
    else
      std::snprintf(line, sizeof line,
                    "%s curve: kept without the wrap (location %.2f above 182: the curve jumps at day 0, the "
                    "year start): its log-likelihood is %.3f higher than wrapping the end of the year\n",
                    curve, static_cast<double>(static_cast<float>(part->parameters[1])), placement.gain);
    out << line;
  }
}

void write_original(std::ostream& out, const FitResult& fit, const DayTotals& totals) {
  std::vector<ComparisonRow> rows;
  add_rows(rows, fit.occurrence, kProbabilityAmplitude, AmountFamily::exponential);
  add_rows(rows, fit.amounts, kVolumeAmplitude, AmountFamily::exponential);
  out << "\nthe original model: independent days, exponential amounts\n";
  write_comparison(out, "fitted", "standard error", rows);
  write_occurrence_model(out, fit.uses_cut, fit.cut_acts, fit.other_occurrence, fit.parameters);
  char line[200];
  std::snprintf(line, sizeof line, "log-likelihood of the occurrence (Bernoulli): %.3f\n",
                fit.occurrence.log_likelihood);
  out << line;
  std::snprintf(line, sizeof line, "log-likelihood of the rainy-day amounts (exponential): %.3f\n",
                fit.amounts.log_likelihood);
  out << line;
  std::snprintf(line, sizeof line,
                "observed rainy days on days with fitted probability at most 0.05 (never rainy in a run): "
                "%.2f%%\n",
                100.0 * share_of_rain_below_cut(totals, fit.parameters));
  out << line;
  write_placements(out, fit.occurrence, fit.amounts);
}

void write_profile(std::ostream& out, const ModelFits& fits) {
  const ProfileFitResult& fit = fits.profile;
  std::vector<ComparisonRow> rows;
  add_rows(rows, fit.occurrence, kProbabilityAmplitude, fit.profile.amounts);
  add_rows(rows, fit.amounts, kVolumeAmplitude, fit.profile.amounts);
  out << "\nthe profile: wet-day persistence, " << family_text(fit.profile.amounts) << " amounts\n";
  write_comparison(out, "fitted", "standard error", rows);
  write_occurrence_model(out, fit.uses_cut, fit.cut_acts, fit.other_occurrence, fit.parameters);
  char line[240];
  std::snprintf(line, sizeof line,
                "log-likelihood of the occurrence (Markov, each day given the day before): %.3f\n",
                fit.occurrence.log_likelihood);
  out << line;
  std::snprintf(line, sizeof line, "log-likelihood of the rainy-day amounts (%s): %.3f (%s: %.3f)\n",
                family_text(fit.profile.amounts), fit.amounts.log_likelihood, family_text(fit.other_family),
                fit.other_amounts.log_likelihood);
  out << line;
  write_placements(out, fit.occurrence, fit.amounts);
}

// The models side by side, the kept one (lower AIC) first.
void write_models(std::ostream& out, const ModelFits& fits, bool profile_kept) {
  const ProfileFitResult& p = fits.profile;
  struct Row {
    std::string name;
    int parameters;
    double log_likelihood, aic;
  };
  const Row original{"original: independent days, exponential amounts", original_parameter_count,
                     fits.original.occurrence.log_likelihood + fits.original.amounts.log_likelihood,
                     fits.original_aic};
  const Row profile{std::string("profile: persistence, ") + family_text(p.profile.amounts) + " amounts",
                    parameter_count(p.profile.amounts),
                    p.occurrence.log_likelihood + p.amounts.log_likelihood, fits.profile_aic};
  const Row other{std::string("profile: persistence, ") + family_text(p.other_family) + " amounts",
                  parameter_count(p.other_family),
                  p.occurrence.log_likelihood + p.other_amounts.log_likelihood, fits.other_family_aic};
  out << "\nmodels, by AIC (2 k - 2 ln L: the lower, the better; the first line runs the first model)\n";
  char line[200];
  std::snprintf(line, sizeof line, "%-56s %10s %15s %12s\n", "model", "parameters", "log-likelihood", "AIC");
  out << line;
  for (const Row* row :
       profile_kept ? std::array{&profile, &original, &other} : std::array{&original, &profile, &other}) {
    std::snprintf(line, sizeof line, "%-56s %10d %15.3f %12.3f\n", row->name.c_str(), row->parameters,
                  row->log_likelihood, row->aic);
    out << line;
  }
  out << "the other model: "
      << (profile_kept ? command_line(fits.original.parameters, nullptr)
                       : command_line(p.parameters, &p.profile))
      << '\n';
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
  settings.read.station = options.station;
  settings.read.station_column = options.station_column;
  settings.plot_dir = options.plot;
  settings.report_format = options.report_format;
  settings.report_file = options.report_file;
  settings.force = options.force;
  settings.program_version = OMBRIX_VERSION;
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

  const ModelFits fits = fit_models(fit_data(record));
  const FitResult& fit = fits.original;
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
  // The profile is kept only as a whole number-valued fit with the lower AIC.
  bool profile_usable = std::isfinite(fits.profile_aic);
  std::vector<std::string> profile_on_limits;
  for (const LimitHit& hit : limit_hits(fits.profile)) {
    const std::string name = profile_name(hit.field, fits.profile.profile.amounts);
    if (hit.place == LimitPlace::not_finite) {
      profile_usable = false;
      continue;
    }
    profile_on_limits.push_back("Warning: the profile's fitted " + name + " is on the " +
                                (hit.place == LimitPlace::on_low ? "lower" : "upper") +
                                " limit of its search (" + shortest_text(static_cast<float>(hit.limit)) +
                                "); the likelihood may be higher beyond it\n");
  }
  const bool profile_kept = profile_usable && fits.profile_aic < fits.original_aic;

  // The text goes to the console or to the report file, which appears
  // whole; the plots' page shows it too.
  std::ostringstream text;
  text << (profile_kept ? command_line(fits.profile.parameters, &fits.profile.profile)
                        : command_line(p, nullptr))
       << '\n';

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

  if (profile_usable) write_models(text, fits, profile_kept);
  write_original(text, fit, totals);
  if (profile_usable) write_profile(text, fits);
  text << '\n';
  // The observed climate beside the kept model's.
  const RAINPARAMETERS& kept_parameters = profile_kept ? fits.profile.parameters : p;
  const Profile kept_profile = profile_kept ? fits.profile.profile : Profile{};
  const ClimateFigures kept_climate = expectations(day_curves(kept_parameters), kept_profile);
  std::vector<std::string> few_years_warnings;
  write_climate(text, record, kept_climate, year_start, few_years_warnings);
  // The validation figures of each model, the kept one first.
  const FitValidation kept_validation =
      fit_validation(record, year_start, kept_parameters, kept_profile, s.reference_years);
  const std::vector<FigureRow>& validation = kept_validation.rows;
  text << "\nvalidation figures of the kept model (" << (profile_kept ? "the profile" : "the original model")
       << "):";
  write_validation(text, validation, s.reference_years);
  if (profile_usable) {
    text << "\nvalidation figures of the other model ("
         << (profile_kept ? "the original model" : "the profile") << "):";
    write_validation(text,
                     validation_rows(record, year_start, profile_kept ? p : fits.profile.parameters,
                                     profile_kept ? Profile{} : fits.profile.profile, s.reference_years),
                     s.reference_years);
  }

  Outcome delivered = Outcome::completed;
  if (s.report_format == ReportFormat::text) {
    delivered = deliver_report(text.str(), s.report_file, s.force, out, err);
  } else {
    ReportDocument doc;
    doc.command = "fit";
    doc.first_heading = "observed";
    doc.second_heading = "fitted";
    doc.years = record.years;
    for (std::size_t i = 0; i < doc.parameters.size(); ++i)
      doc.parameters[i] = kept_parameters[static_cast<int>(i)];
    doc.profile = kept_profile;
    doc.simulated_years = s.reference_years;
    doc.figures = climate_figure_rows(observed_figures(record), kept_climate);
    doc.figures.insert(doc.figures.end(), validation.begin(), validation.end());
    std::ostringstream machine;
    if (s.report_format == ReportFormat::json)
      write_report_json(machine, doc, s.program_version);
    else
      write_report_tsv(machine, doc);
    delivered = deliver_report(machine.str(), s.report_file, s.force, out, err);
  }
  if (delivered != Outcome::completed) return delivered;

  for (const std::string& line : few_years_warnings) err << line;
  for (const std::string& line : on_limits) err << line;
  if (profile_usable)
    for (const std::string& line : profile_on_limits) err << line;
  for (const auto* part : {&fit.occurrence, &fit.amounts}) {
    if (!part->converged)
      err << "Warning: the fit of the " << (part == &fit.occurrence ? "occurrence" : "rainy-day amounts")
          << " did not converge (" << part->status << "); the parameters may not be the best\n";
  }
  if (profile_usable) {
    for (const auto* part : {&fits.profile.occurrence, &fits.profile.amounts}) {
      if (!part->converged)
        err << "Warning: the profile's fit of the "
            << (part == &fits.profile.occurrence ? "occurrence" : "rainy-day amounts")
            << " did not converge (" << part->status << "); the parameters may not be the best\n";
    }
  }
  err << std::flush;

  if (s.plot_dir) {
    const std::vector<PageTable> tables = {{"Fitted parameters, observed against fitted", text.str(), {}}};
    if (!publish_plots(*s.plot_dir, "Ombrix fit of " + s.path, tables,
                       fit_plots(record, kept_parameters, kept_validation.observed, kept_validation.model),
                       process_path(), err))
      return Outcome::output_failed;
  }
  return Outcome::completed;
}

void write_validation(std::ostream& out, const std::vector<FigureRow>& rows, int simulated_years) {
  out << '\n';
  write_comparison(out, "observed", "fitted", comparison_rows(rows));
  if (const std::string note = simulation_note(rows, simulated_years); !note.empty()) out << note << '\n';
  if (const std::string notes = validation_notes(rows); !notes.empty()) out << notes << '\n';
}

Outcome run_fit_command(const Options& options, std::span<const std::string> values, std::ostream& out,
                        std::ostream& err, int simulated_years) {
  if (!values.empty())
    return refuse(err, "--fit takes no numbers: give the observed record alone, --fit=FILE.");
  // A fit writes no series: the options of a run would be silently ignored.
  for (const auto& [given, name] :
       {std::pair{options.output.has_value(), "--output"}, std::pair{options.seed.has_value(), "--seed"},
        std::pair{options.params, "--params"}, std::pair{options.report, "--report"},
        std::pair{options.start.has_value(), "--start"},
        // The fit chooses the profile itself; one given would not be used.
        std::pair{options.profile.persistence != 0.0f, "--persistence"},
        std::pair{options.profile.amounts == AmountFamily::mixture, "--mix"},
        std::pair{options.profile.amounts == AmountFamily::gamma, "--gamma-shape"}}) {
    if (given) return refuse(err, std::string("option ") + name + " does not go with --fit=FILE.");
  }
  FitSettings settings = fit_settings(options);
  settings.reference_years = simulated_years;
  return run_fit(settings, out, err);
}

}  // namespace ombrix
