// An ensemble run: many units (site, realization), one new file each in the
// output folder, drawn on several cores, optionally one shard of the units.
//
// A run is a batch when it has --sites=FILE or --realizations=N. Each unit's
// generator starts from the state derived from --seed, its site id and its
// realization (ensemble/unit_state.h), so a unit's file has the same bytes
// whichever units run beside it, with any --jobs, in any shard. Without
// --sites the run's numbers are one site's (YEARS and MAP, ...), the site id
// "site"; with it, the numbers are YEARS alone and every row of the table is
// a site. Everything is checked before the first unit is drawn: the table,
// the options, the names, and files already at the units' names (refused
// unless --force or --skip-existing). The plan (units, names, files kept,
// manifest entries) is ensemble/plan.h's; each unit is drawn through
// draw_series into the sink open_sink makes, as a single run's new file is.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/outcome.h"

namespace ombrix {

// Runs the batch of options that passed the command line's rules
// (driver/cli/combination_rules.h): completed when every unit of the shard is at its name
// (written or kept); refused (status 2) when the options, the numbers or the
// table are refused, before anything is written; output_failed when a unit
// could not be written (each failure is reported, with nothing left at its
// name, and the other units still run); quit with `stopped_by` set when a
// stop signal ended it (units in flight are abandoned whole). `out` takes
// "Finished"; `err` the messages and the progress.
Outcome run_batch_command(const Options& options, const std::vector<std::string>& values, std::ostream& out,
                          std::ostream& err, const RunEnvironment& environment, int& stopped_by);

}  // namespace ombrix
