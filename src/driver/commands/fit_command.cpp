#include "driver/commands/fit_command.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "driver/plot_render.h"
#include "driver/report_output.h"
#include "fit/fit.h"
#include "fit/harmonics_fit.h"
#include "fit/observed.h"
#include "fit/year_factor_fit.h"
#include "model/Ombrix.h"
#include "model/model_file.h"
#include "model/profile.h"
#include "model/record_text.h"
#include "output/digest.h"
#include "report/fit_report.h"
#include "report/report.h"
#include "report/report_plots.h"

namespace ombrix {

namespace {

// A refusal: the message on one line of its own.
Outcome refuse(std::ostream& err, const std::string& message) {
  err << "Error: " << message << '\n' << std::flush;
  return Outcome::refused;
}

// "Warning: " lines for the fitted values on a limit of their search,
// `whose` ("the " or "the profile's ") naming the model.
template <class Fit>
std::vector<std::string> limit_warnings(const Fit& fit, AmountFamily family, const std::string& whose) {
  std::vector<std::string> lines;
  for (const LimitHit& hit : limit_hits(fit)) {
    if (hit.place == LimitPlace::not_finite) continue;
    lines.push_back("Warning: " + whose + "fitted " + fitted_parameter_name(hit.field, family) +
                    " is on the " + (hit.place == LimitPlace::on_low ? "lower" : "upper") +
                    " limit of its search (" + shortest_text(static_cast<float>(hit.limit)) +
                    "); the likelihood may be higher beyond it\n");
  }
  return lines;
}

template <class Fit>
int first_not_finite_field(const Fit& fit) {
  for (const LimitHit& hit : limit_hits(fit))
    if (hit.place == LimitPlace::not_finite) return hit.field;
  return -1;
}

// "Warning: " lines for the parts of a fit that did not converge.
void add_convergence(std::vector<std::string>& lines, const CurveFit& occurrence, const CurveFit& amounts,
                     const char* whose) {
  for (const auto* part : {&occurrence, &amounts}) {
    if (!part->converged)
      lines.push_back(std::string("Warning: ") + whose + "fit of the " +
                      (part == &occurrence ? "occurrence" : "rainy-day amounts") + " did not converge (" +
                      part->status + "); the parameters may not be the best\n");
  }
}

// The report to the console or its file: the text, or the document as JSON or tsv.
Outcome deliver(const FitSettings& s, const ObservedSummary& record, const FitReport& report,
                std::ostream& out, std::ostream& err) {
  if (s.report_format == ReportFormat::text)
    return deliver_report(report.text, s.report_file, s.force, out, err);
  const ReportDocument doc = fit_document(record, report, s.reference_years);
  std::ostringstream machine;
  if (s.report_format == ReportFormat::json)
    write_report_json(machine, doc, s.program_version);
  else
    write_report_tsv(machine, doc);
  return deliver_report(machine.str(), s.report_file, s.force, out, err);
}

std::string fixed_share(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", 100.0 * share);
  return text;
}

// The harmonic form's fit beside the peak form's, and whether it is the better by AIC.
struct HarmonicChoice {
  std::optional<HarmonicsFitResult> fit;
  double aic = 0.0;
  double log_likelihood = 0.0;
  bool kept = false;
};

double kept_peak_aic(const ModelFits& fits, const FitReport& report) {
  return report.profile_kept ? fits.profile_aic : fits.original_aic;
}

// Fits the harmonic curves with persistence when asked and the record has a
// dry day as well as a rainy one (the fit's precondition).
HarmonicChoice fit_harmonic_form(const FitSettings& s, const ObservedSummary& record, const ModelFits& fits,
                                 const FitReport& report) {
  HarmonicChoice choice;
  double wet = 0.0;
  for (double w : record.totals.wet_days) wet += w;
  if (!s.harmonics || wet >= static_cast<double>(record.usable_days)) return choice;
  choice.fit = fit_harmonic_model(fit_data(record), {*s.harmonics, true});
  const HarmonicsFitResult& h = *choice.fit;
  choice.aic = h.aic;
  choice.log_likelihood = h.log_likelihood;
  choice.kept = std::isfinite(choice.aic) && choice.aic < kept_peak_aic(fits, report);
  return choice;
}

// The harmonic form's lines: its harmonics, parameters, log-likelihood and
// AIC beside the peak form's, its dry memory and tail as the peak form's
// lines give them, and which form a model file holds.
void write_harmonic_choice(std::ostream& out, const HarmonicChoice& choice, const ModelFits& fits,
                           const FitReport& report) {
  const HarmonicsFitResult& h = *choice.fit;
  const std::string memory =
      h.memory_kept ? ", dry memory " + shortest_text(h.profile.dry_memory) : std::string();
  char line[320];
  std::snprintf(
      line, sizeof line,
      "harmonic curves: %d harmonics (occurrence, with persistence %s%s), %d (amounts, exponential%s); "
      "%d parameters, log-likelihood %.3f, AIC %.3f against the peak form's %.3f\n",
      h.shape.probability.harmonics, shortest_text(h.profile.persistence).c_str(), memory.c_str(),
      h.shape.volume.harmonics, h.tail.kept ? ", GPD tail" : "", h.parameter_count, choice.log_likelihood,
      choice.aic, kept_peak_aic(fits, report));
  out << line;
  if (std::isfinite(h.first_order_aic))
    write_dry_memory_line(out, {h.memory.memory, h.memory.memory_standard_error, h.memory_aic,
                                h.first_order_aic, h.memory_kept});
  write_tail_lines(out, h.tail);
  out << "kept by AIC for a model file: the " << (choice.kept ? "harmonic curves" : "peak form") << '\n';
  if (h.rain_below_cut_share > 0.0)
    out << "the harmonic curves keep dry the days of " << fixed_share(h.rain_below_cut_share)
        << " of the record's rainy days (their chance is at most the cut, 0.05)\n";
}

// The model file of the kept fit: its record and profile on the record's
// year (or the harmonic curves, when they are the better), and where it came
// from. The record's digest is that of the file as it is after the read; a
// pipe, which cannot be read again, has none.
ModelFile fitted_model(const FitSettings& s, const ObservedSummary& record, const ModelFits& fits,
                       const FitReport& report, const HarmonicChoice& harmonic) {
  ModelFile model;
  model.year_start = s.read.year_start;
  model.parameters = report.kept_parameters;
  model.profile = report.kept_profile;
  ModelProvenance& from = model.provenance;
  struct stat status {};
  if (::stat(s.path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    from.record_sha256 = file_sha256_hex(s.path).value_or("");
  if (record.first_date) {
    char date[16];
    std::snprintf(date, sizeof date, "%04ld-%02d-%02d", record.first_date->year, record.first_date->month,
                  record.first_date->day);
    from.first_date = date;
  }
  from.station = s.read.station.value_or("");
  const bool profile = report.profile_kept;
  from.log_likelihood = kept_log_likelihood(fits, profile);
  from.criterion = "AIC";
  from.criterion_value = profile ? fits.profile_aic : fits.original_aic;
  if (harmonic.kept) {
    model.form = CurveForm::harmonics;
    model.harmonics = harmonic.fit->shape;
    model.profile = harmonic.fit->profile;
    from.log_likelihood = harmonic.log_likelihood;
    from.criterion_value = harmonic.aic;
  }
  return model;
}

// What a factor's lines call it: the two factors' lines have one shape.
struct FactorWords {
  const char* name;      // "yearly factor"
  const char* before;    // its record: the words before the years
  const char* after;     // and after them
  const char* link;      // "year-to-year"
  const char* pairs_of;  // "years"
  const char* too_few;   // why its correlation was not fitted
};

// The fit's lines: the factor against none by AIC, its correlation, and
// what is kept.
template <class Fit>
void write_factor_lines(std::ostream& out, const Fit& fit, const FactorWords& words) {
  const std::string basis = words.before + std::to_string(fit.years) + words.after;
  char line[320];
  std::snprintf(line, sizeof line,
                "%s: %s, log-sd %.4f at the pseudo-likelihood's maximum (standard error %.4f); AIC %.3f "
                "against %.3f without\n",
                words.name, basis.c_str(), fit.sigma, fit.standard_error, fit.aic_with, fit.aic_without);
  out << line;
  if (fit.ar_fitted) {
    std::snprintf(line, sizeof line,
                  "%s's %s correlation: lag-1 correlation %.3f over %d pairs of %s (band %.3f), AR(1) "
                  "coefficient %.4f\n",
                  words.name, words.link, fit.lag1_correlation, fit.pairs, words.pairs_of,
                  2.0 / std::sqrt(static_cast<double>(fit.pairs)), fit.ar);
    out << line;
  } else if (fit.kept) {
    out << words.name << "'s " << words.link << " correlation: not fitted (fewer than "
        << min_years_for_year_ar << ' ' << words.too_few << ")\n";
  }
  out << "kept by AIC: " << (fit.kept ? "the " : "no ") << words.name << '\n';
}

// The yearly factor fitted to the kept model's monthly totals: its lines
// (the fit, its AIC beside the model without it, what is kept and the
// command line that runs it), and the model's profile with it when kept.
void add_year_factor(std::ostream& out, const ObservedSummary& record, ModelFile& model) {
  const YearFactorFit fit =
      fit_year_factor(record_blocks(record), block_moments(day_curves(model_curves(model)), model.profile));
  write_factor_lines(out, fit,
                     {"yearly factor", "from the monthly totals of ", " years", "year-to-year", "years",
                      "consecutive complete years"});
  if (!fit.kept) return;
  model.profile.year_sd = static_cast<float>(fit.sigma);
  if (fit.ar_kept) model.profile.year_ar = static_cast<float>(fit.ar);
  if (model.form == CurveForm::peak) out << model_command_line(model.parameters, &model.profile) << '\n';
}

}  // namespace

// The monthly factor fitted to the kept model's monthly totals (with its
// yearly factor, if kept, held): tried on every fit, its lines as the yearly
// factor's, and the model's profile with it when AIC keeps it.
void add_month_factor(std::ostream& out, const ObservedSummary& record, ModelFile& model) {
  const MonthFactorFit fit = keep_month_factor(record_blocks(record), model);
  write_factor_lines(out, fit,
                     {"monthly factor", "from ", " years of monthly totals", "month-to-month", "months",
                      "years of monthly totals"});
  if (fit.kept && model.form == CurveForm::peak)
    out << model_command_line(model.parameters, &model.profile) << '\n';
}

namespace {

// Writes the kept model to settings.model_out, when given.
Outcome write_fitted_model(const FitSettings& s, const ModelFile& model, std::ostream& out,
                           std::ostream& err) {
  if (!s.model_out) return Outcome::completed;
  const std::string text = model_file_text(model);
  // What is written must read back.
  if (const ModelFileResult back = parse_model_file(text, *s.model_out); !back.model)
    return refuse(err, s.path + ": the fitted model cannot be written: " + back.error);
  return deliver_report(text, s.model_out, s.force, out, err);
}

}  // namespace

// Too few usable days, no rainy day, or sums beyond double precision (which
// would give the optimiser starts and steps that are not numbers).
std::string unfittable_record(const std::string& path, const ObservedSummary& record, double threshold) {
  if (record.usable_days < days_in_year)
    return path + ": only " + std::to_string(record.usable_days) + " usable days; a fit needs at least " +
           std::to_string(days_in_year);
  double wet = 0.0;
  for (double w : record.totals.wet_days) wet += w;
  if (wet == 0.0) {
    std::ostringstream message;  // the threshold as the summary line writes it
    message << path << ": no rainy day (rain above " << threshold << " mm) among " << record.usable_days
            << " usable days";
    return message.str();
  }
  if (!sums_are_finite(record.totals))
    return path + ": the rain is too large to fit: its sums over the record exceed double precision";
  return {};
}

std::string failed_fit(const std::string& path, const ModelFits& fits) {
  if (const int field = first_not_finite(fits.original); field >= 0)
    return path + ": the fit failed: the fitted " + fitted_parameter_name(field, AmountFamily::exponential) +
           " is not a number";
  return {};
}

bool profile_fit_usable(const ModelFits& fits) {
  return std::isfinite(fits.profile_aic) && first_not_finite(fits.profile) < 0;
}

std::vector<std::string> fit_warnings(const ModelFits& fits, bool profile_usable) {
  std::vector<std::string> lines = limit_warnings(fits.original, AmountFamily::exponential, "the ");
  if (profile_usable)
    for (std::string& line : limit_warnings(fits.profile, fits.profile.profile.amounts, "the profile's "))
      lines.push_back(std::move(line));
  add_convergence(lines, fits.original.occurrence, fits.original.amounts, "the ");
  if (profile_usable) add_convergence(lines, fits.profile.occurrence, fits.profile.amounts, "the profile's ");
  return lines;
}

double kept_log_likelihood(const ModelFits& fits, bool profile_kept) {
  if (!profile_kept) return fits.original.occurrence.log_likelihood + fits.original.amounts.log_likelihood;
  // A kept tail's amounts are the spliced law's (fit/tail_fit.h).
  const double amounts = fits.tail.kept ? fits.tail.log_likelihood_with : fits.profile.amounts.log_likelihood;
  return fits.profile.occurrence.log_likelihood + amounts;
}

int first_not_finite(const FitResult& fit) { return first_not_finite_field(fit); }
int first_not_finite(const ProfileFitResult& fit) { return first_not_finite_field(fit); }

ReadSettings record_read_settings(const Options& options) {
  ReadSettings s;
  if (options.year_start) s.year_start = *options.year_start;
  if (options.wet_threshold) s.wet_threshold = *options.wet_threshold;
  s.rain_column = options.rain_column;
  s.date_column = options.date_column;
  s.date_format = options.date_format;
  s.missing = options.missing;
  s.station_column = options.station_column;
  return s;
}

FitSettings fit_settings(const Options& options) {
  FitSettings settings;
  settings.path = *options.fit;
  settings.read = record_read_settings(options);
  settings.read.station = options.station;
  settings.plot_dir = options.plot;
  settings.report_format = options.report_format;
  settings.report_file = options.report_file;
  settings.force = options.force;
  settings.model_out = options.model_out;
  settings.harmonics = options.harmonics;
  settings.year_variability = options.fit_year_variability;
  settings.program_version = std::string(program_version());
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
  if (const std::string why = unfittable_record(s.path, record, s.read.wet_threshold); !why.empty())
    return refuse(err, why);

  const ModelFits fits = fit_models(fit_data(record));
  // Every value is checked before anything is printed: one that is not a
  // number is a failed fit, one on a limit of its search a fit the box
  // stopped (said after the results). The profile is kept only as a whole
  // number-valued fit with the lower AIC.
  if (const std::string failure = failed_fit(s.path, fits); !failure.empty()) return refuse(err, failure);
  const bool profile_usable = profile_fit_usable(fits);
  const FitReport report =
      fit_report(record, fits, {s.read.year_start, s.read.wet_threshold, profile_usable, s.reference_years});
  if (const Outcome delivered = deliver(s, record, report, out, err); delivered != Outcome::completed)
    return delivered;
  const HarmonicChoice harmonic = fit_harmonic_form(s, record, fits, report);
  if (s.harmonics && !harmonic.fit)
    err << "Warning: " << s.path << ": every usable day is rainy: the harmonic curves are not fitted\n";
  // Beside the text on the console; a machine-readable report or a report
  // file keeps its own content, and the lines go to the error stream.
  if (harmonic.fit)
    write_harmonic_choice(s.report_format == ReportFormat::text && !s.report_file ? out : err, harmonic, fits,
                          report);
  ModelFile model = fitted_model(s, record, fits, report, harmonic);
  std::ostream& factor_lines = s.report_format == ReportFormat::text && !s.report_file ? out : err;
  if (s.year_variability) add_year_factor(factor_lines, record, model);
  add_month_factor(factor_lines, record, model);
  if (const Outcome written = write_fitted_model(s, model, out, err); written != Outcome::completed)
    return written;

  for (const std::string& line : report.few_years_warnings) err << line;
  for (const std::string& line : fit_warnings(fits, profile_usable)) err << line;
  err << std::flush;

  if (s.plot_dir) {
    PageTable command{
        "The fitted model's command line (replace YEARS)",
        model_command_line(report.kept_parameters, report.profile_kept ? &report.kept_profile : nullptr),
        {}};
    command.command = true;
    const std::vector<PageTable> tables = {
        command,
        figure_page_table("Observed against fitted", fit_document(record, report, s.reference_years)),
        {"The fit's whole text report", report.text, {}}};
    if (!publish_plots(*s.plot_dir, "Ombrix fit of " + s.path, tables,
                       fit_plots(record, report.kept_parameters, report.kept_validation), process_path(),
                       err))
      return Outcome::output_failed;
  }
  return Outcome::completed;
}

Outcome run_fit_command(const Options& options, std::span<const std::string> /*values*/, std::ostream& out,
                        std::ostream& err, int simulated_years) {
  FitSettings settings = fit_settings(options);
  settings.reference_years = simulated_years;
  return run_fit(settings, out, err);
}

}  // namespace ombrix
