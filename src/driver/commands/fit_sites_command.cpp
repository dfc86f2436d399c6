#include "driver/commands/fit_sites_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "driver/batch_progress.h"
#include "driver/commands/fit_command.h"
#include "driver/report_output.h"
#include "driver/small_file.h"
#include "ensemble/parallel_units.h"
#include "ensemble/site_table.h"
#include "fit/fit.h"
#include "fit/year_factor_fit.h"
#include "model/record_text.h"
#include "network/network_fit.h"

namespace ombrix {

namespace {

// The table is split in memory, so it is bounded: the site table's own
// bound, which a site table of the same stations stays far below.
constexpr std::size_t max_table_bytes = max_site_table_bytes;

// As many stations as a site table of the largest size comfortably holds;
// the reader finds a station in constant time while rows come station by
// station.
constexpr std::size_t max_fitted_stations = 100000;

Outcome refuse(std::ostream& err, const std::string& reason) {
  err << "Error: " << reason << '\n' << std::flush;
  return Outcome::refused;
}

// One station's fit: the site, or why it is left out.
struct StationFit {
  FittedSite site;
  std::string refusal;                // "the station "ID" ...", empty when fitted
  std::vector<std::string> warnings;  // --fit's warnings of the fit, each without "Warning: " and its end
};

StationFit fit_station(const std::string& station, const ObservedRecord& record,
                       const ReadSettings& settings) {
  StationFit result;
  const std::string who = "the station \"" + station + "\"";
  if (!is_site_id(station)) {
    result.refusal = who + " cannot be a site id (1 to " + std::to_string(max_site_id_length) +
                     " of A-Z a-z 0-9 . _ -, the first a letter or digit)";
    return result;
  }
  if (result.refusal = station_unfittable(station, record, settings.wet_threshold); !result.refusal.empty())
    return result;
  const ModelFits fits = fit_models(fit_data(record, settings.wet_threshold));
  if (result.refusal = failed_fit(who, fits); !result.refusal.empty()) return result;
  constexpr std::string_view warning = "Warning: ";
  for (const std::string& line : fit_warnings(fits, profile_fit_usable(fits)))
    result.warnings.push_back(who + ": " + line.substr(warning.size(), line.size() - warning.size() - 1));
  result.site.id = station;
  result.site.model = keep_site_model(fits, settings.year_start);
  result.site.profile_kept = profile_is_kept(fits);
  result.site.model.provenance.station = station;
  result.site.model.provenance.log_likelihood = kept_log_likelihood(fits, result.site.profile_kept);
  // The monthly factor, as --fit tries it.
  keep_month_factor(record_blocks(record), result.site.model);
  return result;
}

// Years of the record with at least one value.
long years_with_values(const ObservedRecord& record) {
  return std::ranges::count_if(record.years, [](const auto& year) {
    return std::ranges::any_of(year, [](double v) { return !std::isnan(v); });
  });
}

// Three decimals, as the fit's report writes a log-likelihood; "NA" for none.
std::string fixed(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return "NA";
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", *value);
  return text;
}

// The stations to fit, as places in the record: every one in the table's
// order, or those --station=A,B,... names in the list's order (each exactly
// as the table writes it). A name the table does not hold, an empty one or
// one named twice refuses the run (`error`, one line without "Error: ").
struct Chosen {
  std::vector<std::size_t> places;
  std::string error;
};

Chosen chosen_stations(const std::optional<std::string>& list, const NetworkRecord& record,
                       const std::string& path) {
  Chosen chosen;
  if (!list) {
    for (std::size_t k = 0; k < record.stations.size(); ++k) chosen.places.push_back(k);
    return chosen;
  }
  std::string_view rest = *list;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string name(rest.substr(0, comma));
    const auto found = std::ranges::find(record.stations, name);
    if (name.empty()) {
      chosen.error = "option --station: an empty name in the list " + *list;
    } else if (found == record.stations.end()) {
      ((chosen.error = path) += ": no station \"") += name + "\" in the table (--station)";
    } else if (const auto k = static_cast<std::size_t>(found - record.stations.begin());
               std::ranges::find(chosen.places, k) != chosen.places.end()) {
      chosen.error = "option --station names the station \"" + name + "\" twice";
    } else {
      chosen.places.push_back(k);
    }
    if (!chosen.error.empty()) return chosen;
    if (comma == std::string_view::npos) return chosen;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string site_table_text(const std::vector<FittedSite>& sites) {
  std::string text = "site_id";
  for (const std::string_view name : parameter_columns) (text += ',') += name;
  text +=
      ",persistence,mix_weight,mix_light,gamma_shape,tail_shape,tail_quantile,dry_memory,year_sd,year_ar,"
      "month_sd,month_ar\n";
  for (const FittedSite& site : sites) {
    text += site.id;
    for (int i = kProbabilityAmplitude; i <= kVolumeShape; ++i)
      text += ',' + shortest_text(site.model.parameters[i]);
    const Profile& p = site.model.profile;
    const bool mixture = site.profile_kept && p.amounts == AmountFamily::mixture;
    const bool gamma = site.profile_kept && p.amounts == AmountFamily::gamma;
    const bool tail = site.profile_kept && has_tail(p);
    text += ',' + (site.profile_kept ? shortest_text(p.persistence) : std::string());
    text += ',' + (mixture ? shortest_text(p.mix_weight) : std::string());
    text += ',' + (mixture ? shortest_text(p.mix_light) : std::string());
    text += ',' + (gamma ? shortest_text(p.gamma_shape) : std::string());
    text += ',' + (tail ? shortest_text(p.tail_shape) : std::string());
    text += ',' + (tail ? shortest_text(p.tail_quantile) : std::string());
    const bool memory = site.profile_kept && p.dry_memory != no_dry_memory;
    text += ',' + (memory ? shortest_text(p.dry_memory) : std::string());
    // The factors belong to the model whichever profile is kept; each
    // correlation is written with its sd.
    const bool year = p.year_sd > 0.0f, month = p.month_sd > 0.0f;
    text += ',' + (year ? shortest_text(p.year_sd) : std::string());
    text += ',' + (year && p.year_ar != 0.0f ? shortest_text(p.year_ar) : std::string());
    text += ',' + (month ? shortest_text(p.month_sd) : std::string());
    text += ',' + (month && p.month_ar != 0.0f ? shortest_text(p.month_ar) : std::string());
    text += '\n';
  }
  return text;
}

Outcome run_fit_sites_command(const Options& options, std::ostream& out, std::ostream& err,
                              const RunEnvironment& environment) {
  const std::string& path = *options.fit;
  const SmallFile file = read_small_file(path, max_table_bytes, "a station table");
  if (!file.text) return refuse(err, file.error);
  const ReadSettings settings = record_read_settings(options);
  const NetworkRecordResult read = read_network_record(*file.text, path, settings, {1, max_fitted_stations});
  if (!read.record) return refuse(err, read.error);
  const NetworkRecord& record = *read.record;
  const Chosen chosen = chosen_stations(options.station, record, path);
  if (!chosen.error.empty()) return refuse(err, chosen.error);

  // The progress counts stations and their record years, as the ensemble
  // counts units and years; on a terminal only, and cleared before the
  // stations' messages, which come after every fit.
  const unsigned jobs = options.jobs.value_or(available_cores());
  std::uint64_t years = 0;
  for (const std::size_t k : chosen.places) years += record.records[k].years.size();
  BatchProgress progress(err,
                         environment.progress ? BatchProgress::Style::terminal : BatchProgress::Style::none,
                         environment.monotonic_seconds, {chosen.places.size(), years, jobs, "", "stations"});

  // Each station's fit is its own; the results land in the chosen order.
  std::vector<StationFit> fits(chosen.places.size());
  run_units(fits.size(), jobs, [&](std::size_t i) {
    const std::size_t k = chosen.places[i];
    try {
      fits[i] = fit_station(record.stations[k], record.records[k], settings);
    } catch (const std::bad_alloc&) {
      fits[i].refusal = "the station \"" + record.stations[k] + "\": out of memory while fitting it";
    }
    progress.unit_ended(
        record.stations[k], 0, "",
        fits[i].refusal.empty() ? BatchProgress::UnitStatus::written : BatchProgress::UnitStatus::failed,
        record.records[k].years.size());
  });
  progress.finish();

  std::vector<FittedSite> sites;
  std::ostringstream text;
  text << "station\tmodel\tlog_likelihood\tAIC\tyears\tusable_days\n";
  bool any_refused = false;
  for (std::size_t i = 0; i < fits.size(); ++i) {
    const std::size_t k = chosen.places[i];
    for (const std::string& line : fits[i].warnings) err << "Warning: " << path << ": " << line << '\n';
    if (!fits[i].refusal.empty()) {
      err << "Error: " << path << ": " << fits[i].refusal << "; it is left out of the site table\n";
      any_refused = true;
      continue;
    }
    const FittedSite& site = fits[i].site;
    text << site.id << '\t' << (site.profile_kept ? "profile" : "original") << '\t'
         << fixed(site.model.provenance.log_likelihood) << '\t'
         << fixed(site.model.provenance.criterion_value) << '\t' << years_with_values(record.records[k])
         << '\t' << record.records[k].usable_days << '\n';
    sites.push_back(site);
  }
  err << std::flush;
  if (sites.empty()) return refuse(err, path + ": no station could be fitted: no site table is written");
  const std::string table = site_table_text(sites);
  // What is written must read back.
  if (const SiteTableRead back = parse_site_table(table, *options.sites_out); !back.table)
    return refuse(err, path + ": the site table cannot be written: " + back.error);
  if (const Outcome written = deliver_report(table, options.sites_out, options.force, out, err);
      written != Outcome::completed)
    return written;
  out << text.str() << std::flush;
  return any_refused ? Outcome::refused : Outcome::completed;
}

}  // namespace ombrix
