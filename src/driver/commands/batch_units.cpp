#include "driver/commands/batch_units.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/scenario_setup.h"
#include "driver/stop_signals.h"
#include "ensemble/parallel_units.h"
#include "ensemble/unit_state.h"
#include "model/Ombrix.h"
#include "model/month_factor.h"
#include "model/record_text.h"
#include "model/year_factor.h"
#include "output/digest.h"
#include "output/open_sink.h"
#include "series/draw_series.h"

namespace ombrix {

namespace {

struct UnitResult {
  BatchProgress::UnitStatus status = BatchProgress::UnitStatus::written;
  std::string failure;  // one line, for a failed unit
  std::string sha256;
  int years_written = 0;
};

// Years are reported to the progress in steps of this many.
constexpr int progress_step = 50;

// Where a unit's file goes and how it is laid out: each site its own station
// and place, unless the options name one for all.
SinkTarget target_of(const PlannedUnit& unit, const Batch& batch) {
  const PlanSite& site = batch.sites->sites[unit.site];
  SinkTarget target;
  target.path = folder_path(batch.settings, unit.name);
  target.folder = batch.settings.folder_fd;
  target.replace = unit.replace;
  target.units = batch.options->units;
  target.dating = batch.dating;
  target.years = batch.settings.years;
  target.station = unit_station(site, batch.settings);
  const std::array<double, 3> place = unit_place(site, batch.settings);
  target.lat = place[0];
  target.lon = place[1];
  target.elev = place[2];
  // NetCDF leaves out a place nobody gave (swatplus writes 0 for it).
  if (!site.lat && !batch.settings.lat) target.lat.reset();
  if (!site.lon && !batch.settings.lon) target.lon.reset();
  if (!site.elev && !batch.settings.elev) target.elev.reset();
  return target;
}

SinkProvenance provenance_of(const PlannedUnit& unit, const Batch& batch) {
  const PlanSite& site = batch.sites->sites[unit.site];
  SinkProvenance provenance{program_and_version(), batch.settings.seed,
                            "site " + site.id + " realization " + std::to_string(unit.realization),
                            site.profile};
  provenance.realization = unit.realization;
  if (const std::optional<LoadedScenario>& scenario = batch.sites->scenario)
    provenance.attributes = scenario->provenance.attributes();
  return provenance;
}

// Draws the unit into `sink` on the calling thread, as a single run is
// drawn, reporting the years to `progress`; stops early on a stop signal.
SeriesRun draw_unit(const PlannedUnit& unit, const Batch& batch, BatchProgress& progress, YearSink& sink) {
  const SiteDraw& draw = batch.sites->draws[unit.site];
  RAINPARAMETERS record = draw.record;
  SeriesSource source{&record, batch.sites->sites[unit.site].profile, unit.state.generator(),
                      batch.settings.years, batch.dating};
  if (batch.dating.calendar && batch.dating.calendar->kind() == CalendarKind::gregorian)
    source.leap_state =
        derive_leap_state(batch.settings.seed, batch.sites->sites[unit.site].id, unit.realization)
            .generator();
  if (has_year_factor(source.profile))
    source.year_state =
        derive_year_state(batch.settings.seed, batch.sites->sites[unit.site].id, unit.realization)
            .generator();
  if (has_month_factor(source.profile))
    source.month_state =
        derive_month_state(batch.settings.seed, batch.sites->sites[unit.site].id, unit.realization)
            .generator();
  // Each unit builds the scenario on its site's record, as the years' curves
  // are handed out with state (and a table's sites do not each keep one).
  std::optional<RunScenario> scenario;
  if (batch.sites->scenario)
    scenario = scenario_on(*batch.sites->scenario, record, batch.sites->sites[unit.site].profile);
  if (scenario)
    source.before_year = [&scenario](Ombrix& drawing, int year) {
      apply_scenario_year(&*scenario, drawing, year);
    };
  int reported = 0;
  const auto report = [&progress, &reported](int done) {
    progress.add_years(static_cast<std::uint64_t>(done - reported));
    reported = done;
  };
  const SeriesHooks hooks{{},
                          [&report, &reported](int done) {
                            if (done - reported >= progress_step) report(done);
                          },
                          StopSignals::requested};
  const SeriesRun run = draw_series(source, 1, sink, hooks);
  if (run.written) report(run.years_written);
  return run;
}

// The digest of a unit's finished file: the sink's, when it took one as it
// wrote, else the file read back.
std::optional<std::string> unit_digest(const YearSink& sink, const PlannedUnit& unit, const Batch& batch) {
  if (std::string digest = sink.sha256(); !digest.empty()) return digest;
  return folder_file_sha256(batch.settings.folder_fd, unit.name);
}

UnitResult write_unit(const PlannedUnit& unit, const Batch& batch, BatchProgress& progress) {
  UnitResult result;
  const SinkTarget target = target_of(unit, batch);
  const OpenedSink opened = open_sink(batch.options->format, target, provenance_of(unit, batch));
  if (!opened.sink) {
    result.failure = opened.failure;
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  YearSink& sink = *opened.sink;
  const SeriesRun run = draw_unit(unit, batch, progress, sink);
  result.years_written = run.years_written;
  if (run.written && run.years_written < batch.settings.years) {
    result.status = BatchProgress::UnitStatus::stopped;
    sink.abandon();
    return result;
  }
  if (!run.written || !sink.finish()) {
    result.failure = sink.failure();
    result.status = BatchProgress::UnitStatus::failed;
    sink.abandon();
    return result;
  }
  const std::optional<std::string> digest = unit_digest(sink, unit, batch);
  if (!digest) {
    result.failure = "Error: cannot read \"" + target.path + "\" back for its digest";
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  result.sha256 = *digest;
  return result;
}

// Lists a written unit in the manifest. A unit that cannot be listed failed,
// and its file is removed: a failed unit leaves nothing at its name, and a
// file no manifest names would only be made again by --skip-existing.
void list_unit(const PlannedUnit& unit, const Batch& batch, UnitResult& result) {
  ManifestEntry entry = manifest_entry(unit, batch.sites->sites[unit.site], batch.settings);
  entry.sha256 = result.sha256;
  std::string failure;
  if (!batch.manifest->append(entry, failure)) {
    result.status = BatchProgress::UnitStatus::failed;
    result.failure = "Error: " + failure;
    ::unlinkat(batch.settings.folder_fd, unit.name.c_str(), 0);
  }
}

}  // namespace

bool run_batch_units(const std::vector<PlannedUnit>& units, const Batch& batch, unsigned jobs,
                     BatchProgress& progress) {
  std::atomic<bool> failed = false;
  run_units(units.size(), jobs, [&](std::size_t i) {
    const PlannedUnit& unit = units[i];
    const std::string& site = batch.sites->sites[unit.site].id;
    const auto years_left = [&batch](int written) {
      return static_cast<std::uint64_t>(batch.settings.years - written);
    };
    if (unit.keep || StopSignals::requested()) {
      progress.unit_ended(site, unit.realization, unit.name,
                          unit.keep ? BatchProgress::UnitStatus::kept : BatchProgress::UnitStatus::stopped,
                          years_left(0));
      return;
    }
    UnitResult result = write_unit(unit, batch, progress);
    if (result.status == BatchProgress::UnitStatus::written) list_unit(unit, batch, result);
    if (result.status == BatchProgress::UnitStatus::failed) {
      failed = true;
      progress.message("Error: unit " + site + " realization " + std::to_string(unit.realization) + ": " +
                       located(result.failure) + "\n");
    }
    progress.unit_ended(site, unit.realization, unit.name, result.status, years_left(result.years_written));
  });
  return failed;
}

}  // namespace ombrix
