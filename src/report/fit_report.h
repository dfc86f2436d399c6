// The text of a fit (--fit): the kept model's command line, the models by
// AIC, each model's parameters with standard errors and log-likelihoods, the
// observed climate beside the kept model's, and the validation figures of
// both models; and the same figures as a machine-readable document.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "report/fit_validation.h"
#include "report/report.h"
#include "report/series_figures.h"

namespace ombrix {

// "MM-DD", as --year-start takes it.
std::string month_day_text(MonthDay date);

// A fitted parameter's name: fields 0-7 of RAINPARAMETERS by their names,
// then profile_field_persistence and the amount family's (fit/fit.h).
std::string fitted_parameter_name(int field, AmountFamily family);

// The command line that runs a model: "ombrix YEARS", the eight values, then
// for a profile " --persistence=R --mix=W,A" or " --persistence=R
// --gamma-shape=K".
std::string model_command_line(const RAINPARAMETERS& p, const Profile* profile);

// The dry-memory line of a fit, in either curve form: the ratio m and its
// standard error, the occurrence's AIC with memory and first-order, and
// which is kept.
struct DryMemoryLine {
  double ratio;
  double standard_error;
  double memory_aic;
  double first_order_aic;
  bool kept;
};
void write_dry_memory_line(std::ostream& out, const DryMemoryLine& memory);

// The tail's lines of a fit, in either curve form: its shape, quantile and
// excesses and its AIC against the model's without it (or why it was not
// fitted), a shape at an end of its range, and the family refitted beside it.
void write_tail_lines(std::ostream& out, const TailFit& tail);

// How the record was read and fitted.
struct FitReportSettings {
  MonthDay year_start{8, 1};  // the model's day 0
  double wet_threshold = 0;   // mm
  // Whether the profile's fit is a whole, number-valued one: without, only
  // the original model is reported.
  bool profile_usable = true;
  int reference_years = ombrix::reference_years;  // at least 1
};

// The report of a fit: the model kept (the profile when usable and of the
// lower AIC), its text, and what a document and the plots need of it.
struct FitReport {
  bool profile_kept = false;
  RAINPARAMETERS kept_parameters;
  Profile kept_profile;
  ClimateFigures kept_climate;
  FitValidation kept_validation;
  // Observed figures of the climate table that rest on fewer than 5 complete
  // years, each one "Warning: " line with its end.
  std::vector<std::string> few_years_warnings;
  std::string text;  // the whole text, lines ended
};

// Precondition: `fits` is fit_models' of `record`, read with the settings'
// year start and threshold.
FitReport fit_report(const ObservedSummary& record, const ModelFits& fits, const FitReportSettings& settings);

// The kept model's climate and validation figures as a report document
// (observed against fitted).
ReportDocument fit_document(const ObservedSummary& record, const FitReport& report, int simulated_years);

}  // namespace ombrix
