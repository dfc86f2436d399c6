#include "driver/commands/series_command.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "driver/commands/series_report.h"
#include "driver/intake.h"
#include "driver/progress.h"
#include "driver/stop_signals.h"
#include "model/calendar.h"
#include "model/month_factor.h"
#include "model/record_text.h"
#include "model/year_factor.h"
#include "output/formats.h"
#include "output/new_file.h"
#include "output/open_sink.h"
#include "output/tsv_file.h"
#include "series/draw_series.h"
#include "series/workers.h"  // available_cores: the workers a run takes without --jobs

namespace ombrix {

namespace {

// SWMM's own examples name their stations so.
constexpr const char* default_station = "STA01";

// What the steps of one series run share.
struct SeriesCall {
  const Options& options;
  const SeriesStreams& streams;
  const RunEnvironment& environment;
  RAINPARAMETERS* record;
  int years;
  std::uint32_t seed;
  RunScenario* scenario;  // null without one
  const RunModel* model;  // null without one
  std::function<void(const DaySeries&)> take_year;
};

SinkTarget single_target(const Options& options, const SeriesDating& dating, int years) {
  SinkTarget target;
  target.path = *options.output;
  target.replace = options.force;
  target.units = options.units;
  target.dating = dating;
  target.years = years;
  // NetCDF without --station names the program (open_sink).
  target.station = options.station.value_or(options.format == SeriesFormat::netcdf ? "" : default_station);
  target.lat = options.lat;
  target.lon = options.lon;
  target.elev = options.elev;
  return target;
}

// Draws the series into `sink` with the progress line on the error stream.
bool draw_into(const SeriesCall& call, YearSink& sink) {
  const Options& options = call.options;
  Progress progress(call.streams.err,
                    call.environment.progress ? call.environment.monotonic_seconds : nullptr, call.years);
  // The default profile draws exactly as the original model.
  SeriesSource source =
      seeded_source(call.record, options.profile, call.seed, call.years, series_dating(options));
  if (call.model != nullptr) source.curves = call.model->curves;
  if (RunScenario* scenario = call.scenario; scenario != nullptr)
    source.before_year = [scenario](Ombrix& drawing, int year) {
      apply_scenario_year(scenario, drawing, year);
    };
  const SeriesHooks hooks{call.take_year, [&progress](int done) { progress.update(done); },
                          StopSignals::requested};
  const bool written = draw_series(source, series_jobs(options), sink, hooks).written;
  progress.clear();
  return written;
}

// Draws the series into a new file at options.output in options.format (not
// tsv), or onto standard output with --output=-: refused (nothing touched)
// when the file exists and --force is not given; output_failed when it
// cannot be written, and then nothing is at the final name; quit, with
// `stopped_by` set, when a stop signal ended the run (nothing at the final
// name either); else completed.
Outcome write_new_file(const SeriesCall& call, int& stopped_by) {
  const Options& options = call.options;
  std::ostream& err = call.streams.err;
  // Asked for by name: a new file that is standard output's under another
  // name is still made anew (and "Finished" goes to standard error).
  const bool piped = *options.output == standard_output_name;
  if (const std::string refusal = piped ? std::string() : refuse_existing(*options.output, options.force);
      !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  const SeriesDating dating = series_dating(options);
  if (dating.calendar && !dating.calendar->holds_years(call.years)) {
    err << "Error: " << call.years << " years from the start go past the year 9999.\n" << std::flush;
    return Outcome::refused;
  }
  // Taken before the temporary file exists, so a stop signal can never leave
  // it behind.
  StopSignals stop(call.environment.finish_year_on_signal);
  SinkProvenance provenance{program_and_version(), call.seed, {}, options.profile};
  provenance.history = call.environment.history;
  provenance.institution = options.institution.value_or("");
  provenance.references = options.references.value_or("");
  if (call.scenario != nullptr) provenance.attributes = call.scenario->provenance.attributes();
  if (call.model != nullptr)
    for (auto& attribute : model_attributes(*call.model))
      provenance.attributes.push_back(std::move(attribute));
  SinkTarget target = single_target(options, dating, call.years);
  if (piped) target.stream = &call.streams.out;  // FormatRow::streams: a text format, as the rules check
  const OpenedSink opened = open_sink(options.format, target, provenance);
  if (!opened.sink) {
    err << opened.failure << '\n' << std::flush;
    stop.finish();
    return Outcome::output_failed;
  }
  YearSink& sink = *opened.sink;
  bool written = draw_into(call, sink);
  if (written && StopSignals::requested()) {
    // A run cut short leaves no file: a part of a series would pass for one.
    sink.abandon();
    stopped_by = stop.finish();
    return Outcome::quit;
  }
  written = written && sink.finish();
  if (!written) {
    err << sink.failure() << '\n' << std::flush;
    sink.abandon();
    stop.finish();
    return Outcome::output_failed;
  }
  stopped_by = stop.finish();
  return stopped_by != 0 ? Outcome::quit : Outcome::completed;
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

// The tsv target: standard output, or the file appended to.
std::optional<SeriesWriter> open_tsv(const SeriesCall& call) {
  if (call.streams.to_standard_output) return SeriesWriter(call.streams.out, "standard output");
  SeriesWriter::Opened opened =
      SeriesWriter::open_file(call.options.output.value_or(call.environment.output_path));
  if (!opened.writer) call.streams.err << opened.failure << '\n' << std::flush;
  return std::move(opened.writer);
}

// Appends the series to the tsv file (or standard output): completed,
// output_failed, or quit with `stopped_by` set; the years written stay.
Outcome append_tsv(const SeriesCall& call, int& stopped_by) {
  std::ostream& err = call.streams.err;
  std::optional<SeriesWriter> writer = open_tsv(call);
  if (!writer) return Outcome::output_failed;
  writer->set_header(tsv_header(call.options.units));
  StopSignals stop(call.environment.finish_year_on_signal);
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
  if (written) {
    TsvYearSink sink(*writer, call.options.units);
    written = draw_into(call, sink);
  }
  written = writer->close() && written;
  if (!written) {
    err << writer->failure() << '\n' << std::flush;
    stop.finish();
    return Outcome::output_failed;
  }
  stopped_by = stop.finish();
  return stopped_by != 0 ? Outcome::quit
                         : Outcome::completed;  // after a stop: 128 + stopped_by, no "Finished"
}

}  // namespace

SeriesDating series_dating(const Options& options) {
  if (!options.start) return {};
  return {SeriesCalendar(*options.start, options.calendar)};
}

std::string amounts_refusal(const RAINPARAMETERS& record, const Profile& profile) {
  const std::optional<RecordProblem> problem = check_amounts(record, profile);
  if (!problem) return {};
  // describe() ends its advice with a full stop; what widens the largest
  // rain beyond the exponential's joins it: the tail, the mixture, or else
  // the yearly or the monthly factor.
  const std::string text = describe(*problem);
  const char* widening = has_tail(profile)                          ? " or the tail (--tail)."
                         : profile.amounts == AmountFamily::mixture ? " or the mixture (--mix)."
                         : !has_month_factor(profile) ? " or the yearly factor (--year-variability)."
                         : has_year_factor(profile)
                             ? " or the yearly and monthly factors (--year-variability, --month-variability)."
                             : " or the monthly factor (--month-variability).";
  return text.substr(0, text.size() - 1) + widening;
}

std::string span_refusal(const Options& options, int years, int checked_years) {
  const std::optional<SeriesCalendar> calendar = series_dating(options).calendar;
  if (!calendar || calendar->holds_years(checked_years)) return {};
  return "Error: option --start: " + std::to_string(years) + " years from " + iso_date_text(*options.start) +
         " pass the year 9999; start earlier or run fewer years.";
}

unsigned series_jobs(const Options& options) { return options.jobs.value_or(available_cores()); }

// Through a descriptor of its own the series would be appended at the file's
// end while `out`, at an offset of its own, wrote "Finished" over the series
// from where it stood.
bool series_to_out(const Options& options, const RunEnvironment& environment) {
  const std::string path = options.output.value_or(environment.output_path);
  if (path == standard_output_name) return true;
  if (environment.out_descriptor < 0) return false;
  struct stat file {};
  struct stat standard_output {};
  return ::stat(path.c_str(), &file) == 0 && ::fstat(environment.out_descriptor, &standard_output) == 0 &&
         file.st_dev == standard_output.st_dev && file.st_ino == standard_output.st_ino;
}

Outcome run_series_command(Entry entry, const Options& options, const SeriesStreams& streams,
                           const RunEnvironment& environment, SeriesInputs& inputs, int& stopped_by) {
  // The clock is read once, here, so a clock-seeded run knows its seed and
  // --seed=N replays it.
  const std::uint32_t seed =
      options.seed ? *options.seed : (environment.clock_seed ? environment.clock_seed() : wall_clock_seed());
  std::optional<RunFigures> figures;
  if (options.report) figures.emplace(options, *entry.record, environment.reference_years);
  RunScenario* const run_scenario = inputs.scenario ? &*inputs.scenario : nullptr;
  const SeriesCall call{options,
                        streams,
                        environment,
                        entry.record.get(),
                        std::min(entry.years, environment.max_years),
                        seed,
                        run_scenario,
                        inputs.model,
                        [&figures](const DaySeries& rain) {
                          if (figures) figures->add_year(rain);
                        }};
  const Outcome drawn =
      format_row(options.format).appends ? append_tsv(call, stopped_by) : write_new_file(call, stopped_by);
  if (drawn != Outcome::completed) return drawn;
  if (figures) {
    const Outcome delivered =
        figures->deliver(options, entry, seed, {run_scenario, inputs.model}, streams.console, streams.err);
    if (delivered != Outcome::completed) return delivered;
  }
  // A JSON or tsv report on the console is all that stream holds, so that it
  // parses: "Finished" then goes to standard error.
  const bool machine_report = figures && !options.report_file && options.report_format != ReportFormat::text;
  (machine_report ? streams.err : streams.console) << "Finished\n" << std::flush;
  return Outcome::completed;
}

}  // namespace ombrix
