// The process entry: the program's arguments and streams, handed to
// run_program, whose result is the exit status.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "driver/descriptor_stream.h"
#include "driver/run.h"

namespace {

// "Error: internal error: WHAT." on one line, whatever line ends WHAT holds,
// without allocating (memory may be what ran out).
void write_internal_error(const char* what) {
  std::cerr << "Error: internal error: ";
  for (const char* c = what; *c != '\0'; ++c) std::cerr.put(*c == '\n' || *c == '\r' ? ' ' : *c);
  std::cerr << ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit (ulimit -f) a write is cut short at the limit and
  // the next one raises SIGXFSZ, whose default action ends the process there,
  // midway through a line. Ignored, that write fails with EFBIG instead: the
  // series writer cuts its partial year off again and reports the failure.
  std::signal(SIGXFSZ, SIG_IGN);

  // Standard output through a buffer that keeps why a write failed, so the
  // message can say.
  ombrix::DescriptorBuffer standard_output(STDOUT_FILENO);
  std::ostream out(&standard_output);
  // Nothing escapes as an uncaught exception (std::terminate, abort, a core
  // file): memory running out (a huge record to fit) or a fault of the
  // program's own ends in one line and a status of its own. The file a run
  // was writing holds whole years: it is written a whole year at a time.
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ombrix::RunEnvironment environment;
    environment.progress = ::isatty(STDERR_FILENO) == 1;
    environment.finish_year_on_signal = true;
    environment.out_descriptor = STDOUT_FILENO;
    return ombrix::run_program(arguments, std::cin, out, std::cerr, environment);
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory.\n";
  } catch (const std::exception& e) {
    write_internal_error(e.what());
  } catch (...) {
    write_internal_error("an exception of unknown type");
  }
  std::cerr << std::flush;
  return ombrix::exit_status(ombrix::Outcome::internal_error);
}
