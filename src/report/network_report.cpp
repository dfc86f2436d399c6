/*
 * Computes figures for pairs of sites and for areal maxima, and turns a filled report document
 * into JSON, tsv or a plot. The calculations stand apart from the writers: a caller puts their
 * results into the document, which the writers and the plot only read. Pair rows name their sites
 * by index into the document's stations, unchecked here, so both indexes must be in range. A
 * missing figure travels as NaN and becomes null in JSON and an empty cell in tsv.
 */
#include "report/network_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>

#include "model/record_text.h"
#include "network/bivariate_normal.h"
#include "report/series_figures.h"

namespace ombrix {

namespace {

using nlohmann::ordered_json;

// JSON has no NaN or infinity, so both become null.
ordered_json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string cell(double value) { return std::isfinite(value) ? shortest_text(value) : std::string(); }

// The pair's chances of its four states on one day, from the thresholds of
// the two sites for the day: (dry, dry), (dry, wet), (wet, dry), (wet, wet).
std::array<double, 4> joint_step(double h, double k, double rho) {
  // Each site is wet when its standard normal variate falls below its threshold, so the other
  // three cells follow from the joint chance and the two single ones. With h = k = 0 and rho = 0,
  // both is 0.25, each site's chance is 0.5, and all four cells come out as 0.25.
  const double both = bivariate_normal_cdf(h, k, rho);
  const double wet_a = normal_cdf(h), wet_b = normal_cdf(k);
  // Held at 0: rounding may leave a cell a few ulps below it.
  return {std::max(0.0, 1.0 - wet_a - wet_b + both), std::max(0.0, wet_b - both), std::max(0.0, wet_a - both),
          both};
}

}  // namespace

double PairShares::correlation() const {
  // The covariance of two 0/1 indicators over the product of their standard deviations. Shares of
  // 0.5 and 0.5 with both_wet 0.4 give (0.4 - 0.25) / 0.25 = 0.6. A site that is always or never
  // wet has no spread, and the result is NaN.
  const double spread = std::sqrt(wet_i * (1 - wet_i) * wet_j * (1 - wet_j));
  return spread > 0 ? (both_wet - wet_i * wet_j) / spread : quiet_nan;
}

// Carries the exact chances of the four states from day to day instead of drawing a series. The
// state number must match the order of joint_step's cells: 0 both dry, 1 only b wet, 2 only a wet,
// 3 both wet.
PairShares expected_pair_shares(const SiteDays& a, const SiteDays& b, double rho, int warm_years) {
  // state[s]: the chance of the pair's state s on the day before; bit 1 is
  // site a wet, bit 0 site b.
  std::array<double, 4> state = joint_step(a.first[0], b.first[0], rho);
  PairShares shares;
  // At least one warm year is needed because the loop starts at day 1: without it, day 0 would go
  // uncounted while the sums are still divided by a full year. With warm_years = 2, three years
  // are run and the third is averaged.
  warm_years = std::max(warm_years, 1);
  const int days = (warm_years + 1) * days_in_year;
  for (int t = 1; t < days; ++t) {
    const std::size_t d = static_cast<std::size_t>(t % days_in_year);
    std::array<double, 4> next{};
    for (std::size_t s = 0; s < 4; ++s) {
      if (state[s] == 0.0) continue;
      // Each site's threshold depends on its own previous state only. For s = 2 that is a's
      // after_wet and b's after_dry; rho alone links the two sites.
      const double h = (s & 2u) != 0 ? a.after_wet[d] : a.after_dry[d];
      const double k = (s & 1u) != 0 ? b.after_wet[d] : b.after_dry[d];
      const std::array<double, 4> step = joint_step(h, k, rho);
      for (std::size_t n = 0; n < 4; ++n) next[n] += state[s] * step[n];
    }
    // Replaced only after all four old states have been spread, as each of them feeds every new
    // one.
    state = next;
    if (t < warm_years * days_in_year) continue;
    shares.both_dry += state[0];
    shares.both_wet += state[3];
    shares.wet_i += state[2] + state[3];
    shares.wet_j += state[1] + state[3];
  }
  const double n = days_in_year;
  shares.both_dry /= n, shares.both_wet /= n, shares.wet_i /= n, shares.wet_j /= n;
  return shares;
}

double great_circle_km(double lat_a, double lon_a, double lat_b, double lon_b) {
  constexpr double earth_radius_km = 6371.0088;  // IUGG mean radius
  constexpr double radians = std::numbers::pi / 180.0;
  // One NaN or infinity among the four makes the sum non-finite, so a single test covers them all.
  if (!std::isfinite(lat_a + lon_a + lat_b + lon_b)) return quiet_nan;
  const double dlat = (lat_b - lat_a) * radians, dlon = (lon_b - lon_a) * radians;
  const double h = std::sin(dlat / 2) * std::sin(dlat / 2) + std::cos(lat_a * radians) *
                                                                 std::cos(lat_b * radians) *
                                                                 std::sin(dlon / 2) * std::sin(dlon / 2);
  // For nearly opposite places rounding can lift the root just above 1, where asin would return
  // NaN. One degree along a meridian gives about 111.2 km.
  return 2.0 * earth_radius_km * std::asin(std::min(1.0, std::sqrt(h)));
}

// The vectors are taken by value, so sorting leaves the caller's order alone. The two columns may
// differ in length.
std::vector<FigureRow> areal_maxima_rows(std::vector<double> first, std::vector<double> second) {
  std::ranges::sort(first);
  std::ranges::sort(second);
  const auto mean = [](const std::vector<double>& m) {
    double sum = 0.0;
    for (const double x : m) sum += x;
    // An empty column has no mean: NaN, not a division by zero.
    return m.empty() ? quiet_nan : sum / static_cast<double>(m.size());
  };
  std::vector<FigureRow> rows = {
      {"areal_max_years", "areal annual maxima, years", "years", static_cast<double>(first.size()),
       static_cast<double>(second.size()), 0},
      {"areal_max_mean", "areal annual maximum, mean (mm)", "mm", mean(first), mean(second), 2}};
  for (const int period : {2, 10, 100}) {
    const std::string years = std::to_string(period);
    rows.push_back({"areal_return_level_" + years + "y",
                    "areal " + years + "-year return level, Gringorten (mm)", "mm",
                    empirical_return_level(first, period), empirical_return_level(second, period), 2});
  }
  return rows;
}

void write_network_report_json(std::ostream& out, const NetworkReportDocument& r,
                               std::string_view program_version) {
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the members in the output.
  ordered_json doc;
  doc["schema_version"] = network_report_schema_version;
  doc["program"] = {{"name", "ombrix"}, {"version", std::string(program_version)}};
  doc["command"] = r.command;
  doc["seed"] = r.seed ? ordered_json(*r.seed) : ordered_json(nullptr);
  doc["years"] = r.years;
  doc["columns"] = {r.first_heading, r.second_heading};
  doc["stations"] = r.stations;
  // Made an object explicitly, so that an empty provenance is written as {} and not null; the
  // arrays below start as [] for the same reason.
  ordered_json provenance = ordered_json::object();
  for (const auto& [name, value] : r.provenance) provenance[name] = value;
  doc["provenance"] = provenance;
  ordered_json pairs = ordered_json::array();
  for (const NetworkPairRow& p : r.pairs) {
    ordered_json row;
    row["station_a"] = r.stations[p.i];
    row["station_b"] = r.stations[p.j];
    row["distance_km"] = number(p.distance_km);
    // A braced list of (string, value) pairs becomes an object, so the headings are its keys and
    // must differ for both values to appear.
    for (const PairFigure& f : p.figures)
      row[f.id] = {{r.first_heading, number(f.first)}, {r.second_heading, number(f.second)}};
    pairs.push_back(std::move(row));
  }
  doc["pairs"] = std::move(pairs);
  ordered_json areal = ordered_json::array();
  for (const FigureRow& row : r.areal)
    areal.push_back({{"id", row.id},
                     {"label", row.label},
                     {"unit", row.unit},
                     {r.areal_headings.first, number(row.first)},
                     {r.areal_headings.second, number(row.second)}});
  doc["areal_columns"] = {r.areal_headings.first, r.areal_headings.second};
  doc["areal"] = std::move(areal);
  // dump throws if a string is not valid UTF-8, and does so before anything reaches the stream.
  out << doc.dump(2) << '\n';
}

void write_network_report_tsv(std::ostream& out, const NetworkReportDocument& r) {
  out << "station_a\tstation_b\tid\t" << r.first_heading << '\t' << r.second_heading << '\n';
  for (const NetworkPairRow& p : r.pairs) {
    // A distance has a single value, so the last cell stays empty and the row keeps its five
    // columns.
    if (std::isfinite(p.distance_km))
      out << r.stations[p.i] << '\t' << r.stations[p.j] << "\tdistance_km\t" << cell(p.distance_km) << "\t\n";
    for (const PairFigure& f : p.figures)
      out << r.stations[p.i] << '\t' << r.stations[p.j] << '\t' << f.id << '\t' << cell(f.first) << '\t'
          << cell(f.second) << '\n';
  }
  out << "station_a\tstation_b\tid\t" << r.areal_headings.first << '\t' << r.areal_headings.second << '\n';
  for (const FigureRow& row : r.areal)
    out << "\t\t" << row.id << '\t' << cell(row.first) << '\t' << cell(row.second) << '\n';
}

std::string network_report_in(ReportFormat format, const NetworkReportDocument& report,
                              const std::string& text, std::string_view program_version) {
  // Stays empty for the text form, where the caller's text is returned unchanged.
  std::ostringstream out;
  if (format == ReportFormat::json) write_network_report_json(out, report, program_version);
  if (format == ReportFormat::tsv) write_network_report_tsv(out, report);
  return format == ReportFormat::text ? text : out.str();
}

Plot pair_correlation_plot(const NetworkReportDocument& r) {
  // One pair without a distance switches the whole plot to pair numbers, so the two scales never
  // mix. all_of holds for no pairs at all, hence the separate test.
  const bool placed = !r.pairs.empty() && std::ranges::all_of(r.pairs, [](const NetworkPairRow& p) {
    return std::isfinite(p.distance_km);
  });
  const auto x_of = [&](std::size_t n) {
    return placed ? r.pairs[n].distance_km : static_cast<double>(n + 1);
  };
  // In the order of x, so that a column's line runs from the nearest pair
  // to the farthest.
  std::vector<std::size_t> order(r.pairs.size());
  for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
  // Stable, so pairs at equal distance keep the report's order. The comparison is sound because
  // x_of gives a distance only when all of them are finite.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return x_of(a) < x_of(b); });
  Plot plot;
  plot.name = "pair_correlations";
  plot.title = "Pairwise correlations, " + r.first_heading + " and " + r.second_heading;
  plot.x_label = placed ? "distance between the sites (km, great circle)" : "pair (in the report's order)";
  plot.y_label = "correlation";
  double lowest = -0.1;  // room below 0 for the pairs that barely correlate
  // The ids must equal those in the pairs' figures letter for letter; an id found in no pair adds
  // no series.
  static constexpr std::array<std::pair<const char*, const char*>, 3> shown = {
      {{"wet_correlation", "wet days"},
       {"amount_correlation", "amounts"},
       {"monthly_correlation", "monthly totals"}}};
  for (const auto& [id, what] : shown)
    for (const bool first : {true, false}) {
      PlotSeries series;
      series.label = std::string(what) + ", " + (first ? r.first_heading : r.second_heading);
      series.style = first ? PlotSeries::Style::points : PlotSeries::Style::dashed;
      for (const std::size_t n : order)
        for (const PairFigure& f : r.pairs[n].figures)
          if (f.id == id) {
            series.x.push_back(x_of(n));
            series.y.push_back(first ? f.first : f.second);
          }
      // Rounds down to a tenth, so -0.23 moves the lower end to -0.3. NaN values stay in the
      // series but do not affect the range.
      for (const double y : series.y)
        if (std::isfinite(y)) lowest = std::min(lowest, std::floor(y * 10) / 10);
      if (!series.x.empty()) plot.series.push_back(std::move(series));
    }
  // No correlation lies below -1, so a value a rounding error beneath it must not stretch the axis
  // to -1.1.
  plot.y_range = std::pair{std::max(lowest, -1.0), 1.0};
  return plot;
}

}  // namespace ombrix
