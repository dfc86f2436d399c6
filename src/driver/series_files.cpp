#include "driver/series_files.h"

#include "driver/progress.h"
#include "driver/stop_signals.h"
#include "ensemble/parallel_units.h"  // available_cores: the workers a run takes without --jobs
#include "output/new_file.h"
#include "output/open_sink.h"
#include "output/tsv_file.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must be defined by the build"
#endif

namespace ombrix {

namespace {

// SWMM's own examples name their stations so.
constexpr const char* default_station = "STA01";

SinkTarget single_target(const Options& options, const SeriesDating& dating, int years) {
  SinkTarget target;
  target.path = *options.output;
  target.replace = options.force;
  target.units = options.units;
  target.dating = dating;
  target.years = years;
  target.station = options.station.value_or(default_station);
  target.lat = options.lat.value_or(0.0);
  target.lon = options.lon.value_or(0.0);
  target.elev = options.elev.value_or(0.0);
  return target;
}

}  // namespace

unsigned series_jobs(const Options& options) { return options.jobs.value_or(available_cores()); }

SeriesDating series_dating(const Options& options) {
  if (!options.start) return {};
  return {SeriesCalendar(*options.start, options.calendar)};
}

std::string refuse_series_options(const Options& options, const SeriesDating& dating) {
  const std::string format = format_name(options.format);
  if (options.format != SeriesFormat::tsv) {
    if (!options.output || *options.output == standard_output_name)
      return "Error: --format=" + format + " makes a new file: give it a name with --output=FILE.";
    if (!dating.calendar && options.format != SeriesFormat::csv)
      return "Error: --format=" + format +
             " writes calendar dates: give the first day with --start=YYYY-MM-DD.";
  }
  if (options.force && options.format == SeriesFormat::tsv && !options.report_file)
    return "Error: option --force goes with a format that makes a new file (--format=csv, ...).";
  if (options.station && options.format != SeriesFormat::swmm)
    return "Error: option --station goes with --format=swmm.";
  if ((options.lat || options.lon || options.elev) && options.format != SeriesFormat::swatplus)
    return "Error: options --lat, --lon and --elev go with --format=swatplus.";
  return {};
}

Outcome write_new_series_file(RAINPARAMETERS* record, int years, const Options& options,
                              const SeriesDating& dating, std::uint32_t seed,
                              const std::function<void(const DaySeries&)>& take_year, std::ostream& err,
                              const RunEnvironment& environment, int& stopped_by, RunScenario* scenario) {
  if (const std::string refusal = refuse_existing(*options.output, options.force); !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::refused;
  }
  if (dating.calendar && !dating.calendar->holds_years(years)) {
    err << "Error: " << years << " years from the start go past the year 9999.\n" << std::flush;
    return Outcome::refused;
  }
  // Taken before the temporary file exists, so a stop signal can never leave
  // it behind.
  StopSignals stop(environment.finish_year_on_signal);
  SinkProvenance provenance{"ombrix " OMBRIX_VERSION, seed, {}, options.profile};
  if (scenario != nullptr) provenance.attributes = scenario->provenance.attributes();
  const OpenedSink opened = open_sink(options.format, single_target(options, dating, years), provenance);
  if (!opened.sink) {
    err << opened.failure << '\n' << std::flush;
    stop.finish();
    return Outcome::output_failed;
  }
  YearSink& sink = *opened.sink;
  Progress progress(err, environment.progress ? environment.monotonic_seconds : nullptr, years);
  SeriesSource source = seeded_source(record, options.profile, seed, years, dating);
  if (scenario != nullptr)
    source.before_year = [scenario](Ombrix& drawing, int year) {
      apply_scenario_year(scenario, drawing, year);
    };
  const SeriesHooks hooks{take_year, [&progress](int done) { progress.update(done); },
                          StopSignals::requested};
  bool written = draw_series(source, series_jobs(options), sink, hooks).written;
  progress.clear();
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

}  // namespace ombrix
