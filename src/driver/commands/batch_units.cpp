#include "driver/commands/batch_units.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/scenario_setup.h"
#include "driver/stop_signals.h"
#include "ensemble/name_template.h"
#include "ensemble/parallel_units.h"
#include "ensemble/unit_state.h"
#include "model/Ombrix.h"
#include "model/month_factor.h"
#include "model/record_text.h"
#include "model/year_factor.h"
#include "output/digest.h"
#include "output/formats.h"
#include "output/new_file.h"
#include "output/open_sink.h"
#include "output/rain_units.h"
#include "series/draw_series.h"

namespace ombrix {

namespace {

struct UnitResult {
  BatchProgress::UnitStatus status = BatchProgress::UnitStatus::written;
  std::string failure;  // one line, for a failed unit
  std::string sha256;
  int years_written = 0;
  // The unit's file, written whole but not yet named (none for a format
  // whose writer names its own file, NetCDF's).
  std::optional<HeldFile> file;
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
  provenance.institution = batch.options->institution.value_or("");
  provenance.references = batch.options->references.value_or("");
  if (const std::optional<LoadedScenario>& scenario = batch.sites->scenario)
    provenance.attributes = scenario->provenance.attributes();
  return provenance;
}

// The digest of a unit's finished file: the sink's, when it took one as it
// wrote, else the file read back (under its temporary name while it is held).
std::optional<std::string> unit_digest(const YearSink& sink, const PlannedUnit& unit, const Batch& batch,
                                       const std::optional<HeldFile>& file) {
  if (std::string digest = sink.sha256(); !digest.empty()) return digest;
  if (file) return folder_file_sha256(file->folder(), file->temporary());
  return folder_file_sha256(batch.settings.folder_fd, unit.name);
}

UnitResult write_unit(const PlannedUnit& unit, const Batch& batch, BatchProgress& progress) {
  UnitResult result;
  // The finished file is held back, for the commit stage to name with its
  // group; the scope outlives the sink, so a file not finished is removed.
  HoldFinishedFiles hold;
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
  // A sink makes one file.
  if (std::vector<HeldFile> held = hold.take(); !held.empty()) result.file.emplace(std::move(held.front()));
  const std::optional<std::string> digest = unit_digest(sink, unit, batch, result.file);
  if (!digest) {
    result.failure = "Error: cannot read \"" + target.path + "\" back for its digest";
    result.status = BatchProgress::UnitStatus::failed;
    result.file.reset();
    return result;
  }
  result.sha256 = *digest;
  return result;
}

// Tells `progress` that the unit ended, with its failure's line if it failed.
void report_unit(const PlannedUnit& unit, const Batch& batch, BatchProgress& progress,
                 const UnitResult& result) {
  const std::string& site = batch.sites->sites[unit.site].id;
  if (result.status == BatchProgress::UnitStatus::failed)
    progress.message("Error: unit " + site + " realization " + std::to_string(unit.realization) + ": " +
                     located(result.failure) + "\n");
  progress.unit_ended(site, unit.realization, unit.name, result.status,
                      static_cast<std::uint64_t>(batch.settings.years - result.years_written));
}

// A unit written whole, waiting in the commit stage for its group.
struct Finished {
  const PlannedUnit* unit = nullptr;
  UnitResult result;
  ManifestEntry entry;
};

// Where the units' files get their names and manifest lines, in groups: a
// group's files are synced together, named, their folder synced once, and
// their lines appended in one write and one sync. So a unit's name still
// holds all of it or nothing, and a line names only a whole, synced file;
// but a small unit no longer pays for its own syncs, which on a disk take
// longer than drawing it. Whichever worker fills a group commits it while
// the others go on drawing; the run's end commits the rest.
class CommitStage {
public:
  CommitStage(const Batch& batch, BatchProgress& progress) : batch_(batch), progress_(progress) {}

  // Takes a unit written whole; commits its group on this thread when full.
  void add(const PlannedUnit& unit, UnitResult result) {
    Finished finished{&unit, std::move(result),
                      manifest_entry(unit, batch_.sites->sites[unit.site], batch_.settings)};
    finished.entry.sha256 = finished.result.sha256;
    std::vector<Finished> group;
    {
      const std::scoped_lock lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      if (waiting_.empty()) first_ = now;
      bytes_ += finished.result.file ? finished.result.file->bytes() : 0;
      waiting_.push_back(std::move(finished));
      if (waiting_.size() < group_units && bytes_ < group_bytes && now - first_ < group_wait) return;
      group = std::exchange(waiting_, {});
      bytes_ = 0;
    }
    commit(group);
  }

  // Commits the units still waiting: after the last unit has been added.
  void flush() {
    std::vector<Finished> group;
    {
      const std::scoped_lock lock(mutex_);
      group = std::exchange(waiting_, {});
      bytes_ = 0;
    }
    commit(group);
  }

  bool failed() const { return failed_; }

private:
  // A group is committed at this many units: one round of syncs then costs
  // each unit a thirty-second of it (about 20 µs on a disk whose sync takes
  // 0.5 ms), against its drawing's 150 µs for ten years.
  static constexpr std::size_t group_units = 32;
  // ... or at this many bytes: writing 8 MiB takes tens of milliseconds on
  // any disk, so a larger group saves almost nothing of the syncs' fixed
  // cost and only keeps more finished work from its names.
  static constexpr std::uint64_t group_bytes = std::uint64_t{8} << 20;
  // ... or when its first unit has waited this long (seen as a unit
  // arrives): slow units are named soon after they finish, not only at the
  // end of the run.
  static constexpr std::chrono::milliseconds group_wait{50};

  void commit(std::vector<Finished>& group) {
    if (group.empty()) return;
    std::vector<HeldFile> files;
    std::vector<std::size_t> owners;
    for (std::size_t k = 0; k < group.size(); ++k)
      if (group[k].result.file) {
        files.push_back(std::move(*group[k].result.file));
        owners.push_back(k);
        group[k].result.file.reset();
      }
    const std::vector<std::string> failures = name_held_files(files);
    for (std::size_t j = 0; j < files.size(); ++j)
      if (!failures[j].empty()) fail(group[owners[j]], failures[j]);
    list(group);
    for (const Finished& finished : group) {
      if (finished.result.status == BatchProgress::UnitStatus::failed) failed_ = true;
      report_unit(*finished.unit, batch_, progress_, finished.result);
    }
  }

  // Lists the group's named units in the manifest. Units that cannot be
  // listed failed, and their files are removed: a failed unit leaves
  // nothing at its name, and a file no manifest names would only be made
  // again by --skip-existing.
  void list(std::vector<Finished>& group) {
    std::vector<ManifestEntry> entries;
    for (const Finished& finished : group)
      if (finished.result.status == BatchProgress::UnitStatus::written) entries.push_back(finished.entry);
    std::string failure;
    if (batch_.manifest->append_all(entries, failure)) return;
    for (Finished& finished : group)
      if (finished.result.status == BatchProgress::UnitStatus::written) {
        fail(finished, "Error: " + failure);
        ::unlinkat(batch_.settings.folder_fd, finished.unit->name.c_str(), 0);
      }
  }

  static void fail(Finished& finished, const std::string& failure) {
    finished.result.status = BatchProgress::UnitStatus::failed;
    finished.result.failure = failure;
  }

  const Batch& batch_;
  BatchProgress& progress_;
  std::mutex mutex_;
  std::vector<Finished> waiting_;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point first_;
  std::atomic<bool> failed_ = false;
};

}  // namespace

BatchProgress::Style progress_style(const Options& options, const RunEnvironment& environment) {
  if (options.progress == ProgressStyle::jsonl) return BatchProgress::Style::jsonl;
  if (options.progress == ProgressStyle::none) return BatchProgress::Style::none;
  return environment.progress ? BatchProgress::Style::terminal : BatchProgress::Style::none;
}

PlanSettings batch_settings(const Options& options, int years) {
  PlanSettings settings;
  settings.seed = *options.seed;
  settings.years = years;
  if (options.start) settings.start = iso_date_text(*options.start);
  settings.calendar = options.calendar == CalendarKind::gregorian ? "gregorian" : "noleap";
  settings.format = format_name(options.format);
  settings.extension = std::string(format_row(options.format).extension);
  settings.units = std::string(units_name(options.units));
  settings.station = options.station;
  settings.lat = options.lat;
  settings.lon = options.lon;
  settings.elev = options.elev;
  settings.name_template = options.name_template.value_or(std::string(default_name_template));
  settings.folder = *options.output;
  settings.force = options.force;
  settings.skip_existing = options.skip_existing;
  return settings;
}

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

bool run_batch_units(const std::vector<PlannedUnit>& units, const Batch& batch, unsigned jobs,
                     BatchProgress& progress) {
  std::atomic<bool> failed = false;
  CommitStage stage(batch, progress);
  run_units(units.size(), jobs, [&](std::size_t i) {
    const PlannedUnit& unit = units[i];
    if (unit.keep || StopSignals::requested()) {
      UnitResult skipped;
      skipped.status = unit.keep ? BatchProgress::UnitStatus::kept : BatchProgress::UnitStatus::stopped;
      report_unit(unit, batch, progress, skipped);
      return;
    }
    UnitResult result = write_unit(unit, batch, progress);
    if (result.status == BatchProgress::UnitStatus::written) {
      stage.add(unit, std::move(result));
      return;
    }
    if (result.status == BatchProgress::UnitStatus::failed) failed = true;
    report_unit(unit, batch, progress, result);
  });
  // Units written whole before a stop are named too: only those in flight
  // are abandoned.
  stage.flush();
  return failed || stage.failed();
}

}  // namespace ombrix
