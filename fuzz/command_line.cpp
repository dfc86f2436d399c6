// Fuzz target: the command-line route. The input is an argument vector, the
// arguments separated by NUL bytes, options included. The same code as main
// runs with an empty standard input (so no arguments, or options alone, reach
// the console route and end at once), the series going to /dev/null or to the
// output stream, and at most two years drawn.
//
// A --output=PATH names a file that a fuzzer must not create or append to: it
// is turned into --output=/dev/null. "--output=" (refused) and "--output=-"
// stay as they are. A --plot=DIR would make a folder and run gnuplot: it
// becomes "--plot=", which is refused. A --report-file=PATH likewise becomes
// --report-file=/dev/null, which is refused (not a regular file), and so does
// a --model-out=PATH become --model-out=/dev/null. The same
// options with their value as the next argument ("--output PATH") have that
// argument changed alike.
//
// Beyond crashes, hangs and sanitizer reports, it checks the statuses: 0 to 2
// only (/dev/null cannot fail), and "Finished" never after a failed run.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "fuzz_environment.h"

namespace {

std::string harmless(std::string argument) {
  constexpr std::string_view output = "--output=";
  if (argument.starts_with(output) && argument.size() > output.size() && argument != "--output=-")
    return "--output=/dev/null";
  if (argument.starts_with("--plot=")) return "--plot=";
  constexpr std::string_view report_file = "--report-file=";
  if (argument.starts_with(report_file) && argument.size() > report_file.size())
    return "--report-file=/dev/null";
  constexpr std::string_view model_out = "--model-out=";
  if (argument.starts_with(model_out) && argument.size() > model_out.size()) return "--model-out=/dev/null";
  return argument;
}

// The value of "--output", "--plot", "--report-file" or "--model-out" given as the argument
// after it, made harmless as above; nullopt for any other argument. (An
// option or "--" there is no value; changing it anyway keeps no file from
// being written, as those are never taken as one.)
std::optional<std::string> harmless_next(const std::string& option, const std::string& next) {
  if (option == "--output") return next.empty() || next == "-" ? next : "/dev/null";
  if (option == "--plot") return std::string();
  if (option == "--report-file" || option == "--model-out") return next.empty() ? next : "/dev/null";
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ombrix::RunEnvironment environment = fuzz_environment();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  if (!text.empty()) {
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find('\0', start);
      arguments.push_back(harmless(std::string(text.substr(start, end - start))));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i)
      if (std::optional<std::string> value = harmless_next(arguments[i - 1], arguments[i]))
        arguments[i] = std::move(*value);
  }
  std::istringstream in;
  std::ostringstream out, err;
  const int status = ombrix::run_program(arguments, in, out, err, environment);
  const bool finished = out.str().ends_with("Finished\n") || err.str().ends_with("Finished\n");
  if (status < 0 || status > 2 || (status != 0 && finished)) __builtin_trap();
  return 0;
}
