#include "report/fit_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "model/expectations.h"
#include "model/record_text.h"
#include "model/tail.h"
#include "report/report.h"

namespace ombrix {

std::string month_day_text(MonthDay date) {
  const auto two_digits = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return two_digits(date.month) + "-" + two_digits(date.day);
}

std::string fitted_parameter_name(int field, AmountFamily family) {
  if (field < kFactor) return std::string(parameter_names[static_cast<std::size_t>(field)]);
  if (field == profile_field_persistence) return "wet-day persistence";
  if (field == profile_field_dry_memory) return "dry-spell memory (rain after 2+ dry days / after 1)";
  if (family == AmountFamily::gamma) return "rainy day amount gamma shape";
  return field == profile_field_first_amount ? "rainy day amount mixture weight (light part)"
                                             : "rainy day amount mixture light part's share of the mean";
}

std::string model_command_line(const RAINPARAMETERS& p, const Profile* profile) {
  std::string line = "ombrix YEARS";
  for (int i = kProbabilityAmplitude; i <= kVolumeShape; ++i) line += ' ' + shortest_text(p[i]);
  if (profile) {
    line += " --persistence=" + shortest_text(profile->persistence);
    if (profile->amounts == AmountFamily::mixture)
      line += " --mix=" + shortest_text(profile->mix_weight) + ',' + shortest_text(profile->mix_light);
    else if (profile->amounts == AmountFamily::gamma)
      line += " --gamma-shape=" + shortest_text(profile->gamma_shape);
    if (profile->year_sd > 0.0f) {
      line += " --year-variability=" + shortest_text(profile->year_sd);
      if (profile->year_ar != 0.0f) line += ',' + shortest_text(profile->year_ar);
    }
    if (profile->dry_memory != no_dry_memory) line += " --dry-memory=" + shortest_text(profile->dry_memory);
    if (has_tail(*profile))
      line += " --tail=" + shortest_text(profile->tail_shape) + ',' + shortest_text(profile->tail_quantile);
    if (profile->month_sd > 0.0f) {
      line += " --month-variability=" + shortest_text(profile->month_sd);
      if (profile->month_ar != 0.0f) line += ',' + shortest_text(profile->month_ar);
    }
  }
  return line;
}

namespace {

// The rows of a part's parameters: fields 0-2 (and 3, the generator's fixed
// shape) or 4-7, then the profile's own.
void add_rows(std::vector<ComparisonRow>& rows, const CurveFit& part, int first_field, AmountFamily family) {
  for (std::size_t i = 0; i < part.parameters.size(); ++i) {
    const int field = i < 3 || (first_field == kVolumeAmplitude && i < 4)
                          ? first_field + static_cast<int>(i)
                          : (first_field == kProbabilityAmplitude
                                 ? (i == 3 ? profile_field_persistence : profile_field_dry_memory)
                                 : profile_field_first_amount + static_cast<int>(i) - 4);
    // Locations and widths in days; the rest to four places.
    const int decimals = field == kProbabilityLocation || field == kProbabilityWidth ||
                                 field == kVolumeLocation || field == kVolumeWidth
                             ? 2
                             : 4;
    rows.push_back({fitted_parameter_name(field, family),
                    static_cast<double>(static_cast<float>(part.parameters[i])), part.standard_errors[i],
                    decimals});
    if (first_field == kProbabilityAmplitude && i == 2)
      rows.push_back({std::string(parameter_names[kProbabilityShape]), probability_curve_shape, quiet_nan,
                      0});  // the generator's
  }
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
                  other.parameters.empty() ? quiet_nan : other.log_likelihood);
  }
  out << line;
}

// Whether the record tells the volume curve's shape: a line only where it
// does not.
void write_shape_modes(std::ostream& out, const CurveFit& amounts) {
  const ShapeModes& modes = amounts.shape_modes;
  if (modes.identified) return;
  char line[400];
  std::snprintf(line, sizeof line,
                "volume curve: not identified by the record: the kept shape %.4f and a shape of %.4f lie on "
                "opposite limits of the search's box, their log-likelihoods %.3f apart\n",
                static_cast<double>(static_cast<float>(amounts.parameters[3])), modes.rival_shape,
                -modes.rival_gain);
  out << line;
}

// Where each curve's location was kept, when the placement without the wrap
// was searched.
void write_placements(std::ostream& out, const CurveFit& occurrence, const CurveFit& amounts) {
  for (const auto& [part, curve] : {std::pair{&occurrence, "probability"}, std::pair{&amounts, "volume"}}) {
    const Placement& placement = part->placement;
    // A wrapping curve whose location is 0 or more has no other placement
    // (a gain then is another maximum's, placed a year later).
    if (placement.wraps && (!std::isfinite(placement.gain) || !(part->parameters[1] < 0.0))) continue;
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
  write_shape_modes(out, amounts);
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

// The occurrence with dry memory beside the first-order chain, by AIC; one
// line, none where it was not fitted.
void write_dry_memory_choice(std::ostream& out, const ProfileFitResult& fit) {
  if (!std::isfinite(fit.first_order_aic)) return;
  const CurveFit& memory = fit.memory_kept ? fit.occurrence : fit.memory_occurrence;
  const double m = memory.parameters.size() == 5 ? memory.parameters[4] : quiet_nan;
  const double se = memory.standard_errors.size() == 5 ? memory.standard_errors[4] : quiet_nan;
  write_dry_memory_line(out, {m, se, fit.memory_aic, fit.first_order_aic, fit.memory_kept});
  if (!fit.memory_kept || fit.first_order_occurrence.parameters.size() != 4) return;
  // The same profile with the first-order chain's occurrence, ready to run.
  RAINPARAMETERS first = fit.parameters;
  Profile profile = fit.profile;
  for (int i = 0; i < 3; ++i)
    first.values[i] = static_cast<float>(fit.first_order_occurrence.parameters[static_cast<std::size_t>(i)]);
  profile.persistence = static_cast<float>(fit.first_order_occurrence.parameters[3]);
  profile.dry_memory = no_dry_memory;
  out << "the first-order chain: " << model_command_line(first, &profile) << '\n';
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
  write_dry_memory_choice(out, fit);
  std::snprintf(line, sizeof line, "log-likelihood of the rainy-day amounts (%s): %.3f (%s: %.3f)\n",
                family_text(fit.profile.amounts), fit.amounts.log_likelihood, family_text(fit.other_family),
                fit.other_amounts.log_likelihood);
  out << line;
  write_placements(out, fit.occurrence, fit.amounts);
}

}  // namespace

void write_dry_memory_line(std::ostream& out, const DryMemoryLine& memory) {
  char line[320];
  std::snprintf(line, sizeof line,
                "dry-spell memory: ratio %.4f (standard error %.4f); occurrence AIC %.3f with it, %.3f "
                "first-order: %s\n",
                memory.ratio, memory.standard_error, memory.memory_aic, memory.first_order_aic,
                memory.kept ? "kept" : "not kept, the first-order chain is");
  out << line;
}

void write_tail_lines(std::ostream& out, const TailFit& tail) {
  char line[300];
  if (!tail.fitted) {
    std::snprintf(
        line, sizeof line,
        "tail (generalized Pareto): not fitted: %d rainy days above the family's %g quantile, fewer "
        "than %d\n",
        tail.excesses, tail_fit_quantiles.front(), smallest_tail_excesses);
    out << line;
    return;
  }
  std::snprintf(line, sizeof line,
                "tail (generalized Pareto above the %g quantile, %d rainy days above it): shape %s (standard "
                "error %.3f); AIC %.3f against %.3f without it: %s\n",
                static_cast<double>(tail.quantile), tail.excesses, shortest_text(tail.shape).c_str(),
                tail.shape_standard_error, tail.aic_with, tail.aic_without, tail.kept ? "kept" : "not kept");
  out << line;
  // The search keeps xi inside [-0.5, 0.5): a shape at an end is where the
  // range stopped it, not the record.
  if (tail.shape <= smallest_tail_shape + 1e-3 || tail.shape >= largest_tail_shape - 2e-3)
    out << "  the shape is at the end of its range (-0.5 to below 0.5): the record's tail may lie beyond "
           "it\n";
  // The family refitted beside the tail, which the first line runs when it
  // is kept (the profile's table below gives the family without a tail).
  const Profile& p = tail.profile;
  if (p.amounts == AmountFamily::mixture)
    out << "  with the mixture refitted beside the tail: --mix=" << shortest_text(p.mix_weight) << ','
        << shortest_text(p.mix_light) << '\n';
  else if (p.amounts == AmountFamily::gamma)
    out << "  with the gamma refitted beside the tail: --gamma-shape=" << shortest_text(p.gamma_shape)
        << '\n';
}

namespace {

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
  const std::string chain = p.memory_kept ? "profile: persistence, dry memory, " : "profile: persistence, ";
  const int memory = p.memory_kept ? 1 : 0;
  const TailFit& tail = fits.tail;
  const Row profile{
      chain + family_text(p.profile.amounts) + " amounts" + (tail.kept ? ", GPD tail" : ""),
      parameter_count(p.profile.amounts) + memory + (tail.kept ? tail_parameter_count : 0),
      p.occurrence.log_likelihood + (tail.kept ? tail.log_likelihood_with : p.amounts.log_likelihood),
      fits.profile_aic};
  const Row other{chain + family_text(p.other_family) + " amounts", parameter_count(p.other_family) + memory,
                  p.occurrence.log_likelihood + p.other_amounts.log_likelihood, fits.other_family_aic};
  out << "\nmodels, by AIC (2 k - 2 ln L: the lower, the better; the first line runs the first model)\n";
  char line[200];
  // The names' column fits the longest (56 wide at least).
  const int width = static_cast<int>(std::max({std::size_t{56}, profile.name.size(), other.name.size()}));
  std::snprintf(line, sizeof line, "%-*s %10s %15s %12s\n", width, "model", "parameters", "log-likelihood",
                "AIC");
  out << line;
  for (const Row* row :
       profile_kept ? std::array{&profile, &original, &other} : std::array{&original, &profile, &other}) {
    std::snprintf(line, sizeof line, "%-*s %10d %15.3f %12.3f\n", width, row->name.c_str(), row->parameters,
                  row->log_likelihood, row->aic);
    out << line;
  }
  write_tail_lines(out, fits.tail);
  out << "the other model: "
      << (profile_kept ? model_command_line(fits.original.parameters, nullptr)
                       : model_command_line(p.parameters, &p.profile))
      << '\n';
}

// Below this many complete years an observed figure's sampling error is as
// large as the differences the table is read for: the standard deviation of
// four annual totals lies between 0.34 and 1.61 times the true one at 90 %
// (chi-square with 3 degrees of freedom).
constexpr long few_years = 5;

// The warnings of the observed figures of fewer than few_years complete
// years, one line each, by the number of years, the fewest first.
void few_year_warnings(const std::vector<ComparisonRow>& rows, const std::vector<long>& years,
                       std::vector<std::string>& warnings) {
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
}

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

  few_year_warnings(rows, years, warnings);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].figure += " [" + std::to_string(years[i]) + "]";
  out << "[N]: the complete years of record an observed figure rests on\n";
  write_comparison(out, "observed", "fitted", rows);
}

// The summary lines: the days fitted, the dates and the columns read.
void write_summary(std::ostream& out, const ObservedSummary& record, const FitReportSettings& settings) {
  double wet = 0.0;
  for (double w : record.totals.wet_days) wet += w;
  const std::string month_day = month_day_text(settings.year_start);
  out << "fitted to " << record.usable_days << " usable days (" << static_cast<long>(wet) << " rainy, above "
      << settings.wet_threshold << " mm) in " << record.years << " years from " << month_day << '\n';
  // A series dated from any year's same month and day puts the fitted curves
  // on the calendar days they were fitted to.
  out << "dates: day 0 is " << month_day << "; pass --start=YYYY-" << month_day
      << " (any year) for a dated series\n";
  out << "columns read: " << record.columns << '\n';
}

}  // namespace

FitReport fit_report(const ObservedSummary& record, const ModelFits& fits,
                     const FitReportSettings& settings) {
  const FitResult& fit = fits.original;
  const bool usable = settings.profile_usable;
  const bool kept = usable && fits.profile_aic < fits.original_aic;
  FitReport report{kept,
                   kept ? fits.profile.parameters : fit.parameters,
                   kept ? fits.profile.profile : Profile{},
                   {},
                   {},
                   {},
                   {}};
  std::ostringstream text;
  text << (kept ? model_command_line(fits.profile.parameters, &fits.profile.profile)
                : model_command_line(fit.parameters, nullptr))
       << '\n';
  write_summary(text, record, settings);
  if (usable) write_models(text, fits, kept);
  write_original(text, fit, record.totals);
  if (usable) write_profile(text, fits);
  text << '\n';
  // The observed climate beside the kept model's.
  report.kept_climate = expectations(day_curves(report.kept_parameters), report.kept_profile);
  write_climate(text, record, report.kept_climate, settings.year_start, report.few_years_warnings);
  // The validation figures of each model, the kept one first.
  report.kept_validation = fit_validation(record, settings.year_start, report.kept_parameters,
                                          report.kept_profile, settings.reference_years);
  text << "\nvalidation figures of the kept model (" << (kept ? "the profile" : "the original model") << "):";
  write_validation(text, report.kept_validation, settings.reference_years);
  if (usable) {
    text << "\nvalidation figures of the other model (" << (kept ? "the original model" : "the profile")
         << "):";
    write_validation(
        text,
        fit_validation(record, settings.year_start, kept ? fit.parameters : fits.profile.parameters,
                       kept ? Profile{} : fits.profile.profile, settings.reference_years),
        settings.reference_years);
  }
  report.text = text.str();
  return report;
}

ReportDocument fit_document(const ObservedSummary& record, const FitReport& report, int simulated_years) {
  ReportDocument doc;
  doc.command = "fit";
  doc.first_heading = "observed";
  doc.second_heading = "fitted";
  doc.years = record.years;
  for (std::size_t i = 0; i < doc.parameters.size(); ++i)
    doc.parameters[i] = report.kept_parameters[static_cast<int>(i)];
  doc.profile = report.kept_profile;
  doc.simulated_years = simulated_years;
  doc.figures = climate_figure_rows(observed_figures(record), report.kept_climate);
  const std::vector<FigureRow>& validation = report.kept_validation.rows;
  doc.figures.insert(doc.figures.end(), validation.begin(), validation.end());
  return doc;
}

}  // namespace ombrix
