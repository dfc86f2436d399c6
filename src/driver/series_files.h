// The series file a run's options choose, apart from the run's orchestration:
// the tsv file appended to (with its units), or a new file in another format.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "driver/options.h"
#include "driver/outcome.h"
#include "driver/scenario_setup.h"
#include "model/Ombrix.h"
#include "output/series_output.h"
#include "output/tsv_file.h"
#include "series/draw_series.h"

namespace ombrix {

// How the run's series is dated (a calendar once a start is given).
SeriesDating series_dating(const Options& options);

// One line refusing options that do not fit together (a format that needs a
// start without one, --station without swmm, ...), or empty.
std::string refuse_series_options(const Options& options, const SeriesDating& dating);

// The workers a run's series takes: --jobs, else the available cores.
unsigned series_jobs(const Options& options);

// Draws `years` years into a new file at options.output in
// options.format (not tsv): refused (nothing touched) when the file exists
// and --force is not given; output_failed when it cannot be written, and then
// nothing is at the final name; quit, with `stopped_by` set, when a stop
// signal ended the run (nothing at the final name either); else completed.
// Each year's rain (mm, the model's 365 days) goes to `take_year`. With
// `scenario`, each year is drawn with its curves, and a NetCDF file records
// its provenance in global attributes. The series is drawn from `record`
// with options.profile and `seed`, on series_jobs(options) cores.
Outcome write_new_series_file(RAINPARAMETERS* record, int years, const Options& options,
                              const SeriesDating& dating, std::uint32_t seed,
                              const std::function<void(const DaySeries&)>& take_year, std::ostream& err,
                              const RunEnvironment& environment, int& stopped_by,
                              RunScenario* scenario = nullptr);

}  // namespace ombrix
