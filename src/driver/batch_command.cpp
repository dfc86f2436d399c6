#include "driver/batch_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "driver/batch_progress.h"
#include "driver/dialogue.h"
#include "driver/intake.h"
#include "driver/scenario_setup.h"
#include "driver/series_files.h"
#include "driver/series_writer.h"
#include "driver/stop_signals.h"
#include "ensemble/manifest.h"
#include "ensemble/name_template.h"
#include "ensemble/parallel_units.h"
#include "ensemble/shard.h"
#include "ensemble/site_table.h"
#include "ensemble/unit_state.h"
#include "model/Ombrix.h"
#include "output/digest.h"
#include "output/netcdf_writer.h"
#include "output/new_file.h"
#include "output/rain_units.h"
#include "output/text_series.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must be defined by the build"
#endif

namespace ombrix {

namespace {

namespace fs = std::filesystem;

// A site of the batch: the record the intake built from its numbers.
struct BatchSite {
  std::string id;
  std::unique_ptr<RAINPARAMETERS> record;
  Profile profile;
  std::optional<double> lat, lon, elev;
  // The run's change scenario on this site's curves; each unit draws from a
  // copy of its own, as the years' curves are handed out with state.
  std::optional<RunScenario> scenario{};
};

struct Unit {
  const BatchSite* site = nullptr;
  std::uint64_t realization = 0;
  UnitState state;
  std::string name;      // the file's name in the folder
  bool replace = false;  // a file at the name is replaced (--force, or a damaged one with --skip-existing)
};

// What every unit of the run shares.
struct Batch {
  const Options* options = nullptr;
  std::uint32_t seed = 0;
  int years = 0;
  SeriesDating dating;
  fs::path folder;
  ManifestFile* manifest = nullptr;
};

// The extension {ext} stands for: what each format's own tools expect.
const char* extension_of(SeriesFormat format) {
  switch (format) {
    case SeriesFormat::tsv:
      return "tsv";
    case SeriesFormat::csv:
      return "csv";
    case SeriesFormat::swatplus:
      return "pcp";
    case SeriesFormat::swmm:
      return "dat";
    case SeriesFormat::netcdf:
      return "nc";
  }
  return "tsv";
}

// netCDF-C (and the HDF5 beneath it) is not thread-safe: every call into it,
// from any unit, goes through this one lock. The units' drawing still runs
// in parallel; only their NetCDF writes take turns.
std::mutex netcdf_library;

// A unit's station in a swmm file: the site id, unless --station names one
// for all.
std::string station_of(const Unit& unit, const Options& options) {
  return options.station.value_or(unit.site->id);
}

// A unit's place in a swatplus header: the table's, else the options', else 0.
std::array<double, 3> place_of(const Unit& unit, const Options& options) {
  return {unit.site->lat.value_or(options.lat.value_or(0.0)),
          unit.site->lon.value_or(options.lon.value_or(0.0)),
          unit.site->elev.value_or(options.elev.value_or(0.0))};
}

// The manifest's description of a unit (the digest left empty).
ManifestEntry entry_of(const Unit& unit, const Batch& batch) {
  ManifestEntry entry;
  entry.site = unit.site->id;
  entry.realization = unit.realization;
  entry.seed = batch.seed;
  entry.state = unit.state;
  for (std::size_t i = 0; i < entry.parameters.size(); ++i)
    entry.parameters[i] = unit.site->record->values[i];
  entry.profile = unit.site->profile;
  entry.station = station_of(unit, *batch.options);
  entry.place = place_of(unit, *batch.options);
  entry.years = batch.years;
  if (batch.options->start) entry.start = iso_date_text(*batch.options->start);
  entry.calendar = batch.options->calendar == CalendarKind::gregorian ? "gregorian" : "noleap";
  entry.format = format_name(batch.options->format);
  entry.units = std::string(units_name(batch.options->units));
  entry.output = unit.name;
  if (unit.site->scenario) {
    entry.scenario = unit.site->scenario->provenance.factors_text();
    entry.scenario_sha256 = unit.site->scenario->provenance.file_sha256;
  }
  return entry;
}

struct UnitResult {
  BatchProgress::UnitStatus status = BatchProgress::UnitStatus::written;
  std::string failure;  // one line, for a failed unit
  std::string sha256;
  int years_written = 0;
};

// Years are reported to the progress in steps of this many.
constexpr int progress_step = 50;

// Draws and writes one unit through `write_year` (false on a failure),
// reporting the years to `progress`; stops early on a stop signal.
template <typename WriteYear>
bool draw_unit(const Unit& unit, const Batch& batch, BatchProgress& progress, UnitResult& result,
               WriteYear&& write_year) {
  RAINPARAMETERS record = *unit.site->record;
  const auto generator = std::make_unique<Ombrix>(&record, unit.state.generator(), unit.site->profile);
  std::optional<TAV_RNG::RNG> leap_stream;
  if (batch.dating.calendar && batch.dating.calendar->kind() == CalendarKind::gregorian)
    leap_stream.emplace(derive_leap_state(batch.seed, unit.site->id, unit.realization).generator());
  std::optional<RunScenario> scenario = unit.site->scenario;
  int reported = 0;
  for (int year = 0; year < batch.years; ++year) {
    if (StopSignals::requested()) {
      result.status = BatchProgress::UnitStatus::stopped;
      break;
    }
    apply_scenario_year(scenario ? &*scenario : nullptr, *generator, year);
    generator->drawYear();
    const DaySeries rain = year_rain(*generator);
    const YearOfRain drawn{
        year, rain, draw_leap_day(*generator, batch.dating, leap_stream ? &*leap_stream : nullptr, year)};
    if (!write_year(drawn)) return false;
    result.years_written = year + 1;
    if (result.years_written - reported >= progress_step) {
      progress.add_years(static_cast<std::uint64_t>(result.years_written - reported));
      reported = result.years_written;
    }
  }
  progress.add_years(static_cast<std::uint64_t>(result.years_written - reported));
  return true;
}

// The bytes of tsv text a unit gathers before it writes them.
constexpr std::size_t tsv_batch_buffer = std::size_t{1} << 20;

UnitResult write_tsv_unit(const Unit& unit, const Batch& batch, BatchProgress& progress) {
  UnitResult result;
  const std::string path = (batch.folder / unit.name).string();
  std::optional<NewFile> file = NewFile::create(path, unit.replace, result.failure);
  if (!file) {
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  // The digest is taken of the bytes as they are written: the file is not
  // read again. Years are gathered into a buffer of about a megabyte and
  // written together: with many units at once, a write of each 4 KB year
  // made the kernel's side of the writes the larger part of the time.
  Sha256 digest;
  const RainUnits units = batch.options->units;
  const std::string header = tsv_header(units);
  std::vector<char> buffer(tsv_batch_buffer + year_text_capacity);
  std::size_t filled = header.copy(buffer.data(), header.size());
  const auto flush = [&] {
    digest.add(std::string_view(buffer.data(), filled));
    const bool ok = file->write(buffer.data(), filled);
    filled = 0;
    return ok;
  };
  bool written = draw_unit(unit, batch, progress, result, [&](const YearOfRain& year) {
    char* const first = buffer.data() + filled;
    char* end = nullptr;
    if (units == RainUnits::mm) {
      end = format_year(first, year);
    } else {
      std::optional<LeapDay> leap = year.leap;
      if (leap) leap->rain = rain_in_units(leap->rain, units);
      const DaySeries converted = rain_in_units(year.rain, units);
      end = format_year(first, YearOfRain{year.year, converted, leap});
    }
    filled += static_cast<std::size_t>(end - first);
    return filled < tsv_batch_buffer || flush();
  });
  written = written && flush();
  if (result.status == BatchProgress::UnitStatus::stopped) {
    file->abandon();
    return result;
  }
  if (!written || !file->finish()) {
    result.failure = file->failure();
    result.status = BatchProgress::UnitStatus::failed;
    file->abandon();
    return result;
  }
  result.sha256 = digest.hex();
  return result;
}

UnitResult write_text_unit(const Unit& unit, const Batch& batch, BatchProgress& progress) {
  UnitResult result;
  const Options& options = *batch.options;
  const std::string path = (batch.folder / unit.name).string();
  TextSeriesInfo info;
  info.path = path;
  info.format = options.format == SeriesFormat::csv        ? TextFormat::csv
                : options.format == SeriesFormat::swatplus ? TextFormat::swatplus
                                                           : TextFormat::swmm;
  info.units = options.units;
  info.dating = batch.dating;
  info.years = batch.years;
  // Each site its own station and place, unless the options name one for all.
  info.station = station_of(unit, options);
  const std::array<double, 3> place = place_of(unit, options);
  info.lat = place[0];
  info.lon = place[1];
  info.elev = place[2];
  info.title = "ombrix " OMBRIX_VERSION " daily rain, site " + unit.site->id + " realization " +
               std::to_string(unit.realization) + ", seed " + std::to_string(batch.seed);
  std::optional<TextSeriesWriter> writer = TextSeriesWriter::create(info, unit.replace, result.failure);
  if (!writer) {
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  const bool written = draw_unit(unit, batch, progress, result,
                                 [&](const YearOfRain& year) { return writer->write_year(year); });
  if (result.status == BatchProgress::UnitStatus::stopped) {
    writer->abandon();
    return result;
  }
  if (!written || !writer->finish()) {
    result.failure = writer->failure();
    result.status = BatchProgress::UnitStatus::failed;
    writer->abandon();
    return result;
  }
  const std::optional<std::string> digest = file_sha256_hex(path);
  if (!digest) {
    result.failure = "Error: cannot read \"" + path + "\" back for its digest";
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  result.sha256 = *digest;
  return result;
}

UnitResult write_netcdf_unit(const Unit& unit, const Batch& batch, BatchProgress& progress) {
  UnitResult result;
  const std::string path = (batch.folder / unit.name).string();
  NetcdfSeriesInfo info{path, *batch.dating.calendar, batch.options->units,
                        "ombrix " OMBRIX_VERSION ", site " + unit.site->id + " realization " +
                            std::to_string(unit.realization) + ", seed " + std::to_string(batch.seed) + ", " +
                            std::to_string(batch.years) + " years",
                        unit.site->profile};
  if (unit.site->scenario) info.attributes = unit.site->scenario->provenance.attributes();
  std::unique_lock lock(netcdf_library);
  std::optional<NetcdfSeriesWriter> writer = NetcdfSeriesWriter::create(info, unit.replace, result.failure);
  lock.unlock();
  if (!writer) {
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  // The writer keeps a century of years before it hands them to the
  // library: most write_year calls take the lock only briefly.
  const bool written = draw_unit(unit, batch, progress, result, [&](const YearOfRain& year) {
    const std::scoped_lock write_lock(netcdf_library);
    return writer->write_year(year);
  });
  lock.lock();
  bool finished = false;
  if (result.status != BatchProgress::UnitStatus::stopped) finished = written && writer->finish();
  if (!finished) {
    if (result.status != BatchProgress::UnitStatus::stopped) {
      result.failure = writer->failure();
      result.status = BatchProgress::UnitStatus::failed;
    }
    writer->abandon();
  }
  writer.reset();  // its destructor calls into the library too
  lock.unlock();
  if (!finished) return result;
  const std::optional<std::string> digest = file_sha256_hex(path);
  if (!digest) {
    result.failure = "Error: cannot read \"" + path + "\" back for its digest";
    result.status = BatchProgress::UnitStatus::failed;
    return result;
  }
  result.sha256 = *digest;
  return result;
}

UnitResult write_unit(const Unit& unit, const Batch& batch, BatchProgress& progress) {
  switch (batch.options->format) {
    case SeriesFormat::tsv:
      return write_tsv_unit(unit, batch, progress);
    case SeriesFormat::netcdf:
      return write_netcdf_unit(unit, batch, progress);
    case SeriesFormat::csv:
    case SeriesFormat::swatplus:
    case SeriesFormat::swmm:
      break;
  }
  return write_text_unit(unit, batch, progress);
}

// "Error: " and a reason that comes without it, or with it already.
std::string error_line(std::string_view reason) {
  if (reason.starts_with("Error: ")) return std::string(reason);
  return "Error: " + std::string(reason);
}

// The reason of the intake's refusal, after "FILE:LINE: ".
std::string located(const std::string& reason) {
  std::string_view text = reason;
  if (text.starts_with("Error: ")) text.remove_prefix(7);
  return std::string(text);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The sites of a batch and its number of years, or the refusal.
struct BatchSites {
  std::vector<BatchSite> sites;
  int years = 0;
  std::string refusal;       // one line, when refused
  bool wrong_count = false;  // refused for the count of numbers: the intake's own message says so
};

// Whether the site's profile and the run's scenario can draw from its record:
// a mixture whose heavy share overflows the record's largest amount, or
// factors the record's curves cannot follow, are refused with the line
// `where` names; the site's scenario is prepared here, before any work.
bool fits_site(const Options& options, BatchSite& site, const std::string& where, std::string& refusal) {
  if (const std::optional<RecordProblem> problem = check_amounts(*site.record, site.profile)) {
    const std::string text = located(describe(*problem));
    refusal = where + text.substr(0, text.size() - 1) + " or the mixture.";
    return false;
  }
  std::string scenario_refusal;
  site.scenario = prepare_scenario(options, *site.record, site.profile, scenario_refusal);
  if (!scenario_refusal.empty()) {
    refusal = where + located(scenario_refusal);
    return false;
  }
  return true;
}

// With a table, the numbers are YEARS alone and each row is run through the
// intake as YEARS and the row's numbers, so a row is refused by exactly the
// rules of a command line; without one, the numbers are one site's.
BatchSites read_sites(const Options& options, const std::vector<std::string>& values) {
  BatchSites read;
  if (!options.sites) {
    Intake intake = dispatch(values_from_arguments(values));
    read.wrong_count = intake.status == Intake::Status::wrong_count;
    if (!intake.entry) {
      read.refusal = intake.reason;
      return read;
    }
    read.years = intake.entry->years;
    read.sites.push_back(BatchSite{single_site_id, std::move(intake.entry->record), options.profile,
                                   std::nullopt, std::nullopt, std::nullopt});
    if (!fits_site(options, read.sites.back(), "", read.refusal)) read.sites.clear();
    return read;
  }
  if (values.size() != 1) {
    read.refusal =
        "with --sites the numbers are the number of years alone (YEARS); the table gives each site's.";
    return read;
  }
  // The years are checked with a MAP that is always usable, so a refusal here
  // is the years'.
  const Intake years = dispatch(values_from_arguments(std::vector<std::string>{values[0], "500"}));
  if (!years.entry) {
    read.refusal = years.reason;
    return read;
  }
  read.years = years.entry->years;
  const SiteTableRead table = read_site_table(*options.sites);
  if (!table.table) {
    read.refusal = table.error + ".";
    return read;
  }
  for (const SiteRow& row : table.table->rows) {
    std::vector<std::string> numbers{values[0]};
    numbers.insert(numbers.end(), row.numbers.begin(), row.numbers.end());
    Intake intake = dispatch(values_from_arguments(numbers));
    if (!intake.entry) {
      read.refusal = *options.sites + ":" + std::to_string(row.line) + ": " + located(intake.reason);
      return read;
    }
    read.sites.push_back(
        BatchSite{row.id, std::move(intake.entry->record), row.profile, row.lat, row.lon, row.elev});
    if (!fits_site(options, read.sites.back(), *options.sites + ":" + std::to_string(row.line) + ": ",
                   read.refusal)) {
      read.sites.clear();
      return read;
    }
  }
  return read;
}

// The first name two units of the whole batch (every shard's) would share,
// or empty. The names' hashes are sorted (16 bytes a unit, so a table of
// millions of units stays small), and only units whose hashes meet have
// their names compared.
std::string shared_name(const std::vector<BatchSite>& sites, std::uint64_t realizations,
                        const std::string& name_template, const char* extension) {
  const auto name_of = [&](std::uint64_t u) {
    return unit_file_name(name_template, sites[u / realizations].id, u % realizations, extension);
  };
  const std::uint64_t count = sites.size() * realizations;
  std::vector<std::pair<std::size_t, std::uint64_t>> hashes;
  hashes.reserve(count);
  for (std::uint64_t u = 0; u < count; ++u) hashes.emplace_back(std::hash<std::string>{}(name_of(u)), u);
  std::ranges::sort(hashes);
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i].first != hashes[i - 1].first) continue;
    if (std::string name = name_of(hashes[i].second); name == name_of(hashes[i - 1].second)) return name;
  }
  return {};
}

// Marks the units whose files --skip-existing keeps, and those whose files
// are made again; returns a refusal for a file that may not be replaced.
std::string settle_existing(std::vector<Unit>& units, std::vector<bool>& keep, const Batch& batch) {
  const bool skip_existing = batch.options->skip_existing;
  const std::map<std::string, ManifestEntry> entries =
      skip_existing ? read_manifests(batch.folder.string()) : std::map<std::string, ManifestEntry>{};
  for (std::size_t i = 0; i < units.size(); ++i) {
    Unit& unit = units[i];
    const std::string path = (batch.folder / unit.name).string();
    std::error_code status_error;
    if (!fs::exists(fs::symlink_status(path, status_error))) continue;
    if (skip_existing) {
      const auto found = entries.find(unit.name);
      if (found != entries.end() && found->second.same_unit_as(entry_of(unit, batch)) &&
          file_sha256_hex(path) == found->second.sha256) {
        keep[i] = true;
        continue;
      }
      unit.replace = true;  // damaged, cut, or made otherwise: made again
    }
    // A link, a device or a folder is never replaced (refuse_existing says
    // so); a regular file only with --force or --skip-existing.
    if (std::string refusal = refuse_existing(path, true); !refusal.empty()) return refusal;
    if (!unit.replace)
      return "\"" + path + "\" exists: --force replaces it, --skip-existing keeps it when it is whole.";
  }
  return {};
}

// Runs the units not kept, each written, then listed in the manifest;
// returns whether any failed (each failure is reported as it happens).
bool run_batch_units(const std::vector<Unit>& units, const std::vector<bool>& keep, const Batch& batch,
                     unsigned jobs, BatchProgress& progress) {
  std::atomic<bool> failed = false;
  run_units(units.size(), jobs, [&](std::size_t i) {
    const Unit& unit = units[i];
    const auto years_left = [&batch](int written) {
      return static_cast<std::uint64_t>(batch.years - written);
    };
    if (keep[i] || StopSignals::requested()) {
      progress.unit_ended(unit.site->id, unit.realization, unit.name,
                          keep[i] ? BatchProgress::UnitStatus::kept : BatchProgress::UnitStatus::stopped,
                          years_left(0));
      return;
    }
    UnitResult result = write_unit(unit, batch, progress);
    if (result.status == BatchProgress::UnitStatus::written) {
      ManifestEntry entry = entry_of(unit, batch);
      entry.sha256 = result.sha256;
      std::string failure;
      if (!batch.manifest->append(entry, failure)) {
        result.status = BatchProgress::UnitStatus::failed;
        result.failure = "Error: " + failure;
      }
    }
    if (result.status == BatchProgress::UnitStatus::failed) {
      failed = true;
      progress.message("Error: unit " + unit.site->id + " realization " + std::to_string(unit.realization) +
                       ": " + located(result.failure) + "\n");
    }
    progress.unit_ended(unit.site->id, unit.realization, unit.name, result.status,
                        years_left(result.years_written));
  });
  return failed;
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

  // --- the options -----------------------------------------------------------
  if (options.params || options.report)
    return refuse(std::string("option ") + (options.params ? "--params" : "--report") +
                  " goes with a single series, not with --sites or --realizations.");
  if (!options.output || *options.output == standard_output_name)
    return refuse(
        "--sites and --realizations write a file for each unit: name their folder with --output=DIR.");
  if (!options.seed)
    return refuse(
        "--sites and --realizations derive every unit's state from the master seed: give it with --seed=N.");
  const SeriesDating dating = series_dating(options);
  if (const std::string refusal = refuse_series_options(options, dating); !refusal.empty())
    return refuse(refusal);
  const std::string name_template = options.name_template.value_or(std::string(default_name_template));
  if (const std::string problem = check_name_template(name_template); !problem.empty())
    return refuse("option --name-template: " + problem + ".");
  // A file (or a device) at the folder's name is the command line's mistake:
  // refused like a bad option, before the table is read.
  const fs::path folder = *options.output;
  if (std::error_code error; fs::exists(folder, error) && !fs::is_directory(folder, error))
    return refuse("--output=" + folder.string() + " is not a folder: the units' files go into one.");
  Shard shard;
  if (options.shard) {
    const ShardChoice choice = resolve_shard(*options.shard, environment_variable);
    if (!choice.shard) return refuse(choice.error + ".");
    shard = *choice.shard;
  }

  // --- the sites, the years and the units ----------------------------------
  const BatchSites read = read_sites(options, values);
  if (read.wrong_count) {
    write_wrong_count_message(err);
    return Outcome::refused;
  }
  if (!read.refusal.empty()) return refuse(read.refusal);
  const std::vector<BatchSite>& sites = read.sites;
  const int years = std::max(0, std::min(read.years, environment.max_years));
  if (dating.calendar && !dating.calendar->holds_years(years))
    return refuse("option --start: " + std::to_string(years) + " years from " +
                  iso_date_text(*options.start) + " pass the year 9999; start earlier or run fewer years.");
  const std::uint64_t realizations = options.realizations.value_or(1);
  const char* extension = extension_of(options.format);
  if (const std::string name = shared_name(sites, realizations, name_template, extension); !name.empty()) {
    std::string reason = "option --name-template: \"" + name_template + "\" gives two units the name \"";
    reason += name;
    reason += "\": use {site} and {realization}.";
    return refuse(reason);
  }
  const UnitRange range = shard_range(sites.size() * realizations, shard);
  std::vector<Unit> units;
  units.reserve(range.end - range.first);
  for (std::uint64_t u = range.first; u < range.end; ++u) {
    const BatchSite& site = sites[u / realizations];
    const std::uint64_t r = u % realizations;
    units.push_back(Unit{&site, r, derive_unit_state(*options.seed, site.id, r),
                         unit_file_name(name_template, site.id, r, extension), options.force});
  }

  // --- the folder, files already there, the manifest ------------------------
  std::error_code made;
  fs::create_directories(folder, made);
  if (made || !fs::is_directory(folder)) {
    err << "Error: cannot make the output folder \"" << folder.string()
        << "\": " << (made ? made.message() : std::string("it is not a folder")) << '\n'
        << std::flush;
    return Outcome::output_failed;
  }
  Batch batch{&options, *options.seed, years, dating, folder, nullptr};
  std::vector<bool> keep(units.size(), false);
  if (const std::string refusal = settle_existing(units, keep, batch); !refusal.empty())
    return refuse(refusal);
  std::string manifest_failure;
  std::optional<ManifestFile> manifest =
      ManifestFile::open((folder / manifest_name(shard)).string(), manifest_failure);
  if (!manifest) {
    err << "Error: " << manifest_failure << '\n' << std::flush;
    return Outcome::output_failed;
  }
  batch.manifest = &*manifest;

  // --- the run -------------------------------------------------------------
  const unsigned jobs = options.jobs.value_or(available_cores());
  const BatchProgress::Style style = options.progress == ProgressStyle::jsonl  ? BatchProgress::Style::jsonl
                                     : options.progress == ProgressStyle::none ? BatchProgress::Style::none
                                     : environment.progress ? BatchProgress::Style::terminal
                                                            : BatchProgress::Style::none;
  BatchProgress progress(err, style, environment.monotonic_seconds, units.size(),
                         units.size() * static_cast<std::uint64_t>(years), jobs,
                         std::to_string(shard.index) + "/" + std::to_string(shard.count));
  StopSignals stop(environment.finish_year_on_signal);
  const bool failed = run_batch_units(units, keep, batch, jobs, progress);
  progress.finish();
  stopped_by = stop.finish();
  if (stopped_by != 0) return Outcome::quit;
  if (failed) return Outcome::output_failed;
  out << "Finished\n" << std::flush;
  return Outcome::completed;
}

}  // namespace ombrix
