// The process entry: the program's arguments and streams, handed to
// run_program, whose result is the exit status.
#include <fcntl.h>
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

  // Descriptors 0 to 2 that the program was started without (">&-") are
  // opened on /dev/null, so that the series file, opened later, never takes
  // one of them: a message or "Finished" would then go into the series. Text
  // for a standard output that was not open is still lost, and says so: its
  // buffer writes to no descriptor and fails with EBADF.
  const bool standard_output_open = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (int fd = 0; fd <= STDERR_FILENO;) {
    fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (fd < 0) break;
    if (fd > STDERR_FILENO) ::close(fd);
  }

  // Standard output through a buffer that keeps why a write failed, so the
  // message can say.
  ombrix::DescriptorBuffer standard_output(standard_output_open ? STDOUT_FILENO : -1);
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
    environment.out_descriptor = standard_output_open ? STDOUT_FILENO : -1;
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
