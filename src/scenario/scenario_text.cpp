/*
 * Turns a change scenario into text: name and value pairs, one-line refusals and an aligned table
 * of monthly expectations. Both check_scenario and write_scenario_params run perturbed_curves; the
 * first keeps only the problem and words it through scenario_refusal, the second keeps only the
 * curves. A scenario should therefore pass check_scenario before its table is written. No state is
 * held between calls: ScenarioProvenance carries the file, scales, ramp and steps from
 * scenario_provenance to the attributes and the table.
 */
#include "scenario/scenario_text.h"

#include <algorithm>
#include <cstdio>

#include "model/expectations.h"
#include "model/record_text.h"

namespace ombrix {

namespace {

// Rounds for reading, so 1.23456 with 3 decimals gives "1.235"; factors go through shortest_text
// instead, which keeps their exact value. Text beyond 63 characters is cut by snprintf, not
// written past the buffer.
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

std::string ScenarioProvenance::factors_text() const {
  std::string text;
  for (const ScenarioStep& step : steps) {
    if (!text.empty()) text += "; ";
    text += "year " + std::to_string(step.year) + ":";
    for (std::size_t m = 0; m < 12; ++m)
      text += std::string(m == 0 ? " " : ", ") + std::string(month_abbreviation(static_cast<int>(m))) + " " +
              shortest_text(step.factors[m].rain) + " " + shortest_text(step.factors[m].wetdays);
  }
  return text;
}

std::string ScenarioProvenance::ramp_text() const {
  return ramp ? std::to_string(ramp->from) + ":" + std::to_string(ramp->to) : std::string();
}

// The exact comparisons with 1.0 work because 1 is the value of a scale not given; a scale given
// as 1 changes nothing and is left out too. The factors are written in every case, so a run made
// from scales alone is still fully described.
std::vector<std::pair<std::string, std::string>> ScenarioProvenance::attributes() const {
  std::vector<std::pair<std::string, std::string>> a;
  if (!file.empty()) {
    a.emplace_back("change_scenario_file", file);
    a.emplace_back("change_scenario_file_sha256", file_sha256);
    a.emplace_back("change_scenario_form",
                   std::string(transient ? "transient " : "") + (seasonal ? "seasonal" : "monthly"));
  }
  if (scale_rain != 1.0) a.emplace_back("change_scenario_scale_rain", shortest_text(scale_rain));
  if (scale_wetdays != 1.0) a.emplace_back("change_scenario_scale_wetdays", shortest_text(scale_wetdays));
  if (ramp) a.emplace_back("change_scenario_ramp", ramp_text());
  a.emplace_back("change_scenario_factors", factors_text());
  return a;
}

// The steps are copied, so the result stays valid after the scenario is moved from or destroyed.
ScenarioProvenance scenario_provenance(const ChangeScenario& scenario, std::string file, std::string sha256,
                                       double scale_rain, double scale_wetdays) {
  ScenarioProvenance p;
  p.file = std::move(file);
  p.file_sha256 = std::move(sha256);
  p.scale_rain = scale_rain;
  p.scale_wetdays = scale_wetdays;
  p.ramp = scenario.ramp;
  p.transient = scenario.transient;
  p.seasonal = scenario.seasonal;
  p.steps = scenario.steps;
  return p;
}

// The factor quoted comes from `factors`, while the year and the file line come from `step`, so
// the two may differ. problem.month must be 0 to 11, since it indexes both.
std::string scenario_refusal(const PerturbProblem& problem, const ScenarioStep& step,
                             const MonthlyFactors& factors, const std::string& file,
                             const std::string& options_text) {
  const auto m = static_cast<std::size_t>(problem.month);
  const std::string month(month_abbreviation(problem.month));
  const std::string in_year = step.year > 0 ? " from year " + std::to_string(step.year) : "";
  std::string reason;
  using Kind = PerturbProblem::Kind;
  // There is no default case: a Kind added to PerturbProblem needs its own text here, or the
  // refusal ends with an empty reason.
  switch (problem.kind) {
    case Kind::probability_above_one:
      reason = "wet-day factor " + shortest_text(factors[m].wetdays) + " for " + month + in_year +
               " would raise the wet chance of model day " + std::to_string(problem.day) + " to " +
               fixed(problem.value, 3) +
               ", above 1: refused, not capped (a day certain to rain every year is no longer the "
               "fitted curve); lower the factor";
      break;
    case Kind::below_cut:
      reason = "wet-day factor " + shortest_text(factors[m].wetdays) + " for " + month + in_year +
               " asks for fewer wet days than the month's days give at the model's lowest wet chance (" +
               shortest_text(rain_probability_cut) + "); raise the factor";
      break;
    case Kind::volume_overflows:
      reason = "rain_factor " + shortest_text(factors[m].rain) + " for " + month + in_year +
               " makes the wet-day mean of model day " + std::to_string(problem.day) +
               " too large for the generator; lower the factor";
      break;
    case Kind::not_converged:
      // For this kind problem.value is printed as the relative miss, not as a day's probability or
      // volume.
      reason = "the factors for " + month + in_year + " and its neighbours cannot be met together within " +
               shortest_text(perturb_tolerance) + " (missed by " + shortest_text(problem.value) +
               "); bring neighbouring months' factors closer";
      break;
  }
  // A line of 0 means the month's factors have no line in a file, so the message names the options
  // instead.
  const int line = step.lines[m];
  if (line > 0 && !file.empty()) return file + ":" + std::to_string(line) + ": " + reason;
  return "Error: the change scenario (" + options_text + "): " + reason + ".";
}

// Each step costs a full correction of the curves. The steps are tried in order and the first one
// refused ends the check.
std::string check_scenario(const ChangeScenario& scenario, const RecordCurves& base, int first_day,
                           const std::string& file, const std::string& options_text, const Profile& profile) {
  for (const ScenarioStep& step : scenario.steps) {
    const PerturbResult result = perturbed_curves(base, step.factors, first_day, profile);
    if (result.problem) return scenario_refusal(*result.problem, step, step.factors, file, options_text);
  }
  return {};
}

void write_scenario_params(std::ostream& out, const ScenarioProvenance& provenance, const RecordCurves& base,
                           int first_day, bool calendar_months, const Profile& profile) {
  const ScenarioStep last = provenance.steps.empty() ? ScenarioStep{} : provenance.steps.back();
  // The result's problem is dropped here: after a failed correction the scenario columns would
  // show the curves of its last step.
  const RecordCurves perturbed = perturbed_curves(base, last.factors, first_day, profile).curves;
  const MonthFigures before = month_figures(base, first_day, profile);
  const MonthFigures after = month_figures(perturbed, first_day, profile);

  std::string source;
  if (!provenance.file.empty()) source = provenance.file + " (sha256 " + provenance.file_sha256 + ")";
  // Captures source by reference and puts the comma only between entries, so scales without a file
  // start the line cleanly. The ramp is added further down, hence source is printed only after
  // that.
  const auto add_option = [&source](const std::string& text) {
    source += (source.empty() ? "" : ", ") + text;
  };
  if (provenance.scale_rain != 1.0) add_option("--scale-rain=" + shortest_text(provenance.scale_rain));
  if (provenance.scale_wetdays != 1.0)
    add_option("--scale-wetdays=" + shortest_text(provenance.scale_wetdays));
  std::string from = "simulated year " + std::to_string(last.year) + " on";
  if (provenance.ramp) {
    // Full factors need both the step begun and the ramp ended: a step at year 0 with ramp 10:40
    // gives year 40, a step at year 50 gives 50.
    from = "simulated year " + std::to_string(std::max(last.year, provenance.ramp->to)) +
           " on (ramped in from no change in year " + std::to_string(provenance.ramp->from) + ")";
    add_option("--ramp=" + provenance.ramp_text());
  }
  out << "change scenario: " << source << '\n';
  out << "scenario factors shown: those of " << from << '\n';

  // The months in the order of the model's year.
  const std::array<int, days_in_year> months = months_of_model_days(first_day);
  // Months are listed by first appearance: first_day 212 gives August first and July last. If day
  // 0 falls inside a month, that month's days lie at both ends of the year, yet it gets one row,
  // the first.
  std::vector<int> order;
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (std::find(order.begin(), order.end(), months[d]) == order.end()) order.push_back(months[d]);

  std::vector<std::vector<std::string>> rows = {{"month", "rain factor", "wet-day factor", "total (mm)",
                                                 "scenario total (mm)", "wet days", "scenario wet days"}};
  double totals[2] = {0.0, 0.0};
  double wet[2] = {0.0, 0.0};
  for (const int month : order) {
    const auto m = static_cast<std::size_t>(month);
    std::string name(month_abbreviation(month));
    if (!calendar_months) {
      // Without dates the months are the model's blocks: name their days.
      int first = -1, last_day = -1;
      // With first_day 212, August becomes "days 0-30". The range describes the month only if its
      // days are contiguous; a month split over the year's ends would read 0-364.
      for (std::size_t d = 0; d < days_in_year; ++d)
        if (months[d] == month) {
          if (first < 0) first = static_cast<int>(d);
          last_day = static_cast<int>(d);
        }
      name += " (days " + std::to_string(first) + "-" + std::to_string(last_day) + ")";
    }
    rows.push_back({name, shortest_text(last.factors[m].rain), shortest_text(last.factors[m].wetdays),
                    fixed(before.totals[m], 1), fixed(after.totals[m], 1), fixed(before.wet_days[m], 2),
                    fixed(after.wet_days[m], 2)});
    // Sums the unrounded figures, so the year row can differ in its last digit from the sum of the
    // printed rows.
    totals[0] += before.totals[m];
    totals[1] += after.totals[m];
    wet[0] += before.wet_days[m];
    wet[1] += after.wet_days[m];
  }
  rows.push_back(
      {"year", "", "", fixed(totals[0], 1), fixed(totals[1], 1), fixed(wet[0], 2), fixed(wet[1], 2)});

  // Sized from the header row, so no row may have more cells than its seven.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  for (const auto& row : rows) {
    // The first column is padded on the right, the others on the left so that the numbers line up.
    std::string line = row[0] + std::string(widths[0] - row[0].size(), ' ');
    for (std::size_t c = 1; c < row.size(); ++c)
      line += "  " + std::string(widths[c] - row[c].size(), ' ') + row[c];
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  }
}

}  // namespace ombrix
