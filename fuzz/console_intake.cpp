// Fuzz target: the console route. The input is standard input as a user might
// type it (or a script pipe it): the entry line, answers to the wrong-count
// dialogue, new entries. The same code as main runs, with the series going to
// /dev/null and at most two years drawn, so each case stays short.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the console route
// promises: it ends with status 0 after "Finished", or with status 1 (quit or
// end of input); nothing is refused outright there and /dev/null cannot fail.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/run.h"
#include "fuzz_environment.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ombrix::RunEnvironment environment = fuzz_environment();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out, err;
  const int status = ombrix::run_program({}, in, out, err, environment);
  const bool finished = out.str().ends_with("Finished\n");
  if (!((status == 0 && finished) || (status == 1 && !finished))) __builtin_trap();
  return 0;
}
