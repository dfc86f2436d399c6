#include "driver/run.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "driver/batch_command.h"
#include "driver/descriptor_stream.h"
#include "driver/dialogue.h"
#include "driver/fit_command.h"
#include "driver/intake.h"
#include "driver/options.h"
#include "driver/plot_render.h"
#include "driver/progress.h"
#include "driver/report_output.h"
#include "driver/scenario_setup.h"
#include "driver/series_files.h"
#include "driver/series_writer.h"
#include "driver/stop_signals.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "output/rain_units.h"
#include "output/series_output.h"
#include "report/report.h"
#include "report/report_plots.h"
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

// Whether the series goes through `out`: with --output=-, and when the file
// to append to is the very file `out` writes to (/dev/stdout, or the file a
// shell's ">" sent standard output to). Through a descriptor of its own the
// series would be appended at the file's end while `out`, at an offset of its
// own, wrote "Finished" over the series from where it stood.
bool series_to_out(const Options& options, const RunEnvironment& environment) {
  const std::string path = options.output.value_or(environment.output_path);
  if (path == standard_output_name) return true;
  if (environment.out_descriptor < 0) return false;
  struct stat file {};
  struct stat standard_output {};
  return ::stat(path.c_str(), &file) == 0 && ::fstat(environment.out_descriptor, &standard_output) == 0 &&
         file.st_dev == standard_output.st_dev && file.st_ino == standard_output.st_ino;
}

// Takes the series file's lock, so that runs appending to one file at once
// follow one another instead of interleaving their years; while another run
// holds it, says so and waits. Where the file keeps no locks the run goes on
// without. False when a stop signal arrived while waiting.
bool take_lock(SeriesWriter& writer, std::ostream& err) {
  SeriesWriter::Lock lock = writer.try_lock();
  if (lock == SeriesWriter::Lock::busy) {
    err << "Note: another run is appending to " << writer.name() << "; this run waits until it ends.\n"
        << std::flush;
    // Tried again every 20 ms: a stop signal cuts the pause short, and one
    // that arrives just before it is seen at the next try, where a blocking
    // flock() would wait on regardless.
    while (lock == SeriesWriter::Lock::busy && !StopSignals::requested()) {
      const struct timespec pause = {0, 20'000'000};
      ::nanosleep(&pause, nullptr);
      lock = writer.try_lock();
    }
  }
  return !StopSignals::requested();
}

// The dates of the series, with --start.
std::optional<SeriesCalendar> series_calendar(const Options& options) {
  if (!options.start) return std::nullopt;
  return SeriesCalendar(*options.start, options.calendar);
}

// Draws and writes the series of an accepted entry; `stopped_by` is set to a
// signal that ended it early.
Outcome run_series(Entry entry, const Options& options, bool to_standard_output, std::ostream& out,
                   std::ostream& console, std::ostream& err, const RunEnvironment& environment,
                   int& stopped_by, std::optional<RunScenario>& scenario) {
  // The clock is read once, here, so a clock-seeded run knows its seed and
  // --seed=N replays it.
  const std::uint32_t seed =
      options.seed ? *options.seed : (environment.clock_seed ? environment.clock_seed() : wall_clock_seed());
  // The default profile draws exactly as the original model.
  auto generator = std::make_unique<Ombrix>(entry.record.get(), seed, options.profile);

  std::optional<RunStatistics> statistics;
  if (options.report) {
    // A dated run's groups are its calendar months, else the year's blocks.
    const DayGroups groups =
        options.start
            ? calendar_month_groups({static_cast<int>(static_cast<unsigned>(options.start->month())),
                                     static_cast<int>(static_cast<unsigned>(options.start->day()))})
            : block_groups();
    statistics.emplace(*entry.record, generator->getProfile(), groups, environment.reference_years);
  }
  // What only the plots need (it grows with the years): kept for --plot alone.
  std::optional<RunPlotFigures> plot_figures;
  if (statistics && options.plot) plot_figures.emplace();
  const auto take_year = [&statistics, &plot_figures](const DaySeries& rain) {
    if (statistics) statistics->add_year(rain);
    if (plot_figures) plot_figures->add_year(rain);
  };
  const int years = std::min(entry.years, environment.max_years);
  const auto finished = [&]() {
    bool plotted = true;
    // The summary goes where "Finished" goes, never into a piped series, or
    // into its own file.
    if (statistics) {
      if (scenario) {
        statistics->set_expected(scenario->years.mean_day_curves());
        statistics->set_provenance(scenario->provenance.attributes());
      }
      const std::string scenario_note = scenario
                                            ? std::string("(expected: under the change scenario") +
                                                  (scenario->provenance.transient || scenario->provenance.ramp
                                                       ? ", the mean of the years drawn"
                                                       : "") +
                                                  ")\n"
                                            : std::string();
      std::ostringstream report;
      statistics->write(report, seed, options.report_format, OMBRIX_VERSION);
      if (options.report_format == ReportFormat::text) report << scenario_note;
      const Outcome delivered =
          deliver_report(report.str(), options.report_file, options.force, console, err);
      if (delivered != Outcome::completed) return delivered;
      if (plot_figures) {
        std::ostringstream table;
        statistics->write(table, seed);
        table << scenario_note;
        std::ostringstream parameters;
        write_params(
            parameters, *entry.record, series_calendar(options), options.profile,
            entry.form == Form::eight_parameters || entry.form == Form::eight_parameters_with_factor);
        const std::vector<PageTable> tables = {{"Simulated against expected", table.str(), {}},
                                               {"Parameters", parameters.str(), {}}};
        plotted = publish_plots(
            *options.plot,
            "Ombrix run: " + std::to_string(statistics->years()) + " years, seed " + std::to_string(seed),
            tables, report_plots(*statistics, *plot_figures, *entry.record), process_path(), err);
      }
    }

    // The generator borrows the record: it goes first.
    generator.reset();
    entry.record.reset();
    if (!plotted) return Outcome::output_failed;
    // A JSON or tsv report on the console is all that stream holds, so that
    // it parses: "Finished" then goes to standard error.
    const bool machine_report =
        statistics && !options.report_file && options.report_format != ReportFormat::text;
    (machine_report ? err : console) << "Finished\n" << std::flush;
    return Outcome::completed;
  };

  if (options.format != SeriesFormat::tsv) {
    const Outcome outcome =
        write_new_series_file(*generator, entry.record.get(), years, options, series_dating(options), seed,
                              take_year, err, environment, stopped_by, scenario ? &*scenario : nullptr);
    return outcome == Outcome::completed ? finished() : outcome;
  }

  std::optional<SeriesWriter> writer;
  if (to_standard_output) {
    writer.emplace(out, "standard output");
  } else {
    SeriesWriter::Opened opened = SeriesWriter::open_file(options.output.value_or(environment.output_path));
    if (!opened.writer) {
      err << opened.failure << '\n' << std::flush;
      return Outcome::output_failed;
    }
    writer.emplace(std::move(*opened.writer));
  }

  writer->set_header(tsv_header(options.units));
  StopSignals stop(environment.finish_year_on_signal);
  if (!take_lock(*writer, err)) {
    // Stopped while waiting for another run: nothing of this one is written.
    (void)writer->close();
    stopped_by = stop.finish();
    return Outcome::quit;
  }
  bool written = writer->write_header();
  if (written && writer->added_line_end())
    err << "Warning: " << writer->name()
        << " did not end with a line end (a run cut short?); one was added before this run's header.\n"
        << std::flush;
  Progress progress(err, environment.progress ? environment.monotonic_seconds : nullptr, years);
  if (written) {
    TsvYearSink sink(*writer, options.units);
    SeriesSource source{*generator, entry.record.get(), seed, years, series_dating(options)};
    if (scenario)
      source.before_year = [&scenario](Ombrix& drawing, int year) {
        apply_scenario_year(&*scenario, drawing, year);
      };
    written = draw_series(source, series_jobs(options), sink, take_year, progress).written;
  }
  progress.clear();
  written = writer->close() && written;
  if (!written) {
    err << writer->failure() << '\n' << std::flush;
    stop.finish();
    return Outcome::output_failed;
  }
  stopped_by = stop.finish();
  if (stopped_by != 0) return Outcome::quit;  // the status is 128 + stopped_by; no "Finished"
  return finished();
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
  std::optional<RunScenario> scenario =
      prepare_scenario(options, *intake.entry->record, options.profile, scenario_refusal);
  if (!scenario_refusal.empty()) {
    err << scenario_refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  if (options.params) {
    // What the run would use, without drawing a number or touching the file.
    write_params(out, *intake.entry->record, series_calendar(options), options.profile,
                 intake.entry->form == Form::eight_parameters ||
                     intake.entry->form == Form::eight_parameters_with_factor);
    if (scenario)
      write_scenario_params(out, scenario->provenance, record_curves(*intake.entry->record),
                            scenario->first_day, options.start.has_value(), options.profile);
    out << std::flush;
    return Outcome::completed;
  }
  if (const std::optional<SeriesCalendar> calendar = series_calendar(options);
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
  return run_series(std::move(*intake.entry), options, to_standard_output, out, console, err, environment,
                    stopped_by, scenario);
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
