// The series command: one series drawn from an accepted entry into the tsv
// file it appends to (with its units, or standard output) or a new file in
// another format, then --report's figures and "Finished". The drawing is
// series/draw_series.h's, the files output/'s; this is the orchestration:
// the lock, the stop signals, the progress line, the messages.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "driver/intake.h"
#include "driver/model_setup.h"
#include "driver/options.h"
#include "driver/outcome.h"
#include "driver/scenario_setup.h"
#include "output/series_output.h"

namespace ombrix {

// How the run's series is dated (a calendar once a start is given).
SeriesDating series_dating(const Options& options);

// The refusal of a dated series of `years` that passes the year 9999 (one
// line, without its end), or empty.
std::string dating_refusal(const Options& options, int years);

// The workers a run's series takes: --jobs, else the available cores.
unsigned series_jobs(const Options& options);

// Whether the series goes through `out`: with --output=-, and when the file
// to append to is the very file `out` writes to (/dev/stdout, or the file a
// shell's ">" sent standard output to).
bool series_to_out(const Options& options, const RunEnvironment& environment);

// The streams of a series run.
struct SeriesStreams {
  std::ostream& out;        // the series, when to_standard_output
  std::ostream& console;    // "Finished" and a report on the console
  std::ostream& err;        // the messages and the progress line
  bool to_standard_output;  // series_to_out
};

// What a series is drawn under besides its entry: the run's change
// scenario and its model file, each when given.
struct SeriesInputs {
  std::optional<RunScenario> scenario;
  const RunModel* model = nullptr;
};

// Draws and writes the series of an accepted entry (its years no more than
// environment.max_years), with the run's change scenario when there is one:
// completed; output_failed when the target cannot be opened or written
// (nothing left at a new file's name); quit with `stopped_by` set when a
// stop signal ended it (a new file is not made; an appended file keeps its
// whole years). The seed is --seed, else the environment's clock.
// With a model file its curves replace the entry record's, and its
// attributes join the report's provenance and a NetCDF file's attributes.
Outcome run_series_command(Entry entry, const Options& options, const SeriesStreams& streams,
                           const RunEnvironment& environment, SeriesInputs& inputs, int& stopped_by);

}  // namespace ombrix
