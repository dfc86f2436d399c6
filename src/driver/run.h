// The whole program as a function: options, intake, dialogue, the run and its
// exit status. main() calls it with the process's streams; tests and fuzzers
// call the same code with their own streams, clock and output file.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "driver/outcome.h"

namespace ombrix {

// Runs the program on `arguments` (without the program name) and returns its
// exit status. With finish_year_on_signal, a run stopped by a signal ends the
// process of that signal once the file is closed (or, should a handler of the
// caller's own return, the status is 128 + the signal's number). `out` takes the help text, the prompt and
// "Finished" (or the series with --output=-), `err` the messages.
int run_program(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
                std::ostream& err, const RunEnvironment& environment);

}  // namespace ombrix
