// What a run records of its change scenario, and the scenario's texts: the
// --params table and the refusals of factors the model cannot follow.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "scenario/change_file.h"
#include "scenario/perturb.h"

namespace ombrix {

// The provenance of a run's scenario, for the NetCDF attributes, a JSON
// report or an ensemble manifest: everything that, with the record and the
// seed, gives the run again.
struct ScenarioProvenance {
  std::string file;              // --change=FILE as given; empty without one
  std::string file_sha256;       // the file's SHA-256, 64 lowercase hex digits; empty without a file
  double scale_rain = 1.0;       // --scale-rain=F (1 without)
  double scale_wetdays = 1.0;    // --scale-wetdays=F (1 without)
  std::optional<YearRamp> ramp;  // --ramp=Y0:Y1
  bool transient = false;        // the file has a year column
  bool seasonal = false;         // the file has season rows
  // The factors in force, scales applied, from each step's year on: the
  // file's, or one step at year 0 from the scales alone.
  std::vector<ScenarioStep> steps;

  // "year 0: Jan 1.1 1.05, Feb ...; year 30: ..." (rain factor, then wet-day
  // factor, shortest round-trip text).
  std::string factors_text() const;
  // The ramp as "Y0:Y1"; empty without one.
  std::string ramp_text() const;
  // Name and value pairs for a file's attributes, all prefixed
  // "change_scenario": file, file_sha256, scale_rain, scale_wetdays, ramp,
  // form ("monthly", "seasonal", with "transient " before for a year
  // column), factors. Only those that apply.
  std::vector<std::pair<std::string, std::string>> attributes() const;
};

// The provenance of `scenario` as read and scaled.
ScenarioProvenance scenario_provenance(const ChangeScenario& scenario, std::string file, std::string sha256,
                                       double scale_rain, double scale_wetdays);

// The one line refusing a scenario whose factors `factors` of `step` meet
// `problem`: "FILE:LINE: reason" when the month's factors came from the file
// (`file` its name), else "Error: the change scenario (OPTIONS): reason".
std::string scenario_refusal(const PerturbProblem& problem, const ScenarioStep& step,
                             const MonthlyFactors& factors, const std::string& file,
                             const std::string& options_text);

// The first refusal of `scenario` on `base`, checked at each step's full
// factors (the extremes of a ramp) under `profile`; empty when the model
// follows them all.
std::string check_scenario(const ChangeScenario& scenario, const RecordCurves& base, int first_day,
                           const std::string& file, const std::string& options_text,
                           const Profile& profile = {});

// The --params lines of a scenario: its source, the year its factors are
// shown for (the last step's, fully ramped), then one row per month in the
// order of the model's year, from the month of day 0 on: the factors, the
// expected total (mm) and wet days unperturbed and under the scenario, and
// the annual totals of both. `calendar_months` names the months by their
// dates (--start); without it the rows are the model's twelve blocks, named
// also by their days. The expected figures are those under `profile`
// (month_figures).
void write_scenario_params(std::ostream& out, const ScenarioProvenance& provenance, const RecordCurves& base,
                           int first_day, bool calendar_months, const Profile& profile = {});

}  // namespace ombrix
