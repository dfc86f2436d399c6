// --fit: reads an observed record, fits the eight curve parameters to it and
// prints them as a command line, with the log-likelihoods, the share of rain
// the generator cannot make and the observed climate beside the fitted one.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "driver/options.h"
#include "driver/run.h"
#include "model/calendar.h"

namespace ombrix {

struct FitSettings {
  std::string path;  // the observed record
  // The calendar day of the model's day 0: 1 August, the rainy-season year of
  // the help text. A day of a common year (is_common_year_day).
  MonthDay year_start{8, 1};
  double wet_threshold = 0;  // mm, finite, 0 or more: a day is rainy when its rain is above this
};

// The settings of the options. Precondition: options.fit is set; the year
// start and the wet threshold, when given, passed parse_command_line's checks.
FitSettings fit_settings(const Options& options);

// Reads, fits and prints to `out`; warnings (a part of the fit that did not
// converge) to `err`. An unreadable or unusable record gives one line to `err`
// beginning "Error: " and a refusal. Precondition: `settings` holds what its
// fields say.
Outcome run_fit(const FitSettings& settings, std::ostream& out, std::ostream& err);

// The whole of --fit for a parsed command line: refuses value arguments (the
// record alone is fitted), else run_fit on the options' settings.
// Precondition: options.fit is set.
Outcome run_fit_command(const Options& options, std::span<const std::string> values, std::ostream& out,
                        std::ostream& err);

}  // namespace ombrix
