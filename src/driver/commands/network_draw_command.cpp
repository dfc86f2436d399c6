#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "driver/commands/network_command.h"
#include "driver/open_folder.h"
#include "driver/plot_render.h"
#include "driver/report_output.h"
#include "driver/small_file.h"
#include "driver/stop_signals.h"
#include "ensemble/manifest.h"
#include "ensemble/plan.h"
#include "ensemble/shard.h"
#include "ensemble/unit_state.h"
#include "model/record_text.h"
#include "network/network_figures.h"
#include "network/network_file.h"
#include "output/digest.h"
#include "output/formats.h"
#include "output/new_file.h"
#include "output/open_sink.h"
#include "output/rain_units.h"
#include "report/network_report.h"
#include "report/series_figures.h"
#include "series/workers.h"

namespace ombrix {

namespace {

// Years drawn for every site before the block is handed to the writers: a
// few hundred kilobytes for a large network, enough to keep them busy.
constexpr int block_years = 32;
// The most years a network run draws (as a single run's entry allows).
constexpr long most_years = 100000000;

Outcome refuse(std::ostream& err, const std::string& reason) {
  err << (reason.starts_with("Error: ") ? reason : "Error: " + reason) << '\n' << std::flush;
  return Outcome::refused;
}

std::optional<int> whole_years(const std::string& text) {
  long years = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), years);
  if (ec != std::errc() || end != text.data() + text.size() || years < 0 || years > most_years)
    return std::nullopt;
  return static_cast<int>(years);
}

std::string format_refusal(const Options& options) {
  const FormatRow& row = format_row(options.format);
  if (row.needs_start && !options.start)
    return "Error: --format=" + std::string(row.name) + " writes dates: give --start=YYYY-MM-DD.";
  if ((row.units & units_bit(options.units)) == 0)
    return "Error: --format=" + std::string(row.name) + " does not take these units.";
  return {};
}

struct SiteFiles {
  std::vector<std::unique_ptr<YearSink>> sinks;
  std::string failure;
};

// The name of a site's file in the folder: STATION.EXT, or STATION_rR.EXT
// for realization R of a run of several.
std::string site_file_name(const std::string& station, const Options& options, std::uint64_t realization) {
  const std::string extension(format_row(options.format).extension);
  if (!options.realizations) return station + "." + extension;
  return station + "_r" + std::to_string(realization) + "." + extension;
}

// What every realization of a run shares.
struct NetworkRun {
  UnitRange realizations;  // the shard's block of them
  Shard shard;             // this process's piece of the run: it names the manifest
  const NetworkModel* model;
  const Options* options;
  int years;
  int folder;
  std::uint32_t seed;
  unsigned workers;
  std::string history;  // the run's line of a NetCDF history
  ManifestFile* manifest = nullptr;
  std::string network_sha256{};  // of the network file's bytes as read
  // The files of the folder this run makes again (--force, --skip-existing),
  // the names whose manifest lines go first (those, and with
  // --skip-existing every name of a realization made again: a line may
  // name a file since removed) and the realizations --skip-existing keeps.
  std::set<std::string> replaced{};
  std::set<std::string> dropped{};
  std::set<std::uint64_t> kept{};
};

SiteFiles open_site_files(const NetworkRun& run, std::uint64_t realization) {
  SiteFiles files;
  const Options& options = *run.options;
  for (const NetworkSite& site : run.model->sites) {
    const std::string name = site_file_name(site.station, options, realization);
    SinkTarget target;
    target.path = (std::filesystem::path(*options.output) / name).string();
    target.folder = run.folder;
    target.replace = run.replaced.contains(name);
    target.units = options.units;
    if (options.start) target.dating.calendar.emplace(*options.start, options.calendar);
    target.years = run.years;
    target.station = site.station;
    if (site.place) {
      target.lat = site.place->lat;
      target.lon = site.place->lon;
      target.elev = site.place->elev;
    }
    SinkProvenance provenance{program_and_version(), run.seed,
                              "network site " + site.station + " realization " + std::to_string(realization),
                              site.model.profile};
    if (options.realizations) provenance.realization = realization;
    provenance.history = run.history;
    OpenedSink opened = open_sink(options.format, target, provenance);
    if (!opened.sink) {
      files.failure = opened.failure;
      return files;
    }
    files.sinks.push_back(std::move(opened.sink));
  }
  return files;
}

void abandon_all(SiteFiles& files) {
  for (auto& sink : files.sinks) sink->abandon();
}

// A block of years of every site: block[k][y] site k's year y and its 29
// February, when the year has one.
struct SiteYear {
  DaySeries rain;
  std::optional<LeapDay> leap;
};
using Block = std::vector<std::vector<SiteYear>>;

// Writes the block's years of sites k = t, t + workers, ... for t below the
// workers, one thread each; the first failure, or empty.
std::string write_block(SiteFiles& files, const Block& block, int first_year, unsigned workers) {
  const std::size_t n = files.sinks.size();
  std::vector<std::string> failures(n);
  const auto write_sites = [&](std::size_t from) {
    for (std::size_t k = from; k < n; k += workers)
      for (std::size_t y = 0; y < block[k].size() && failures[k].empty(); ++y)
        if (!files.sinks[k]->write_year(
                {first_year + static_cast<int>(y), block[k][y].rain, block[k][y].leap}))
          failures[k] = files.sinks[k]->failure();
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(write_sites, t);
    write_sites(0);
  }
  for (const std::string& failure : failures)
    if (!failure.empty()) return failure;
  return {};
}

// The generators of a realization's draw: the main one, and for a Gregorian
// run the 29 February stream (see NetworkDraw::drawLeapDay) and the calendar
// that places the day.
struct Streams {
  TAV_RNG::RNG main;
  std::optional<TAV_RNG::RNG> leap;
  std::optional<SeriesCalendar> calendar;
};

// Draws year `year` of every site into row `row` of the block, with its 29
// February when the streams' calendar places one in it.
void draw_year(NetworkDraw& draw, Streams& streams, int year, Block& block, std::size_t row) {
  const std::optional<int> after =
      streams.calendar && streams.leap ? streams.calendar->leap_day_after(year) : std::nullopt;
  if (after) draw.keepStatesOf(*after);
  draw.drawYear();
  if (after) draw.drawLeapDay(*after, *streams.leap);
  for (std::size_t k = 0; k < block.size(); ++k) {
    SiteYear& kept = block[k][row];
    kept.rain = draw.rain(k);
    kept.leap = after ? std::optional<LeapDay>(LeapDay{*after, draw.leapRain(k)}) : std::nullopt;
  }
}

// Draws and writes the years, and gathers their figures into `figures`
// when given; empty, or the first failure.
std::string draw_network(const NetworkModel& model, SiteFiles& files, int years, Streams streams,
                         unsigned workers, NetworkFigures* figures) {
  NetworkDraw draw(model, streams.main);
  Block block(model.sites.size());
  std::vector<const DaySeries*> year(block.size());
  for (int first = 0; first < years; first += block_years) {
    if (StopSignals::requested()) return {};
    const int count = std::min(block_years, years - first);
    for (auto& site : block) site.resize(static_cast<std::size_t>(count));
    for (int y = 0; y < count; ++y) {
      draw_year(draw, streams, first + y, block, static_cast<std::size_t>(y));
      for (std::size_t k = 0; k < block.size(); ++k) year[k] = &draw.rain(k);
      if (figures != nullptr) figures->add_year(year);
    }
    if (std::string failure = write_block(files, block, first, workers); !failure.empty()) return failure;
  }
  return {};
}

// The areal maxima of the same sites drawn independently (identity
// matrices, the same seed and years): the yardstick of the network's.
std::vector<double> independent_maxima(const NetworkModel& model, int years, std::uint32_t seed) {
  NetworkModel independent = model;
  independent.occurrence = CorrelationMatrix::identity(model.sites.size());
  independent.amounts = CorrelationMatrix::identity(model.sites.size());
  NetworkDraw draw(independent, TAV_RNG::RNG(seed));
  NetworkFigures figures(model.sites.size());
  std::vector<const DaySeries*> year(model.sites.size());
  for (int y = 0; y < years && !StopSignals::requested(); ++y) {
    draw.drawYear();
    for (std::size_t k = 0; k < year.size(); ++k) year[k] = &draw.rain(k);
    figures.add_year(year);
  }
  return figures.areal_maxima();
}

std::string decimals_text(double value, int decimals) {
  if (std::isnan(value)) return "NA";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}
std::string level_text(double value) { return decimals_text(value, 2); }
std::string share_text(double value) { return decimals_text(value, 4); }

std::string maxima_row(const char* what, const std::vector<FigureRow>& areal, bool first) {
  std::string row = what;
  for (std::size_t k = 1; k < areal.size(); ++k)
    row += "\t" + level_text(first ? areal[k].first : areal[k].second);
  return row + "\n";
}

// The figures of --report: each pair's simulated correlations and joint
// shares beside the network's closed form (the joint chain of the pair,
// expected_pair_shares) and the file's latent correlations, and the areal
// annual maxima beside those of the same sites drawn independently.
NetworkReportDocument run_document(const NetworkModel& model, const NetworkFigures& figures, int years,
                                   std::uint32_t seed) {
  NetworkReportDocument doc;
  doc.command = "network";
  doc.first_heading = "simulated";
  doc.second_heading = "expected";
  doc.seed = seed;
  doc.years = years;
  doc.areal_headings = {"network", "independent"};
  std::vector<SiteDays> days;
  for (const NetworkSite& site : model.sites) {
    doc.stations.push_back(site.station);
    days.push_back(site_days(site.model));
  }
  const double total = std::max(1.0, static_cast<double>(figures.days()));
  for (const NetworkFigures::Pair& p : figures.pairs()) {
    const PairShares expected = expected_pair_shares(days[p.i], days[p.j], model.occurrence.at(p.i, p.j));
    doc.pairs.push_back({p.i,
                         p.j,
                         quiet_nan,
                         {{"wet_correlation", p.occurrence, expected.correlation()},
                          {"wet_latent", quiet_nan, model.occurrence.at(p.i, p.j)},
                          {"both_wet_share", static_cast<double>(p.both_wet) / total, expected.both_wet},
                          {"both_dry_share", static_cast<double>(p.both_dry) / total, expected.both_dry},
                          {"both_wet_days", static_cast<double>(p.both_wet), quiet_nan},
                          {"amount_correlation", p.amount, quiet_nan},
                          {"amount_latent", quiet_nan, model.amounts.at(p.i, p.j)},
                          {"monthly_correlation", p.monthly, quiet_nan}}});
  }
  doc.areal = areal_maxima_rows(figures.areal_maxima(), independent_maxima(model, years, seed));
  return doc;
}

double figure_of(const NetworkPairRow& pair, std::string_view id, bool first) {
  for (const PairFigure& f : pair.figures)
    if (f.id == id) return first ? f.first : f.second;
  return quiet_nan;
}

// The text of --report.
std::string run_report_text(const NetworkReportDocument& doc) {
  std::string text =
      "network of " + std::to_string(doc.stations.size()) + " sites, " + std::to_string(doc.years) +
      " simulated years (seed " + std::to_string(*doc.seed) + ")\n\n" +
      "pairwise correlations: simulated (wet-day indicators; amounts on the days both are wet; block totals) "
      "beside the network's expected and the file's latent ones; shares of the days both are wet and both "
      "dry\n"
      "station_a\tstation_b\twet_sim\twet_expected\twet_latent\tboth_wet_days\tamount_sim\tamount_latent\t"
      "monthly_sim\tboth_wet_sim\tboth_wet_expected\tboth_dry_sim\tboth_dry_expected\n";
  for (const NetworkPairRow& p : doc.pairs) {
    text += doc.stations[p.i] + "\t" + doc.stations[p.j];
    for (const auto& [id, first] : std::initializer_list<std::pair<const char*, bool>>{
             {"wet_correlation", true}, {"wet_correlation", false}, {"wet_latent", false}})
      text += "\t" + level_text(figure_of(p, id, first));
    text += "\t" + std::to_string(static_cast<long>(figure_of(p, "both_wet_days", true)));
    for (const auto& [id, first] : std::initializer_list<std::pair<const char*, bool>>{
             {"amount_correlation", true}, {"amount_latent", false}, {"monthly_correlation", true}})
      text += "\t" + level_text(figure_of(p, id, first));
    for (const auto& [id, first] :
         std::initializer_list<std::pair<const char*, bool>>{{"both_wet_share", true},
                                                             {"both_wet_share", false},
                                                             {"both_dry_share", true},
                                                             {"both_dry_share", false}})
      text += "\t" + share_text(figure_of(p, id, first));
    text += "\n";
  }
  text +=
      "\nareal rain (the sites' mean), annual maxima (mm): mean, 2-, 10- and 100-year levels (Gringorten)\n";
  text += maxima_row("network", doc.areal, true);
  text += maxima_row("independent", doc.areal, false);
  return text + "(independent: the same sites and seed with identity matrices)\n";
}

// The generator state of a realization: the seed's own stream for a run of
// one (as a single series seeds its generator: every word the seed), else a
// state derived from the seed and the realization alone, as an ensemble's
// units are (under a tag of its own: "ombrix-network-1", the seed and the
// realization, little-endian), so that a realization's files do not depend
// on how many a run holds.
UnitState realization_state(const Options& options, std::uint32_t seed, std::uint64_t realization,
                            std::string_view tag = "ombrix-network-1") {
  if (!options.realizations) return {seed, seed, seed, seed};
  std::string bytes(tag);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((seed >> (8 * i)) & 0xFFu);
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((realization >> (8 * i)) & 0xFFu);
  return state_from_hash(bytes);
}

// A site's file as the manifest lists it: the same provenance an ensemble's
// unit has (its model's record and profile, the realization's state), its
// place from the network file ([lat, lon, elev], an unknown elevation 0,
// and [0, 0, 0] for a site the file gives no place, as an ensemble's
// manifest says an unknown place), and the network file's digest. A
// Gregorian run's
// files hold 29 February, so their calendar is said.
ManifestEntry site_entry(const NetworkRun& run, const NetworkSite& site, std::uint64_t realization) {
  const Options& options = *run.options;
  ManifestEntry entry;
  entry.site = site.station;
  entry.realization = realization;
  entry.seed = run.seed;
  entry.state = realization_state(options, run.seed, realization);
  std::copy(std::begin(site.model.parameters.values), std::end(site.model.parameters.values),
            entry.parameters.begin());
  entry.profile = site.model.profile;
  entry.station = site.station;
  // Adding +0 turns a -0 into +0 (IEEE 754), as an ensemble's places are.
  if (site.place)
    entry.place = {site.place->lat + 0.0, site.place->lon + 0.0, site.place->elev.value_or(0.0) + 0.0};
  entry.years = run.years;
  if (options.start) entry.start = iso_date_text(*options.start);
  entry.calendar = options.start && options.calendar == CalendarKind::gregorian ? "gregorian" : "noleap";
  entry.format = format_name(options.format);
  entry.units = std::string(units_name(options.units));
  entry.output = site_file_name(site.station, options, realization);
  entry.network_sha256 = run.network_sha256;
  return entry;
}

// Lists a realization's finished files in the manifest, in the sites'
// order. A file that cannot be digested or listed fails the realization,
// and it and the sites' files after it are removed: a file no manifest
// names is left nowhere. Empty, or the failure.
std::string list_realization(const NetworkRun& run, const SiteFiles& files, std::uint64_t realization) {
  const std::vector<NetworkSite>& sites = run.model->sites;
  std::string failure;
  std::size_t k = 0;
  for (; k < sites.size(); ++k) {
    ManifestEntry entry = site_entry(run, sites[k], realization);
    entry.sha256 = files.sinks[k]->sha256();
    if (entry.sha256.empty()) entry.sha256 = folder_file_sha256(run.folder, entry.output).value_or("");
    if (entry.sha256.empty()) {
      failure = "cannot read \"";
      failure += (std::filesystem::path(*run.options->output) / entry.output).string();
      failure += "\" back for its digest";
    } else if (!run.manifest->append(entry, failure)) {
      break;  // `failure` says why
    }
    if (!failure.empty()) break;
  }
  for (std::size_t j = k; j < sites.size(); ++j)
    ::unlinkat(run.folder, site_file_name(sites[j].station, *run.options, realization).c_str(), 0);
  return failure;
}

// The streams of a realization: its generator (realization_state's), and
// 29 February's stream of a Gregorian run: for a run of one the single
// series' (leap_stream_seed of the seed), else derived as the realization's
// main state is, under the tag "ombrix-network-leap-1".
Streams realization_streams(const Options& options, std::uint32_t seed, std::uint64_t realization) {
  const bool gregorian = options.start && options.calendar == CalendarKind::gregorian;
  std::optional<SeriesCalendar> calendar;
  if (options.start) calendar.emplace(*options.start, options.calendar);
  std::optional<TAV_RNG::RNG> leap;
  if (gregorian && !options.realizations) leap.emplace(leap_stream_seed(seed));
  if (gregorian && options.realizations)
    leap = realization_state(options, seed, realization, "ombrix-network-leap-1").generator();
  return {realization_state(options, seed, realization).generator(), leap, calendar};
}

// One realization's files, whole or not at all; empty, or the failure.
std::string write_realization(const NetworkRun& run, std::uint64_t realization, NetworkFigures* figures) {
  SiteFiles files = open_site_files(run, realization);
  if (!files.failure.empty()) {
    abandon_all(files);
    return files.failure;
  }
  std::string failure =
      draw_network(*run.model, files, run.years, realization_streams(*run.options, run.seed, realization),
                   run.workers, figures);
  const bool stopped = StopSignals::requested();
  std::size_t finished = 0;  // the files at their names
  while (failure.empty() && !stopped && finished < files.sinks.size()) {
    if (files.sinks[finished]->finish())
      ++finished;
    else
      failure = files.sinks[finished]->failure();
  }
  if (failure.empty() && !stopped) return list_realization(run, files, realization);
  abandon_all(files);
  // The sites' files already at their names go too: the manifest names
  // none of them, and a realization is written whole or not at all.
  for (std::size_t k = 0; k < finished; ++k)
    ::unlinkat(run.folder, site_file_name(run.model->sites[k].station, *run.options, realization).c_str(), 0);
  return failure;
}

// The output folder made and opened, or the failure said on `err`.
std::optional<Outcome> open_output_folder(const std::string& path, std::optional<OpenFolder>& folder,
                                          std::ostream& err) {
  std::error_code made;
  std::filesystem::create_directories(path, made);
  if (made || !std::filesystem::is_directory(path)) {
    err << "Error: cannot make the output folder \"" << path
        << "\": " << (made ? made.message() : std::string("it is not a folder")) << '\n'
        << std::flush;
    return Outcome::output_failed;
  }
  folder.emplace(path);
  if (folder->fd() < 0) {
    err << "Error: cannot open the output folder \"" << path << "\": " << std::strerror(folder->error())
        << '\n'
        << std::flush;
    return Outcome::output_failed;
  }
  return std::nullopt;
}

// Why the run cannot start before anything is made: the years, the format,
// the start; empty when it can.
std::string run_refusal(const Options& options, const std::optional<int>& years, const std::string& asked) {
  if (!years)
    return "the number of years \"" + asked + "\" is not a whole number from 0 to " +
           std::to_string(most_years) + ".";
  if (std::string why = format_refusal(options); !why.empty()) return why;
  if (options.start && !SeriesCalendar(*options.start, options.calendar).holds_years(*years))
    return "option --start: " + std::to_string(*years) + " years from " + iso_date_text(*options.start) +
           " pass the year 9999; start earlier or run fewer years.";
  if (options.report && options.realizations) return "--report on a network goes with one realization.";
  // A kept realization is not drawn, so it would give the report nothing.
  if (options.report && options.skip_existing)
    return "--report on a network does not go with --skip-existing.";
  return {};
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The realizations this process draws: all of them, or --shard's block
// (ensemble/shard.h), which needs --realizations.
std::string shard_refusal(const Options& options) {
  if (!options.realizations) return "option --shard with --network goes with --realizations=N.";
  const ShardChoice choice = resolve_shard(*options.shard, environment_variable);
  return choice.shard ? std::string() : "option --shard: " + choice.error;
}
// This process's shard: --shard's, else the whole run's (0 of 1). None
// when --shard is refused.
std::optional<Shard> run_shard(const Options& options) {
  if (!options.shard) return Shard{};
  if (!shard_refusal(options).empty()) return std::nullopt;
  return *resolve_shard(*options.shard, environment_variable).shard;
}

// Whether --skip-existing keeps realization `realization`: every site's
// file is at its name, listed in the folder's manifests as this run would
// list it, with its digest.
bool realization_whole(const NetworkRun& run, const std::map<std::string, ManifestEntry>& listed,
                       std::uint64_t realization) {
  return std::ranges::all_of(run.model->sites, [&](const NetworkSite& site) {
    const ManifestEntry entry = site_entry(run, site, realization);
    const auto found = listed.find(entry.output);
    return found != listed.end() && found->second.same_unit_as(entry) &&
           folder_file_sha256(run.folder, entry.output) == found->second.sha256;
  });
}

// Settles the files of the run already in the folder: with --skip-existing
// a realization whose every site's file is whole and listed is kept (into
// `run.kept`), and one partly there is made again, every site's file of it;
// the names the run replaces go into `run.replaced`. Returns the first file
// that may not be replaced (without --force or --skip-existing, or not a
// regular file), or empty.
std::string settle_existing_files(NetworkRun& run) {
  const Options& options = *run.options;
  std::string refusal;
  const std::map<std::string, ManifestEntry> listed =
      options.skip_existing ? read_manifests(run.folder, *options.output, refusal)
                            : std::map<std::string, ManifestEntry>{};
  if (!refusal.empty()) return refusal;
  for (std::uint64_t r = run.realizations.first; r < run.realizations.end; ++r) {
    if (options.skip_existing && realization_whole(run, listed, r)) {
      run.kept.insert(r);
      continue;
    }
    for (const NetworkSite& site : run.model->sites) {
      const std::string name = site_file_name(site.station, options, r);
      const std::string shown = (std::filesystem::path(*options.output) / name).string();
      if (std::string why =
              refuse_existing_at(run.folder, name, shown, options.force || options.skip_existing);
          !why.empty())
        return why;
      struct stat status {};
      if (::fstatat(run.folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) run.replaced.insert(name);
      if (options.skip_existing || run.replaced.contains(name)) run.dropped.insert(name);
    }
  }
  return {};
}

// The shard's manifest, opened and locked, without the lines of the names in
// run.dropped; none, with the failure said on `err`.
std::optional<ManifestFile> open_manifest(const NetworkRun& run, std::ostream& err) {
  const std::string name = manifest_name(run.shard);
  std::string failure;
  std::optional<ManifestFile> manifest =
      ManifestFile::open(run.folder, name, (std::filesystem::path(*run.options->output) / name).string(),
                         StopSignals::requested, failure);
  if (manifest && (run.dropped.empty() || manifest->drop_outputs(run.dropped, failure))) return manifest;
  if (!StopSignals::requested()) err << "Error: " << failure << '\n' << std::flush;
  return std::nullopt;
}

// The report where --report-file says (else on `out`, before "Finished")
// in --report-format, and with --plot the pairs' correlations plotted:
// against the pairs' distance when every site has a place in the file,
// else against their order, and one line says so.
Outcome deliver_run_report(const Options& options, const NetworkFigures& figures, const NetworkRun& run,
                           std::ostream& out, std::ostream& err) {
  NetworkReportDocument doc = run_document(*run.model, figures, run.years, run.seed);
  const std::vector<NetworkSite>& sites = run.model->sites;
  const bool placed = every_site_placed(sites);
  if (placed)
    for (NetworkPairRow& p : doc.pairs)
      p.distance_km = great_circle_km(sites[p.i].place->lat, sites[p.i].place->lon, sites[p.j].place->lat,
                                      sites[p.j].place->lon);
  doc.provenance = {{"network_file", *options.network}, {"network_sha256", run.network_sha256}};
  const std::string text = run_report_text(doc);
  std::string report = network_report_in(options.report_format, doc, text, program_version());
  if (options.report_format == ReportFormat::text && !options.report_file) report += "\n";
  const Outcome delivered = deliver_report(report, options.report_file, options.force, out, err);
  if (delivered != Outcome::completed || !options.plot) return delivered;
  if (!placed)
    err << "Warning: the network file has no place for every site: the plot draws the pairs' correlations "
           "against their order, not their distance.\n"
        << std::flush;
  const std::vector<PageTable> tables = {{"The run's text report", text, {}}};
  const bool plotted = publish_plots(
      *options.plot,
      "Ombrix network: " + std::to_string(run.years) + " years, seed " + std::to_string(run.seed), tables,
      {pair_correlation_plot(doc)}, process_path(), err);
  return plotted ? Outcome::completed : Outcome::output_failed;
}

}  // namespace

Outcome run_network_command(const Options& options, const std::vector<std::string>& values, std::ostream& out,
                            std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  const SmallFile file = read_small_file(*options.network, max_network_file_bytes, "a network file");
  if (!file.text) return refuse(err, file.error);
  const NetworkFileResult parsed = parse_network_file(*file.text, *options.network);
  if (!parsed.model) return refuse(err, parsed.error);
  const NetworkModel& model = *parsed.model;
  const std::optional<int> asked = whole_years(values.front());
  if (std::string why = run_refusal(options, asked, values.front()); !why.empty()) return refuse(err, why);
  if (std::string why = refuse_existing_report(options); !why.empty()) return refuse(err, why);
  if (options.plot)
    if (std::string why = prepare_plot_folder(*options.plot); !why.empty()) return refuse(err, why);
  const std::optional<Shard> shard = run_shard(options);
  if (!shard) return refuse(err, shard_refusal(options));
  std::optional<OpenFolder> folder;
  if (const std::optional<Outcome> failed = open_output_folder(*options.output, folder, err)) return *failed;
  NetworkRun run{shard_range(options.realizations.value_or(1), *shard),
                 *shard,
                 &model,
                 &options,
                 std::min(*asked, environment.max_years),
                 folder->fd(),
                 options.seed.value_or(environment.clock_seed()),
                 std::clamp(options.jobs.value_or(available_cores()), 1u,
                            static_cast<unsigned>(std::max<std::size_t>(model.sites.size(), 1))),
                 environment.history};
  // The digest of the bytes parsed, not of the file read again: the file
  // may change meanwhile.
  run.network_sha256 = sha256_hex(*file.text);
  if (std::string why = settle_existing_files(run); !why.empty()) return refuse(err, why);

  StopSignals stop(environment.finish_year_on_signal);
  std::optional<ManifestFile> manifest = open_manifest(run, err);
  if (!manifest) {
    const bool stopped = StopSignals::requested();
    stopped_by = stop.finish();
    return stopped_by != 0 || stopped ? Outcome::quit : Outcome::output_failed;
  }
  run.manifest = &*manifest;
  std::optional<NetworkFigures> figures;
  if (options.report) figures.emplace(model.sites.size());
  std::string failure;
  for (std::uint64_t r = run.realizations.first; r < run.realizations.end && failure.empty(); ++r) {
    if (StopSignals::requested()) break;
    if (run.kept.contains(r)) continue;
    failure = write_realization(run, r, figures ? &*figures : nullptr);
  }
  const bool stopped = StopSignals::requested();
  stopped_by = stop.finish();
  if (stopped_by != 0 || stopped) return Outcome::quit;
  if (!failure.empty()) {
    err << (failure.starts_with("Error: ") ? failure : "Error: " + failure) << '\n' << std::flush;
    return Outcome::output_failed;
  }
  if (figures) {
    if (const Outcome delivered = deliver_run_report(options, *figures, run, out, err);
        delivered != Outcome::completed)
      return delivered;
  }
  out << "Finished\n" << std::flush;
  return Outcome::completed;
}

}  // namespace ombrix
