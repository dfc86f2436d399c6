// --fit-normals: a model fitted to a table of monthly normals
// (fit/normals_fit.h), printed month by month beside the table and, with
// --model-out, written as a model file.
#pragma once

#include <ostream>

#include "driver/options.h"
#include "driver/outcome.h"

namespace ombrix {

// Reads the table at options.fit_normals (a regular file of at most
// max_normals_table_bytes), fits the harmonic curves and the profile with
// options.harmonics (0 or none: chosen) and the model's day 0 at
// options.year_start (08-01), and prints the method, the kept harmonics,
// each month's target beside the fitted closed-form figure, and the
// largest miss; then writes the model file to options.model_out when
// given (a new file, replaced only with --force). A table that cannot be
// read or used: one "Error: " line on `err` and a refusal. Precondition:
// the command line passed the combination rules.
Outcome run_normals_command(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace ombrix
