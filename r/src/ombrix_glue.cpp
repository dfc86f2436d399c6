// The R package's bridge to the library: each entry point takes the
// arguments the command line would take, so that the program's own parser,
// intake and checks decide what a call means and what its refusal says, and
// returns either the result or that one line. No exception leaves a call
// (Rcpp's wrapping turns any that does into an R error); the R side raises
// the refusals.
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/cli/combination_rules.h"
#include "driver/commands/fit_command.h"
#include "driver/commands/series_command.h"
#include "driver/intake.h"
#include "driver/model_setup.h"
#include "driver/options.h"
#include "fit/fit.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/profile.h"
#include "output/sink.h"
#include "report/fit_report.h"
#include "report/report.h"
#include "series/draw_series.h"
#include "series/source.h"

namespace {

using ombrix::CommandLine;
using ombrix::Options;

// The program's messages begin "Error: "; R says that itself.
std::string without_error_prefix(std::string message) {
  static const std::string prefix = "Error: ";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
  return message;
}

Rcpp::List refusal(const std::string& message) {
  return Rcpp::List::create(Rcpp::Named("error") = without_error_prefix(message));
}

// The command line parsed and its options checked together, or the refusal.
struct Parsed {
  std::optional<CommandLine> line;
  std::string error;
};
Parsed parse(const std::vector<std::string>& arguments) {
  ombrix::ParsedCommandLine parsed = ombrix::parse_command_line(arguments);
  if (!parsed.command_line) return {std::nullopt, parsed.error};
  if (std::string refusal = ombrix::cli::check_combinations(*parsed.command_line); !refusal.empty())
    return {std::nullopt, refusal};
  return {std::move(parsed.command_line), {}};
}

// A run's model and record as the program builds them from its command line:
// the model file when given (its profile the run's), else the numbers.
struct PreparedRun {
  Options options;
  std::optional<ombrix::RunModel> model;
  std::optional<ombrix::Entry> entry;
  std::string error;
};
PreparedRun prepare(const CommandLine& line) {
  PreparedRun run{line.options, std::nullopt, std::nullopt, {}};
  ombrix::RunModelRead read = ombrix::run_model_of(line.options);
  if (!read.refusal.empty()) {
    run.error = read.refusal;
    return run;
  }
  if (read.model) {
    run.model = std::move(read.model);
    run.options.profile = run.model->model.profile;
  }
  ombrix::Intake intake =
      run.model ? ombrix::dispatch_years(ombrix::values_from_arguments(line.values),
                                         std::make_unique<RAINPARAMETERS>(ombrix::model_record(*run.model)))
                : ombrix::dispatch(ombrix::values_from_arguments(line.values));
  if (intake.status != ombrix::Intake::Status::accepted) {
    run.error =
        intake.reason.empty() ? "the call needs the years and one of map or parameters" : intake.reason;
    return run;
  }
  // A model file's amounts were checked as it was read.
  if (!run.model) run.error = ombrix::amounts_refusal(*intake.entry->record, run.options.profile);
  if (!run.error.empty()) return run;
  run.entry = std::move(intake.entry);
  return run;
}

// A numeric matrix of `rows` x `columns` from R, or none when R cannot
// allocate it: R's error is caught where it is raised, so that it does not
// jump over this code's frames.
struct Allocation {
  R_xlen_t rows;
  R_xlen_t columns;
};
SEXP allocate_matrix(void* data) {
  const auto* size = static_cast<const Allocation*>(data);
  return Rf_allocMatrix(REALSXP, static_cast<int>(size->rows), static_cast<int>(size->columns));
}
SEXP allocation_failed(SEXP /*condition*/, void* /*data*/) { return R_NilValue; }
std::optional<Rcpp::NumericMatrix> numeric_matrix(R_xlen_t rows, R_xlen_t columns) {
  if (rows > INT_MAX || columns > INT_MAX || (columns > 0 && rows > R_XLEN_T_MAX / columns))
    return std::nullopt;
  Allocation size{rows, columns};
  SEXP matrix = R_tryCatchError(allocate_matrix, &size, allocation_failed, nullptr);
  if (matrix == R_NilValue) return std::nullopt;
  // Held by the Rcpp object from here on, before anything else allocates.
  return Rcpp::NumericMatrix(matrix);
}

// Takes each year into `rain`, an R matrix of years x 365 filled by column
// as R stores it; or, for a dated series, keeps its days in date order with
// their dates as R keeps them (29 February after 28 February).
class MatrixSink final : public ombrix::YearSink {
public:
  MatrixSink(Rcpp::NumericMatrix* rain, const std::optional<ombrix::SeriesCalendar>& calendar)
      : matrix_(rain), calendar_(calendar) {}
  bool write_year(const ombrix::YearOfRain& year) override {
    for (int day = 0; day < days_in_year; ++day) {
      const double rain = year.rain[ombrix::day_index(day)];
      if (!calendar_) {
        (*matrix_)(static_cast<std::size_t>(year.year), static_cast<std::size_t>(day)) = rain;
        continue;
      }
      // R's Date: days since 1970-01-01.
      dates_.push_back(static_cast<double>(
          std::chrono::sys_days(calendar_->date_of(year.year, day)).time_since_epoch().count()));
      rain_.push_back(rain);
      if (year.leap && year.leap->after == day) {
        dates_.push_back(dates_.back() + 1.0);
        rain_.push_back(year.leap->rain);
      }
    }
    return true;
  }
  const std::vector<double>& dates() const { return dates_; }
  const std::vector<double>& rain() const { return rain_; }

private:
  Rcpp::NumericMatrix* matrix_;
  std::optional<ombrix::SeriesCalendar> calendar_;
  std::vector<double> dates_;
  std::vector<double> rain_;
};

// Whether R has a user interrupt pending, asked without leaving C++: the
// check runs at R's top level, where its jump ends only the check.
void check_interrupt_at_top(void* /*unused*/) { R_CheckUserInterrupt(); }
bool interrupt_pending() { return R_ToplevelExec(check_interrupt_at_top, nullptr) == FALSE; }

Rcpp::List simulate(const std::vector<std::string>& arguments) {
  const Parsed parsed = parse(arguments);
  if (!parsed.line) return refusal(parsed.error);
  PreparedRun run = prepare(*parsed.line);
  if (!run.entry) return refusal(run.error);
  const Options& options = run.options;
  const ombrix::SeriesDating dating = ombrix::series_dating(options);
  if (const std::string span = ombrix::span_refusal(options, run.entry->years, run.entry->years);
      !span.empty())
    return refusal(span);
  const int years = std::max(0, run.entry->years);  // none drawn for 0 or less, as the program draws none
  ombrix::SeriesSource source =
      ombrix::seeded_source(run.entry->record.get(), options.profile, *options.seed, years, dating);
  if (run.model) source.curves = run.model->curves;
  // The series as R holds it: the matrix, or the dated days' two columns
  // (a Gregorian run has a day more in a leap year).
  const R_xlen_t days = dating.calendar ? static_cast<R_xlen_t>(years) * (days_in_year + 1) : 0;
  std::optional<Rcpp::NumericMatrix> rain = numeric_matrix(dating.calendar ? 0 : years, days_in_year);
  std::optional<Rcpp::NumericMatrix> dated = numeric_matrix(days, 2);
  if (!rain || !dated) return refusal(std::to_string(years) + " years do not fit in R's memory");
  MatrixSink sink(&*rain, dating.calendar);
  bool interrupted = false;
  int asked = 0;
  ombrix::SeriesHooks hooks;
  hooks.stop = [&interrupted, &asked] {
    // Every 64 years: well under a millisecond of drawing between checks.
    if (++asked % 64 == 0 && interrupt_pending()) interrupted = true;
    return interrupted;
  };
  ombrix::draw_series(source, 1, sink, hooks);
  if (interrupted) return Rcpp::List::create(Rcpp::Named("interrupted") = true);
  if (!dating.calendar) return Rcpp::List::create(Rcpp::Named("rain") = *rain);
  // Column 1 the dates, column 2 the rain, as many rows as days were drawn.
  const std::size_t drawn = sink.rain().size();
  double* columns = dated->begin();
  std::copy(sink.dates().begin(), sink.dates().end(), columns);
  std::copy(sink.rain().begin(), sink.rain().end(), columns + days);
  return Rcpp::List::create(Rcpp::Named("dated") = *dated, Rcpp::Named("days") = static_cast<double>(drawn));
}

Rcpp::List params(const std::vector<std::string>& arguments) {
  const Parsed parsed = parse(arguments);
  if (!parsed.line) return refusal(parsed.error);
  PreparedRun run = prepare(*parsed.line);
  if (!run.entry) return refusal(run.error);
  std::ostringstream out;
  if (run.model) {
    ombrix::write_model_params(out, *run.model, run.options);
  } else {
    const ombrix::Form form = run.entry->form;
    ombrix::write_params(
        out, *run.entry->record, ombrix::series_dating(run.options).calendar, run.options.profile,
        form == ombrix::Form::eight_parameters || form == ombrix::Form::eight_parameters_with_factor);
  }
  const RAINPARAMETERS& record = *run.entry->record;
  return Rcpp::List::create(Rcpp::Named("text") = out.str(),
                            Rcpp::Named("record") = Rcpp::NumericVector(record.values, record.values + 9));
}

// One fitted model as R lists it: each parameter by its report name with its
// standard error, and the model's log-likelihood (both parts) and AIC.
template <class Fit>
Rcpp::List fitted_model(const Fit& fit, ombrix::AmountFamily family, double aic) {
  std::vector<std::string> names;
  std::vector<double> values;
  std::vector<double> errors;
  // Fields 0-2 and the persistence from the occurrence; 4-7 and the
  // family's from the amounts (fit/fit.h's order).
  const auto add = [&](const ombrix::CurveFit& part, const std::vector<int>& fields) {
    for (std::size_t i = 0; i < part.parameters.size() && i < fields.size(); ++i) {
      names.push_back(ombrix::fitted_parameter_name(fields[i], family));
      values.push_back(part.parameters[i]);
      errors.push_back(i < part.standard_errors.size() ? part.standard_errors[i] : NA_REAL);
    }
  };
  add(fit.occurrence, {0, 1, 2, ombrix::profile_field_persistence});
  add(fit.amounts, {4, 5, 6, 7, ombrix::profile_field_first_amount, ombrix::profile_field_first_amount + 1});
  Rcpp::NumericVector parameters = Rcpp::wrap(values);
  Rcpp::NumericVector standard_errors = Rcpp::wrap(errors);
  parameters.names() = names;
  standard_errors.names() = names;
  const RAINPARAMETERS& record = fit.parameters;
  return Rcpp::List::create(
      Rcpp::Named("parameters") = parameters, Rcpp::Named("standard_errors") = standard_errors,
      Rcpp::Named("log_likelihood") = fit.occurrence.log_likelihood + fit.amounts.log_likelihood,
      Rcpp::Named("occurrence_log_likelihood") = fit.occurrence.log_likelihood,
      Rcpp::Named("amounts_log_likelihood") = fit.amounts.log_likelihood, Rcpp::Named("aic") = aic,
      Rcpp::Named("record") = Rcpp::NumericVector(record.values, record.values + 9));
}

// `text` is the record as a table (a date and a rain column), `name` its
// name in messages, `arguments` the fit's options (--fit=NAME first).
Rcpp::List fit_table(const std::string& text, const std::string& name,
                     const std::vector<std::string>& arguments) {
  const Parsed parsed = parse(arguments);
  if (!parsed.line) return refusal(parsed.error);
  const ombrix::FitSettings settings = ombrix::fit_settings(parsed.line->options);
  const ombrix::ReadResult read = ombrix::read_observed(text, name, settings.read);
  if (!read.ok()) return refusal(read.error);
  const ombrix::ObservedSummary& record = read.record;
  if (const std::string why = ombrix::unfittable_record(name, record, settings.read.wet_threshold);
      !why.empty())
    return refusal(why);
  const ombrix::ModelFits fits = ombrix::fit_models(ombrix::fit_data(record));
  if (const std::string failure = ombrix::failed_fit(name, fits); !failure.empty()) return refusal(failure);
  const bool profile_usable = ombrix::profile_fit_usable(fits);
  const ombrix::FitReport report = ombrix::fit_report(
      record, fits,
      {settings.read.year_start, settings.read.wet_threshold, profile_usable, settings.reference_years});

  std::vector<std::string> warnings;
  for (const std::string& line : record.warnings) warnings.push_back("Warning: " + line);
  for (const std::string& line : report.few_years_warnings) warnings.push_back(line);
  for (const std::string& line : ombrix::fit_warnings(fits, profile_usable)) warnings.push_back(line);
  for (std::string& line : warnings) line = without_error_prefix(line);

  Rcpp::List models =
      Rcpp::List::create(Rcpp::Named("original") = fitted_model(
                             fits.original, ombrix::AmountFamily::exponential, fits.original_aic));
  if (profile_usable) {
    Rcpp::List profile = fitted_model(fits.profile, fits.profile.profile.amounts, fits.profile_aic);
    profile["amounts"] = std::string(ombrix::amount_family_name(fits.profile.profile.amounts));
    models["profile"] = profile;
  }
  // The monthly factor, tried on the kept model as --fit tries it: its lines
  // follow the report as on the program's console, and the command runs it
  // when AIC keeps it (the last of those lines).
  ombrix::ModelFile model;
  model.year_start = settings.read.year_start;
  model.parameters = report.kept_parameters;
  model.profile = report.kept_profile;
  std::ostringstream factor_lines;
  ombrix::add_month_factor(factor_lines, record, model);
  const bool factor_kept = model.profile.month_sd > 0.0f;
  const std::string command = ombrix::model_command_line(
      report.kept_parameters, report.profile_kept || factor_kept ? &model.profile : nullptr);
  return Rcpp::List::create(Rcpp::Named("models") = models,
                            Rcpp::Named("kept") = std::string(report.profile_kept ? "profile" : "original"),
                            Rcpp::Named("month_factor") = factor_kept, Rcpp::Named("command") = command,
                            Rcpp::Named("report") = report.text + factor_lines.str(),
                            Rcpp::Named("warnings") = warnings);
}

// R keeps every entry point as DL_FUNC and calls it with its registered
// number of arguments; the cast goes through the generic function pointer,
// which any function pointer converts to and back.
template <class Function>
DL_FUNC entry_point(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

// The entry points R calls, each in Rcpp's wrapping: an exception thrown
// inside becomes an R error rather than crossing into R's C code.
extern "C" {

SEXP ombrix_simulate_call(SEXP arguments) {
  BEGIN_RCPP
  return simulate(Rcpp::as<std::vector<std::string>>(arguments));
  END_RCPP
}

SEXP ombrix_params_call(SEXP arguments) {
  BEGIN_RCPP
  return params(Rcpp::as<std::vector<std::string>>(arguments));
  END_RCPP
}

SEXP ombrix_fit_call(SEXP text, SEXP name, SEXP arguments) {
  BEGIN_RCPP
  return fit_table(Rcpp::as<std::string>(text), Rcpp::as<std::string>(name),
                   Rcpp::as<std::vector<std::string>>(arguments));
  END_RCPP
}

// Only the registered entry points are visible to R.
void R_init_ombrix(DllInfo* dll) {
  static const R_CallMethodDef entries[] = {{"ombrix_simulate_call", entry_point(&ombrix_simulate_call), 1},
                                            {"ombrix_params_call", entry_point(&ombrix_params_call), 1},
                                            {"ombrix_fit_call", entry_point(&ombrix_fit_call), 3},
                                            {nullptr, nullptr, 0}};
  R_registerRoutines(dll, nullptr, entries, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
