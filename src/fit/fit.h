// Calibration: estimate the eight curve parameters from an observed daily
// rainfall record by maximum likelihood.
//
// The model fitted is the generator's: a day is rainy with the probability
// curve (shape fixed at 2), independently of other days, and a rainy day's
// rain is exponential with the volume curve as its mean. Both curves use
// calcGauss's placement of days (a location up to 182 wraps the end of the year
// back to its start, a location above 182 does not). The two parts are
// fitted separately with NLopt's derivative-free local methods. Amounts: BOBYQA
// from starting locations spread over the year. Occurrence: two models, kept
// by likelihood: the plain Bernoulli model (BOBYQA, spread starts) and the
// generator's own, in which a day whose probability is at most 0.05 never
// rains (COBYLA, starting on the edge of the rainy stretch). A record made by
// the generator is only fitted without bias by the second; a record with rain
// all year round only by the first.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/Ombrix.h"
#include "model/expectations.h"

namespace ombrix {

struct FitSettings {
  std::string path;          // the observed record
  int year_start_month = 8;  // calendar date of the model's day 0 (1 August: the
  int year_start_day = 1;    // rainy-season year of the help text)
  double wet_threshold = 0;  // mm: a day is rainy when its rain is above this
};

// An observed record laid out on the model's year: one row of 365 days per
// year (a year runs from the year-start date; 29 February is left out), rain
// in mm, NaN where the record has no usable value.
struct ObservedRecord {
  std::vector<std::array<double, days_in_year>> years;
  long usable_days = 0;
};

// Either a record or one line of error text ("FILE:LINE: reason" for a line
// that cannot be read, "FILE: reason" otherwise).
struct ReadResult {
  ObservedRecord record;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Reads `text`, named `name` in messages. Accepted forms:
// - the program's own output: the header "yr\tday\train" and lines of year,
//   day (0..364) and rain, tab-separated; each further header line begins a
//   new run, whose years follow those read so far;
// - CSV (comma or semicolon) or TSV with a header naming a "date" column (ISO
//   YYYY-MM-DD, optionally followed by a time) and a rain column named rain,
//   precip, prcp or precipitation (case-insensitive), else the first column
//   after the date that holds a number on the first data line that has one.
// Empty, NA, NaN and negative rain values are missing. Dates may come in any
// order but only once. Days 29 February are skipped. Empty lines are skipped.
// Precondition: start_month/start_day is a valid date other than 29 February.
ReadResult read_observed(std::string_view text, std::string_view name, int start_month, int start_day);
// Reads the file at `path`; an unreadable file gives "PATH: " and the system's reason.
ReadResult read_observed_file(const std::string& path, int start_month, int start_day);

// Per day of the model's year: usable days, rainy days and their total rain.
struct DayTotals {
  std::array<double, days_in_year> days{};
  std::array<double, days_in_year> wet_days{};
  std::array<double, days_in_year> wet_rain{};
};
DayTotals day_totals(const ObservedRecord& record, double wet_threshold);

// The observed figures in the meaning of ClimateFigures, of the record as the
// fit sees it (days at or below the threshold dry, 0 mm): means per day of the
// year over the usable values, summed; the annual standard deviation over the
// complete years alone (NaN with fewer than two). wettest_day and
// mean_dry_spell are not filled.
ClimateFigures observed_figures(const DayTotals& totals, const ObservedRecord& record, double wet_threshold);

// One part of the fit (occurrence: amplitude, location, width; amounts:
// amplitude, location, width, shape).
struct CurveFit {
  std::vector<double> parameters;
  std::vector<double> standard_errors;  // from the observed information; NaN when it is singular
  double log_likelihood = 0;            // at `parameters` narrowed to single precision
  bool converged = false;
  std::string status;  // the optimiser's last result, for messages
};

struct FitResult {
  CurveFit occurrence;        // the occurrence model kept
  CurveFit other_occurrence;  // the other one, for comparison
  // Which occurrence model was kept: true for the generator's own, in which a
  // day whose probability is at most 0.05 is never rainy; false for the plain
  // Bernoulli model, which the first cannot describe when rain falls on such
  // days. The one with the higher likelihood is kept (both have three
  // parameters).
  bool uses_cut = false;
  CurveFit amounts;
  RAINPARAMETERS parameters{0, 0, 0, 2, 0, 0, 0, 0, 0};  // field 3 is 2, field 8 is 0
};

// Precondition: some usable day is rainy.
FitResult fit_parameters(const DayTotals& totals);

// Log-likelihoods of a record under the parameters `p` as the generator uses
// them (single-precision curves, probability shape 2): the occurrence with or
// without the 0.05 cut (-infinity where the cut forbids an observed rainy
// day), and the rainy-day amounts.
double occurrence_log_likelihood(const DayTotals& totals, const RAINPARAMETERS& p, bool cut);
double amounts_log_likelihood(const DayTotals& totals, const RAINPARAMETERS& p);

// Standard errors of the parameters at `p` from the observed information of
// the record: occurrence (amplitude, location, width), over the days above the
// cut when `cut`; amounts (amplitude, location, width, shape). NaN where the
// information is singular, as when the record cannot tell a parameter.
std::vector<double> occurrence_standard_errors(const DayTotals& totals, const RAINPARAMETERS& p, bool cut);
std::vector<double> amounts_standard_errors(const DayTotals& totals, const RAINPARAMETERS& p);

// Share (0..1) of the observed rainy days that fall on days where the curve
// of `p` (shape 2) is at most 0.05: rain the generator will never make there.
double share_of_rain_below_cut(const DayTotals& totals, const RAINPARAMETERS& p);

// The whole of --fit: reads, fits and prints the command line, the
// log-likelihoods, the share below the cut and the observed-against-fitted
// table to `out`; errors and warnings to `err`. Returns the exit status: 0,
// or 2 for an unreadable or unusable record or bad settings.
int run_fit(const FitSettings& settings, std::ostream& out, std::ostream& err);

}  // namespace ombrix
