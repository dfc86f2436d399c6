#include "driver/commands/batch_netcdf.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/batch_progress.h"
#include "driver/commands/batch_sites.h"
#include "driver/commands/batch_units.h"
#include "driver/commands/series_command.h"
#include "driver/dialogue.h"
#include "driver/stop_signals.h"
#include "ensemble/plan.h"
#include "model/record_text.h"
#include "output/netcdf_loader.h"
#include "output/new_file.h"
#include "series/workers.h"

namespace ombrix {

namespace {

// One line refusing options that belong to a folder of files; empty when
// the options fit one file.
std::string refuse_folder_options(const Options& options) {
  const auto folder_only = [](std::string_view option) {
    return "option " + std::string(option) + " goes with a folder of files, not with one NetCDF file (" +
           "--output=FILE.nc).";
  };
  if (options.shard) return folder_only("--shard");
  if (options.skip_existing) return folder_only("--skip-existing");
  if (options.name_template) return folder_only("--name-template");
  return {};
}

// The file's stations, in the table's order: each site's id (or --station
// for the one site) and the place the table or the options give.
std::vector<NetcdfStation> stations_of(const BatchSites& read, const PlanSettings& settings) {
  std::vector<NetcdfStation> stations;
  for (const PlanSite& site : read.sites) {
    NetcdfStation station{unit_station(site, settings)};
    station.lat = site.lat ? site.lat : settings.lat;
    station.lon = site.lon ? site.lon : settings.lon;
    station.alt = site.elev ? site.elev : settings.elev;
    stations.push_back(std::move(station));
  }
  return stations;
}

// Whether two profiles draw alike: every field, as the file's profile
// attributes would record them.
bool same_profile(const Profile& a, const Profile& b) {
  return a.persistence == b.persistence && a.amounts == b.amounts && a.mix_weight == b.mix_weight &&
         a.mix_light == b.mix_light && a.gamma_shape == b.gamma_shape && a.year_sd == b.year_sd &&
         a.year_ar == b.year_ar && a.dry_memory == b.dry_memory && a.tail_shape == b.tail_shape &&
         a.tail_quantile == b.tail_quantile;
}

// The profile every site shares, recorded as a single file records its
// own; none when the sites' differ.
std::optional<Profile> shared_profile(const std::vector<PlanSite>& sites) {
  const Profile& first = sites.front().profile;
  if (std::ranges::all_of(sites,
                          [&first](const PlanSite& site) { return same_profile(site.profile, first); }))
    return first;
  return std::nullopt;
}

// Calls work(i) for every i in [0, count) on up to usable_threads(jobs)
// threads (the caller's among them), each taking the next i as it comes
// free: the calls start strictly in order, so the lowest unfinished one is
// always running, which the file's turn of units needs (a unit that is not
// the head may wait for it). A thread that cannot be made leaves its share to
// the others. `work` must not throw.
void run_in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  const auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  const std::size_t threads = std::min<std::size_t>(usable_threads(jobs), count);
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
}

// Draws every unit into its slab of `file`, in the plan's order, which is
// the file's; whether all were written. A unit skipped (after a failure or a
// stop) abandons the file, so that no later unit waits for it.
bool draw_units(const std::vector<PlannedUnit>& units, const Batch& batch, EnsembleFile& file,
                BatchProgress& progress) {
  std::atomic<bool> failed = false;
  const std::string& name = *batch.options->output;
  run_in_order(units.size(), batch.options->jobs.value_or(available_cores()), [&](std::size_t i) {
    const PlannedUnit& unit = units[i];
    const std::string& site = batch.sites->sites[unit.site].id;
    const auto left = [&batch](int written) {
      return static_cast<std::uint64_t>(batch.settings.years - written);
    };
    if (failed || StopSignals::requested()) {
      file.abandon();
      progress.unit_ended(site, unit.realization, name, BatchProgress::UnitStatus::stopped, left(0));
      return;
    }
    const std::unique_ptr<YearSink> sink = file.unit(unit.site, unit.realization);
    const SeriesRun run = draw_unit(unit, batch, progress, *sink);
    BatchProgress::UnitStatus status = BatchProgress::UnitStatus::written;
    if (run.written && run.years_written < batch.settings.years) {
      status = BatchProgress::UnitStatus::stopped;
    } else if (!run.written || !sink->finish()) {
      // A unit woken from its wait by a stop ends with the file abandoned.
      status =
          StopSignals::requested() ? BatchProgress::UnitStatus::stopped : BatchProgress::UnitStatus::failed;
      failed = true;
    }
    progress.unit_ended(site, unit.realization, name, status, left(run.years_written));
  });
  return !failed;
}

}  // namespace

bool writes_one_netcdf_file(const Options& options) {
  return options.format == SeriesFormat::netcdf && options.output && options.output->ends_with(".nc");
}

Outcome run_netcdf_batch(const Options& options, const std::vector<std::string>& values, std::ostream& out,
                         std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  const auto refuse = [&err](std::string_view reason) {
    err << "Error: " << located(std::string(reason)) << '\n' << std::flush;
    return Outcome::refused;
  };
  if (const std::string refusal = refuse_folder_options(options); !refusal.empty()) return refuse(refusal);
  Batch batch{&options, {}, series_dating(options)};
  const BatchSites read = options.sites ? read_table_sites(options, values) : read_one_site(options, values);
  if (read.wrong_count) {
    write_wrong_count_message(err);
    return Outcome::refused;
  }
  if (!read.refusal.empty()) return refuse(read.refusal);
  const int years = std::max(0, std::min(read.years, environment.max_years));
  // The rules give NetCDF a start; every unit shares the run's calendar and start.
  const SeriesCalendar& calendar = *batch.dating.calendar;
  if (!calendar.holds_years(years))
    return refuse("option --start: " + std::to_string(years) + " years from " +
                  iso_date_text(*options.start) + " pass the year 9999; start earlier or run fewer years.");
  const std::uint64_t realizations = options.realizations.value_or(1);
  if (realizations > INT_MAX)
    return refuse("option --realizations: one NetCDF file holds at most " + std::to_string(INT_MAX) +
                  " realizations.");
  if (options.station && read.sites.size() > 1)
    return refuse("option --station names one station: a file of several sites names each by its site id.");
  batch.settings = batch_settings(options, years);
  batch.sites = &read;
  if (const std::string refusal = refuse_existing(*options.output, options.force); !refusal.empty())
    return refuse(refusal);

  StopSignals stop(environment.finish_year_on_signal);
  const EnsembleTarget target{*options.output, options.force,
                              options.units,   calendar,
                              years,           stations_of(read, batch.settings),
                              realizations,    shared_profile(read.sites)};
  SinkProvenance provenance{program_and_version(), batch.settings.seed, {}, {}};
  provenance.history = environment.history;
  if (read.scenario) provenance.attributes = read.scenario->provenance.attributes();
  provenance.institution = options.institution.value_or("");
  provenance.references = options.references.value_or("");
  const OpenedEnsemble opened = open_netcdf_ensemble(target, provenance);
  if (!opened.file) {
    err << opened.failure << '\n' << std::flush;
    stop.finish();
    return Outcome::output_failed;
  }
  const std::vector<PlannedUnit> units = plan_units(
      read.sites, realizations, shard_range(read.sites.size() * realizations, Shard{}), batch.settings);
  const unsigned jobs = options.jobs.value_or(available_cores());
  BatchProgress progress(err, progress_style(options, environment), environment.monotonic_seconds,
                         {units.size(), units.size() * static_cast<std::uint64_t>(years), jobs, "0/1"});
  const bool written = draw_units(units, batch, *opened.file, progress);
  progress.finish();
  if (StopSignals::requested()) {
    opened.file->abandon();
    stopped_by = stop.finish();
    return Outcome::quit;
  }
  if (!written || !opened.file->finish()) {
    err << opened.file->failure() << '\n' << std::flush;
    opened.file->abandon();
    stop.finish();
    return Outcome::output_failed;
  }
  stopped_by = stop.finish();
  if (stopped_by != 0) return Outcome::quit;
  out << "Finished\n" << std::flush;
  return Outcome::completed;
}

}  // namespace ombrix
