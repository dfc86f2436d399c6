// The units of a batch drawn into their files, on several cores: each unit
// through draw_series into the sink open_sink makes, as a single run's new
// file is; the finished units are then named and listed in the shard's
// manifest in groups, each group's files synced together.
#pragma once

#include <vector>

#include "driver/batch_progress.h"
#include "driver/commands/batch_sites.h"
#include "driver/options.h"
#include "driver/outcome.h"
#include "ensemble/manifest.h"
#include "ensemble/plan.h"
#include "output/series_output.h"
#include "output/sink.h"
#include "series/draw_series.h"

namespace ombrix {

// What every unit of the run shares.
struct Batch {
  const Options* options = nullptr;
  PlanSettings settings;
  SeriesDating dating;
  const BatchSites* sites = nullptr;
  ManifestFile* manifest = nullptr;
};

// The progress line's style: --progress, else a terminal's when the
// environment allows one.
BatchProgress::Style progress_style(const Options& options, const RunEnvironment& environment);

// What every unit of a batch of these options and years shares.
PlanSettings batch_settings(const Options& options, int years);

// Draws the unit into `sink` on the calling thread, as a single run is
// drawn, reporting the years to `progress`; stops early on a stop signal.
SeriesRun draw_unit(const PlannedUnit& unit, const Batch& batch, BatchProgress& progress, YearSink& sink);

// Runs the units not kept on `jobs` cores, each written, then named and
// listed in the manifest with its group; returns whether any failed (each
// failure is reported through `progress` as it happens). A stop signal
// abandons the units in flight, whole; those already written are named.
bool run_batch_units(const std::vector<PlannedUnit>& units, const Batch& batch, unsigned jobs,
                     BatchProgress& progress);

}  // namespace ombrix
