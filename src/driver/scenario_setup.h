// The run's change scenario from its options: the file read and checked, the
// shortcuts and the ramp applied, and the curves handed to the generator year
// by year.
#pragma once

#include <optional>
#include <string>

#include "driver/options.h"
#include "model/Ombrix.h"
#include "scenario/perturb.h"
#include "scenario/scenario_text.h"

namespace ombrix {

struct RunScenario {
  ScenarioYears years;
  ScenarioProvenance provenance;
  int first_day;  // the common-year day of model day 0 (perturb.h)
};

// A run's change scenario as its options give it, read and checked as
// numbers but not yet met by any record: what every site of a batch shares.
struct LoadedScenario {
  ChangeScenario scenario;  // the steps of the years the run draws
  ScenarioProvenance provenance;
  int first_day = 0;    // the common-year day of model day 0
  std::string file;     // --change's, or empty
  std::string options;  // the scenario options as given, for refusals
};

// The scenario of `options` for a run of `years` simulated years (years >=
// 1), read from --change once: none, with `refusal` empty, when no scenario
// option is given; none with the refusal when the file cannot be read or the
// options do not go together.
std::optional<LoadedScenario> load_scenario(const Options& options, int years, std::string& refusal);
// Why the model of `record` under `profile` cannot follow the factors of a
// year the run draws ("FILE:LINE: reason" or "Error: ..."), or empty. Solves
// every year drawn.
std::string check_scenario_on(const LoadedScenario& loaded, const RAINPARAMETERS& record,
                              const Profile& profile);
// The scenario on `record`, checked by check_scenario_on: the years' curves
// are solved as they are asked for, so building one is cheap and a batch
// builds one a unit, not one a site.
RunScenario scenario_on(const LoadedScenario& loaded, const RAINPARAMETERS& record, const Profile& profile);

// The scenario of `options` on `record` for a run of `years` simulated years:
// none, with `refusal` empty, when no scenario option is given; none with the
// refusal ("FILE:LINE: reason" or "Error: ...") when the file cannot be read or
// the model cannot follow the factors of a year the run draws. The factors are
// met under `profile`, the one the series is drawn with (a batch site's own).
// Steps of a transient file from year `years` on are read and checked as
// numbers but never solved: the run does not reach them. Precondition:
// years >= 1.
std::optional<RunScenario> prepare_scenario(const Options& options, const RAINPARAMETERS& record,
                                            const Profile& profile, int years, std::string& refusal);

// Sets the generator's curves for simulated year `year`, when they differ
// from the year before's. Nothing without a scenario.
void apply_scenario_year(RunScenario* scenario, Ombrix& generator, int year);

}  // namespace ombrix
