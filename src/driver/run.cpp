#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "driver/cli/combination_rules.h"
#include "driver/cli/documents.h"
#include "driver/commands/batch_command.h"
#include "driver/commands/fit_command.h"
#include "driver/commands/fit_sites_command.h"
#include "driver/commands/network_command.h"
#include "driver/commands/normals_command.h"
#include "driver/commands/series_command.h"
#include "driver/descriptor_stream.h"
#include "driver/dialogue.h"
#include "driver/intake.h"
#include "driver/model_setup.h"
#include "driver/options.h"
#include "driver/path_collisions.h"
#include "driver/plot_render.h"
#include "driver/report_output.h"
#include "driver/scenario_setup.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/record_text.h"
#include "report/report.h"
#include "scenario/scenario_text.h"

namespace ombrix {

namespace {

// How the program ends when the intake gives no entry.
Outcome outcome_without_entry(const Intake& intake) {
  return intake.status == Intake::Status::quit ? Outcome::quit : Outcome::refused;
}

// Arguments on the command line: one entry, no dialogue. An argument is read
// as far as it is a number, as it always was ("0,1" is 0); one that is not
// wholly a number is said so, since its rest is dropped without a trace.
Intake intake_from_arguments(std::span<const std::string> values, std::ostream& err) {
  for (const std::string& value : values) {
    if (reads_as_whole_number(value)) continue;
    err << "Warning: the argument \"" << value << "\" is not wholly a number; it is read as "
        << values_from_arguments(std::span(&value, 1)).typed.front()
        << (value.find(',') != std::string::npos ? " (numbers take a decimal point, not a comma).\n" : ".\n")
        << std::flush;
  }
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

// An argument as a shell would take it back: as it is when it holds only
// characters no shell treats specially, else in single quotes.
std::string shell_word(std::string_view argument) {
  const bool plain = !argument.empty() && std::ranges::all_of(argument, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_=.,:/+@%").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(argument);
  std::string quoted = "'";
  for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The run's line of a NetCDF history, as CF asks and NCO writes it: the time
// the run began (UTC, to the second), then the command line. The time is
// SOURCE_DATE_EPOCH's when that holds seconds since 1970, as the
// reproducible-builds convention has it, so two runs can write the same bytes.
std::string history_line(std::span<const std::string> arguments) {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (errno == 0 && *end == '\0' && seconds >= 0) now = static_cast<std::time_t>(seconds);
  }
  std::tm utc{};
  char stamp[32] = "1970-01-01T00:00:00Z";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string(stamp) + ": ombrix";
  for (const std::string& argument : arguments) line += " " + shell_word(argument);
  return line;
}

// The model file of a run, read and checked beside the run's options; none,
// with `refused` set, when the file or the options are refused (said on
// `err`).
std::optional<RunModel> prepare_model(const Options& options, std::ostream& err, bool& refused) {
  refused = false;
  RunModelRead read = run_model_of(options);
  if (!read.refusal.empty()) {
    err << read.refusal << '\n' << std::flush;
    refused = true;
    return std::nullopt;
  }
  return std::move(read.model);
}

// The entry of a run: the numbers of the command line or the console, or,
// with a model file, the years alone and the record the model is drawn on.
Intake single_series_intake(const CommandLine& line, const RunModel* model, std::istream& in,
                            std::ostream& console, std::ostream& err) {
  if (model == nullptr)
    return line.values.empty() ? intake_from_console(in, console, err)
                               : intake_from_arguments(line.values, err);
  Intake intake = dispatch_years(values_from_arguments(line.values),
                                 std::make_unique<RAINPARAMETERS>(model_record(*model)));
  if (intake.status == Intake::Status::refused) err << intake.reason << '\n' << std::flush;
  return intake;
}

// A single series: the intake of its numbers (or its model file), the checks
// of its entry, and the run.
Outcome run_single_series(const CommandLine& line, std::istream& in, std::ostream& out, std::ostream& err,
                          const RunEnvironment& environment, int& stopped_by) {
  bool model_refused = false;
  const std::optional<RunModel> model = prepare_model(line.options, err, model_refused);
  if (model_refused) return Outcome::refused;
  // A model file's profile is the run's (options of a profile beside it are refused).
  Options model_options = line.options;
  if (model) model_options.profile = model->model.profile;
  const Options& options = model ? model_options : line.options;
  // With the series on standard output, everything else leaves it alone.
  const bool to_standard_output = series_to_out(options, environment);
  std::ostream& console = to_standard_output ? err : out;

  Intake intake = single_series_intake(line, model ? &*model : nullptr, in, console, err);
  if (!intake.entry) return outcome_without_entry(intake);
  if (const std::string refusal =
          model ? std::string() : amounts_refusal(*intake.entry->record, options.profile);
      !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  std::string scenario_refusal;
  // Only the years drawn are solved (at least year 0: a run of none still
  // checks its first step).
  const int years_drawn = std::max(1, std::min(intake.entry->years, environment.max_years));
  SeriesInputs inputs{
      prepare_scenario(options, *intake.entry->record, options.profile, years_drawn, scenario_refusal),
      model ? &*model : nullptr};
  if (!scenario_refusal.empty()) {
    err << scenario_refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  if (options.params) {
    // What the run would use, without drawing a number or touching the file.
    if (model)
      write_model_params(out, *model, options);
    else
      write_params(out, *intake.entry->record, series_dating(options).calendar, options.profile,
                   intake.entry->form == Form::eight_parameters ||
                       intake.entry->form == Form::eight_parameters_with_factor);
    if (inputs.scenario)
      write_scenario_params(out, inputs.scenario->provenance, record_curves(*intake.entry->record),
                            inputs.scenario->first_day, options.start.has_value(), options.profile);
    out << std::flush;
    return Outcome::completed;
  }
  if (const std::string refusal =
          span_refusal(options, intake.entry->years, std::min(intake.entry->years, environment.max_years));
      !refusal.empty()) {
    err << refusal << '\n' << std::flush;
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
                            environment, inputs, stopped_by);
}

// The command line: its options read and checked together, then the one
// command they ask for.
Outcome run_outcome(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
                    std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  const ParsedCommandLine parsed = parse_command_line(arguments);
  const auto refuse = [&err](const std::string& refusal) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  };
  if (!parsed.command_line) return refuse(parsed.error);
  const Options& options = parsed.command_line->options;
  const std::vector<std::string>& values = parsed.command_line->values;

  if (options.help) {
    write_help(out);
    out << cli::help_text() << std::flush;
    return Outcome::completed;
  }
  if (options.version) {
    out << program_and_version() << '\n' << std::flush;
    return Outcome::completed;
  }
  if (const std::string refusal = cli::check_combinations(*parsed.command_line); !refusal.empty())
    return refuse(refusal);
  if (const std::string refusal = refuse_path_collisions(options, environment.output_path,
                                                         cli::route_of(options) == cli::Route::ensemble);
      !refusal.empty())
    return refuse(refusal);
  if (const std::string refusal = refuse_existing_report(options); !refusal.empty()) return refuse(refusal);
  switch (cli::route_of(options)) {
    case cli::Route::fit:
      if (options.sites_out) return run_fit_sites_command(options, out, err, environment);
      return run_fit_command(options, values, out, err, environment.reference_years);
    case cli::Route::ensemble:
      // Many units, each a file of its own.
      return run_batch_command(options, values, out, err, environment, stopped_by);
    case cli::Route::normals:
      return run_normals_command(options, out, err);
    case cli::Route::network:
      return run_network_command(options, values, out, err, environment, stopped_by);
    case cli::Route::fit_network:
      return run_fit_network_command(options, out, err);
    case cli::Route::series:
      break;
  }
  return run_single_series(*parsed.command_line, in, out, err, environment, stopped_by);
}

}  // namespace

int run_program(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
                std::ostream& err, const RunEnvironment& environment) {
  int stopped_by = 0;
  RunEnvironment run = environment;
  if (run.history.empty()) run.history = history_line(arguments);
  Outcome outcome = run_outcome(arguments, in, out, err, run, stopped_by);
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
