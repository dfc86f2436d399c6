// The report of a network: the pair's joint chain against its closed cases,
// the great-circle distance against the sphere's own lengths, the areal
// rows, the machine-readable forms (golden files) and the plot of the
// pairs' correlations.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "network/bivariate_normal.h"
#include "report/network_report.h"
#include "support/param_name.h"
#include "support/same_text.h"

namespace {

using namespace ombrix;

// A site of constant chance p and persistence r, as the draw applies them.
SiteDays constant_site(double p, double r) {
  SiteDays s;
  s.first.fill(normal_quantile(p));
  s.after_wet.fill(normal_quantile(p + r * (1 - p)));
  s.after_dry.fill(normal_quantile(p * (1 - r)));
  s.volume.fill(5.0);
  return s;
}

struct SharesCase {
  const char* name;
  double p_a, r_a, p_b, r_b, rho;
  double both_wet;     // the closed form
  double correlation;  // of the wet indicators
};
void PrintTo(const SharesCase& c, std::ostream* os) { *os << c.name; }
class PairChain : public testing::TestWithParam<SharesCase> {};

// Independent chains keep their stationary chance p whatever their
// persistence, so both are wet on p_a p_b of the days; a latent correlation
// of 1 on equal sites without persistence makes them one site; without
// persistence the pair's chance is the bivariate normal's for every day.
TEST_P(PairChain, MatchesTheClosedForms) {
  const SharesCase& c = GetParam();
  const PairShares s = expected_pair_shares(constant_site(c.p_a, c.r_a), constant_site(c.p_b, c.r_b), c.rho);
  EXPECT_NEAR(s.wet_i, c.p_a, 1e-12);
  EXPECT_NEAR(s.wet_j, c.p_b, 1e-12);
  EXPECT_NEAR(s.both_wet, c.both_wet, 1e-12);
  EXPECT_NEAR(s.both_dry, 1 - c.p_a - c.p_b + c.both_wet, 1e-12);
  EXPECT_NEAR(s.correlation(), c.correlation, 1e-9);
}

const double joint_06 = bivariate_normal_cdf(normal_quantile(0.3), normal_quantile(0.2), 0.6);

INSTANTIATE_TEST_SUITE_P(Cases, PairChain,
                         testing::Values(SharesCase{"independent", 0.3, 0.0, 0.2, 0.0, 0.0, 0.06, 0.0},
                                         SharesCase{"independent_with_persistence", 0.3, 0.5, 0.2, 0.3, 0.0,
                                                    0.06, 0.0},
                                         SharesCase{"one_site", 0.25, 0.0, 0.25, 0.0, 1.0, 0.25, 1.0},
                                         SharesCase{"correlated", 0.3, 0.0, 0.2, 0.0, 0.6, joint_06,
                                                    (joint_06 - 0.06) / std::sqrt(0.3 * 0.7 * 0.2 * 0.8)}),
                         ombrix_test::RowName());

struct DistanceCase {
  const char* name;
  double lat_a, lon_a, lat_b, lon_b;
  double km;
};
void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }
class GreatCircle : public testing::TestWithParam<DistanceCase> {};

TEST_P(GreatCircle, IsTheSpheresArc) {
  const DistanceCase& c = GetParam();
  EXPECT_NEAR(great_circle_km(c.lat_a, c.lon_a, c.lat_b, c.lon_b), c.km, 1e-6);
  EXPECT_NEAR(great_circle_km(c.lat_b, c.lon_b, c.lat_a, c.lon_a), c.km, 1e-6);
}

constexpr double radius = 6371.0088;
INSTANTIATE_TEST_SUITE_P(
    Cases, GreatCircle,
    testing::Values(
        DistanceCase{"same_place", 47.3, 8.5, 47.3, 8.5, 0.0},
        DistanceCase{"degree_of_meridian", 10.0, 20.0, 11.0, 20.0, radius* std::numbers::pi / 180},
        DistanceCase{"quarter_of_the_equator", 0.0, 0.0, 0.0, 90.0, radius* std::numbers::pi / 2},
        DistanceCase{"across_the_date_line", 0.0, 179.5, 0.0, -179.5, radius* std::numbers::pi / 180},
        DistanceCase{"pole_to_pole", 90.0, 0.0, -90.0, 0.0, radius* std::numbers::pi}),
    ombrix_test::RowName());

TEST(GreatCircle, IsNotANumberWithoutAPlace) { EXPECT_TRUE(std::isnan(great_circle_km(NAN, 0.0, 1.0, 1.0))); }

TEST(ArealRows, CountAndAverageEachColumnsMaxima) {
  const std::vector<FigureRow> rows = areal_maxima_rows({3.0, 1.0, 2.0}, {});
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "areal_max_years");
  EXPECT_EQ(rows[0].first, 3.0);
  EXPECT_EQ(rows[0].second, 0.0);
  EXPECT_EQ(rows[1].first, 2.0);
  EXPECT_TRUE(std::isnan(rows[1].second));
}

// A small report of known numbers: two of its three pairs placed, one
// figure missing.
NetworkReportDocument small_report() {
  NetworkReportDocument doc;
  doc.command = "network";
  doc.first_heading = "simulated";
  doc.second_heading = "expected";
  doc.seed = 7;
  doc.years = 20;
  doc.stations = {"A", "B", "C"};
  doc.areal_headings = {"network", "independent"};
  doc.provenance = {{"network_file", "net.json"}};
  doc.pairs = {
      {0, 1, 12.5, {{"wet_correlation", 0.5, 0.625}, {"amount_correlation", 0.25, quiet_nan}}},
      {0, 2, 40.0, {{"wet_correlation", 0.125, 0.1}, {"amount_correlation", 0.0, quiet_nan}}},
      {1, 2, quiet_nan, {{"wet_correlation", 0.75, 0.8}, {"amount_correlation", quiet_nan, quiet_nan}}}};
  doc.areal = areal_maxima_rows({10.0, 20.0, 30.0}, {5.0, 10.0, 15.0});
  return doc;
}

const std::filesystem::path golden_dir = OMBRIX_GOLDEN_DIR;

TEST(NetworkReportForms, JsonIsTheGoldenText) {
  std::ostringstream out;
  write_network_report_json(out, small_report(), "0.0.0-test");
  EXPECT_TRUE(ombrix_test::matches_golden(out.str(), golden_dir / "network_report.json"));
}

TEST(NetworkReportForms, TsvIsTheGoldenText) {
  std::ostringstream out;
  write_network_report_tsv(out, small_report());
  EXPECT_TRUE(ombrix_test::matches_golden(out.str(), golden_dir / "network_report.tsv"));
}

// Against distance when every pair has one, else against the pairs' order;
// either way in the order of x.
TEST(PairPlot, DrawsAgainstDistanceOnlyWhenEveryPairHasOne) {
  NetworkReportDocument doc = small_report();
  Plot unplaced = pair_correlation_plot(doc);
  ASSERT_FALSE(unplaced.series.empty());
  EXPECT_EQ(unplaced.series[0].x, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(unplaced.series[0].y, (std::vector<double>{0.5, 0.125, 0.75}));
  doc.pairs[2].distance_km = 5.0;
  Plot placed = pair_correlation_plot(doc);
  EXPECT_EQ(placed.series[0].x, (std::vector<double>{5.0, 12.5, 40.0}));
  EXPECT_EQ(placed.series[0].y, (std::vector<double>{0.75, 0.5, 0.125}));
  EXPECT_EQ(placed.series[1].y, (std::vector<double>{0.8, 0.625, 0.1}));
  EXPECT_NE(placed.x_label.find("km"), std::string::npos);
  // Amounts, monthly totals: only the figures the report has are drawn.
  EXPECT_EQ(placed.series.size(), 4u);
  // The axis reaches below 0 to the lowest correlation, in tenths.
  EXPECT_EQ(placed.y_range, (std::pair{-0.1, 1.0}));
  doc.pairs[1].figures[1].first = -0.35;
  EXPECT_EQ(pair_correlation_plot(doc).y_range, (std::pair{-0.4, 1.0}));
}

}  // namespace
