// Where --report and --fit put their report: on the console stream, or, with
// --report-file, in a new file that appears whole (output/new_file.h).
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "driver/options.h"
#include "driver/outcome.h"

namespace ombrix {

// One "Error: " line (without its end) when the options name a report file
// that may not be made (it exists and no --force, or it is not a regular
// file), so that a run is refused before it draws a year, not after; empty
// when it may. The same for --model-out's file and --sites-out's table, which
// may also never be the file a model is fitted to. That the report options go with --report or --fit is the
// command line's rule (driver/cli/combination_rules.h).
std::string refuse_existing_report(const Options& options);

// Writes `text` to `out`, or to the new file `file` (replaced only with
// `force`). A file that cannot be written gives one line on `err` and
// output_failed, and leaves nothing behind.
Outcome deliver_report(const std::string& text, const std::optional<std::string>& file, bool force,
                       std::ostream& out, std::ostream& err);

}  // namespace ombrix
