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
