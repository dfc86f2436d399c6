#include "driver/commands/batch_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "driver/batch_progress.h"
#include "driver/commands/batch_sites.h"
#include "driver/commands/series_command.h"
#include "driver/dialogue.h"
#include "driver/scenario_setup.h"
#include "driver/stop_signals.h"
#include "ensemble/manifest.h"
#include "ensemble/name_template.h"
#include "ensemble/parallel_units.h"
#include "ensemble/plan.h"
#include "ensemble/shard.h"
#include "ensemble/unit_state.h"
#include "model/Ombrix.h"
#include "output/digest.h"
#include "output/formats.h"
#include "output/open_sink.h"
#include "output/rain_units.h"
#include "series/draw_series.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must be defined by the build"
#endif

namespace ombrix {

namespace {

namespace fs = std::filesystem;

// What every unit of the run shares.
struct Batch {
  const Options* options = nullptr;
  PlanSettings settings;
  SeriesDating dating;
  const BatchSites* sites = nullptr;
  ManifestFile* manifest = nullptr;
};

struct UnitResult {
  BatchProgress::UnitStatus status = BatchProgress::UnitStatus::written;
  std::string failure;  // one line, for a failed unit
  std::string sha256;
  int years_written = 0;
};

// Years are reported to the progress in steps of this many.
constexpr int progress_step = 50;

// "Error: " and a reason that comes without it, or with it already.
std::string error_line(std::string_view reason) {
  if (reason.starts_with("Error: ")) return std::string(reason);
  return "Error: " + std::string(reason);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Where a unit's file goes and how it is laid out: each site its own station
// and place, unless the options name one for all.
SinkTarget target_of(const PlannedUnit& unit, const Batch& batch) {
  const PlanSite& site = batch.sites->sites[unit.site];
  SinkTarget target;
  target.path = (fs::path(batch.settings.folder) / unit.name).string();
  target.replace = unit.replace;
  target.units = batch.options->units;
  target.dating = batch.dating;
  target.years = batch.settings.years;
  target.station = unit_station(site, batch.settings);
  const std::array<double, 3> place = unit_place(site, batch.settings);
  target.lat = place[0];
  target.lon = place[1];
  target.elev = place[2];
  return target;
}

SinkProvenance provenance_of(const PlannedUnit& unit, const Batch& batch) {
  const PlanSite& site = batch.sites->sites[unit.site];
  SinkProvenance provenance{"ombrix " OMBRIX_VERSION, batch.settings.seed,
                            "site " + site.id + " realization " + std::to_string(unit.realization),
                            site.profile};
  if (const std::optional<RunScenario>& scenario = batch.sites->draws[unit.site].scenario)
    provenance.attributes = scenario->provenance.attributes();
  return provenance;
}

// Draws the unit into `sink` on the calling thread, as a single run is
// drawn, reporting the years to `progress`; stops early on a stop signal.
SeriesRun draw_unit(const PlannedUnit& unit, const Batch& batch, BatchProgress& progress, YearSink& sink) {
  const SiteDraw& draw = batch.sites->draws[unit.site];
  RAINPARAMETERS record = *draw.record;
  SeriesSource source{&record, batch.sites->sites[unit.site].profile, unit.state.generator(),
                      batch.settings.years, batch.dating};
  if (batch.dating.calendar && batch.dating.calendar->kind() == CalendarKind::gregorian)
    source.leap_state =
        derive_leap_state(batch.settings.seed, batch.sites->sites[unit.site].id, unit.realization)
            .generator();
  // Each unit draws from a copy of the site's scenario, as the years' curves
  // are handed out with state.
  std::optional<RunScenario> scenario = draw.scenario;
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
std::optional<std::string> unit_digest(const YearSink& sink, const std::string& path) {
  if (std::string digest = sink.sha256(); !digest.empty()) return digest;
  return file_sha256_hex(path);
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
  const std::optional<std::string> digest = unit_digest(sink, target.path);
  if (!digest) {
    result.failure = "Error: cannot read \"" + target.path + "\" back for its digest";
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  result.sha256 = *digest;
  return result;
}

// One line refusing the batch's options, checked before the table is read;
// empty when they fit. `shard` is set from --shard.
std::string refuse_options(const Options& options, const SeriesDating& dating, Shard& shard) {
  if (options.params || options.report)
    return std::string("option ") + (options.params ? "--params" : "--report") +
           " goes with a single series, not with --sites or --realizations.";
  if (!options.output || *options.output == standard_output_name)
    return "--sites and --realizations write a file for each unit: name their folder with --output=DIR.";
  if (!options.seed)
    return "--sites and --realizations derive every unit's state from the master seed: give it with "
           "--seed=N.";
  if (std::string refusal = refuse_series_options(options, dating); !refusal.empty()) return refusal;
  const std::string name_template = options.name_template.value_or(std::string(default_name_template));
  if (const std::string problem = check_name_template(name_template); !problem.empty())
    return "option --name-template: " + problem + ".";
  // A file (or a device) at the folder's name is the command line's mistake:
  // refused like a bad option, before the table is read.
  const fs::path folder = *options.output;
  if (std::error_code error; fs::exists(folder, error) && !fs::is_directory(folder, error))
    return "--output=" + folder.string() + " is not a folder: the units' files go into one.";
  if (options.shard) {
    const ShardChoice choice = resolve_shard(*options.shard, environment_variable);
    if (!choice.shard) return choice.error + ".";
    shard = *choice.shard;
  }
  return {};
}

PlanSettings settings_of(const Options& options, int years) {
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

// Lists a written unit in the manifest; a unit that cannot be listed failed.
void list_unit(const PlannedUnit& unit, const Batch& batch, UnitResult& result) {
  ManifestEntry entry = manifest_entry(unit, batch.sites->sites[unit.site], batch.settings);
  entry.sha256 = result.sha256;
  std::string failure;
  if (!batch.manifest->append(entry, failure)) {
    result.status = BatchProgress::UnitStatus::failed;
    result.failure = "Error: " + failure;
  }
}

// Runs the units not kept, each written, then listed in the manifest;
// returns whether any failed (each failure is reported as it happens).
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

// Makes the output folder; one line saying why it cannot be, or empty.
std::string make_folder(const fs::path& folder) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (!made && fs::is_directory(folder)) return {};
  return "Error: cannot make the output folder \"" + folder.string() +
         "\": " + (made ? made.message() : std::string("it is not a folder"));
}

BatchProgress::Style progress_style(const Options& options, const RunEnvironment& environment) {
  if (options.progress == ProgressStyle::jsonl) return BatchProgress::Style::jsonl;
  if (options.progress == ProgressStyle::none) return BatchProgress::Style::none;
  return environment.progress ? BatchProgress::Style::terminal : BatchProgress::Style::none;
}

// Runs the planned units of `shard`, with the folder made: opens the
// shard's manifest, then draws.
Outcome run_planned(const std::vector<PlannedUnit>& units, Batch& batch, const Shard& shard,
                    std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  std::string manifest_failure;
  std::optional<ManifestFile> manifest =
      ManifestFile::open((fs::path(batch.settings.folder) / manifest_name(shard)).string(), manifest_failure);
  if (!manifest) {
    err << "Error: " << manifest_failure << '\n' << std::flush;
    return Outcome::output_failed;
  }
  batch.manifest = &*manifest;
  const Options& options = *batch.options;
  const unsigned jobs = options.jobs.value_or(available_cores());
  BatchProgress progress(err, progress_style(options, environment), environment.monotonic_seconds,
                         units.size(), units.size() * static_cast<std::uint64_t>(batch.settings.years), jobs,
                         std::to_string(shard.index) + "/" + std::to_string(shard.count));
  StopSignals stop(environment.finish_year_on_signal);
  const bool failed = run_batch_units(units, batch, jobs, progress);
  progress.finish();
  stopped_by = stop.finish();
  if (stopped_by != 0) return Outcome::quit;
  return failed ? Outcome::output_failed : Outcome::completed;
}

}  // namespace

bool is_batch(const Options& options) {
  return options.sites.has_value() || options.realizations.has_value();
}

std::string refuse_batch_options(const Options& options) {
  if (is_batch(options)) return {};
  for (const auto& [given, name] :
       {std::pair{options.shard.has_value(), "--shard"}, std::pair{options.skip_existing, "--skip-existing"},
        std::pair{options.name_template.has_value(), "--name-template"}})
    if (given) return "Error: option " + std::string(name) + " goes with --sites=FILE or --realizations=N.";
  return {};
}

Outcome run_batch_command(const Options& options, const std::vector<std::string>& values, std::ostream& out,
                          std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  const auto refuse = [&err](std::string_view reason) {
    err << error_line(reason) << '\n' << std::flush;
    return Outcome::refused;
  };
  Batch batch{&options, {}, series_dating(options)};
  Shard shard;
  if (const std::string refusal = refuse_options(options, batch.dating, shard); !refusal.empty())
    return refuse(refusal);

  // --- the sites, the years and the units ----------------------------------
  const BatchSites read = options.sites ? read_table_sites(options, values) : read_one_site(options, values);
  if (read.wrong_count) {
    write_wrong_count_message(err);
    return Outcome::refused;
  }
  if (!read.refusal.empty()) return refuse(read.refusal);
  const int years = std::max(0, std::min(read.years, environment.max_years));
  if (batch.dating.calendar && !batch.dating.calendar->holds_years(years))
    return refuse("option --start: " + std::to_string(years) + " years from " +
                  iso_date_text(*options.start) + " pass the year 9999; start earlier or run fewer years.");
  batch.settings = settings_of(options, years);
  batch.sites = &read;
  const std::uint64_t realizations = options.realizations.value_or(1);
  if (const std::string name = shared_unit_name(read.sites, realizations, batch.settings); !name.empty())
    return refuse("option --name-template: \"" + batch.settings.name_template +
                  "\" gives two units the name \"" + name + "\": use {site} and {realization}.");
  std::vector<PlannedUnit> units = plan_units(
      read.sites, realizations, shard_range(read.sites.size() * realizations, shard), batch.settings);

  // --- the folder, files already there, the manifest, the run --------------
  if (const std::string failure = make_folder(*options.output); !failure.empty()) {
    err << failure << '\n' << std::flush;
    return Outcome::output_failed;
  }
  if (const std::string refusal = settle_existing(units, read.sites, batch.settings); !refusal.empty())
    return refuse(refusal);
  const Outcome outcome = run_planned(units, batch, shard, err, environment, stopped_by);
  if (outcome == Outcome::completed) out << "Finished\n" << std::flush;
  return outcome;
}

}  // namespace ombrix
