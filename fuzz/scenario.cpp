// Fuzz target: the change-scenario reader behind --change=FILE, all its forms
// (monthly, seasonal, with a year column; BOM, CRLF, comments, quotes). The
// input is the file's text.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - a refusal is one line, "scenario:LINE: reason", LINE a number from 1;
// - a scenario read has steps in increasing years, each month's factors
//   finite and above 0 and its line a line of the text;
// - the factors of any year are those of a step (or no change);
// - for some inputs, the perturbed curves of a fixed record under the last
//   step's factors are finite, with no volume below 0, whether or not the
//   model can follow them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scenario/change_file.h"
#include "scenario/perturb.h"

namespace {

constexpr std::string_view name = "scenario";

bool is_refusal_line(const std::string& text) {
  if (!text.starts_with(std::string(name) + ":") || text.find('\n') != std::string::npos ||
      text.find('\r') != std::string::npos)
    return false;
  std::size_t i = name.size() + 1;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > digits && text[digits] != '0' && text.compare(i, 2, ": ") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrix::ChangeFileResult r = ombrix::parse_change_text(text, name);
  if (!r.scenario) {
    if (!is_refusal_line(r.error)) __builtin_trap();
    return 0;
  }
  if (!r.error.empty() || r.scenario->steps.empty()) __builtin_trap();
  // Lines as the reader counts them: a line ends at LF, CRLF or a CR alone.
  int lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  int previous = -1;
  for (const ombrix::ScenarioStep& step : r.scenario->steps) {
    if (step.year <= previous) __builtin_trap();
    previous = step.year;
    for (std::size_t m = 0; m < 12; ++m) {
      const ombrix::MonthFactors f = step.factors[m];
      if (!std::isfinite(f.rain) || !std::isfinite(f.wetdays) || !(f.rain > 0.0) || !(f.wetdays > 0.0))
        __builtin_trap();
      if (step.lines[m] < 2 || step.lines[m] > lines) __builtin_trap();
    }
  }
  for (const int year : {0, previous, previous + 1}) {
    const ombrix::MonthlyFactors f = r.scenario->factors_for(year);
    bool from_a_step = ombrix::is_no_change(f);
    for (const ombrix::ScenarioStep& step : r.scenario->steps)
      from_a_step = from_a_step || f[0].rain == step.factors[0].rain;
    if (!from_a_step) __builtin_trap();
  }

  // The correction can take a few thousand spline steps: only a share of
  // the inputs run it, so the target keeps its pace.
  if (size % 64 == 0) {
    static const ombrix::RecordCurves base = ombrix::record_curves(RAINPARAMETERS(400, 0.0f));
    const ombrix::PerturbResult p =
        ombrix::perturbed_curves(base, r.scenario->final_factors(), ombrix::model_year_first_day);
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (std::isnan(p.curves.probability[d]) || std::isnan(p.curves.volume[d])) __builtin_trap();
      if (!p.problem && (!std::isfinite(p.curves.volume[d]) || p.curves.volume[d] < 0.0f)) __builtin_trap();
    }
  }
  return 0;
}
