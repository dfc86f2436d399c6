// The Python module's native half: models built and checked as the program
// builds and checks them, series drawn by the program's own engine into
// arrays that own the buffer it wrote, and the program's fit of a record.
//
// Every refusal is the line the program prints for the same input, raised
// as ValueError: the values are read by the program's own option readers and
// intake, never by rules of this module's own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "driver/cli/combination_rules.h"
#include "driver/cli/option_table.h"
#include "driver/commands/fit_command.h"
#include "driver/commands/series_command.h"
#include "driver/intake.h"
#include "driver/model_setup.h"
#include "driver/options.h"
#include "ensemble/unit_state.h"
#include "fit/fit.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/profile.h"
#include "model/record_text.h"
#include "output/sink.h"
#include "report/figure_table.h"
#include "report/fit_report.h"
#include "report/report.h"
#include "series/draw_series.h"
#include "series/source.h"

namespace py = pybind11;

namespace ombrix::python {

namespace {

// Years drawn between two looks at Python's signal flags: a look takes the
// GIL, and 64 years take well under a millisecond to draw.
constexpr int years_between_signal_checks = 64;

// The id the program gives the one site of --realizations without --sites.
constexpr const char* default_site = "site";

[[noreturn]] void refuse(const std::string& message) { throw py::value_error(message); }

// A number as the command line would carry it: the shortest text that reads
// back as the same double, so the option reader sees the value given.
std::string number_text(double value) { return shortest_text(value); }

// Reads `value` into `options` with the program's reader of option `name`.
void read_option(Options& options, std::string_view name, const std::string& value) {
  const cli::OptionRow* row = cli::find_option(name);
  if (const std::string refusal = row->read(*row, value, options); !refusal.empty()) refuse(refusal);
}

// The same into a command line, which then names the option as given, so
// that the program's rules of which options go together see it.
void read_option(CommandLine& line, std::string_view name, const std::string& value) {
  read_option(line.options, name, value);
  line.given.push_back(cli::find_option(name)->name);
}

void check_combinations(const CommandLine& line) {
  if (const std::string refusal = cli::check_combinations(line); !refusal.empty()) refuse(refusal);
}

// The numbers as typed on a command line: each a double, rounded once to a
// float as the program rounds its arguments.
EnteredNumbers entered(const std::vector<double>& numbers) {
  std::vector<std::string> texts;
  texts.reserve(numbers.size());
  for (double number : numbers) texts.push_back(number_text(number));
  return values_from_arguments(texts);
}

// A model as a run holds it: its record (at a fixed address, as generators
// borrow it), its command line (the numbers after the years, and the
// profile's options) and, from a model file, the file.
// A profile as the module hands it out: every field, the family by name.
py::dict profile_dict(const Profile& p) {
  return py::dict(py::arg("persistence") = p.persistence, py::arg("amounts") = amount_family_name(p.amounts),
                  py::arg("mix_weight") = p.mix_weight, py::arg("mix_light") = p.mix_light,
                  py::arg("gamma_shape") = p.gamma_shape, py::arg("dry_memory") = p.dry_memory,
                  py::arg("tail_shape") = p.tail_shape, py::arg("tail_quantile") = p.tail_quantile,
                  py::arg("year_sd") = p.year_sd, py::arg("year_ar") = p.year_ar,
                  py::arg("month_sd") = p.month_sd, py::arg("month_ar") = p.month_ar);
}

struct Model {
  std::unique_ptr<RAINPARAMETERS> record;
  CommandLine line;
  std::optional<RunModel> file;
  bool shape_given = false;
};

// The profile's keyword arguments, each read by its option's own reader.
struct ProfileArguments {
  py::object persistence, mix, gamma_shape, dry_memory, tail, year_variability, month_variability;
};

// A number, or a pair of numbers as "A,B" (a tail's shape and quantile, a
// yearly or monthly factor's sd and correlation).
std::string one_or_two(const py::object& value) {
  if (py::isinstance<py::sequence>(value)) {
    const auto pair = value.cast<std::pair<double, double>>();
    return number_text(pair.first) + "," + number_text(pair.second);
  }
  return number_text(value.cast<double>());
}

void read_profile(CommandLine& line, const ProfileArguments& a) {
  if (!a.persistence.is_none()) read_option(line, "--persistence", number_text(a.persistence.cast<double>()));
  if (!a.mix.is_none()) {
    const auto pair = a.mix.cast<std::pair<double, double>>();
    read_option(line, "--mix", number_text(pair.first) + "," + number_text(pair.second));
  }
  if (!a.gamma_shape.is_none()) read_option(line, "--gamma-shape", number_text(a.gamma_shape.cast<double>()));
  if (!a.dry_memory.is_none()) read_option(line, "--dry-memory", number_text(a.dry_memory.cast<double>()));
  if (!a.tail.is_none()) read_option(line, "--tail", one_or_two(a.tail));
  if (!a.year_variability.is_none()) read_option(line, "--year-variability", one_or_two(a.year_variability));
  if (!a.month_variability.is_none())
    read_option(line, "--month-variability", one_or_two(a.month_variability));
}

// The numbers of a run (a MAP and factor, or eight values and a factor)
// checked by the program's intake; one year stands for the years given later.
Model numbers_model(std::vector<double> numbers, const ProfileArguments& profile) {
  numbers.insert(numbers.begin(), 1.0);
  Intake intake = dispatch(entered(numbers));
  if (!intake.entry) refuse(intake.reason);
  Model model;
  model.line.values.reserve(numbers.size());
  for (double number : numbers) model.line.values.push_back(number_text(number));
  model.record = std::move(intake.entry->record);
  model.shape_given = intake.entry->form == Form::eight_parameters ||
                      intake.entry->form == Form::eight_parameters_with_factor;
  read_profile(model.line, profile);
  check_combinations(model.line);
  // As the program words it.
  if (const std::string refusal = amounts_refusal(*model.record, model.line.options.profile);
      !refusal.empty())
    refuse(refusal);
  return model;
}

// Without a factor the numbers are the MAP alone, as typed without one (the
// refusals then speak of the MAP alone).
Model map_model(double map, std::optional<double> factor, const ProfileArguments& profile) {
  std::vector<double> numbers{map};
  if (factor) numbers.push_back(*factor);
  return numbers_model(std::move(numbers), profile);
}

Model parameters_model(const std::vector<double>& parameters, std::optional<double> factor,
                       const ProfileArguments& profile) {
  if (parameters.size() != 8)
    refuse("Error: a model takes eight parameters, not " + std::to_string(parameters.size()) + ".");
  // Built up rather than copied: GCC 12 warns (-Warray-bounds) on a copy
  // inlined here, as if the eight could be none.
  std::vector<double> numbers;
  numbers.reserve(parameters.size() + 1);
  numbers.insert(numbers.end(), parameters.begin(), parameters.end());
  if (factor) numbers.push_back(*factor);
  return numbers_model(std::move(numbers), profile);
}

Model file_model(const std::string& path) {
  RunModelRead read = read_run_model(path);
  if (!read.model) refuse(read.refusal);
  Model model;
  model.record = std::make_unique<RAINPARAMETERS>(model_record(*read.model));
  model.line.options.profile = read.model->model.profile;
  model.file = std::move(read.model);
  return model;
}

// The --params text of the model, dated from `start` when given.
std::string params_text(const Model& model, const std::optional<std::string>& start) {
  Options options = model.line.options;
  if (start) read_option(options, "--start", *start);
  if (model.file)
    if (const std::string refusal = check_model_run(*model.file, options); !refusal.empty()) refuse(refusal);
  std::ostringstream out;
  if (model.file)
    write_model_params(out, *model.file, options);
  else
    write_params(out, *model.record, series_dating(options).calendar, options.profile, model.shape_given);
  return out.str();
}

// The years of a series held in one buffer, each year's days in date order
// (29 February after 28 February). A year that would not fit fails the sink
// (and so ends the run) rather than write past the buffer.
class BufferSink final : public YearSink {
public:
  BufferSink(float* first, std::size_t days) : next_(first), left_(days) {}
  bool write_year(const YearOfRain& year) override {
    const std::size_t days = year.rain.size() + (year.leap ? 1u : 0u);
    if (days > left_) return false;
    left_ -= days;
    const std::size_t before = year.leap ? day_index(year.leap->after + 1) : year.rain.size();
    std::memcpy(next_, year.rain.data(), before * sizeof(float));
    next_ += before;
    if (year.leap) {
      *next_++ = year.leap->rain;
      std::memcpy(next_, year.rain.data() + before, (year.rain.size() - before) * sizeof(float));
      next_ += year.rain.size() - before;
    }
    return true;
  }

private:
  float* next_;
  std::size_t left_;
};

// How a call asks for its series, read and checked as the program reads them.
struct SeriesRequest {
  Options options;
  int years = 0;
  std::uint32_t seed = 0;
  std::uint64_t realizations = 1;
  std::optional<std::string> site;  // the ensemble's derivation of each realization's state
  unsigned jobs = 1;
};

// The arguments of a call as Python gave them.
struct SeriesArguments {
  const py::object& years;
  const py::object& seed;
  const std::optional<std::string>& start;
  const std::string& calendar;
  const py::object& realizations;
  const std::optional<std::string>& site;
  int jobs;
};

SeriesRequest series_request(const Model& model, const SeriesArguments& call) {
  SeriesRequest request;
  CommandLine line = model.line;
  Intake intake =
      dispatch_years(entered({call.years.cast<double>()}), std::make_unique<RAINPARAMETERS>(*model.record));
  if (!intake.entry) refuse(intake.reason);
  if (intake.entry->years < 0)
    refuse("Error: the number of years (" + std::to_string(intake.entry->years) + ") must be 0 or more.");
  request.years = intake.entry->years;
  if (!line.values.empty()) line.values.front() = number_text(call.years.cast<double>());
  read_option(line, "--seed", py::str(call.seed).cast<std::string>());
  if (call.start) read_option(line, "--start", *call.start);
  read_option(line, "--calendar", call.calendar);
  read_option(line, "--jobs", std::to_string(call.jobs));
  check_combinations(line);
  request.options = line.options;
  request.seed = *request.options.seed;
  if (model.file)
    if (const std::string refusal = check_model_run(*model.file, request.options); !refusal.empty())
      refuse(refusal);
  if (const std::string refusal = span_refusal(request.options, request.years, request.years);
      !refusal.empty())
    refuse(refusal);
  // Read apart: on the command line it makes the run an ensemble's, whose
  // rules (an output folder) a call that returns the series has no use for.
  Options ensemble;
  read_option(ensemble, "--realizations", py::str(call.realizations).cast<std::string>());
  request.realizations = *ensemble.realizations;
  request.site = call.site;
  request.jobs = *request.options.jobs;
  return request;
}

// Days of the series: 365 a year, and 29 February in a Gregorian leap year.
std::size_t series_days(const SeriesDating& dating, int years) {
  std::size_t days = static_cast<std::size_t>(years) * std::size_t{days_in_year};
  if (dating.calendar && dating.calendar->kind() == CalendarKind::gregorian)
    for (int year = 0; year < years; ++year) days += dating.calendar->leap_day_after(year) ? 1u : 0u;
  return days;
}

// The source of realization r: a single run's seed for one realization of
// no site, else the ensemble unit's derived state.
SeriesSource realization_source(const Model& model, const SeriesRequest& request, RAINPARAMETERS* record,
                                std::uint64_t r) {
  const SeriesDating dating = series_dating(request.options);
  const Profile& profile = request.options.profile;
  SeriesSource source;
  if (request.realizations == 1 && !request.site) {
    source = seeded_source(record, profile, request.seed, request.years, dating);
  } else {
    const std::string site = request.site.value_or(default_site);
    source = SeriesSource{record, profile, derive_unit_state(request.seed, site, r).generator(),
                          request.years, dating};
    if (dating.calendar && dating.calendar->kind() == CalendarKind::gregorian)
      source.leap_state = derive_leap_state(request.seed, site, r).generator();
  }
  if (model.file) source.curves = model.file->curves;
  return source;
}

// Draws every realization into `buffer` without the GIL, taking it back
// every few years to let Python see a signal: a KeyboardInterrupt stops the
// draw at the next year and is raised here.
void draw_all(const Model& model, const SeriesRequest& request, float* buffer, std::size_t days) {
  std::atomic<bool> interrupted{false};
  bool overran = false;
  int since_check = 0;
  const SeriesHooks hooks{{},
                          [&interrupted, &since_check](int /*done*/) {
                            if (++since_check < years_between_signal_checks) return;
                            since_check = 0;
                            const py::gil_scoped_acquire gil;
                            if (PyErr_CheckSignals() != 0) interrupted = true;
                          },
                          [&interrupted] { return interrupted.load(); }};
  {
    const py::gil_scoped_release released;
    for (std::uint64_t r = 0; r < request.realizations && !interrupted && !overran; ++r) {
      RAINPARAMETERS record = *model.record;
      BufferSink sink(buffer + r * days, days);
      if (!draw_series(realization_source(model, request, &record, r), request.jobs, sink, hooks).written)
        overran = true;
    }
  }
  if (interrupted) throw py::error_already_set();
  // Not reached: the buffer holds every day series_days counts.
  if (overran) throw std::logic_error("ombrix: a series drew more days than its array holds");
}

py::array simulate(const Model& model, const py::object& years, const py::object& seed,
                   const std::optional<std::string>& start, const std::string& calendar,
                   const py::object& realizations, const std::optional<std::string>& site, int jobs) {
  const SeriesRequest request =
      series_request(model, {years, seed, start, calendar, realizations, site, jobs});
  const SeriesDating dating = series_dating(request.options);
  const std::size_t days = series_days(dating, request.years);
  // More floats than memory can address would wrap the product: no
  // allocation can hold them.
  if (days != 0 && request.realizations > std::numeric_limits<std::size_t>::max() / sizeof(float) / days)
    throw std::bad_alloc();
  const std::size_t total = days * request.realizations;
  // The array owns the very buffer the engine writes: no copy is made.
  auto buffer = std::make_unique_for_overwrite<float[]>(total == 0 ? 1 : total);
  draw_all(model, request, buffer.get(), days);
  float* data = buffer.release();
  const py::capsule owner(data, [](void* p) { delete[] static_cast<float*>(p); });
  const bool leap_days = dating.calendar && dating.calendar->kind() == CalendarKind::gregorian;
  std::vector<py::ssize_t> shape;
  if (request.realizations > 1) shape.push_back(static_cast<py::ssize_t>(request.realizations));
  if (leap_days) {
    shape.push_back(static_cast<py::ssize_t>(days));
  } else {
    shape.push_back(request.years);
    shape.push_back(days_in_year);
  }
  return py::array_t<float>(shape, data, owner);
}

// One fitted model: its parameters by name, their standard errors, its
// log-likelihood (occurrence and amounts) and AIC.
py::dict fitted(const CurveFit& occurrence, const CurveFit& amounts, AmountFamily family, double aic_value) {
  py::dict parameters;
  py::dict errors;
  const auto add = [&](const CurveFit& part, const std::vector<int>& fields) {
    for (std::size_t i = 0; i < fields.size() && i < part.parameters.size(); ++i) {
      const std::string name = fitted_parameter_name(fields[i], family);
      parameters[py::str(name)] = part.parameters[i];
      errors[py::str(name)] = i < part.standard_errors.size() ? part.standard_errors[i] : NAN;
    }
  };
  add(occurrence,
      {kProbabilityAmplitude, kProbabilityLocation, kProbabilityWidth, profile_field_persistence});
  add(amounts, {kVolumeAmplitude, kVolumeLocation, kVolumeWidth, kVolumeShape, profile_field_first_amount,
                profile_field_first_amount + 1});
  py::dict result;
  result["parameters"] = parameters;
  result["standard_errors"] = errors;
  result["occurrence_log_likelihood"] = occurrence.log_likelihood;
  result["amounts_log_likelihood"] = amounts.log_likelihood;
  result["log_likelihood"] = occurrence.log_likelihood + amounts.log_likelihood;
  result["aic"] = aic_value;
  result["converged"] = occurrence.converged && amounts.converged;
  return result;
}

// The observed and fitted figures of a fit, as --report-format=json lists
// them (NaN for none).
py::list figure_rows(const ReportDocument& document) {
  py::list rows;
  for (const FigureRow& row : document.figures)
    rows.append(py::dict(py::arg("id") = row.id, py::arg("label") = row.label, py::arg("unit") = row.unit,
                         py::arg("observed") = row.first, py::arg("fitted") = row.second,
                         py::arg("basis") = std::string(basis_name(row.second_basis)),
                         py::arg("at_least") = row.first_at_least));
  return rows;
}

std::vector<double> record_values(const RAINPARAMETERS& record) { return {record.values, record.values + 8}; }

// The program's fit of a record given as its CSV text, named `name` in
// messages: the report and each model's figures.
py::dict fit_text(const std::string& text, const std::string& name, const std::string& year_start,
                  double wet_threshold) {
  Options options;
  read_option(options, "--year-start", year_start);
  read_option(options, "--wet-threshold", number_text(wet_threshold));
  ReadSettings settings;
  settings.year_start = *options.year_start;
  settings.wet_threshold = *options.wet_threshold;
  const ReadResult read = read_observed(text, name, settings);
  if (!read.ok()) refuse("Error: " + read.error);
  const ObservedSummary& record = read.record;
  if (const std::string why = unfittable_record(name, record, settings.wet_threshold); !why.empty())
    refuse("Error: " + why);
  ModelFits fits;
  {
    const py::gil_scoped_release released;
    fits = fit_models(fit_data(record));
  }
  if (const std::string failure = failed_fit(name, fits); !failure.empty()) refuse("Error: " + failure);
  const bool profile_usable = profile_fit_usable(fits);
  const FitReport report = fit_report(
      record, fits, {settings.year_start, settings.wet_threshold, profile_usable, reference_years});
  py::dict result;
  result["warnings"] = record.warnings;
  result["original"] =
      fitted(fits.original.occurrence, fits.original.amounts, AmountFamily::exponential, fits.original_aic);
  result["original_record"] = record_values(fits.original.parameters);
  if (profile_usable) {
    const Profile& profile = fits.profile.profile;
    py::dict model = fitted(fits.profile.occurrence, fits.profile.amounts, profile.amounts, fits.profile_aic);
    model["amounts"] = amount_family_name(profile.amounts);
    result["profile"] = model;
    result["profile_record"] = record_values(fits.profile.parameters);
  } else {
    result["profile"] = py::none();
  }
  // The monthly factor, tried on the kept model as --fit tries it: its
  // lines follow the report as they follow it on the program's console.
  ModelFile model;
  model.year_start = settings.year_start;
  model.parameters = report.kept_parameters;
  model.profile = report.kept_profile;
  std::ostringstream factor_lines;
  add_month_factor(factor_lines, record, model);
  result["text"] = report.text + factor_lines.str();
  const bool factor_kept = model.profile.month_sd > 0.0f;
  result["profile_kept"] = report.profile_kept;
  result["month_factor_kept"] = factor_kept;
  result["kept_record"] = record_values(report.kept_parameters);
  result["kept_profile"] = profile_dict(model.profile);
  // The line that runs the kept model: --fit's first line, or with a
  // monthly factor kept the last of the factor's lines.
  result["command_line"] = model_command_line(report.kept_parameters,
                                              report.profile_kept || factor_kept ? &model.profile : nullptr);
  result["figures"] = figure_rows(fit_document(record, report, reference_years));
  return result;
}

}  // namespace

}  // namespace ombrix::python

PYBIND11_MODULE(_ombrix, m) {
  using namespace ombrix::python;
  using ombrix::python::Model;
  m.doc() = "The native half of the ombrix module: the program's model, series engine and fit.";
  py::class_<Model>(m, "NativeModel")
      .def_static(
          "from_map",
          [](double map, std::optional<double> factor, py::object persistence, py::object mix,
             py::object gamma_shape, py::object dry_memory, py::object tail, py::object year_variability,
             py::object month_variability) {
            return map_model(
                map, factor,
                {persistence, mix, gamma_shape, dry_memory, tail, year_variability, month_variability});
          },
          py::arg("map_mm"), py::arg("factor") = py::none(), py::kw_only(),
          py::arg("persistence") = py::none(), py::arg("mix") = py::none(),
          py::arg("gamma_shape") = py::none(), py::arg("dry_memory") = py::none(),
          py::arg("tail") = py::none(), py::arg("year_variability") = py::none(),
          py::arg("month_variability") = py::none())
      .def_static(
          "from_parameters",
          [](const std::vector<double>& parameters, std::optional<double> factor, py::object persistence,
             py::object mix, py::object gamma_shape, py::object dry_memory, py::object tail,
             py::object year_variability, py::object month_variability) {
            return parameters_model(
                parameters, factor,
                {persistence, mix, gamma_shape, dry_memory, tail, year_variability, month_variability});
          },
          py::arg("parameters"), py::arg("factor") = py::none(), py::kw_only(),
          py::arg("persistence") = py::none(), py::arg("mix") = py::none(),
          py::arg("gamma_shape") = py::none(), py::arg("dry_memory") = py::none(),
          py::arg("tail") = py::none(), py::arg("year_variability") = py::none(),
          py::arg("month_variability") = py::none())
      .def_static("load", &file_model, py::arg("path"))
      .def("params_text", &params_text, py::arg("start") = py::none())
      .def("simulate", &simulate, py::arg("years"), py::kw_only(), py::arg("seed"),
           py::arg("start") = py::none(), py::arg("calendar") = "noleap", py::arg("realizations") = 1,
           py::arg("site") = py::none(), py::arg("jobs") = 1)
      .def_property_readonly("record", [](const Model& model) { return record_values(*model.record); })
      .def_property_readonly("factor", [](const Model& model) { return (*model.record)[ombrix::kFactor]; })
      .def_property_readonly(
          "year_start",
          [](const Model& model) {
            const ombrix::MonthDay day = model.file ? model.file->model.year_start : ombrix::MonthDay{8, 1};
            return ombrix::month_day_text(day);
          })
      .def_property_readonly("form",
                             [](const Model& model) {
                               return model.file && model.file->model.form == ombrix::CurveForm::harmonics
                                          ? "harmonics"
                                          : "peak";
                             })
      .def_property_readonly("profile",
                             [](const Model& model) { return profile_dict(model.line.options.profile); });
  m.attr("program_and_version") = ombrix::program_and_version();
  m.def("fit_text", &fit_text, py::arg("text"), py::arg("name"), py::arg("year_start") = "08-01",
        py::arg("wet_threshold") = 0.0);
}
