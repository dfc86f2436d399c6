#include "driver/scenario_setup.h"

#include "driver/cli/combination_rules.h"
#include "model/calendar.h"
#include "model/record_text.h"
#include "output/digest.h"
#include "scenario/change_file.h"

namespace ombrix {

namespace {

// The options as a user gave them, for refusals of factors that came from no
// file line.
std::string options_text(const Options& options) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (options.change) add("--change=" + *options.change);
  if (options.scale_rain) add("--scale-rain=" + shortest_text(*options.scale_rain));
  if (options.scale_wetdays) add("--scale-wetdays=" + shortest_text(*options.scale_wetdays));
  if (options.ramp)
    add("--ramp=" + std::to_string(options.ramp->first) + ":" + std::to_string(options.ramp->second));
  return text;
}

// The first factor that --scale-rain or --scale-wetdays took out of the
// bounds a scenario's factors keep (each was within them alone), as one line
// naming its month; empty when there is none.
std::string scaled_factor_refusal(const ChangeScenario& scenario, const std::string& file,
                                  const std::string& options) {
  for (const ScenarioStep& step : scenario.steps)
    for (std::size_t m = 0; m < step.factors.size(); ++m) {
      const MonthFactors& f = step.factors[m];
      const bool rain = !is_plausible_factor(f.rain);
      if (!rain && is_plausible_factor(f.wetdays)) continue;
      std::string reason = rain ? "rain" : "wet-day";
      reason += " factor ";
      reason += shortest_text(rain ? f.rain : f.wetdays);
      reason += " for ";
      reason += month_abbreviation(static_cast<int>(m));
      reason += " is outside 0.01 to 100, the factors a scenario may take";
      if (step.lines[m] > 0 && !file.empty()) {
        std::string line = file;
        line += ":";
        line += std::to_string(step.lines[m]);
        line += ": ";
        line += reason;
        line += " (scaled by ";
        line += options;
        line += ")";
        return line;
      }
      std::string line = "Error: the change scenario (";
      line += options;
      line += "): ";
      line += reason;
      line += ".";
      return line;
    }
  return {};
}

}  // namespace

std::optional<LoadedScenario> load_scenario(const Options& options, int years, std::string& refusal) {
  refusal.clear();
  if (!cli::scenario_requested(options)) return std::nullopt;
  LoadedScenario loaded;
  ChangeScenario& scenario = loaded.scenario;
  std::string sha256;
  if (options.change) {
    loaded.file = *options.change;
    std::string content;
    ChangeFileResult read = read_change_file(loaded.file, &content);
    if (!read.scenario) {
      refusal = read.error;
      return std::nullopt;
    }
    scenario = std::move(*read.scenario);
    // The digest of the very bytes parsed, not of the file read again.
    sha256 = sha256_hex(content);
  }
  if (options.ramp) {
    if (scenario.transient) {
      refusal = "Error: option --ramp goes with a scenario of one set of factors; " + loaded.file +
                " has a year column, which says each year's factors itself.";
      return std::nullopt;
    }
    scenario.ramp = YearRamp{options.ramp->first, options.ramp->second};
  }
  loaded.options = options_text(options);
  const double scale_rain = options.scale_rain.value_or(1.0);
  const double scale_wetdays = options.scale_wetdays.value_or(1.0);
  if (options.scale_rain || options.scale_wetdays) {
    scale_scenario(scenario, scale_rain, scale_wetdays);
    refusal = scaled_factor_refusal(scenario, loaded.file, loaded.options);
    if (!refusal.empty()) return std::nullopt;
  }
  loaded.first_day =
      options.start ? day_of_common_year({static_cast<int>(static_cast<unsigned>(options.start->month())),
                                          static_cast<int>(static_cast<unsigned>(options.start->day()))})
                    : model_year_first_day;
  // The provenance names the file's scenario as given, every step; the run
  // solves only the steps of the years it draws (a step takes a perturbation
  // solve of its own, and a long transient file lists far more years).
  loaded.provenance = scenario_provenance(scenario, loaded.file, sha256, scale_rain, scale_wetdays);
  keep_years_before(scenario, years);
  return loaded;
}

std::string check_scenario_on(const LoadedScenario& loaded, const RAINPARAMETERS& record,
                              const Profile& profile) {
  return check_scenario(loaded.scenario, record_curves(record), loaded.first_day, loaded.file, loaded.options,
                        profile);
}

RunScenario scenario_on(const LoadedScenario& loaded, const RAINPARAMETERS& record, const Profile& profile) {
  return RunScenario{ScenarioYears(loaded.scenario, record_curves(record), loaded.first_day, profile),
                     loaded.provenance, loaded.first_day};
}

std::optional<RunScenario> prepare_scenario(const Options& options, const RAINPARAMETERS& record,
                                            const Profile& profile, int years, std::string& refusal) {
  const std::optional<LoadedScenario> loaded = load_scenario(options, years, refusal);
  if (!loaded) return std::nullopt;
  refusal = check_scenario_on(*loaded, record, profile);
  if (!refusal.empty()) return std::nullopt;
  return scenario_on(*loaded, record, profile);
}

void apply_scenario_year(RunScenario* scenario, Ombrix& generator, int year) {
  if (scenario == nullptr) return;
  bool changed = false;
  const RecordCurves& curves = scenario->years.curves_for(year, changed);
  if (changed) generator.setCurves(curves.probability, curves.volume);
}

}  // namespace ombrix
