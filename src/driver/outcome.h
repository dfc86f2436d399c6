// How a run ended and what it takes from the process: the vocabulary every
// command shares with the routing, apart from run.h so that no command's
// header points back up to it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "report/series_figures.h"

namespace ombrix {

// How a run ended; the exit status follows from this alone.
enum class Outcome {
  completed,      // a run finished, or --help / --version was shown: status 0
  quit,           // "Q" in the dialogue, or the console input ended: status 1
  refused,        // a wrong count, an undefined value, a bad option: status 2
  output_failed,  // the series could not be opened, written, flushed or closed, or standard output
                  // could not be written (whatever the route): status 3
  internal_error  // an exception escaped run_program (memory ran out, or a fault of the program's
                  // own); main says so: status 4
};

int exit_status(Outcome outcome);

// The wall clock's seconds since 1970 UTC, low 32 bits: the state the
// generator's own clock seeding takes in that second.
std::uint32_t wall_clock_seed();
// Seconds on the steady clock.
double steady_seconds();

// What the program takes from the process besides its streams. The defaults
// are those of a real process, except that no progress line is shown.
struct RunEnvironment {
  // The seed of a run without --seed, read once when the generator is built.
  std::function<std::uint32_t()> clock_seed = wall_clock_seed;
  // Seconds on a monotonic clock, for the progress line.
  std::function<double()> monotonic_seconds = steady_seconds;
  // Whether a progress line may be shown on the error stream (main: when
  // standard error is a terminal). Never set for scripts and tests that check
  // the streams.
  bool progress = false;
  // The file a run appends to without --output.
  std::string output_path = "Ombrix time series.txt";
  // The descriptor that `out` writes to (main: standard output's), or -1
  // when `out` is no descriptor's. The series file, when it is that very
  // file (--output=/dev/stdout, or "> FILE" onto the file appended to), is
  // written through `out`, as with --output=-.
  int out_descriptor = -1;
  // Whether SIGINT, SIGTERM, SIGHUP and SIGQUIT, arriving while the series is
  // written, let the year in hand reach the target whole before the process
  // ends of that signal (main: true). While the intake waits for the console,
  // and in callers that keep their own signal handling (false), the signals
  // are left alone. A signal that was ignored when the run began stays
  // ignored.
  bool finish_year_on_signal = false;
  // The most years a run draws and writes, whatever the entry asks: a bound
  // for fuzzers, whose cases must stay short. Programs leave it alone.
  int max_years = std::numeric_limits<int>::max();
  // The years of the fixed-seed simulation behind the expected figures of
  // --report and --fit (model_figures): fewer for fuzzers, whose cases must
  // stay short. Programs leave it alone.
  int reference_years = ombrix::reference_years;
  // A NetCDF file's history line, "YYYY-MM-DDThh:mm:ssZ: ombrix ARGUMENTS"
  // (run_program makes it once, from the clock or SOURCE_DATE_EPOCH; empty:
  // none).
  std::string history;
};

}  // namespace ombrix
