#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <unordered_map>

#include "csv/csv_rows.h"
#include "driver/commands/fit_command.h"
#include "driver/commands/network_command.h"
#include "driver/plot_render.h"
#include "driver/report_output.h"
#include "driver/small_file.h"
#include "fit/fit.h"
#include "fit/observed/columns.h"
#include "network/network_file.h"
#include "network/network_fit.h"
#include "output/digest.h"
#include "report/fit_report.h"
#include "report/network_report.h"
#include "report/series_figures.h"

namespace ombrix {

namespace {

// A record of a few dozen stations over decades is a few tens of megabytes;
// the table is split in memory, so it is bounded.
constexpr std::size_t max_table_bytes = std::size_t{64} << 20;

Outcome refuse(std::ostream& err, const std::string& reason) {
  err << "Error: " << reason << '\n' << std::flush;
  return Outcome::refused;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NA";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "repaired ..." when the fit changed the matrix, for the summary.
void write_repair(std::ostream& out, const char* which, const RepairedMatrix& r) {
  if (!r.repaired) return;
  out << "the " << which
      << " matrix is not positive definite: repaired to the nearest correlation matrix (Higham), change "
      << fixed(r.change, 4) << " (Frobenius)\n";
}

void write_pairs(std::ostream& out, const NetworkRecord& record, const NetworkCorrelations& fit,
                 const NetworkModel& model) {
  out << "\npairwise correlations, observed and fitted (latent; in the file after any repair)\n"
      << "station_a\tstation_b\tcommon_days\twet_obs\twet_latent\twet_file\tboth_wet_days\tamount_obs\t"
         "amount_scores\tamount_latent\tamount_file\n";
  for (const PairFit& p : fit.pairs)
    out << record.stations[p.i] << '\t' << record.stations[p.j] << '\t' << p.common_days << '\t'
        << fixed(p.observed_occurrence, 3) << '\t' << fixed(p.latent_occurrence, 3) << '\t'
        << fixed(model.occurrence.at(p.i, p.j), 3) << '\t' << p.co_wet_days << '\t'
        << fixed(p.observed_amount, 3) << '\t' << fixed(p.score_amount, 3) << '\t'
        << fixed(p.latent_amount, 3) << '\t' << fixed(model.amounts.at(p.i, p.j), 3) << '\n';
}

// The shares of the days sites i and j are both wet and both dry, over the
// days both have (at or below the threshold is dry); NaN without such days.
std::pair<double, double> joint_shares(const ObservedRecord& a, const ObservedRecord& b,
                                       double wet_threshold) {
  double both_wet = 0, both_dry = 0, days = 0;
  for (std::size_t y = 0; y < std::min(a.years.size(), b.years.size()); ++y)
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double x = a.years[y][d], z = b.years[y][d];
      if (std::isnan(x) || std::isnan(z)) continue;
      days += 1;
      both_wet += x > wet_threshold && z > wet_threshold;
      both_dry += x <= wet_threshold && z <= wet_threshold;
    }
  if (days == 0) return {NAN, NAN};
  return {both_wet / days, both_dry / days};
}

// The fit's report: the record beside the fitted network drawn for
// validation_years (seed validation_seed).
NetworkReportDocument fit_document(const NetworkRecord& record, const NetworkModel& model,
                                   double wet_threshold) {
  const std::vector<ObservedRecord> drawn =
      simulate_network(model, validation_years, TAV_RNG::RNG(validation_seed));
  const std::vector<PairCorrelations> observed = pair_correlations(record.records, wet_threshold);
  const std::vector<PairCorrelations> simulated = pair_correlations(drawn, wet_threshold);
  NetworkReportDocument doc;
  doc.command = "fit-network";
  doc.first_heading = "observed";
  doc.second_heading = "simulated";
  doc.seed = validation_seed;
  doc.years = validation_years;
  doc.stations = record.stations;
  doc.areal_headings = {"observed", "simulated"};
  for (std::size_t p = 0; p < observed.size(); ++p) {
    const PairCorrelations& o = observed[p];
    const PairCorrelations& m = simulated[p];
    const auto [wet_obs, dry_obs] = joint_shares(record.records[o.i], record.records[o.j], wet_threshold);
    const auto [wet_sim, dry_sim] = joint_shares(drawn[o.i], drawn[o.j], wet_threshold);
    doc.pairs.push_back({o.i,
                         o.j,
                         NAN,
                         {{"wet_correlation", o.wet, m.wet},
                          {"amount_correlation", o.amount, m.amount},
                          {"monthly_correlation", o.monthly, m.monthly},
                          {"both_wet_share", wet_obs, wet_sim},
                          {"both_dry_share", dry_obs, dry_sim}}});
  }
  doc.areal = areal_maxima_rows(areal_annual_maxima(record.records, wet_threshold),
                                areal_annual_maxima(drawn, wet_threshold));
  return doc;
}

double pair_value(const NetworkPairRow& pair, std::string_view id, bool first) {
  for (const PairFigure& f : pair.figures)
    if (f.id == id) return first ? f.first : f.second;
  return NAN;
}

// The fitted network drawn beside the record: each pair's correlations of
// the wet days, the joint wet days' amounts and the monthly totals, and the
// shares of the days both are wet and both dry.
void write_validation(std::ostream& out, const NetworkReportDocument& doc) {
  out << "\nvalidation: the fitted network drawn for " << doc.years << " years (seed " << *doc.seed
      << ") beside the record\n"
      << "station_a\tstation_b\twet_obs\twet_sim\tamount_obs\tamount_sim\tmonthly_obs\tmonthly_sim\t"
         "both_wet_obs\tboth_wet_sim\tboth_dry_obs\tboth_dry_sim\n";
  for (const NetworkPairRow& p : doc.pairs) {
    out << doc.stations[p.i] << '\t' << doc.stations[p.j];
    for (const char* id : {"wet_correlation", "amount_correlation", "monthly_correlation"})
      out << '\t' << fixed(pair_value(p, id, true), 3) << '\t' << fixed(pair_value(p, id, false), 3);
    for (const char* id : {"both_wet_share", "both_dry_share"})
      out << '\t' << fixed(pair_value(p, id, true), 4) << '\t' << fixed(pair_value(p, id, false), 4);
    out << '\n';
  }
  // areal rows: years, mean, 2-, 10-, 100-year levels
  const auto maxima = [&doc](bool first) {
    const auto value = [&](std::size_t k) { return first ? doc.areal[k].first : doc.areal[k].second; };
    return "mean " + fixed(value(1), 2) + ", 10-year " + fixed(value(3), 2) + " mm (" + fixed(value(0), 0) +
           " years)";
  };
  out << "areal rain (the sites' mean), annual maxima: record " << maxima(true) << "; simulated "
      << maxima(false) << "\n";
}

// The column of `header` named one of `names` (compared in lower case).
std::optional<std::size_t> named_column(const std::vector<std::string>& header,
                                        std::initializer_list<std::string_view> names) {
  for (std::size_t c = 0; c < header.size(); ++c) {
    std::string lower = header[c];
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (std::ranges::find(names, lower) != names.end()) return c;
  }
  return std::nullopt;
}

// A number read whole from a field; none when it is not one.
std::optional<double> whole_number(const std::string& text) {
  double value = NAN;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// A place from its fields: a latitude and a longitude (degrees; one past
// 180 east or west, as some records count it to 360, is taken as the same
// meridian in [-180, 180]) and, when the field is a number of its range, an
// elevation (metres); none when the latitude or longitude is not a number
// of its range. The ranges are the network file's.
std::optional<SitePlace> place_of(const std::string& lat, const std::string& lon, const std::string* elev) {
  const std::optional<double> y = whole_number(lat), x = whole_number(lon);
  if (!y || !x || !(std::fabs(*y) <= max_site_lat) || !(std::fabs(*x) <= 2 * max_site_lon))
    return std::nullopt;
  double east = *x;
  if (east > max_site_lon) east -= 2 * max_site_lon;
  if (east < -max_site_lon) east += 2 * max_site_lon;
  SitePlace place{*y, east, std::nullopt};
  if (elev != nullptr)
    if (const std::optional<double> z = whole_number(*elev); z && std::fabs(*z) <= max_site_elev)
      place.elev = z;
  return place;
}

// The stations' places from the record's "lat" and "lon" columns
// ("latitude", "longitude" too, any case) and its "elev" column
// ("elevation" too), when it has one: each station's first line with
// both lat and lon numbers. Empty when the table has no such columns or a
// station has no place. The header is looked at first, so a record without
// places is not split twice. Precondition: read_network_record read `text`.
std::vector<SitePlace> record_places(std::string_view text, const std::string& path,
                                     const ReadSettings& settings, const std::vector<std::string>& stations) {
  std::vector<CsvRow> rows;
  if (!split_csv_rows(first_content_line(text), path, rows).empty() || rows.empty()) return {};
  const std::optional<std::size_t> lat = named_column(rows.front().second, {"lat", "latitude"});
  const std::optional<std::size_t> lon = named_column(rows.front().second, {"lon", "longitude"});
  const std::optional<std::size_t> elev = named_column(rows.front().second, {"elev", "elevation"});
  if (!lat || !lon) return {};
  rows.clear();
  if (!split_csv_rows(text, path, rows).empty() || rows.empty()) return {};
  observed_detail::TableColumns columns;
  const std::vector<std::string>& header = rows.front().second;
  if (!observed_detail::find_columns(header, header.size(), settings, ',', columns).empty() ||
      !columns.station)
    return {};
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t k = 0; k < stations.size(); ++k) index.emplace(stations[k], k);
  std::vector<std::optional<SitePlace>> places(stations.size());
  std::size_t placed = 0;
  for (std::size_t r = 1; r < rows.size() && placed < stations.size(); ++r) {
    const std::vector<std::string>& row = rows[r].second;
    if (row.size() <= std::max({*columns.station, *lat, *lon})) continue;
    const auto at = index.find(row[*columns.station]);
    if (at == index.end() || places[at->second]) continue;
    const std::string* height = elev && *elev < row.size() ? &row[*elev] : nullptr;
    if (const auto place = place_of(row[*lat], row[*lon], height)) {
      places[at->second] = *place;
      ++placed;
    }
  }
  if (placed < stations.size()) return {};
  std::vector<SitePlace> out;
  for (const auto& place : places) out.push_back(*place);
  return out;
}

// The report where --report-file says (else on `out`) in --report-format,
// and with --plot the pairs' correlations against their distance, or their
// order (said in one line) when the record has no places.
Outcome deliver_fit_report(const Options& options, NetworkReportDocument& doc, const std::string& text,
                           const std::vector<SitePlace>& places, std::ostream& out, std::ostream& err) {
  if (!places.empty())
    for (NetworkPairRow& p : doc.pairs)
      p.distance_km = great_circle_km(places[p.i].lat, places[p.i].lon, places[p.j].lat, places[p.j].lon);
  const Outcome delivered =
      deliver_report(network_report_in(options.report_format, doc, text, program_version()),
                     options.report_file, options.force, out, err);
  if (delivered != Outcome::completed || !options.plot) return delivered;
  if (places.empty())
    err << "Warning: the record has no lat and lon columns for every station: the plot draws the pairs' "
           "correlations against their order, not their distance.\n"
        << std::flush;
  const bool plotted =
      publish_plots(*options.plot, "Ombrix network fit of " + *options.fit_network,
                    {{"The fit's text report", text, {}}}, {pair_correlation_plot(doc)}, process_path(), err);
  return plotted ? Outcome::completed : Outcome::output_failed;
}

}  // namespace

Outcome run_fit_network_command(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& path = *options.fit_network;
  if (std::string why = refuse_existing_report(options); !why.empty()) {
    err << why << '\n' << std::flush;
    return Outcome::refused;
  }
  if (options.plot)
    if (std::string why = prepare_plot_folder(*options.plot); !why.empty()) {
      err << why << '\n' << std::flush;
      return Outcome::refused;
    }
  const SmallFile file = read_small_file(path, max_table_bytes, "a network record");
  if (!file.text) return refuse(err, file.error);
  const ReadSettings settings = record_read_settings(options);
  const NetworkRecordResult read = read_network_record(*file.text, path, settings);
  if (!read.record) return refuse(err, read.error);
  const NetworkRecord& record = *read.record;
  for (std::size_t k = 0; k < record.stations.size(); ++k)
    if (std::string why = station_unfittable(record.stations[k], record.records[k], settings.wet_threshold);
        !why.empty())
      return refuse(err, path + ": " + std::move(why));
  if (const auto pair = pair_without_common_days(record))
    return refuse(err, path + ": the stations \"" + record.stations[pair->first] + "\" and \"" +
                           record.stations[pair->second] + "\" have no common dates");

  NetworkFit fitted = fit_network(record, settings.wet_threshold, settings.year_start);
  if (!fitted.failure.empty()) return refuse(err, path + ": " + fitted.failure);
  NetworkModel& model = fitted.model;
  const NetworkCorrelations& fit = fitted.correlations;
  const RepairedMatrix& occurrence = fitted.occurrence;
  const RepairedMatrix& amounts = fitted.amounts;
  model.provenance.record_sha256 = file_sha256_hex(path).value_or("");
  model.provenance.first_date = record.first_date;
  model.provenance.last_date = record.last_date;
  model.provenance.occurrence_repaired = occurrence.repaired;
  model.provenance.amount_repaired = amounts.repaired;

  std::ostringstream text;
  text << "network of " << record.stations.size() << " stations from " << path << " (" << record.first_date
       << " to " << record.last_date << "; " << record.columns << ")\n";
  for (std::size_t k = 0; k < record.stations.size(); ++k)
    text << record.stations[k] << '\t'
         << model_command_line(model.sites[k].model.parameters, is_original(model.sites[k].model.profile)
                                                                    ? nullptr
                                                                    : &model.sites[k].model.profile)
         << '\n';
  write_pairs(text, record, fit, model);
  text << "matrices: one for the year (BIC of the pairwise likelihood " << fixed(fit.year_bic, 1)
       << ") against one a season, DJF, MAM, JJA and SON (" << fixed(fit.seasonal_bic, 1) << "): kept "
       << (model.seasons.empty() ? "the year's" : "the seasons'") << "\n";
  if (fitted.seasons_repaired)
    text << "a season's matrix is not positive definite: repaired to the nearest correlation matrix "
            "(Higham)\n";
  write_repair(text, "occurrence", occurrence);
  write_repair(text, "amount", amounts);
  NetworkReportDocument doc = fit_document(record, model, settings.wet_threshold);
  doc.provenance = {{"record", path}, {"record_sha256", model.provenance.record_sha256}};
  write_validation(text, doc);
  // The places go into the file too, so a run of it can plot against distance.
  const std::vector<SitePlace> places = record_places(*file.text, path, settings, record.stations);
  for (std::size_t k = 0; k < places.size(); ++k) model.sites[k].place = places[k];
  const Outcome reported = deliver_fit_report(options, doc, text.str(), places, out, err);
  if (reported != Outcome::completed || !options.model_out) return reported;
  const std::string written = network_file_text(model);
  if (const NetworkFileResult back = parse_network_file(written, *options.model_out); !back.model)
    return refuse(err, path + ": the fitted network cannot be written: " + back.error);
  return deliver_report(written, options.model_out, options.force, out, err);
}

}  // namespace ombrix
