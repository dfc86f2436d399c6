// The series file a run's options choose, apart from the run's orchestration:
// the tsv file appended to (with its units), or a new file in another format.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "driver/options.h"
#include "driver/run.h"
#include "driver/scenario_setup.h"
#include "driver/series_pipeline.h"
#include "driver/series_writer.h"
#include "model/Ombrix.h"
#include "output/series_output.h"
#include "report/report.h"

namespace ombrix {

// How the run's series is dated (a calendar once a start is given).
SeriesDating series_dating(const Options& options);

// The tsv header for `units`: "yr\tday\train\n" in millimetres (the file's
// header ever since), "yr\tday\train_in\n" or "yr\tday\train_cm\n" otherwise.
std::string tsv_header(RainUnits units);

// The 29 February of simulated year `year` in a Gregorian series, drawn from
// `leap_stream` with the curves of 28 February (see leap_day_rain), in mm;
// none in other years, in the noleap calendar and without a start.
std::optional<LeapDay> draw_leap_day(const Ombrix& generator, const SeriesDating& dating,
                                     TAV_RNG::RNG* leap_stream, int year);

// The stream 29 Februaries are drawn from, for a Gregorian series of `seed`;
// none otherwise.
std::optional<TAV_RNG::RNG> leap_stream_for(const SeriesDating& dating, std::uint32_t seed);

// `rain` (mm) in `units`.
DaySeries rain_in_units(const DaySeries& rain, RainUnits units);

// The workers a run's series takes: --jobs, else the available cores.
unsigned series_jobs(const Options& options);

// The tsv file (or stream) as a YearSink: each year's rain converted from mm
// to `units` (the leap day too), formatted by format_year, apart from the
// writing.
class TsvYearSink final : public YearSink {
public:
  TsvYearSink(SeriesWriter& writer, RainUnits units) : writer_(writer), units_(units) {}
  bool write_year(const YearOfRain& year) override;
  bool formats_apart() const override { return true; }
  std::size_t year_capacity() const override { return year_text_capacity; }
  char* format_year(char* first, const YearOfRain& year) const override;
  bool write_text(std::string_view text, std::span<const std::size_t> year_ends) override {
    return writer_.write_text(text, year_ends);
  }

private:
  SeriesWriter& writer_;
  RainUnits units_;
};

// Draws `years` years from `generator` into a new file at options.output in
// options.format (not tsv): refused (nothing touched) when the file exists
// and --force is not given; output_failed when it cannot be written, and then
// nothing is at the final name; quit, with `stopped_by` set, when a stop
// signal ended the run (nothing at the final name either); else completed.
// Each year's rain (mm, the model's 365 days) goes to `take_year`. With
// `scenario`, each year is drawn with its curves, and a NetCDF file records
// its provenance in global attributes. `generator` has drawn nothing and was
// built on `record` with `seed` (see SeriesSource); the years are drawn on
// series_jobs(options) cores.
Outcome write_new_series_file(Ombrix& generator, RAINPARAMETERS* record, int years, const Options& options,
                              const SeriesDating& dating, std::uint32_t seed,
                              const std::function<void(const DaySeries&)>& take_year, std::ostream& err,
                              const RunEnvironment& environment, int& stopped_by,
                              RunScenario* scenario = nullptr);

}  // namespace ombrix
