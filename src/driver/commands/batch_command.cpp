#include "driver/commands/batch_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "driver/batch_progress.h"
#include "driver/commands/batch_netcdf.h"
#include "driver/commands/batch_sites.h"
#include "driver/commands/batch_units.h"
#include "driver/commands/series_command.h"
#include "driver/dialogue.h"
#include "driver/open_folder.h"
#include "driver/stop_signals.h"
#include "ensemble/manifest.h"
#include "ensemble/name_template.h"
#include "ensemble/parallel_units.h"
#include "ensemble/plan.h"
#include "ensemble/shard.h"
#include "output/formats.h"
#include "output/rain_units.h"

namespace ombrix {

namespace {

namespace fs = std::filesystem;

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

// One line refusing the batch's options, checked before the table is read;
// empty when they fit. `shard` is set from --shard.
std::string refuse_options(const Options& options, Shard& shard) {
  const std::string name_template = options.name_template.value_or(std::string(default_name_template));
  if (const std::string problem = check_name_template(name_template); !problem.empty())
    return "option --name-template: " + problem + ".";
  // Checked before anything is written: a unit at a manifest's name would be
  // read as one by every later --skip-existing, or be written over by one.
  if (can_name_a_manifest(name_template, format_row(options.format).extension))
    return "option --name-template: \"" + name_template +
           "\" can give a unit a manifest's name (manifest-*.jsonl); the manifests' names are the folder's "
           "own.";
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

// Makes the output folder; one line saying why it cannot be, or empty.
std::string make_folder(const fs::path& folder) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (!made && fs::is_directory(folder)) return {};
  std::string reason = made ? made.message() : std::string("it is not a folder");
  // A link whose target is missing makes the folder "exist" to mkdir and not
  // to anything else: say what is there instead of "File exists".
  std::error_code looked;
  if (fs::is_symlink(fs::symlink_status(folder, looked)) && !fs::exists(folder, looked))
    reason = "it is a symbolic link to \"" + fs::read_symlink(folder, looked).string() +
             "\", which does not exist (make that folder, or name another)";
  return "Error: cannot make the output folder \"" + folder.string() + "\": " + reason;
}

// The outputs of the units that replace a file at their name.
std::set<std::string> replaced_outputs(const std::vector<PlannedUnit>& units) {
  std::set<std::string> names;
  for (const PlannedUnit& unit : units)
    if (unit.replace && !unit.keep) names.insert(unit.name);
  return names;
}

// Runs the planned units of `shard`, with the folder made: opens (and locks)
// the shard's manifest, drops the lines of files about to be replaced, then
// draws.
Outcome run_planned(const std::vector<PlannedUnit>& units, Batch& batch, const Shard& shard,
                    std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  StopSignals stop(environment.finish_year_on_signal);
  std::string manifest_failure;
  std::optional<ManifestFile> manifest = ManifestFile::open(batch.settings.folder_fd, manifest_name(shard),
                                                            folder_path(batch.settings, manifest_name(shard)),
                                                            StopSignals::requested, manifest_failure);
  const std::set<std::string> replaced = replaced_outputs(units);
  if (!manifest || (!replaced.empty() && !manifest->drop_outputs(replaced, manifest_failure))) {
    stopped_by = stop.finish();
    if (stopped_by != 0) return Outcome::quit;
    err << "Error: " << manifest_failure << '\n' << std::flush;
    return Outcome::output_failed;
  }
  batch.manifest = &*manifest;
  const Options& options = *batch.options;
  const unsigned jobs = options.jobs.value_or(available_cores());
  BatchProgress progress(err, progress_style(options, environment), environment.monotonic_seconds,
                         {units.size(), units.size() * static_cast<std::uint64_t>(batch.settings.years), jobs,
                          std::to_string(shard.index) + "/" + std::to_string(shard.count)});
  const bool failed = run_batch_units(units, batch, jobs, progress);
  progress.finish();
  stopped_by = stop.finish();
  if (stopped_by != 0) return Outcome::quit;
  return failed ? Outcome::output_failed : Outcome::completed;
}

}  // namespace

Outcome run_batch_command(const Options& options, const std::vector<std::string>& values, std::ostream& out,
                          std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  const auto refuse = [&err](std::string_view reason) {
    err << error_line(reason) << '\n' << std::flush;
    return Outcome::refused;
  };
  if (writes_one_netcdf_file(options))
    return run_netcdf_batch(options, values, out, err, environment, stopped_by);
  Batch batch{&options, {}, series_dating(options)};
  Shard shard;
  if (const std::string refusal = refuse_options(options, shard); !refusal.empty()) return refuse(refusal);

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
  batch.settings = batch_settings(options, years);
  batch.sites = &read;
  const std::uint64_t realizations = options.realizations.value_or(1);
  if (const std::string refusal = refuse_shared_unit_names(read.sites, realizations, batch.settings);
      !refusal.empty())
    return refuse(refusal);
  std::vector<PlannedUnit> units = plan_units(
      read.sites, realizations, shard_range(read.sites.size() * realizations, shard), batch.settings);

  // --- the folder, files already there, the manifest, the run --------------
  if (const std::string failure = make_folder(*options.output); !failure.empty()) {
    err << failure << '\n' << std::flush;
    return Outcome::output_failed;
  }
  const OpenFolder folder(*options.output);
  if (folder.fd() < 0) {
    err << "Error: cannot open the output folder \"" << *options.output
        << "\": " << std::strerror(folder.error()) << '\n'
        << std::flush;
    return Outcome::output_failed;
  }
  batch.settings.folder_fd = folder.fd();
  if (const std::string refusal = settle_existing(units, read.sites, batch.settings); !refusal.empty())
    return refuse(refusal);
  const Outcome outcome = run_planned(units, batch, shard, err, environment, stopped_by);
  if (outcome == Outcome::completed) out << "Finished\n" << std::flush;
  return outcome;
}

}  // namespace ombrix
