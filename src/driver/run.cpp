#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "driver/commands/batch_command.h"
#include "driver/commands/series_command.h"
#include "driver/descriptor_stream.h"
#include "driver/dialogue.h"
#include "driver/fit_command.h"
#include "driver/intake.h"
#include "driver/options.h"
#include "driver/plot_render.h"
#include "driver/report_output.h"
#include "driver/scenario_setup.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "report/report.h"
#include "scenario/scenario_text.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must be defined by the build"
#endif

namespace ombrix {

namespace {

// How the program ends when the intake gives no entry.
Outcome outcome_without_entry(const Intake& intake) {
  return intake.status == Intake::Status::quit ? Outcome::quit : Outcome::refused;
}

// Arguments on the command line: one entry, no dialogue.
Intake intake_from_arguments(std::span<const std::string> values, std::ostream& err) {
  Intake intake = dispatch(values_from_arguments(values));
  if (intake.status == Intake::Status::wrong_count)
    write_wrong_count_message(err);  // there is nobody to ask: the message alone, and a refusal
  else if (intake.status == Intake::Status::refused)
    err << intake.reason << '\n' << std::flush;
  return intake;
}

// The console: help text, prompt, one line; on a wrong or refused entry the
// dialogue, until an entry fits, the user quits or the input ends.
Intake intake_from_console(std::istream& in, std::ostream& console, std::ostream& err) {
  for (;;) {
    write_help(console);
    write_prompt(console);
    const std::optional<std::string> line = read_console_line(in);
    if (!line) return {Intake::Status::quit, std::nullopt, {}};
    Intake intake = dispatch(values_from_line(*line));
    if (intake.status == Intake::Status::accepted) return intake;
    if (intake.status == Intake::Status::wrong_count)
      write_wrong_count_message(err);
    else
      err << intake.reason << '\n' << std::flush;
    if (ask_quit_or_manual(in, err) != Answer::manual) return {Intake::Status::quit, std::nullopt, {}};
  }
}

}  // namespace

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::completed:
      return 0;
    case Outcome::quit:
      return 1;
    case Outcome::refused:
      return 2;
    case Outcome::output_failed:
      return 3;
    case Outcome::internal_error:
      return 4;
  }
  return 2;
}

std::uint32_t wall_clock_seed() { return static_cast<std::uint32_t>(std::time(nullptr)); }

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

Outcome run_outcome(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
                    std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  const ParsedCommandLine parsed = parse_command_line(arguments);
  if (!parsed.command_line) {
    err << parsed.error << '\n' << std::flush;
    return Outcome::refused;
  }
  const Options& options = parsed.command_line->options;
  const std::vector<std::string>& values = parsed.command_line->values;

  if (options.help) {
    write_help(out);
    out << options_help() << std::flush;
    return Outcome::completed;
  }
  if (options.version) {
    out << "ombrix " OMBRIX_VERSION "\n" << std::flush;
    return Outcome::completed;
  }
  if (options.calendar == CalendarKind::gregorian && !options.start) {
    err << "Error: option --calendar=gregorian needs --start=YYYY-MM-DD: 29 February is placed by the date.\n"
        << std::flush;
    return Outcome::refused;
  }
  if (scenario_requested(options) && options.fit) {
    err << "Error: the change scenario options (--change, --scale-rain, --scale-wetdays, --ramp) go with a "
           "series run, not --fit.\n"
        << std::flush;
    return Outcome::refused;
  }
  if (const std::string refusal = refuse_report_options(options); !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  if (options.fit) return run_fit_command(options, values, out, err, environment.reference_years);
  for (const auto& [given, name] : {std::pair{options.year_start.has_value(), "--year-start"},
                                    std::pair{options.wet_threshold.has_value(), "--wet-threshold"},
                                    std::pair{options.rain_column.has_value(), "--rain-column"},
                                    std::pair{options.date_column.has_value(), "--date-column"},
                                    std::pair{options.missing.has_value(), "--missing"}}) {
    if (given) {
      err << "Error: option " << name << " goes with --fit=FILE.\n" << std::flush;
      return Outcome::refused;
    }
  }

  if (options.plot && !options.report) {
    err << "Error: option --plot=DIR goes with --report or --fit=FILE.\n" << std::flush;
    return Outcome::refused;
  }

  // Many units, each a file of its own: the batch checks its own options.
  if (is_batch(options)) return run_batch_command(options, values, out, err, environment, stopped_by);
  if (const std::string refusal = refuse_batch_options(options); !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  }

  if (const std::string refusal = refuse_scenario_options(options); !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  if (const std::string refusal = refuse_series_options(options, series_dating(options)); !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  }

  // With the series on standard output, everything else leaves it alone.
  const bool to_standard_output = series_to_out(options, environment);
  std::ostream& console = to_standard_output ? err : out;

  Intake intake = values.empty() ? intake_from_console(in, console, err) : intake_from_arguments(values, err);
  if (!intake.entry) return outcome_without_entry(intake);
  if (const std::optional<RecordProblem> problem = check_amounts(*intake.entry->record, options.profile)) {
    err << describe(*problem).substr(0, describe(*problem).size() - 1) << " or the mixture (--mix).\n"
        << std::flush;
    return Outcome::refused;
  }
  std::string scenario_refusal;
  std::optional<RunScenario> scenario = prepare_scenario(options, *intake.entry->record, scenario_refusal);
  if (!scenario_refusal.empty()) {
    err << scenario_refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  if (options.params) {
    // What the run would use, without drawing a number or touching the file.
    write_params(out, *intake.entry->record, series_dating(options).calendar, options.profile);
    if (scenario)
      write_scenario_params(out, scenario->provenance, record_curves(*intake.entry->record),
                            scenario->first_day, options.start.has_value());
    out << std::flush;
    return Outcome::completed;
  }
  if (const std::optional<SeriesCalendar> calendar = series_dating(options).calendar;
      calendar && !calendar->holds_years(std::min(intake.entry->years, environment.max_years))) {
    err << "Error: option --start: " << intake.entry->years << " years from " << iso_date_text(*options.start)
        << " pass the year 9999; start earlier or run fewer years.\n"
        << std::flush;
    return Outcome::refused;
  }
  // The folder is made before anything is drawn, so that a run whose plots
  // cannot be written is not made in vain.
  if (options.plot) {
    if (const std::string failure = prepare_plot_folder(*options.plot); !failure.empty()) {
      err << failure << '\n' << std::flush;
      return Outcome::output_failed;
    }
  }
  return run_series_command(std::move(*intake.entry), options, {out, console, err, to_standard_output},
                            environment, scenario, stopped_by);
}

}  // namespace

int run_program(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
                std::ostream& err, const RunEnvironment& environment) {
  int stopped_by = 0;
  Outcome outcome = run_outcome(arguments, in, out, err, environment, stopped_by);
  if (stopped_by != 0) return 128 + stopped_by;
  // Every route ends here: text lost on its way to standard output (a full
  // disk, a closed pipe, a file size limit) is never a success. A series
  // that failed on standard output has said so already.
  errno = 0;
  out.flush();
  if (!out && outcome != Outcome::output_failed) {
    const int error = stream_error(out) != 0 ? stream_error(out) : errno;
    err << "Error: cannot write to standard output: " << (error != 0 ? std::strerror(error) : "write error")
        << '\n'
        << std::flush;
    outcome = Outcome::output_failed;
  }
  return exit_status(outcome);
}

}  // namespace ombrix
