// --fit: reads an observed record, fits the original model and the profile
// to it and prints the command line of the one with the lower AIC first, then
// both models (parameters with standard errors, log-likelihoods, AIC), the
// share of rain the generator cannot make, the observed climate beside the
// fitted one and the validation figures (report/fit_report.h writes them).
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "fit/fit.h"
#include "fit/observed.h"
#include "model/model_file.h"
#include "model/profile.h"
#include "report/figure_table.h"
#include "report/series_figures.h"

namespace ombrix {

struct FitSettings {
  std::string path;  // the observed record
  // How it is read. Its year start defaults to 1 August, the rainy-season
  // year of the help text.
  ReadSettings read;
  // --plot=DIR: the folder the plots of the record and the fit go to.
  std::optional<std::string> plot_dir;
  // The report: its form (the text, or the figures as JSON or tsv) and a new
  // file for it instead of standard output (replaced only with `force`).
  ReportFormat report_format = ReportFormat::text;
  std::optional<std::string> report_file;
  bool force = false;
  // --model-out=FILE: the kept model as a new model file (replaced only with
  // `force`), with the record's digest, first date, station, the kept
  // model's log-likelihood and AIC.
  std::optional<std::string> model_out;
  // --harmonics=K: the harmonic curves fitted beside the peak form (K from 1
  // to 3 for both parts, 0 each part's K by AIC), reported with their AIC;
  // the model file holds the better of the two forms by AIC.
  std::optional<int> harmonics;
  std::string program_version;  // named in the JSON
  // The years of the simulations behind the fitted column and the KS test.
  int reference_years = ombrix::reference_years;
  // --year-variability=fit: the yearly factor fitted to the kept model
  // (fit/year_factor_fit.h), reported with its AIC and kept in the model
  // file when the AIC says so.
  bool year_variability = false;
};

// How a record is read, from the options: the year start, the wet threshold,
// the rain and date columns, the date format, the missing markers and the
// station column (not the station: a table of many stations reads them all).
ReadSettings record_read_settings(const Options& options);

// The settings of the options. Precondition: options.fit is set; the year
// start and the wet threshold, when given, passed parse_command_line's checks.
FitSettings fit_settings(const Options& options);

// Why a record read as `path` cannot be fitted, or empty: fewer than 365
// usable days, no rainy day, or sums beyond double precision. Each reason is
// one line without its end, "PATH: " first.
std::string unfittable_record(const std::string& path, const ObservedSummary& record, double threshold);

// The refusal of a fit whose original model holds a value that is not a
// number ("PATH: the fit failed: ..."), or empty.
std::string failed_fit(const std::string& path, const ModelFits& fits);

// Whether the profile's fit is whole and number-valued, and so reported.
bool profile_fit_usable(const ModelFits& fits);

// The "Warning: " lines (each with its end) of a fit: fitted values on a
// limit of their search, naming the parameter and the limit, then the parts
// that did not converge; the profile's only when `profile_usable`.
std::vector<std::string> fit_warnings(const ModelFits& fits, bool profile_usable);

// Reads, fits and prints to `console` (or to the settings' report file), each
// observed figure of the climate table with the complete years of record it
// rests on (and the annual total over calendar years too when the record
// begins on 1 January and the model's year does not); warnings (lines left
// out of the record, observed figures of fewer than 5 complete years, a part
// of a fit that did not converge, a fitted value on a limit of its search,
// naming the parameter and the limit), each one line beginning "Warning: ",
// to `err`. The first line of the text is the kept model's command: "ombrix
// YEARS" and the eight values, then for the profile " --persistence=R
// --mix=W,A" or " --persistence=R --gamma-shape=K". An unreadable or unusable
// record gives one line to `err` beginning "Error: " and a refusal. With a
// plot folder (made first, when missing; one that cannot be made is an output
// failure) the plots and the page follow the text (see publish_plots).
// Precondition: `settings` holds what its fields say.
Outcome run_fit(const FitSettings& settings, std::ostream& out, std::ostream& err);

// The log-likelihood of the kept model (the profile's or the original's) as
// its model file states it: with a kept tail, the spliced amounts'.
double kept_log_likelihood(const ModelFits& fits, bool profile_kept);

// The monthly factor fitted to the kept model's monthly totals, as --fit
// tries it on every fit: its lines (the fit, its AIC against the model
// without it, what is kept, and the command line when kept and the curves
// are the peak) written to `out`, and the factor set in `model`'s profile
// when AIC keeps it.
void add_month_factor(std::ostream& out, const ObservedSummary& record, ModelFile& model);

// The first field (as limit_hits numbers them) whose fitted value is not a
// number, or -1: such a fit failed.
int first_not_finite(const FitResult& fit);
int first_not_finite(const ProfileFitResult& fit);

// The whole of --fit for a parsed command line: run_fit on the options'
// settings. Precondition: options.fit is set, and the command line passed
// the rules of driver/cli/combination_rules.h (no value arguments: the
// record alone is fitted; none of the options of a run).
// `simulated_years`: FitSettings::reference_years.
Outcome run_fit_command(const Options& options, std::span<const std::string> values, std::ostream& out,
                        std::ostream& err, int simulated_years = reference_years);

}  // namespace ombrix
