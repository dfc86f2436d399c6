// The report of a network: of a network run (--network --report: simulated
// beside expected) and of a network fit (--fit-network: the record beside
// the fitted network's simulation). Per pair of sites the correlations of
// the wet-day indicators, of the amounts on the days both are wet and of the
// monthly totals, and the shares of the days both are wet and both are dry;
// for the areal rain (the sites' daily mean) its annual maxima's mean and
// return levels. Written as text, JSON or tsv (--report-format), and as a
// plot of the pairs' correlations.
//
// Nothing here prints, draws random numbers or touches files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/record_text.h"
#include "network/network_model.h"
#include "report/figure_table.h"
#include "report/plots.h"

namespace ombrix {

// One figure of a pair: the series' value (simulated, or observed) and the
// one beside it (expected, latent or simulated); NaN: none.
struct PairFigure {
  std::string id;  // lower-case letters and underscores, e.g. "wet_correlation"
  double first;
  double second;
};

struct NetworkPairRow {
  std::size_t i = 0, j = 0;        // the sites, i < j
  double distance_km = quiet_nan;  // great-circle distance; NaN when the places are unknown
  std::vector<PairFigure> figures;
};

struct NetworkReportDocument {
  std::string command;                // "network" or "fit-network"
  std::string first_heading;          // "simulated" or "observed"
  std::string second_heading;         // "expected" or "simulated"
  std::optional<std::uint32_t> seed;  // the seed of the simulated series
  std::int64_t years = 0;             // of the simulated series
  std::vector<std::string> stations;
  std::vector<NetworkPairRow> pairs;  // (0,1), (0,2), ..., (n-2,n-1)
  std::vector<FigureRow> areal;       // the areal rain's annual maxima rows
  // What the areal rows' two columns hold: the run's {"network",
  // "independent"} (the same sites drawn with identity matrices), the fit's
  // {"observed", "simulated"}.
  std::pair<std::string, std::string> areal_headings;
  // (name, value) text pairs: what else the report stands on (the network
  // file and its digest, the yardstick of the second column).
  std::vector<std::pair<std::string, std::string>> provenance;
};

// The version of the network report's JSON layout (docs/network.md).
inline constexpr int network_report_schema_version = 1;

// The report as one JSON object and a line end: schema_version, program,
// command, seed, years, columns, stations, provenance, pairs (station_a,
// station_b, distance_km, then each figure's id as a member holding the two
// columns), areal_columns and areal (id, label, unit and the two areal
// columns). A value that is not a number is null.
void write_network_report_json(std::ostream& out, const NetworkReportDocument& report,
                               std::string_view program_version);
// A header line, then one row per pair figure: station_a, station_b, id,
// the two values (shortest round-trip text; empty for none), a pair's
// distance first as the row distance_km when known; then a second header
// line, "station_a\tstation_b\tid\t" and the areal headings, and the areal
// rows with the stations empty.
void write_network_report_tsv(std::ostream& out, const NetworkReportDocument& report);

// The report in `format`: `text` for the text form (each command writes its
// own), else the JSON or the tsv of `report`.
std::string network_report_in(ReportFormat format, const NetworkReportDocument& report,
                              const std::string& text, std::string_view program_version);

// The areal rows of annual maxima (mm): the years, the mean and the 2-, 10-
// and 100-year empirical levels (Gringorten) of each column's maxima.
std::vector<FigureRow> areal_maxima_rows(std::vector<double> first, std::vector<double> second);

// The year-mean shares of the days sites i and j are both wet and both dry,
// and each site's wet share, in the network's closed form: the pair's wet
// and dry states are a four-state Markov chain whose day-d step takes the
// bivariate normal probabilities of the two sites' thresholds for their
// previous states at the latent correlation `rho`. The chain is started on
// the network's first day and run for `warm_years` (its own year cycle
// forgets the start within a few weeks), then the year after is averaged.
struct PairShares {
  double both_wet = 0, both_dry = 0, wet_i = 0, wet_j = 0;
  // The correlation of the wet-day indicators these shares give.
  double correlation() const;
};
PairShares expected_pair_shares(const SiteDays& a, const SiteDays& b, double rho, int warm_years = 2);

// The great-circle distance (km) between two places (degrees), by the
// haversine formula on a sphere of the mean Earth radius 6371.0088 km
// (IUGG); NaN when a place is not a number.
double great_circle_km(double lat_a, double lon_a, double lat_b, double lon_b);

// The plot of the pairs' correlations (wet days, amounts, monthly totals)
// of both columns against the pairs' distance when every pair has one, else
// against the pair's index (1 to n(n-1)/2).
Plot pair_correlation_plot(const NetworkReportDocument& report);

}  // namespace ombrix
