// The process entry: the program's arguments and streams, handed to
// run_program, whose result is the exit status.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "driver/descriptor_stream.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // Past a file size limit (ulimit -f) a write is cut short at the limit and
  // the next one raises SIGXFSZ, whose default action ends the process there,
  // midway through a line. Ignored, that write fails with EFBIG instead: the
  // series writer cuts its partial year off again and reports the failure.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  ombrix::RunEnvironment environment;
  environment.progress = ::isatty(STDERR_FILENO) == 1;
  environment.finish_year_on_signal = true;
  environment.out_descriptor = STDOUT_FILENO;
  // Standard output through a buffer that keeps why a write failed, so the
  // message can say.
  ombrix::DescriptorBuffer standard_output(STDOUT_FILENO);
  std::ostream out(&standard_output);
  return ombrix::run_program(arguments, std::cin, out, std::cerr, environment);
}
