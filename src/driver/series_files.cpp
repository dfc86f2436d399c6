/*
 * Picks how a run's rain series is dated, converted and written, and carries out the run when it
 * goes to a new file. write_new_series_file refuses what it can before touching the disk, holds
 * stop signals, makes one of two writers and hands it, wrapped as a YearSink, to draw_series.
 * Years then flow from the generator through the sink to the writer, which ends either finished or
 * abandoned. The tsv sink and the dating, header and leap-day helpers also serve series that are
 * not written by that function.
 */
#include "driver/series_files.h"

#include <utility>
#include <variant>

#include "driver/progress.h"
#include "driver/series_writer.h"
#include "driver/stop_signals.h"
#include "output/netcdf_writer.h"
#include "output/new_file.h"
#include "output/rain_units.h"
#include "output/text_series.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must be defined by the build"
#endif

namespace ombrix {

namespace {

// SWMM's own examples name their stations so.
constexpr const char* default_station = "STA01";

// The writers of new files, one interface: create, write_year, finish,
// abandon, failure.
using NewSeriesWriter = std::variant<TextSeriesWriter, NetcdfSeriesWriter>;

// None comes back with `failure` filled, either by the writer's own create or by the last lines
// here. The NetCDF case dereferences dating.calendar, so it must be set for that format.
std::optional<NewSeriesWriter> create_writer(const Options& options, const SeriesDating& dating, int years,
                                             std::uint32_t seed, const RunScenario* scenario,
                                             std::string& failure) {
  // The adjacent literals are joined at compile time, so OMBRIX_VERSION has to be a quoted string.
  const std::string program = "ombrix " OMBRIX_VERSION;
  switch (options.format) {
    case SeriesFormat::csv:
    case SeriesFormat::swatplus:
    case SeriesFormat::swmm: {
      TextSeriesInfo info;
      info.path = *options.output;
      info.format = options.format == SeriesFormat::csv        ? TextFormat::csv
                    : options.format == SeriesFormat::swatplus ? TextFormat::swatplus
                                                               : TextFormat::swmm;
      info.units = options.units;
      info.dating = dating;
      info.years = years;
      // A station name or coordinate that was not given is filled in here, coordinates and
      // elevation as 0, so the writer always gets a value.
      info.station = options.station.value_or(default_station);
      info.lat = options.lat.value_or(0.0);
      info.lon = options.lon.value_or(0.0);
      info.elev = options.elev.value_or(0.0);
      info.title = program + " daily rain, seed " + std::to_string(seed);
      std::optional<TextSeriesWriter> writer = TextSeriesWriter::create(info, options.force, failure);
      if (!writer) return std::nullopt;
      return NewSeriesWriter(std::move(*writer));
    }
    case SeriesFormat::netcdf: {
      // The command line's rules (driver/cli) have made sure of a start.
      NetcdfSeriesInfo info{
          *options.output, *dating.calendar, options.units,
          program + ", seed " + std::to_string(seed) + ", " + std::to_string(years) + " years",
          options.profile};
      // Of the formats here, only NetCDF is handed the scenario's provenance.
      if (scenario != nullptr) info.attributes = scenario->provenance.attributes();
      std::optional<NetcdfSeriesWriter> writer = NetcdfSeriesWriter::create(info, options.force, failure);
      if (!writer) return std::nullopt;
      return NewSeriesWriter(std::move(*writer));
    }
    case SeriesFormat::tsv:
      break;
  }
  // Reached for tsv, whose case only breaks: it has no new-file writer.
  failure = "Error: --format=" + std::string(format_name(options.format)) + " is not built in";
  return std::nullopt;
}

// A new file's writer as a YearSink: the text formats format apart from
// writing, NetCDF does both in write_year (netCDF-C is not thread-safe).
class NewFileSink final : public YearSink {
public:
  // text_ points into the variant itself, so the writer must not be moved or given another
  // alternative while the sink lives.
  explicit NewFileSink(NewSeriesWriter& writer)
      : writer_(writer), text_(std::get_if<TextSeriesWriter>(&writer)) {}
  bool write_year(const YearOfRain& year) override {
    return std::visit([&year](auto& w) { return w.write_year(year); }, writer_);
  }
  bool formats_apart() const override { return text_ != nullptr; }
  // With NetCDF the capacity is 0 and format_year returns `first` unmoved; the pipeline asks
  // formats_apart first and calls write_year instead.
  std::size_t year_capacity() const override { return text_ != nullptr ? text_->year_capacity() : 0; }
  char* format_year(char* first, const YearOfRain& year) const override {
    return text_ != nullptr ? text_->format_year(first, year) : first;
  }
  // A new file is whole or not at all: a failed write leaves nothing to keep.
  bool write_text(std::string_view text, std::span<const std::size_t> /*year_ends*/) override {
    return text_ != nullptr && text_->write_text(text);
  }

private:
  NewSeriesWriter& writer_;
  TextSeriesWriter* text_;  // the writer, when it is a text format's
};

}  // namespace

unsigned series_jobs(const Options& options) { return options.jobs.value_or(available_cores()); }

// Millimetres pass straight through. For other units the year is rebuilt from converted copies,
// because the caller still reports the same year in mm.
bool TsvYearSink::write_year(const YearOfRain& year) {
  if (units_ == RainUnits::mm) return writer_.write_year(year);
  std::optional<LeapDay> leap = year.leap;
  if (leap) leap->rain = rain_in_units(leap->rain, units_);
  const DaySeries rain = rain_in_units(year.rain, units_);
  return writer_.write_year(YearOfRain{year.year, rain, leap});
}

// Pipeline workers may run this at the same time on different blocks, so it works on locals only.
// The qualified ombrix::format_year is needed, as the plain name would find this member.
char* TsvYearSink::format_year(char* first, const YearOfRain& year) const {
  if (units_ == RainUnits::mm) return ombrix::format_year(first, year);
  std::optional<LeapDay> leap = year.leap;
  if (leap) leap->rain = rain_in_units(leap->rain, units_);
  const DaySeries rain = rain_in_units(year.rain, units_);
  return ombrix::format_year(first, YearOfRain{year.year, rain, leap});
}

SeriesDating series_dating(const Options& options) {
  if (!options.start) return {};
  return {SeriesCalendar(*options.start, options.calendar)};
}

// Each call starts a fresh stream from the same seed, so two callers get identical draws; the
// pipeline relies on this for its separate cursors.
std::optional<TAV_RNG::RNG> leap_stream_for(const SeriesDating& dating, std::uint32_t seed) {
  if (!dating.calendar || dating.calendar->kind() != CalendarKind::gregorian) return std::nullopt;
  return TAV_RNG::RNG(leap_stream_seed(seed));
}

// The stream advances only in a year that has a 29 February. The pipeline skips ahead by two draws
// per such day, so drawing in any other year would put its blocks out of step.
std::optional<LeapDay> draw_leap_day(const Ombrix& generator, const SeriesDating& dating,
                                     TAV_RNG::RNG* leap_stream, int year) {
  if (leap_stream == nullptr || !dating.calendar) return std::nullopt;
  const std::optional<int> after = dating.calendar->leap_day_after(year);
  if (!after) return std::nullopt;
  return LeapDay{*after, leap_day_rain(generator, *after, *leap_stream)};
}

std::string tsv_header(RainUnits units) {
  if (units == RainUnits::mm) return std::string(series_header);
  return "yr\tday\train_" + std::string(units_name(units)) + "\n";
}

DaySeries rain_in_units(const DaySeries& rain, RainUnits units) {
  DaySeries converted{};
  for (std::size_t d = 0; d < rain.size(); ++d) converted[d] = rain_in_units(rain[d], units);
  return converted;
}

Outcome write_new_series_file(Ombrix& generator, RAINPARAMETERS* record, int years, const Options& options,
                              const SeriesDating& dating, std::uint32_t seed,
                              const std::function<void(const DaySeries&)>& take_year, std::ostream& err,
                              const RunEnvironment& environment, int& stopped_by, RunScenario* scenario) {
  // Both refusals come before the signals are taken and the writer is made, so a refused run has
  // nothing to undo.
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
  std::string failure;
  std::optional<NewSeriesWriter> writer = create_writer(options, dating, years, seed, scenario, failure);
  if (!writer) {
    err << failure << '\n' << std::flush;
    stop.finish();
    return Outcome::output_failed;
  }
  const auto call = [&writer](auto&& action) { return std::visit(action, *writer); };

  Progress progress(err, environment.progress ? environment.monotonic_seconds : nullptr, years);
  NewFileSink sink(*writer);
  SeriesSource source{generator, record, seed, years, dating};
  // Left unset without a scenario, because a set before_year makes the pipeline draw its blocks in
  // order on the one generator instead of apart.
  if (scenario != nullptr)
    source.before_year = [scenario](Ombrix& drawing, int year) {
      apply_scenario_year(scenario, drawing, year);
    };
  // A stop signal ends the drawing with `written` still true, hence the separate question below; a
  // failed write takes the failure path even if a signal came too.
  bool written = draw_series(source, series_jobs(options), sink, take_year, progress).written;
  progress.clear();
  if (written && StopSignals::requested()) {
    // A run cut short leaves no file: a part of a series would pass for one.
    call([](auto& w) { w.abandon(); });
    // The signals are released only after abandon() has dealt with the unfinished file.
    stopped_by = stop.finish();
    return Outcome::quit;
  }
  // finish() runs only when every write succeeded, and its own failure is reported by the same
  // branch as a failed write.
  written = written && call([](auto& w) { return w.finish(); });
  if (!written) {
    // The failure text is fetched while the writer is still as the error left it, before
    // abandon().
    err << call([](auto& w) -> std::string { return w.failure(); }) << '\n' << std::flush;
    call([](auto& w) { w.abandon(); });
    stop.finish();
    return Outcome::output_failed;
  }
  // A signal arriving after the check above still makes the outcome quit, though finish() has
  // already succeeded.
  stopped_by = stop.finish();
  return stopped_by != 0 ? Outcome::quit : Outcome::completed;
}

}  // namespace ombrix
