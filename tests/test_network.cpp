// The network of sites: the bivariate normal distribution against its closed
// cases, the repair of a matrix that is not positive definite, the network
// model file, the joint draw (each site's marginal law under identity
// matrices, the correlations refitted from a long simulation), and the
// program's --network and --fit-network as a process.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ensemble/manifest.h"
#include "fit/observed.h"
#include "model/dry_memory.h"
#include "model/expectations.h"
#include "model/memory_figures.h"
#include "model/model_file.h"
#include "model/tail.h"
#include "network/bivariate_normal.h"
#include "network/correlation.h"
#include "network/network_figures.h"
#include "network/network_file.h"
#include "network/network_fit.h"
#include "network/network_model.h"
#include "output/digest.h"
#include "output/sink.h"
#include "report/network_report.h"
#include "report/series_figures.h"
#include "series/draw_series.h"
#include "series/source.h"
#include "support/child_process.h"
#include "support/ks_test.h"
#include "support/param_name.h"
#include "support/same_text.h"
#include "support/scratch_dir.h"

namespace {

using namespace ombrix;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The bivariate normal distribution function

struct ClosedCase {
  const char* name;
  double h, k, rho;
  double expected;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class BivariateClosed : public testing::TestWithParam<ClosedCase> {};

// Genz's method claims an absolute error near 1e-15; these forms are exact.
TEST_P(BivariateClosed, MatchesTheClosedForm) {
  const ClosedCase& c = GetParam();
  EXPECT_NEAR(bivariate_normal_cdf(c.h, c.k, c.rho), c.expected, 1e-13)
      << "h " << c.h << " k " << c.k << " rho " << c.rho;
}

double orthant(double rho) { return 0.25 + std::asin(rho) / (2.0 * std::numbers::pi); }
double phi(double x) { return normal_cdf(x); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BivariateClosed,
    testing::Values(ClosedCase{"independent_mixed", 0.3, -1.2, 0.0, phi(0.3) * phi(-1.2)},
                    ClosedCase{"independent_far", -3.1, 2.2, 0.0, phi(-3.1) * phi(2.2)},
                    ClosedCase{"one_below_min", 0.4, -0.7, 1.0, phi(-0.7)},
                    ClosedCase{"one_equal", 1.1, 1.1, 1.0, phi(1.1)},
                    ClosedCase{"minus_one_overlap", 0.5, 0.8, -1.0, phi(0.5) + phi(0.8) - 1.0},
                    ClosedCase{"minus_one_disjoint", -0.5, -0.8, -1.0, 0.0},
                    ClosedCase{"orthant_minus_0_95", 0.0, 0.0, -0.95, orthant(-0.95)},
                    ClosedCase{"orthant_minus_0_5", 0.0, 0.0, -0.5, orthant(-0.5)},
                    ClosedCase{"orthant_0_2", 0.0, 0.0, 0.2, orthant(0.2)},
                    ClosedCase{"orthant_0_5", 0.0, 0.0, 0.5, orthant(0.5)},
                    ClosedCase{"orthant_0_8", 0.0, 0.0, 0.8, orthant(0.8)},
                    ClosedCase{"orthant_0_93", 0.0, 0.0, 0.93, orthant(0.93)},
                    ClosedCase{"orthant_0_999", 0.0, 0.0, 0.999, orthant(0.999)},
                    ClosedCase{"infinite_h", INFINITY, 0.7, 0.6, phi(0.7)},
                    ClosedCase{"minus_infinite_k", 0.2, -INFINITY, 0.6, 0.0}),
    ombrix_test::RowName());

// P(X <= h, Y <= k) + P(X <= h, Y > k) = Phi(h), the second being
// Phi2(h, -k; -rho): an identity across the method's three correlation
// ranges and both signs, where each side is computed by its own branch.
TEST(BivariateNormal, MarginIdentityHoldsAcrossTheBranches) {
  for (const double rho : {-0.97, -0.9, -0.6, -0.25, 0.1, 0.4, 0.74, 0.76, 0.92, 0.93, 0.99})
    for (const double h : {-2.0, -0.3, 0.0, 1.4})
      for (const double k : {-1.5, 0.2, 2.5}) {
        const double sum = bivariate_normal_cdf(h, k, rho) + bivariate_normal_cdf(h, -k, -rho);
        EXPECT_NEAR(sum, phi(h), 1e-13) << "h " << h << " k " << k << " rho " << rho;
        EXPECT_NEAR(bivariate_normal_cdf(h, k, rho), bivariate_normal_cdf(k, h, rho), 1e-15);
      }
}

// The mixture's quantile gives back the upper tail it was asked for.
TEST(Amounts, MixtureQuantileInvertsTheTail) {
  for (const double w : {0.0, 0.3, 0.9})
    for (const double a : {0.05, 0.5, 1.0})
      for (const double upper : {1.0, 0.9, 0.5, 1e-3, 1e-12, 1e-300}) {
        const double b = (1.0 - w * a) / (1.0 - w);
        const double t = mixture_upper_quantile(w, a, upper);
        const double back = w * std::exp(-t / a) + (1.0 - w) * std::exp(-t / b);
        EXPECT_NEAR(std::log(back), std::log(upper), 1e-12) << "w " << w << " a " << a << " upper " << upper;
      }
}

// The inversion finds the rho of a target made with a known rho.
TEST(BivariateNormal, InversionRecoversTheCorrelation) {
  for (const double rho : {-0.4, 0.0, 0.25, 0.6, 0.9, 0.97}) {
    const std::vector<JointCell> cells = {{-0.5, 0.3, 100.0}, {1.2, -0.8, 50.0}, {-1.7, -1.1, 25.0}};
    double target = 0.0;
    for (const JointCell& c : cells) target += c.count * bivariate_normal_cdf(c.h, c.k, rho);
    EXPECT_NEAR(invert_joint_share(cells, target), rho, 1e-9);
  }
}

struct AmountPairCase {
  const char* name;
  Profile a, b;
  double rho;
};
void PrintTo(const AmountPairCase& c, std::ostream* os) { *os << c.name; }
class AmountCorrelation : public testing::TestWithParam<AmountPairCase> {};

Profile amounts_of(AmountFamily family, float shape_or_weight, float light = 0.3f) {
  Profile p;
  p.amounts = family;
  if (family == AmountFamily::gamma) p.gamma_shape = shape_or_weight;
  if (family == AmountFamily::mixture) {
    p.mix_weight = shape_or_weight;
    p.mix_light = light;
  }
  return p;
}

// The Pearson correlation the Hermite expansion expects of two laws'
// amounts, against 100 000 pairs drawn with the latent correlation (within
// four standard errors, from 20 batches: the tails make the textbook
// standard error of a correlation too small); and the inversion gives the
// latent correlation back.
TEST_P(AmountCorrelation, ExpansionMatchesDrawnPairs) {
  const AmountPairCase& c = GetParam();
  CoWetVolumes volumes;
  volumes.add(1.0, 1.0);
  const AmountExpansion ea = amount_expansion(c.a), eb = amount_expansion(c.b);
  const double expected = expected_amount_correlation(ea, eb, volumes, c.rho);
  TAV_RNG::RNG rng(4711u);
  const int batches = 20, per_batch = 5000;
  std::vector<double> estimates;
  for (int b = 0; b < batches; ++b) {
    std::vector<double> xs, ys;
    for (int i = 0; i < per_batch; ++i) {
      const double z1 = rng.RNOR(), z2 = rng.RNOR();
      xs.push_back(site_amount(c.a, 1.0, z1));
      ys.push_back(site_amount(c.b, 1.0, c.rho * z1 + std::sqrt(1.0 - c.rho * c.rho) * z2));
    }
    double mx = 0, my = 0, sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
    mx /= per_batch, my /= per_batch;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      sxy += (xs[i] - mx) * (ys[i] - my);
      sxx += (xs[i] - mx) * (xs[i] - mx);
      syy += (ys[i] - my) * (ys[i] - my);
    }
    estimates.push_back(sxy / std::sqrt(sxx * syy));
  }
  double mean = 0, ss = 0;
  for (const double e : estimates) mean += e / batches;
  for (const double e : estimates) ss += (e - mean) * (e - mean);
  const double se = std::sqrt(ss / (batches - 1) / batches);
  EXPECT_NEAR(mean, expected, 4.0 * se + 1e-3) << "se " << se;
  EXPECT_NEAR(invert_amount_correlation(ea, eb, volumes, expected), c.rho, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Laws, AmountCorrelation,
    testing::Values(AmountPairCase{"exponentials_0_6", amounts_of(AmountFamily::exponential, 1),
                                   amounts_of(AmountFamily::exponential, 1), 0.6},
                    AmountPairCase{"exponential_gamma_0_9", amounts_of(AmountFamily::exponential, 1),
                                   amounts_of(AmountFamily::gamma, 0.6f), 0.9},
                    AmountPairCase{"gamma_mixture_0_3", amounts_of(AmountFamily::gamma, 0.8f),
                                   amounts_of(AmountFamily::mixture, 0.7f), 0.3},
                    AmountPairCase{"mixtures_minus_0_4", amounts_of(AmountFamily::mixture, 0.5f),
                                   amounts_of(AmountFamily::mixture, 0.8f, 0.1f), -0.4}),
    ombrix_test::RowName());

// Closed cases: a law against itself at rho = 1 correlates 1, and any two
// laws at rho = 0 correlate 0, on days of one volume.
TEST(AmountCorrelation, ClosedCasesOfTheExpansion) {
  CoWetVolumes volumes;
  volumes.add(3.0, 7.0);
  volumes.add(3.0, 7.0);
  for (const Profile& p : {amounts_of(AmountFamily::exponential, 1), amounts_of(AmountFamily::gamma, 0.6f),
                           amounts_of(AmountFamily::mixture, 0.6f)}) {
    const AmountExpansion e = amount_expansion(p);
    EXPECT_NEAR(e.c[0], 1.0, 1e-9);
    EXPECT_NEAR(expected_amount_correlation(e, e, volumes, 1.0), 1.0, 2e-3);
    EXPECT_NEAR(
        expected_amount_correlation(e, amount_expansion(amounts_of(AmountFamily::gamma, 2.0f)), volumes, 0.0),
        0.0, 1e-9);
  }
}

// ---------------------------------------------------------------------------
// Correlation matrices

CorrelationMatrix matrix3(double a, double b, double c) {
  CorrelationMatrix m = CorrelationMatrix::identity(3);
  m.at(0, 1) = m.at(1, 0) = a;
  m.at(0, 2) = m.at(2, 0) = b;
  m.at(1, 2) = m.at(2, 1) = c;
  return m;
}

// Higham (2002), section 4: the nearest correlation matrix to the 0/1
// matrix [[1 1 0] [1 1 1] [0 1 1]] has off-diagonals 0.7607, 0.1573, 0.7607.
TEST(Repair, FindsHighamsPublishedNearestMatrix) {
  const RepairedMatrix r = nearest_correlation(matrix3(1.0, 0.0, 1.0));
  ASSERT_TRUE(r.repaired);
  EXPECT_NEAR(r.matrix.at(0, 1), 0.7607, 1e-4);
  EXPECT_NEAR(r.matrix.at(0, 2), 0.1573, 1e-4);
  EXPECT_NEAR(r.matrix.at(1, 2), 0.7607, 1e-4);
  EXPECT_EQ(correlation_problem(r.matrix), "");
}

TEST(Repair, MakesAnInconsistentMatrixDrawableAndLeavesAGoodOneAlone) {
  // 0.9, 0.9 and 0.1 cannot be three correlations of one vector.
  const CorrelationMatrix bad = matrix3(0.9, 0.1, 0.9);
  EXPECT_EQ(correlation_problem(bad), "is not positive definite");
  const RepairedMatrix r = nearest_correlation(bad);
  EXPECT_TRUE(r.repaired);
  EXPECT_EQ(correlation_problem(r.matrix), "");
  EXPECT_GT(r.change, 0.0);
  const CorrelationMatrix good = matrix3(0.8, 0.5, 0.6);
  const RepairedMatrix kept = nearest_correlation(good);
  EXPECT_FALSE(kept.repaired);
  EXPECT_EQ(kept.matrix.values, good.values);
}

// ---------------------------------------------------------------------------
// Networks of known sites

ModelFile site_model(float persistence, AmountFamily family, float shape_or_weight = 1.0f) {
  ModelFile m;
  m.parameters = RAINPARAMETERS(0.6f, 174.3f, 80.0f, 2.0f, 11.8f, 176.5f, 101.4f, 6.1f, 0.0f);
  m.profile.persistence = persistence;
  m.profile.amounts = family;
  if (family == AmountFamily::gamma) m.profile.gamma_shape = shape_or_weight;
  if (family == AmountFamily::mixture) {
    m.profile.mix_weight = shape_or_weight;
    m.profile.mix_light = 0.3f;
  }
  return m;
}

NetworkModel three_sites(const CorrelationMatrix& occurrence, const CorrelationMatrix& amounts) {
  NetworkModel n;
  n.sites = {{"A", site_model(0.0f, AmountFamily::exponential)},
             {"B", site_model(0.3f, AmountFamily::gamma, 0.7f)},
             {"C", site_model(0.5f, AmountFamily::mixture, 0.6f)}};
  n.occurrence = occurrence;
  n.amounts = amounts;
  return n;
}

// Correlations that change with the season: strong in the wet season
// (December to February for these curves), weak in the dry one.
NetworkModel seasonal_sites() {
  NetworkModel n = three_sites(matrix3(0.6, 0.4, 0.5), matrix3(0.6, 0.4, 0.5));
  n.seasons = {{matrix3(0.9, 0.8, 0.85), matrix3(0.8, 0.7, 0.75)},
               {matrix3(0.6, 0.4, 0.5), matrix3(0.6, 0.5, 0.4)},
               {matrix3(0.2, 0.1, 0.3), matrix3(0.3, 0.1, 0.2)},
               {matrix3(0.7, 0.5, 0.3), matrix3(0.5, 0.3, 0.6)}};
  return n;
}

// `years` of every site, as a record the fit reads.
std::vector<ObservedRecord> simulate(const NetworkModel& model, int years, std::uint32_t seed) {
  NetworkDraw draw(model, TAV_RNG::RNG(seed));
  std::vector<ObservedRecord> records(model.sites.size());
  for (int y = 0; y < years; ++y) {
    draw.drawYear();
    for (std::size_t k = 0; k < records.size(); ++k) {
      std::array<double, days_in_year> year{};
      for (std::size_t d = 0; d < days_in_year; ++d) year[d] = draw.rain(k)[d];
      records[k].years.push_back(year);
      records[k].usable_days += days_in_year;
    }
  }
  return records;
}

// Refitted from 300 years (some 110 000 days, 30 000 joint wet days) the
// latent correlations have standard errors near 0.005: 0.03 is six of them.
TEST(NetworkRefit, RecoversKnownCorrelationsWithinThreeHundredths) {
  const NetworkModel truth = three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  NetworkRecord record;
  record.stations = {"A", "B", "C"};
  record.records = simulate(truth, 300, 20260102u);
  std::vector<ModelFile> models;
  for (const NetworkSite& s : truth.sites) models.push_back(s.model);
  const NetworkCorrelations fit = fit_correlations(record, models, 0.0);
  ASSERT_EQ(fit.pairs.size(), 3u);
  for (const PairFit& p : fit.pairs) {
    EXPECT_NEAR(p.latent_occurrence, truth.occurrence.at(p.i, p.j), 0.03) << p.i << "-" << p.j;
    EXPECT_NEAR(p.latent_amount, truth.amounts.at(p.i, p.j), 0.03) << p.i << "-" << p.j;
    // The latent normals correlate more than the wet indicators they cut.
    EXPECT_LT(p.observed_occurrence, p.latent_occurrence);
  }
}

// The issue's goal on a 100-year record: the network fitted to it, drawn
// for the validation's years, gives every pair's correlations of wet days,
// of joint wet days' amounts and of monthly totals within 0.05 of the
// record's (their standard errors are 0.005 to 0.01 on this record).
TEST(NetworkRefit, FittedNetworkReproducesTheRecordsCorrelations) {
  const NetworkModel truth = three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  NetworkRecord record;
  record.stations = {"A", "B", "C"};
  record.records = simulate(truth, 100, 424242u);
  std::vector<ModelFile> models;
  for (const NetworkSite& s : truth.sites) models.push_back(s.model);
  const NetworkCorrelations fit = fit_correlations(record, models, 0.0);
  NetworkModel fitted = truth;
  fitted.occurrence = nearest_correlation(fit.occurrence).matrix;
  fitted.amounts = nearest_correlation(fit.amounts).matrix;
  const std::vector<PairCorrelations> observed = pair_correlations(record.records, 0.0);
  const std::vector<PairCorrelations> simulated =
      pair_correlations(simulate_network(fitted, validation_years, TAV_RNG::RNG(validation_seed)), 0.0);
  ASSERT_EQ(observed.size(), 3u);
  for (std::size_t p = 0; p < observed.size(); ++p) {
    EXPECT_NEAR(simulated[p].wet, observed[p].wet, 0.05) << p;
    EXPECT_NEAR(simulated[p].amount, observed[p].amount, 0.05) << p;
    EXPECT_NEAR(simulated[p].monthly, observed[p].monthly, 0.05) << p;
  }
  // The areal annual maxima's mean within four standard errors of the
  // difference of the two means.
  const auto mean_var = [](const std::vector<double>& xs) {
    double mean = 0, ss = 0;
    for (const double x : xs) mean += x;
    mean /= static_cast<double>(xs.size());
    for (const double x : xs) ss += (x - mean) * (x - mean);
    return std::pair{mean, ss / static_cast<double>(xs.size() - 1) / static_cast<double>(xs.size())};
  };
  const auto [record_mean, record_var] = mean_var(areal_annual_maxima(record.records, 0.0));
  const auto [drawn_mean, drawn_var] = mean_var(
      areal_annual_maxima(simulate_network(fitted, validation_years, TAV_RNG::RNG(validation_seed)), 0.0));
  EXPECT_NEAR(drawn_mean, record_mean, 4.0 * std::sqrt(record_var + drawn_var));
}

// A network of ten sites on a line, unlike in rain (mean annual totals 250
// to 800 mm; with and without persistence; exponential, gamma and mixed
// amounts), whose latent correlations fall off with the distance between
// them: e^(-|x_i - x_j| / scale), a positive definite matrix for any
// positions, from 0.9 between neighbours down to about 0.2 at the ends.
NetworkModel ten_sites() {
  struct Site {
    int map;
    float persistence;
    AmountFamily family;
    float shape_or_weight;
    double position;
  };
  const Site sites[] = {
      {250, 0.0f, AmountFamily::exponential, 1.0f, 0.0},  {320, 0.3f, AmountFamily::gamma, 0.7f, 0.12},
      {400, 0.1f, AmountFamily::mixture, 0.6f, 0.3},      {480, 0.4f, AmountFamily::exponential, 1.0f, 0.45},
      {550, 0.2f, AmountFamily::gamma, 0.9f, 0.6},        {600, 0.0f, AmountFamily::mixture, 0.7f, 0.8},
      {650, 0.3f, AmountFamily::exponential, 1.0f, 0.95}, {700, 0.5f, AmountFamily::gamma, 0.6f, 1.1},
      {750, 0.2f, AmountFamily::mixture, 0.5f, 1.3},      {800, 0.1f, AmountFamily::exponential, 1.0f, 1.5}};
  NetworkModel n;
  n.occurrence = CorrelationMatrix::identity(std::size(sites));
  n.amounts = CorrelationMatrix::identity(std::size(sites));
  for (std::size_t i = 0; i < std::size(sites); ++i) {
    ModelFile m = site_model(sites[i].persistence, sites[i].family, sites[i].shape_or_weight);
    m.parameters = RAINPARAMETERS(sites[i].map, 0.0f);
    n.sites.push_back({std::string(1, static_cast<char>('A' + i)), m});
    for (std::size_t j = 0; j < i; ++j) {
      const double distance = sites[i].position - sites[j].position;
      n.occurrence.at(i, j) = n.occurrence.at(j, i) = std::exp(-distance / 0.95);
      n.amounts.at(i, j) = n.amounts.at(j, i) = std::exp(-distance / 0.85);
    }
  }
  return n;
}

// The 10-year level (Gringorten) of the areal rain's annual maxima.
double areal_ten_year(const std::vector<ObservedRecord>& records) {
  std::vector<double> maxima = areal_annual_maxima(records, 0.0);
  std::ranges::sort(maxima);
  return empirical_return_level(maxima, 10.0);
}

// What a user of the fit is promised: thirty years of a ten-site network,
// fitted as --fit-network fits them (every site's model too), drawn again
// for the validation's years, give every pair's correlations of wet days and
// of joint wet days' amounts within 0.05 of the record's, and an areal
// 10-year daily maximum inside the band (2.5% to 97.5%) that thirty-year
// records of the true network spread over. The record's own correlations of
// monthly totals (360 months) scatter by 0.02 to 0.05 from record to record,
// so that the true network itself misses some by 0.1: they are held to four
// of those standard deviations, measured on 200 records of the truth.
TEST(NetworkRefit, TenSitesFittedFromThirtyYearsReproduceTheRecord) {
  const NetworkModel truth = ten_sites();
  NetworkRecord record;
  for (const NetworkSite& s : truth.sites) record.stations.push_back(s.station);
  record.records = simulate(truth, 30, 30304u);
  const NetworkFit fit = fit_network(record, 0.0, MonthDay{8, 1});
  ASSERT_EQ(fit.failure, "");
  const std::vector<ObservedRecord> drawn =
      simulate_network(fit.model, validation_years, TAV_RNG::RNG(validation_seed));
  const std::vector<PairCorrelations> observed = pair_correlations(record.records, 0.0);
  const std::vector<PairCorrelations> simulated = pair_correlations(drawn, 0.0);
  ASSERT_EQ(observed.size(), 45u);
  std::vector<double> band, monthly_sum(45), monthly_squares(45);
  const int records = 120;
  for (int r = 0; r < records; ++r) {
    const std::vector<ObservedRecord> other =
        simulate_network(truth, 30, TAV_RNG::RNG(1000u + static_cast<std::uint32_t>(r)));
    band.push_back(areal_ten_year(other));
    const std::vector<PairCorrelations> pairs = pair_correlations(other, 0.0);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      monthly_sum[p] += pairs[p].monthly;
      monthly_squares[p] += pairs[p].monthly * pairs[p].monthly;
    }
  }
  for (std::size_t p = 0; p < observed.size(); ++p) {
    const std::string pair = truth.sites[observed[p].i].station + truth.sites[observed[p].j].station;
    EXPECT_NEAR(simulated[p].wet, observed[p].wet, 0.05) << pair;
    EXPECT_NEAR(simulated[p].amount, observed[p].amount, 0.05) << pair;
    const double mean = monthly_sum[p] / records;
    const double sd = std::sqrt((monthly_squares[p] / records - mean * mean) * records / (records - 1.0));
    EXPECT_NEAR(simulated[p].monthly, observed[p].monthly, 4.0 * sd) << pair;
  }
  std::ranges::sort(band);
  const double fitted = areal_ten_year(drawn);
  EXPECT_GE(fitted, band[2]) << "band " << band[2] << " to " << band[117];
  EXPECT_LE(fitted, band[117]) << "band " << band[2] << " to " << band[117];
}

// `years` noleap years of a single-site model, drawn by the program's own
// series engine (its monthly factor from its own stream), as a record.
ObservedRecord single_site_record(const ModelFile& model, int years, std::uint32_t seed) {
  class RecordSink final : public YearSink {
  public:
    bool write_year(const YearOfRain& year) override {
      std::array<double, days_in_year> days{};
      std::ranges::copy(year.rain, days.begin());
      record.years.push_back(days);
      record.usable_days += days_in_year;
      return true;
    }
    ObservedRecord record;
  };
  RAINPARAMETERS parameters = model.parameters;
  RecordSink sink;
  EXPECT_TRUE(draw_series(seeded_source(&parameters, model.profile, seed, years, {}), 1, sink).written);
  return sink.record;
}

// Each site's fit tries the monthly factor by the rule --fit follows: two
// stations drawn with a wide factor (s = 0.5) find it within four of its
// standard errors and AIC keeps it, as the single-site rule does on the same
// record; the network model leaves it out (its draw scales no amounts by a
// factor), so the fitted file reads back.
TEST(NetworkRefit, EachSiteTriesTheMonthlyFactorAsTheSingleSiteFitDoes) {
  struct Station {
    const char* name;
    float month_sd, month_ar;
  };
  const std::vector<Station> stations = {{"wide", 0.5f, 0.0f}, {"wide_ar", 0.5f, 0.5f}, {"none", 0.0f, 0.0f}};
  NetworkRecord record;
  std::uint32_t seed = 4401u;
  for (const Station& s : stations) {
    ModelFile m = site_model(0.3f, AmountFamily::gamma, 0.8f);
    m.profile.month_sd = s.month_sd;
    m.profile.month_ar = s.month_ar;
    record.stations.emplace_back(s.name);
    record.records.push_back(single_site_record(m, 40, seed++));
  }
  const NetworkFit fit = fit_network(record, 0.0, MonthDay{8, 1});
  ASSERT_EQ(fit.failure, "");
  ASSERT_EQ(fit.month_factors.size(), stations.size());
  for (std::size_t k = 0; k < stations.size(); ++k) {
    const MonthFactorFit& f = fit.month_factors[k];
    ModelFile alone = fit.model.sites[k].model;
    const MonthFactorFit single = keep_month_factor(record_blocks(record.records[k]), alone);
    EXPECT_EQ(f.kept, single.kept) << stations[k].name;
    EXPECT_EQ(f.sigma, single.sigma) << stations[k].name;
    EXPECT_EQ(fit.model.sites[k].model.profile.month_sd, 0.0f) << stations[k].name;
    if (stations[k].month_sd == 0.0f) continue;
    EXPECT_TRUE(f.kept) << stations[k].name << ": AIC " << f.aic_with << " against " << f.aic_without;
    EXPECT_NEAR(f.sigma, stations[k].month_sd, 4.0 * f.standard_error) << stations[k].name;
  }
  const NetworkFileResult back = parse_network_file(network_file_text(fit.model), "net.json");
  EXPECT_TRUE(back.model) << back.error;
}

// A year with a day missing at any site has no areal maximum; the others
// take the largest daily mean of the sites.
TEST(ArealMaxima, TakeWholeYearsAndTheSitesMean) {
  std::vector<ObservedRecord> records(2);
  for (ObservedRecord& r : records) r.years.assign(3, std::array<double, days_in_year>{});
  records[0].years[0][10] = 6.0;
  records[1].years[0][10] = 2.0;
  records[1].years[0][11] = 7.0;
  records[0].years[1][5] = NAN;
  records[1].years[2][200] = 0.5;  // at the threshold of 0.5: dry
  EXPECT_EQ(areal_annual_maxima(records, 0.5), (std::vector<double>{4.0, 0.0}));
}

struct MarginalCase {
  const char* name;
  std::size_t site;
};
void PrintTo(const MarginalCase& c, std::ostream* os) { *os << c.name; }
class IdentityMarginals : public testing::TestWithParam<MarginalCase> {};

// With identity matrices every site is its single-site model: the rainy days
// a year and the rain of a rainy day of the chain's closed forms (within four
// standard errors of the simulated means), and amounts whose distribution
// transform, under the site's law for the day, is uniform (KS).
TEST_P(IdentityMarginals, EachSiteHasItsSingleSiteLaw) {
  const std::size_t k = GetParam().site;
  const NetworkModel model = three_sites(CorrelationMatrix::identity(3), CorrelationMatrix::identity(3));
  const int years = 400;
  const std::vector<ObservedRecord> records = simulate(model, years, 77u);
  const ModelFile& m = model.sites[k].model;
  const DayCurves curves = day_curves(model_curves(m));
  const ProfileFigures expected = profile_figures(curves, m.profile);
  std::vector<double> wet_per_year, amounts, transformed;
  for (const auto& year : records[k].years) {
    double wet = 0;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (year[d] <= 0.0) continue;
      ++wet;
      amounts.push_back(year[d]);
      transformed.push_back(normal_cdf(amount_normal_score(m.profile, curves.mean_rain[d], year[d])));
    }
    wet_per_year.push_back(wet);
  }
  const auto mean_sd = [](const std::vector<double>& xs) {
    double mean = 0, ss = 0;
    for (double x : xs) mean += x;
    mean /= static_cast<double>(xs.size());
    for (double x : xs) ss += (x - mean) * (x - mean);
    return std::pair{mean, std::sqrt(ss / static_cast<double>(xs.size() - 1))};
  };
  const auto [wet_mean, wet_sd] = mean_sd(wet_per_year);
  EXPECT_NEAR(wet_mean, expected.wet_days, 4.0 * wet_sd / std::sqrt(static_cast<double>(years)));
  const auto [amount_mean, amount_sd] = mean_sd(amounts);
  EXPECT_NEAR(amount_mean, expected.rain_per_rainy_day,
              4.0 * amount_sd / std::sqrt(static_cast<double>(amounts.size())));
  const ombrix_test::KsResult ks = ombrix_test::ks_test(transformed, [](double u) { return u; });
  EXPECT_GT(ks.p_value, 1e-3) << "D " << ks.d;
}

INSTANTIATE_TEST_SUITE_P(Sites, IdentityMarginals,
                         testing::Values(MarginalCase{"exponential", 0}, MarginalCase{"gamma_persistent", 1},
                                         MarginalCase{"mixture_persistent", 2}),
                         ombrix_test::RowName());

// Sites with dry-spell memory on both sides of 1 and a GPD tail of shape
// 0.3 above their family: each family once, the persistence as above.
NetworkModel remembering_sites(const CorrelationMatrix& occurrence, const CorrelationMatrix& amounts) {
  NetworkModel n = three_sites(occurrence, amounts);
  const float memory[] = {0.6f, 1.8f, 0.6f};
  const float quantile[] = {0.9f, 0.9f, 0.95f};
  for (std::size_t k = 0; k < 3; ++k) {
    n.sites[k].model.profile.dry_memory = memory[k];
    n.sites[k].model.profile.tail_shape = 0.3f;
    n.sites[k].model.profile.tail_quantile = quantile[k];
  }
  return n;
}

double binomial_se(double share, double n) { return std::sqrt(share * (1.0 - share) / n); }

struct RememberingCase {
  const char* name;
  std::size_t site;
};
void PrintTo(const RememberingCase& c, std::ostream* os) { *os << c.name; }
class RememberingMarginals : public testing::TestWithParam<RememberingCase> {};

// Under identity matrices a site with dry memory and a tail keeps its
// single-site law: the wet share of its days and the share of its dry
// spells that last one day are the three-state chain's closed forms
// (chain_shares at the year's fixed point, q1 of dry_chances), and its
// amounts as shares of the day's volume have mean 1 and exceed the spliced
// law's p-quantiles on a share 1 - p of wet days, each within four standard
// errors (the mean's from the law's second moment).
TEST_P(RememberingMarginals, DryMemoryAndTailAreTheSingleSiteLaw) {
  const std::size_t k = GetParam().site;
  const NetworkModel model =
      remembering_sites(CorrelationMatrix::identity(3), CorrelationMatrix::identity(3));
  const int years = 300;
  const std::vector<ObservedRecord> records = simulate(model, years, 515u);
  const ModelFile& m = model.sites[k].model;
  const DayCurves curves = day_curves(model_curves(m));
  const ChainShares shares = chain_shares(curves, m.profile);
  const TailSplice splice = tail_splice(m.profile);
  double expected_wet = 0, once_days = 0, once_ends = 0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    expected_wet += shares.wet[d] / days_in_year;
    const double before = shares.dry_after_wet[(d + days_in_year - 1) % days_in_year];
    const double p = curves.rain_probability[d], r = m.profile.persistence;
    once_days += before;
    once_ends += before * dry_chances(wet_after_dry_chance(p, r), m.profile.dry_memory).after_one;
  }
  const double expected_once = once_ends / once_days;
  const std::vector<double> quantiles = {0.5, 0.9, 0.99, 0.999};
  std::vector<double> above(quantiles.size());
  std::vector<double> wet_per_year;
  double wet = 0, spells = 0, one_day = 0, share_sum = 0;
  signed char before = -1, before_that = -1;  // -1 unknown, 0 dry, 1 wet
  for (const auto& year : records[k].years) {
    double wet_in_year = 0;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const bool is_wet = year[d] > 0.0;
      if (before == 0 && before_that == 1) {
        ++spells;
        one_day += is_wet;
      }
      before_that = before;
      before = is_wet ? 1 : 0;
      if (!is_wet) continue;
      ++wet_in_year;
      const double share = year[d] / curves.mean_rain[d];
      share_sum += share;
      for (std::size_t i = 0; i < quantiles.size(); ++i)
        above[i] += share > tail_quantile_share(splice, quantiles[i]);
    }
    wet += wet_in_year;
    wet_per_year.push_back(wet_in_year);
  }
  double ss = 0;
  for (double w : wet_per_year) ss += (w - wet / years) * (w - wet / years);
  const double year_sd = std::sqrt(ss / (years - 1));
  EXPECT_NEAR(wet / years / days_in_year, expected_wet, 4.0 * year_sd / std::sqrt(years) / days_in_year);
  EXPECT_NEAR(one_day / spells, expected_once, 4.0 * binomial_se(expected_once, spells)) << spells;
  const double variance = tail_second_moment_share(splice) - 1.0;
  EXPECT_NEAR(share_sum / wet, 1.0, 4.0 * std::sqrt(variance / wet));
  for (std::size_t i = 0; i < quantiles.size(); ++i)
    EXPECT_NEAR(above[i] / wet, 1.0 - quantiles[i], 4.0 * binomial_se(1.0 - quantiles[i], wet))
        << "p " << quantiles[i];
}

INSTANTIATE_TEST_SUITE_P(Sites, RememberingMarginals,
                         testing::Values(RememberingCase{"exponential_short_memory", 0},
                                         RememberingCase{"gamma_long_memory", 1},
                                         RememberingCase{"mixture_short_memory", 2}),
                         ombrix_test::RowName());

// Correlated sites with dry memory and tails refit to their latent wet
// correlations: the joint wet days are matched under the three-state chain's
// chances, so memory on either side of 1 leaves no bias past the record's
// standard error (near 0.005 on 300 years).
TEST(NetworkRefit, SitesWithMemoryAndTailsRecoverTheirWetCorrelations) {
  const NetworkModel truth = remembering_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  NetworkRecord record;
  record.stations = {"A", "B", "C"};
  record.records = simulate(truth, 300, 8086u);
  std::vector<ModelFile> models;
  for (const NetworkSite& s : truth.sites) models.push_back(s.model);
  const NetworkCorrelations fit = fit_correlations(record, models, 0.0);
  ASSERT_EQ(fit.pairs.size(), 3u);
  for (const PairFit& p : fit.pairs)
    EXPECT_NEAR(p.latent_occurrence, truth.occurrence.at(p.i, p.j), 0.03) << p.i << "-" << p.j;
}

// 29 February follows 28 February's state by the chain's rule, for every
// site from one correlated draw: over 3000 leap days of two copies of a
// persistent site, its wet share is the mean of the chances after each
// site's state (within four standard errors), the copies agree on it as
// often as the latent correlation says on ordinary days (Phi2 of the
// thresholds), and the main draw's days are those of a run without it.
TEST(LeapDay, FollowsTheChainAndTheLatentCorrelation) {
  NetworkModel model;
  model.sites = {{"A", site_model(0.4f, AmountFamily::exponential)},
                 {"B", site_model(0.4f, AmountFamily::exponential)}};
  model.occurrence = CorrelationMatrix::identity(2);
  model.occurrence.at(0, 1) = model.occurrence.at(1, 0) = 0.7;
  model.amounts = model.occurrence;
  const int after = 150;  // a day of the wet season: both states are common
  const SiteDays days = site_days(model.sites[0].model);
  NetworkDraw draw(model, TAV_RNG::RNG(31u)), plain(model, TAV_RNG::RNG(31u));
  draw.keepStatesOf(after);
  TAV_RNG::RNG leap(leap_stream_seed(31u));
  double wet = 0, expected = 0, both = 0, expected_both = 0, spread = 0;
  const int years = 3000;
  for (int y = 0; y < years; ++y) {
    draw.drawYear();
    plain.drawYear();
    if (y < 8) {
      ASSERT_EQ(draw.rain(1), plain.rain(1)) << y;
    }
    draw.drawLeapDay(after, leap);
    double q[2];
    for (std::size_t k = 0; k < 2; ++k) {
      q[k] = draw.rain(k)[after] > 0.0f ? days.after_wet[after] : days.after_dry[after];
      const double p = normal_cdf(q[k]);
      expected += p;
      spread += p * (1 - p);
      wet += draw.leapRain(k) > 0.0f;
    }
    both += draw.leapRain(0) > 0.0f && draw.leapRain(1) > 0.0f;
    expected_both += bivariate_normal_cdf(q[0], q[1], 0.7);
  }
  EXPECT_NEAR(wet, expected,
              4.0 * std::sqrt(2.0 * spread));  // the pair's two days correlate: twice the variance bounds it
  EXPECT_NEAR(both, expected_both, 4.0 * std::sqrt(expected_both));
}

// A network whose correlations change with the season, refitted from eight
// records of 100 years: the seasons' matrices win by the criterion in every
// one, and each season's latent correlations average to the truth within
// four standard errors of their mean (from their spread over the records;
// the dry season's amounts, a few hundred joint wet days a record whose
// amounts correlate through the shared volume curve, spread most). The same
// sites with one matrix keep the year's.
TEST(SeasonalRefit, SeasonsAreKeptWhereTheyDifferAndRecovered) {
  const NetworkModel truth = seasonal_sites();
  std::vector<ModelFile> models;
  for (const NetworkSite& s : truth.sites) models.push_back(s.model);
  const int records = 8;
  // [season][0 occurrence, 1 amounts][pair]: sums and sums of squares
  double sum[4][2][3] = {}, squares[4][2][3] = {};
  const std::pair<std::size_t, std::size_t> pairs[] = {{0, 1}, {0, 2}, {1, 2}};
  for (int r = 0; r < records; ++r) {
    NetworkRecord record;
    record.stations = {"A", "B", "C"};
    record.records = simulate(truth, 100, 8080u + static_cast<std::uint32_t>(r));
    const NetworkCorrelations fit = fit_correlations(record, models, 0.0);
    EXPECT_LT(fit.seasonal_bic, fit.year_bic) << r;
    ASSERT_EQ(fit.seasons.size(), 4u);
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t p = 0; p < 3; ++p) {
        const double x[2] = {fit.seasons[s].occurrence.at(pairs[p].first, pairs[p].second),
                             fit.seasons[s].amounts.at(pairs[p].first, pairs[p].second)};
        for (std::size_t m = 0; m < 2; ++m) sum[s][m][p] += x[m], squares[s][m][p] += x[m] * x[m];
      }
  }
  for (std::size_t s = 0; s < 4; ++s)
    for (std::size_t p = 0; p < 3; ++p)
      for (std::size_t m = 0; m < 2; ++m) {
        const double mean = sum[s][m][p] / records;
        const double sd =
            std::sqrt(std::max(squares[s][m][p] / records - mean * mean, 0.0) * records / (records - 1));
        const CorrelationMatrix& t = m == 0 ? truth.seasons[s].occurrence : truth.seasons[s].amounts;
        EXPECT_NEAR(mean, t.at(pairs[p].first, pairs[p].second), 4.0 * sd / std::sqrt(records))
            << network_season_names[s] << (m == 0 ? " occurrence " : " amounts ") << pairs[p].first
            << pairs[p].second << " sd " << sd;
      }
  NetworkRecord plain;
  plain.stations = {"A", "B", "C"};
  plain.records = simulate(three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8)), 200, 8080u);
  const NetworkCorrelations one = fit_correlations(plain, models, 0.0);
  EXPECT_GT(one.seasonal_bic, one.year_bic);
}

// The sites of an identity network are independent of each other: their
// latent occurrence correlation refits to 0 within the refit's 0.03 (the
// wet indicators correlate through the season alone), and their amounts'
// normal scores within four standard errors (1/sqrt(n)) of 0.
TEST(IdentityNetwork, SitesAreIndependent) {
  const NetworkModel model = three_sites(CorrelationMatrix::identity(3), CorrelationMatrix::identity(3));
  NetworkRecord record;
  record.stations = {"A", "B", "C"};
  record.records = simulate(model, 200, 5u);
  std::vector<ModelFile> models;
  for (const NetworkSite& s : model.sites) models.push_back(s.model);
  for (const PairFit& p : fit_correlations(record, models, 0.0).pairs) {
    EXPECT_NEAR(p.latent_occurrence, 0.0, 0.03);
    EXPECT_NEAR(p.latent_amount, 0.0, 4.0 / std::sqrt(static_cast<double>(p.co_wet_days)));
  }
}

// The figures of --report on series whose answers are known: a site and its
// copy correlate 1 and their areal rain is the site's; a site and a site wet
// exactly when the first is dry correlate -1 in occurrence and are never wet
// together.
TEST(NetworkFigures, KnownSeriesGiveTheirCorrelationsAndAreaMaxima) {
  DaySeries a{}, copy{}, opposite{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    a[d] = d % 3 == 0 ? static_cast<float>(1 + d % 7) : 0.0f;
    copy[d] = a[d];
    opposite[d] = a[d] > 0.0f ? 0.0f : 2.0f;
  }
  NetworkFigures figures(3);
  const std::vector<const DaySeries*> year = {&a, &copy, &opposite};
  figures.add_year(year);
  figures.add_year(year);
  const std::vector<NetworkFigures::Pair> pairs = figures.pairs();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_NEAR(pairs[0].occurrence, 1.0, 1e-12);
  EXPECT_NEAR(pairs[0].amount, 1.0, 1e-12);
  EXPECT_EQ(pairs[0].both_wet, 2 * 122);
  EXPECT_NEAR(pairs[1].occurrence, -1.0, 1e-12);
  EXPECT_EQ(pairs[1].both_wet, 0);
  EXPECT_TRUE(std::isnan(pairs[1].amount));
  // The areal rain of a day is the sites' mean: 7 + 7 + 0 on the wettest days.
  ASSERT_EQ(figures.areal_maxima().size(), 2u);
  EXPECT_DOUBLE_EQ(figures.areal_maxima()[0], 14.0 / 3.0);
}

// The joint chain of a pair (expected_pair_shares) against a long draw of
// sites with persistence up to 0.5: the shares of the days both are wet
// and both dry, and the correlation of the wet indicators, within four
// standard errors. The indicators' lag-1 correlation of at most 0.5 widens
// a binomial error by at most sqrt((1 + 0.5) / (1 - 0.5)).
TEST(NetworkFigures, JointSharesMatchThePairsChain) {
  const NetworkModel model = three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  const int years = 400;
  NetworkDraw draw(model, TAV_RNG::RNG(31337u));
  NetworkFigures figures(3);
  std::vector<const DaySeries*> year(3);
  for (int y = 0; y < years; ++y) {
    draw.drawYear();
    for (std::size_t k = 0; k < 3; ++k) year[k] = &draw.rain(k);
    figures.add_year(year);
  }
  const double days = static_cast<double>(figures.days());
  const double widening = std::sqrt(3.0);
  for (const NetworkFigures::Pair& p : figures.pairs()) {
    const PairShares expected = expected_pair_shares(
        site_days(model.sites[p.i].model), site_days(model.sites[p.j].model), model.occurrence.at(p.i, p.j));
    const auto se = [&](double share) { return widening * std::sqrt(share * (1 - share) / days); };
    EXPECT_NEAR(static_cast<double>(p.both_wet) / days, expected.both_wet, 4 * se(expected.both_wet))
        << p.i << "-" << p.j;
    EXPECT_NEAR(static_cast<double>(p.both_dry) / days, expected.both_dry, 4 * se(expected.both_dry))
        << p.i << "-" << p.j;
    EXPECT_NEAR(p.occurrence, expected.correlation(), 4 * widening / std::sqrt(days)) << p.i << "-" << p.j;
  }
}

// ---------------------------------------------------------------------------
// The network model file

TEST(NetworkFile, ReadsBackWhatItWrites) {
  NetworkModel model = three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  model.provenance.first_date = "1950-08-01";
  model.provenance.occurrence_repaired = true;
  const std::string text = network_file_text(model);
  const NetworkFileResult back = parse_network_file(text, "net.json");
  ASSERT_TRUE(back.model) << back.error;
  EXPECT_EQ(network_file_text(*back.model), text);
  EXPECT_EQ(back.model->occurrence.values, model.occurrence.values);
  EXPECT_EQ(back.model->sites[1].model.profile.gamma_shape, 0.7f);
}

// Places are optional per site: a site without one, with lat and lon, or
// with an elevation too reads back as written, at the range's ends too.
TEST(NetworkFile, PlacesReadBackPerSite) {
  NetworkModel model = three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  model.sites[0].place = SitePlace{-90.0, 180.0, std::nullopt};
  model.sites[1].place = SitePlace{51.4778, -0.0015, -100000.0};
  const std::string text = network_file_text(model);
  EXPECT_NE(text.find("\"lat\": 51.4778,"), std::string::npos) << text;
  // No new version: a reader of version 1 refuses the unknown keys.
  EXPECT_NE(text.find("\"version\": 1,"), std::string::npos);
  const NetworkFileResult back = parse_network_file(text, "net.json");
  ASSERT_TRUE(back.model) << back.error;
  EXPECT_EQ(network_file_text(*back.model), text);
  const std::vector<NetworkSite>& sites = back.model->sites;
  ASSERT_TRUE(sites[0].place && sites[1].place);
  EXPECT_EQ(sites[0].place->lat, -90.0);
  EXPECT_EQ(sites[0].place->lon, 180.0);
  EXPECT_FALSE(sites[0].place->elev);
  EXPECT_EQ(sites[1].place->lon, -0.0015);
  EXPECT_EQ(sites[1].place->elev, -100000.0);
  EXPECT_FALSE(sites[2].place);
  EXPECT_FALSE(every_site_placed(sites));
  model.sites[2].place = SitePlace{0.0, 0.0, 12.5};
  EXPECT_TRUE(every_site_placed(model.sites));
}

// A site's dry memory and tail go through the file and back, so a fitted
// network draws what its sites were fitted with: the same years, bit for bit.
TEST(NetworkFile, KeepsEachSitesDryMemoryAndTail) {
  const NetworkModel model = remembering_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  const NetworkFileResult back = parse_network_file(network_file_text(model), "net.json");
  ASSERT_TRUE(back.model) << back.error;
  for (std::size_t k = 0; k < 3; ++k) {
    const Profile& p = back.model->sites[k].model.profile;
    const Profile& q = model.sites[k].model.profile;
    EXPECT_EQ(p.dry_memory, q.dry_memory) << k;
    EXPECT_EQ(p.tail_shape, q.tail_shape) << k;
    EXPECT_EQ(p.tail_quantile, q.tail_quantile) << k;
  }
  NetworkDraw a(model, TAV_RNG::RNG(5u)), b(*back.model, TAV_RNG::RNG(5u));
  for (int y = 0; y < 3; ++y) {
    a.drawYear();
    b.drawYear();
    for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(a.rain(k), b.rain(k)) << y << " " << k;
  }
}

// Seasonal matrices make a version 2 file, read back whole; a season out of
// its place, or one that is not a correlation matrix, is refused by name.
TEST(NetworkFile, SeasonalMatricesMakeVersionTwo) {
  const std::string text = network_file_text(seasonal_sites());
  EXPECT_NE(text.find("\"version\": 2,"), std::string::npos);
  const NetworkFileResult back = parse_network_file(text, "net.json");
  ASSERT_TRUE(back.model) << back.error;
  EXPECT_EQ(network_file_text(*back.model), text);
  ASSERT_EQ(back.model->seasons.size(), 4u);
  EXPECT_EQ(back.model->seasons[3].amounts.values, seasonal_sites().seasons[3].amounts.values);
  const struct {
    std::string from, to, reason;
  } refusals[] = {{R"("season": "MAM")", R"("season": "JJA")", R"(season 2 is not "MAM")"},
                  {R"("version": 2,)", R"("version": 1,)", R"("seasonal_correlation" needs version 2)"},
                  {"0.85", "-0.85", R"("DJF occurrence_correlation" is not positive definite)"}};
  for (const auto& r : refusals) {
    std::string changed = text;
    const std::size_t at = changed.find(r.from);
    changed.replace(at, r.from.size(), r.to);
    // The matrices are symmetric: change the entry below the diagonal too.
    if (r.from == "0.85") changed.replace(changed.find("0.85", at + r.to.size()), 4, "-0.85");
    const NetworkFileResult refused = parse_network_file(changed, "net.json");
    EXPECT_FALSE(refused.model) << r.reason;
    EXPECT_NE(refused.error.find(r.reason), std::string::npos) << refused.error;
  }
}

struct RefusalCase {
  const char* name;
  std::string from, to;              // a text of the good file replaced
  std::string reason;                // what the one line says
  std::string from2 = {}, to2 = {};  // a second replacement, when not empty
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
class NetworkFileRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(NetworkFileRefusals, RefusesWithOneLine) {
  const RefusalCase& c = GetParam();
  std::string text = network_file_text(three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8)));
  const std::size_t at = text.find(c.from);
  ASSERT_NE(at, std::string::npos) << c.from;
  text.replace(at, c.from.size(), c.to);
  if (!c.from2.empty()) {
    const std::size_t at2 = text.find(c.from2);
    ASSERT_NE(at2, std::string::npos) << c.from2;
    text.replace(at2, c.from2.size(), c.to2);
  }
  const NetworkFileResult r = parse_network_file(text, "net.json");
  EXPECT_FALSE(r.model);
  EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  EXPECT_TRUE(r.error.starts_with("net.json: ")) << r.error;
  EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkFileRefusals,
    testing::Values(
        RefusalCase{"not_network", "\"ombrix network\"", "\"ombrix model\"", "not a network file"},
        RefusalCase{"version", "\"version\": 1,\n  \"sites\"", "\"version\": 3,\n  \"sites\"", "version 3"},
        RefusalCase{"version_2_without_seasons", "\"version\": 1,\n  \"sites\"",
                    "\"version\": 2,\n  \"sites\"", "version 2 has no \"seasonal_correlation\""},
        RefusalCase{"seasons_in_version_1", "],\n  \"provenance\"",
                    "],\n  \"seasonal_correlation\": [],\n  \"provenance\"",
                    "\"seasonal_correlation\" needs version 2"},
        RefusalCase{"station_twice", "\"station\": \"B\"", "\"station\": \"a\"", "named twice"},
        RefusalCase{"station_path", "\"station\": \"B\"", "\"station\": \"../B\"", "station begins with '.'"},
        RefusalCase{"station_slash", "\"station\": \"B\"", "\"station\": \"x/B\"", "other than letters"},
        RefusalCase{
            "year_start",
            "\"year_start\": \"08-01\",\n        \"curves\": {\n          \"form\": \"peak\",\n          "
            "\"parameters\": [\n            0.6,\n            174.3,\n            80.0,\n            2.0,\n  "
            "          11.8,\n            176.5,\n            101.4,\n            6.1\n          ],\n        "
            "  \"factor\": 0.0\n        },\n        \"profile\": {\n          \"persistence\": 0.3",
            "\"year_start\": \"01-01\",\n        \"curves\": {\n          \"form\": \"peak\",\n          "
            "\"parameters\": [\n            0.6,\n            174.3,\n            80.0,\n            2.0,\n  "
            "          11.8,\n            176.5,\n            101.4,\n            6.1\n          ],\n        "
            "  \"factor\": 0.0\n        },\n        \"profile\": {\n          \"persistence\": 0.3",
            "another \"year_start\""},
        RefusalCase{"site_model", "\"persistence\": 0.3", "\"persistence\": 1.5",
                    "station \"B\": the profile's"},
        // Rows 1 and 3 of the occurrence matrix, so that it stays symmetric.
        RefusalCase{"not_definite", "0.8,\n      0.5", "0.8,\n      -0.5", "is not positive definite",
                    "0.5,\n      0.6,\n      1.0", "-0.5,\n      0.6,\n      1.0"},
        RefusalCase{"monthly_factor", "\"persistence\": 0.3", "\"persistence\": 0.3, \"month_sd\": 0.2",
                    "the station \"B\" has a yearly or monthly factor"},
        RefusalCase{"yearly_factor", "\"persistence\": 0.3", "\"persistence\": 0.3, \"year_sd\": 0.2",
                    "the station \"B\" has a yearly or monthly factor"},
        RefusalCase{"asymmetric", "0.8,\n      0.5", "0.7,\n      0.5", "is not symmetric"},
        RefusalCase{"diagonal", "[\n      1.0,\n      0.8", "[\n      0.9,\n      0.8", "diagonal entry"},
        RefusalCase{"outside", "0.8,\n      0.5", "1.8,\n      0.5", "outside [-1, 1]"},
        RefusalCase{"lat_without_lon", "\"station\": \"B\"", "\"station\": \"B\", \"lat\": 10",
                    "station \"B\" has a place without both \"lat\" and \"lon\""},
        RefusalCase{"elev_alone", "\"station\": \"B\"", "\"station\": \"B\", \"elev\": 10",
                    "without both \"lat\" and \"lon\""},
        RefusalCase{"lat_past_pole", "\"station\": \"B\"", "\"station\": \"B\", \"lat\": 90.5, \"lon\": 0",
                    "station \"B\"'s \"lat\" is not a number from -90 to 90"},
        RefusalCase{"lon_past_antimeridian", "\"station\": \"B\"",
                    "\"station\": \"B\", \"lat\": 0, \"lon\": -180.25",
                    "\"lon\" is not a number from -180 to 180"},
        RefusalCase{"lat_text", "\"station\": \"B\"", "\"station\": \"B\", \"lat\": \"52N\", \"lon\": 0",
                    "\"lat\" is not a number"},
        RefusalCase{"elev_too_high", "\"station\": \"B\"",
                    "\"station\": \"B\", \"lat\": 0, \"lon\": 0, \"elev\": 100001",
                    "\"elev\" is not a number from -100000 to 100000"},
        RefusalCase{"site_unknown_key", "\"station\": \"B\"", "\"station\": \"B\", \"alt\": 3",
                    "site 2 has an unknown key"},
        RefusalCase{"not_json", "{", "[", "not JSON text"}),
    ombrix_test::RowName());

// ---------------------------------------------------------------------------
// The program: --network and --fit-network

// The series files of a run's folder, by name: every file but the manifests.
std::vector<std::string> series_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!is_manifest_name(entry.path().filename().string())) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// The entries of a manifest, in its order; a line that is no entry fails.
std::vector<ManifestEntry> manifest_entries(const std::string& text) {
  std::vector<ManifestEntry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<ManifestEntry> entry = parse_manifest_line(line);
    EXPECT_TRUE(entry) << line;
    if (entry) entries.push_back(*entry);
  }
  return entries;
}

class NetworkProgram : public ombrix_test::ScratchDirTest {
protected:
  NetworkProgram() : ScratchDirTest("ombrix-network") {}
  ombrix_test::ChildResult run(const std::vector<std::string>& arguments) {
    ombrix_test::ChildSpec setup;
    setup.argv.emplace_back(OMBRIX_EXE);
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.directory = scratch();
    setup.streams = scratch();
    return ombrix_test::run_child(setup);
  }
  void write_network() {
    ombrix_test::write_file(scratch() / "net.json",
                            network_file_text(three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8))));
  }
};

TEST_F(NetworkProgram, WritesOneFilePerSiteWhateverTheJobs) {
  write_network();
  const auto one = run({"--network=net.json", "3", "--output=one", "--seed=9", "--jobs=1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "Finished\n");
  const auto three = run({"--network=net.json", "3", "--output=three", "--seed=9", "--jobs=3"});
  ASSERT_EQ(three.status, 0) << three.err;
  for (const char* site : {"A", "B", "C"}) {
    const std::string text = ombrix_test::read_file(scratch() / "one" / (std::string(site) + ".tsv"));
    EXPECT_TRUE(text.starts_with("yr\tday\train\n")) << site;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * days_in_year + 1) << site;
    EXPECT_EQ(text, ombrix_test::read_file(scratch() / "three" / (std::string(site) + ".tsv"))) << site;
  }
  EXPECT_EQ(series_files(scratch() / "one"), (std::vector<std::string>{"A.tsv", "B.tsv", "C.tsv"}));
  // The manifest does not depend on the workers either.
  EXPECT_EQ(ombrix_test::read_file(scratch() / "one" / "manifest-0-of-1.jsonl"),
            ombrix_test::read_file(scratch() / "three" / "manifest-0-of-1.jsonl"));
  // A second run over the files is refused, and changes none of them.
  const auto again = run({"--network=net.json", "3", "--output=one", "--seed=10"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 1) << again.err;
  EXPECT_EQ(ombrix_test::read_file(scratch() / "one" / "A.tsv"),
            ombrix_test::read_file(scratch() / "three" / "A.tsv"));
}

struct ProgramRefusal {
  const char* name;
  std::vector<std::string> arguments;
  std::string table;   // the record --fit-network reads, when not empty
  std::string reason;  // part of the one line on standard error
};
void PrintTo(const ProgramRefusal& c, std::ostream* os) { *os << c.name; }
class NetworkProgramRefusals : public NetworkProgram, public testing::WithParamInterface<ProgramRefusal> {};

TEST_P(NetworkProgramRefusals, RefusesWithOneLineAndStatusTwo) {
  const ProgramRefusal& c = GetParam();
  write_network();
  if (!c.table.empty()) ombrix_test::write_file(scratch() / "rec.csv", c.table);
  const auto r = run(c.arguments);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(scratch() / "out"));
}

// A year of two stations, `b_offset` years after the first for the second.
std::string two_station_table(const std::string& b_rain, int b_offset) {
  std::string text = "station,date,rain\n";
  for (int i = 0; i < 400; ++i) {
    char a[64], b[64];
    const int y = 1950 + i / 336, m = 1 + (i / 28) % 12, d = 1 + i % 28;
    std::snprintf(a, sizeof a, "A,%04d-%02d-%02d,%s\n", y, m, d, i % 3 == 0 ? "4.5" : "0");
    std::snprintf(b, sizeof b, "B,%04d-%02d-%02d,%s\n", y + b_offset, m, d, b_rain.c_str());
    text += a;
    text += b;
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkProgramRefusals,
    testing::Values(
        ProgramRefusal{"no_output", {"--network=net.json", "3"}, "", "name their folder with --output=DIR"},
        ProgramRefusal{"realizations_without_seed",
                       {"--network=net.json", "3", "--output=out", "--realizations=2"},
                       "",
                       "give it with --seed=N"},
        ProgramRefusal{"shard_of_one",
                       {"--network=net.json", "3", "--output=out", "--seed=1", "--shard=0/2"},
                       "",
                       "goes with --realizations=N"},
        ProgramRefusal{
            "bad_shard",
            {"--network=net.json", "3", "--output=out", "--seed=1", "--realizations=2", "--shard=2/2"},
            "",
            "option --shard: "},
        ProgramRefusal{
            "report_of_realizations",
            {"--network=net.json", "3", "--output=out", "--seed=1", "--realizations=2", "--report"},
            "",
            "goes with one realization"},
        ProgramRefusal{"report_and_skip_existing",
                       {"--network=net.json", "3", "--output=out", "--report", "--skip-existing"},
                       "",
                       "does not go with --skip-existing"},
        ProgramRefusal{"plot_without_report",
                       {"--network=net.json", "3", "--output=out", "--plot=plots"},
                       "",
                       "go with --network's --report"},
        ProgramRefusal{"report_format_without_report",
                       {"--network=net.json", "3", "--output=out", "--report-format=json"},
                       "",
                       "go with --network's --report"},
        ProgramRefusal{"no_years", {"--network=net.json", "--output=out"}, "", "the number of years alone"},
        ProgramRefusal{"bad_years", {"--network=net.json", "x", "--output=out"}, "", "is not a whole number"},
        ProgramRefusal{"other_option",
                       {"--network=net.json", "3", "--output=out", "--params"},
                       "",
                       "--network takes only"},
        ProgramRefusal{"dates_without_start",
                       {"--network=net.json", "3", "--output=out", "--format=swmm"},
                       "",
                       "writes dates: give --start"},
        ProgramRefusal{"gregorian_without_start",
                       {"--network=net.json", "3", "--output=out", "--calendar=gregorian"},
                       "",
                       "needs --start=YYYY-MM-DD"},
        ProgramRefusal{"swatplus_noleap",
                       {"--network=net.json", "3", "--output=out", "--format=swatplus", "--start=2000-01-01",
                        "--calendar=noleap"},
                       "",
                       "leave out --calendar=noleap"},
        ProgramRefusal{"missing_file", {"--network=none.json", "3", "--output=out"}, "", "none.json"},
        ProgramRefusal{"dry_station",
                       {"--fit-network=rec.csv"},
                       two_station_table("0", 0),
                       "the station \"B\" has no rainy day"},
        ProgramRefusal{"no_common_dates",
                       {"--fit-network=rec.csv"},
                       two_station_table("2", 40),
                       "the stations \"A\" and \"B\" have no common dates"},
        ProgramRefusal{"one_station",
                       {"--fit-network=rec.csv"},
                       "station,date,rain\nA,2000-01-01,1\n",
                       "at least two stations"},
        ProgramRefusal{
            "no_station_column", {"--fit-network=rec.csv"}, "date,rain\n2000-01-01,1\n", "no station column"},
        ProgramRefusal{"only_29_february",
                       {"--fit-network=rec.csv"},
                       "station,date,rain\nA,2000-02-29,1\nB,2000-02-29,2\n",
                       "no line of a day other than 29 February"},
        ProgramRefusal{"date_twice",
                       {"--fit-network=rec.csv"},
                       "station,date,rain\nA,2000-01-01,1\nA,2000-01-01,2\n",
                       "has the date 2000-01-01 twice"},
        ProgramRefusal{"station_not_a_name",
                       {"--fit-network=rec.csv"},
                       "station,date,rain\nA B,2000-01-01,1\n",
                       "names the station's file"},
        ProgramRefusal{"numbers", {"--fit-network=rec.csv", "3"}, "station,date,rain\n", "takes no numbers"}),
    ombrix_test::RowName());

// Realizations: STATION_rR files, each drawn from a state of the seed and
// its own number alone, so a realization is the same whatever the count.
TEST_F(NetworkProgram, RealizationsDoNotDependOnTheirCount) {
  write_network();
  ASSERT_EQ(run({"--network=net.json", "2", "--output=three", "--seed=5", "--realizations=3"}).status, 0);
  ASSERT_EQ(
      run({"--network=net.json", "2", "--output=two", "--seed=5", "--realizations=2", "--jobs=2"}).status, 0);
  EXPECT_EQ(series_files(scratch() / "three").size(), 9u);
  for (const char* name : {"A_r0.tsv", "B_r1.tsv", "C_r1.tsv"})
    EXPECT_EQ(ombrix_test::read_file(scratch() / "three" / name),
              ombrix_test::read_file(scratch() / "two" / name))
        << name;
  EXPECT_NE(ombrix_test::read_file(scratch() / "three" / "A_r0.tsv"),
            ombrix_test::read_file(scratch() / "three" / "A_r1.tsv"));
}

// Shards split the realizations: shards 0/2 and 1/2 together write the
// files of the whole run, byte for byte, and no more.
TEST_F(NetworkProgram, ShardsTogetherWriteTheWholeRun) {
  write_network();
  ASSERT_EQ(run({"--network=net.json", "2", "--output=whole", "--seed=5", "--realizations=3"}).status, 0);
  for (const char* shard : {"--shard=0/2", "--shard=1/2"})
    ASSERT_EQ(
        run({"--network=net.json", "2", "--output=split", "--seed=5", "--realizations=3", shard}).status, 0)
        << shard;
  const std::vector<std::string> names = series_files(scratch() / "whole");
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(series_files(scratch() / "split"), names);
  for (const std::string& name : names)
    EXPECT_EQ(ombrix_test::read_file(scratch() / "split" / name),
              ombrix_test::read_file(scratch() / "whole" / name))
        << name;
}

// The manifest lists every file of the run once, whole: its digest is the
// file's, its state the realization's (the seed's own for a run of one),
// and its record and profile the site's. The shards' manifests together
// list what the whole run's does, line for line.
TEST_F(NetworkProgram, ManifestsNameEveryWholeFileOnce) {
  write_network();
  ASSERT_EQ(run({"--network=net.json", "2", "--output=single", "--seed=77"}).status, 0);
  const std::vector<ManifestEntry> single =
      manifest_entries(ombrix_test::read_file(scratch() / "single" / "manifest-0-of-1.jsonl"));
  ASSERT_EQ(single.size(), 3u);
  const NetworkModel model = three_sites(matrix3(0.8, 0.5, 0.6), matrix3(0.7, 0.4, 0.8));
  for (std::size_t k = 0; k < single.size(); ++k) {
    const ManifestEntry& e = single[k];
    EXPECT_EQ(e.output, model.sites[k].station + ".tsv");
    EXPECT_EQ(e.sha256, sha256_hex(ombrix_test::read_file(scratch() / "single" / e.output))) << e.output;
    EXPECT_EQ(e.state, (UnitState{77, 77, 77, 77})) << e.output;
    EXPECT_EQ(e.profile.persistence, model.sites[k].model.profile.persistence) << e.output;
    EXPECT_EQ(e.parameters[1], model.sites[k].model.parameters.values[1]) << e.output;
    EXPECT_EQ(e.years, 2);
    EXPECT_EQ(e.calendar, "noleap");
    EXPECT_EQ(e.network_sha256, sha256_hex(ombrix_test::read_file(scratch() / "net.json"))) << e.output;
  }
  // The network's digest is a member of its own, which a line without
  // (an ensemble's, or one written before it was kept) goes without: such
  // a line still reads, and names another unit.
  const std::string line = manifest_line(single[0]);
  const std::string member = R"(,"network_sha256":")" + single[0].network_sha256 + "\"";
  ASSERT_NE(line.find(member), std::string::npos) << line;
  std::string old_line = line;
  old_line.erase(old_line.find(member), member.size());
  const std::optional<ManifestEntry> old_entry = parse_manifest_line(old_line);
  ASSERT_TRUE(old_entry) << old_line;
  EXPECT_TRUE(old_entry->network_sha256.empty());
  EXPECT_EQ(old_entry->sha256, single[0].sha256);
  EXPECT_FALSE(old_entry->same_unit_as(single[0]));
  EXPECT_EQ(manifest_line(*old_entry), old_line);

  ASSERT_EQ(run({"--network=net.json", "2", "--output=whole", "--seed=5", "--realizations=3"}).status, 0);
  for (const char* shard : {"--shard=0/2", "--shard=1/2"})
    ASSERT_EQ(
        run({"--network=net.json", "2", "--output=split", "--seed=5", "--realizations=3", shard}).status, 0);
  const std::string whole = ombrix_test::read_file(scratch() / "whole" / "manifest-0-of-1.jsonl");
  const std::string split = ombrix_test::read_file(scratch() / "split" / "manifest-0-of-2.jsonl") +
                            ombrix_test::read_file(scratch() / "split" / "manifest-1-of-2.jsonl");
  EXPECT_EQ(split, whole);
  EXPECT_EQ(manifest_entries(whole).size(), 9u);

  // Made again with --force, a file's old line goes: each name is listed once.
  ASSERT_EQ(run({"--network=net.json", "2", "--output=single", "--seed=78", "--force"}).status, 0);
  const std::vector<ManifestEntry> again =
      manifest_entries(ombrix_test::read_file(scratch() / "single" / "manifest-0-of-1.jsonl"));
  ASSERT_EQ(again.size(), 3u);
  for (const ManifestEntry& e : again) {
    EXPECT_EQ(e.seed, 78u);
    EXPECT_EQ(e.sha256, sha256_hex(ombrix_test::read_file(scratch() / "single" / e.output))) << e.output;
  }
}

// --skip-existing keeps a realization whose every site's file is whole and
// listed as this run lists it (the same file, inode and all), and makes
// again one partly there, every site's file of it; the folder then holds
// the whole run's bytes, each file listed once. Another seed keeps nothing.
TEST_F(NetworkProgram, SkipExistingKeepsWholeRealizationsOnly) {
  write_network();
  const std::vector<std::string> args = {"--network=net.json", "2", "--seed=5", "--realizations=3"};
  const auto with = [&args](std::vector<std::string> more) {
    more.insert(more.begin(), args.begin(), args.end());
    return more;
  };
  ASSERT_EQ(run(with({"--output=whole"})).status, 0);
  ASSERT_EQ(run(with({"--output=part"})).status, 0);
  const fs::path part = scratch() / "part";
  const auto inode = [&part](const char* name) {
    struct stat status {};
    return ::stat((part / name).c_str(), &status) == 0 ? status.st_ino : ino_t{0};
  };
  const struct {
    const char* name;
    ino_t inode;
  } before[] = {{"A_r0.tsv", inode("A_r0.tsv")},
                {"C_r0.tsv", inode("C_r0.tsv")},
                {"A_r1.tsv", inode("A_r1.tsv")},
                {"A_r2.tsv", inode("A_r2.tsv")}};
  // Realization 1: a file cut short; realization 2: a file gone.
  fs::resize_file(part / "B_r1.tsv", 100);
  fs::remove(part / "C_r2.tsv");
  const auto again = run(with({"--output=part", "--skip-existing"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Finished\n");
  EXPECT_EQ(inode(before[0].name), before[0].inode);
  EXPECT_EQ(inode(before[1].name), before[1].inode);
  EXPECT_NE(inode(before[2].name), before[2].inode);
  EXPECT_NE(inode(before[3].name), before[3].inode);
  const std::vector<std::string> names = series_files(scratch() / "whole");
  EXPECT_EQ(series_files(part), names);
  for (const std::string& name : names)
    EXPECT_EQ(ombrix_test::read_file(part / name), ombrix_test::read_file(scratch() / "whole" / name))
        << name;
  std::vector<ManifestEntry> listed =
      manifest_entries(ombrix_test::read_file(part / "manifest-0-of-1.jsonl"));
  std::vector<std::string> outputs;
  for (const ManifestEntry& e : listed) outputs.push_back(e.output);
  std::ranges::sort(outputs);
  EXPECT_EQ(outputs, names);

  // Every realization whole: nothing is drawn, nothing changes.
  const std::string manifest = ombrix_test::read_file(part / "manifest-0-of-1.jsonl");
  const ino_t kept = inode("B_r1.tsv");
  ASSERT_EQ(run(with({"--output=part", "--skip-existing"})).status, 0);
  EXPECT_EQ(inode("B_r1.tsv"), kept);
  EXPECT_EQ(ombrix_test::read_file(part / "manifest-0-of-1.jsonl"), manifest);

  // Another seed lists every file otherwise: all are made again.
  ASSERT_EQ(
      run({"--network=net.json", "2", "--seed=6", "--realizations=3", "--output=part", "--skip-existing"})
          .status,
      0);
  listed = manifest_entries(ombrix_test::read_file(part / "manifest-0-of-1.jsonl"));
  EXPECT_EQ(listed.size(), names.size());
  for (const ManifestEntry& e : listed) {
    EXPECT_EQ(e.seed, 6u) << e.output;
    EXPECT_EQ(e.sha256, sha256_hex(ombrix_test::read_file(part / e.output))) << e.output;
  }
  EXPECT_NE(inode("B_r1.tsv"), kept);

  // A run of one keeps its whole files too; a link is never written over.
  ASSERT_EQ(run({"--network=net.json", "2", "--seed=5", "--output=one"}).status, 0);
  const fs::path one = scratch() / "one";
  struct stat first {};
  ASSERT_EQ(::stat((one / "B.tsv").c_str(), &first), 0);
  ASSERT_EQ(run({"--network=net.json", "2", "--seed=5", "--output=one", "--skip-existing"}).status, 0);
  struct stat second {};
  ASSERT_EQ(::stat((one / "B.tsv").c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  fs::remove(one / "C.tsv");
  fs::create_symlink("../net.json", one / "C.tsv");
  const auto linked = run({"--network=net.json", "2", "--seed=5", "--output=one", "--skip-existing"});
  EXPECT_EQ(linked.status, 2) << linked.err;
  EXPECT_EQ(std::count(linked.err.begin(), linked.err.end(), '\n'), 1) << linked.err;
  EXPECT_TRUE(fs::is_symlink(one / "C.tsv"));
}

// A file that cannot be written whole fails its realization: no site's
// file of it stays at its name, the manifest lists none, and the folder
// takes the run again once there is room.
TEST_F(NetworkProgram, AFailedRealizationLeavesNothingUnlisted) {
  write_network();
  ombrix_test::ChildSpec setup;
  setup.argv = {OMBRIX_EXE, "--network=net.json", "40", "--output=full", "--seed=2"};
  setup.directory = scratch();
  setup.streams = scratch();
  setup.file_size_limit = 30000;  // a year of a site's tsv is some 4 kB
  const auto r = ombrix_test::run_child(setup);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(series_files(scratch() / "full").empty());
  const fs::path manifest = scratch() / "full" / "manifest-0-of-1.jsonl";
  EXPECT_TRUE(!fs::exists(manifest) || fs::file_size(manifest) == 0);
  const auto again = run({"--network=net.json", "40", "--output=full", "--seed=2"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(manifest_entries(ombrix_test::read_file(manifest)).size(), 3u);
}

// A manifest that is a link is never written through: the run stops before
// it draws, with one line, and writes no series.
TEST_F(NetworkProgram, RefusesAManifestThatIsALink) {
  write_network();
  fs::create_directories(scratch() / "linked");
  ombrix_test::write_file(scratch() / "target.txt", "keep\n");
  fs::create_symlink("../target.txt", scratch() / "linked" / "manifest-0-of-1.jsonl");
  const auto r = run({"--network=net.json", "2", "--output=linked", "--seed=1"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  EXPECT_TRUE(series_files(scratch() / "linked").empty());
  EXPECT_EQ(ombrix_test::read_file(scratch() / "target.txt"), "keep\n");
}

// A Gregorian run adds each leap year's 29 February and changes no other
// day: its files are the noleap run's with one line more a leap year, the
// same whatever --jobs; SWAT+ (Gregorian) is written, with a day a line.
TEST_F(NetworkProgram, GregorianRunsAddLeapDaysAndKeepTheOtherDays) {
  write_network();
  const std::vector<std::string> common = {"--network=net.json", "8", "--seed=9", "--start=2000-03-01"};
  const auto with = [&common](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  ASSERT_EQ(run(with({"--output=noleap"})).status, 0);
  ASSERT_EQ(run(with({"--output=one", "--calendar=gregorian", "--jobs=1"})).status, 0);
  ASSERT_EQ(run(with({"--output=three", "--calendar=gregorian", "--jobs=3"})).status, 0);
  const auto swat = run(with({"--output=swat", "--format=swatplus"}));
  ASSERT_EQ(swat.status, 0) << swat.err;
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  for (const char* site : {"A", "B", "C"}) {
    const std::string name = std::string(site) + ".tsv";
    const std::string gregorian = ombrix_test::read_file(scratch() / "one" / name);
    EXPECT_EQ(gregorian, ombrix_test::read_file(scratch() / "three" / name)) << site;
    // 2000-03-01 to 2008-02-29: the leap days of 2004 and 2008.
    const std::vector<std::string> g = lines_of(gregorian);
    const std::vector<std::string> n = lines_of(ombrix_test::read_file(scratch() / "noleap" / name));
    std::size_t at = 0, extra = 0;
    for (const std::string& line : g) (at < n.size() && line == n[at]) ? ++at : ++extra;
    EXPECT_EQ(at, n.size()) << site;
    EXPECT_EQ(extra, 2u) << site;
    // The header's three lines, then a day a line.
    EXPECT_EQ(lines_of(ombrix_test::read_file(scratch() / "swat" / (std::string(site) + ".pcp"))).size(),
              3u + 8u * 365u + 2u)
        << site;
  }
}

// --report: the pairs' simulated correlations beside the file's, and areal
// annual maxima of the correlated sites well above those of the same sites
// drawn independently (some 46 mm against 33; the standard error of a mean
// of 200 maxima is below 1 mm).
TEST_F(NetworkProgram, ReportShowsPairsAndLargerArealMaxima) {
  write_network();
  const auto r = run({"--network=net.json", "200", "--output=rep", "--seed=4", "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nFinished\n")) << r.out;
  for (const char* line : {"\nA\tB\t", "\nA\tC\t", "\nB\tC\t"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  const auto mean_of = [&r](const std::string& row) {
    const std::size_t at = r.out.find("\n" + row + "\t");
    return at == std::string::npos ? NAN : std::stod(r.out.substr(at + row.size() + 2));
  };
  EXPECT_GT(mean_of("network"), mean_of("independent") + 5.0) << r.out;
}

// The report's tsv, from the program's own run (its bytes a golden file),
// holds the figures the text shows; the JSON is one object; with --plot the
// pairs' correlations are plotted against their order, and one line says
// that the network file has no place for every site.
TEST_F(NetworkProgram, ReportFormsAndPlot) {
  write_network();
  const auto text = run({"--network=net.json", "30", "--output=text", "--seed=4", "--report"});
  ASSERT_EQ(text.status, 0) << text.err;
  const auto tsv = run({"--network=net.json", "30", "--output=tsv", "--seed=4", "--report",
                        "--report-format=tsv", "--report-file=report.tsv"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.out, "Finished\n");
  const std::string table = ombrix_test::read_file(scratch() / "report.tsv");
  EXPECT_TRUE(ombrix_test::matches_golden(table, fs::path(OMBRIX_GOLDEN_DIR) / "network_run_report.tsv"));
  // The text's wet_sim of A and B is the tsv's wet_correlation, rounded.
  const std::size_t row = table.find("A\tB\twet_correlation\t");
  ASSERT_NE(row, std::string::npos) << table;
  char rounded[32];
  std::snprintf(rounded, sizeof rounded, "%.2f", std::stod(table.substr(row + 20)));
  EXPECT_NE(text.out.find("\nA\tB\t" + std::string(rounded) + "\t"), std::string::npos)
      << rounded << text.out;

  const auto json = run({"--network=net.json", "30", "--output=json", "--seed=4", "--report",
                         "--report-format=json", "--plot=plots"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"schema_version\": 1,")) << json.out;
  EXPECT_NE(json.out.find("\"command\": \"network\""), std::string::npos);
  EXPECT_NE(json.err.find("Warning: the network file has no place for every site"), std::string::npos)
      << json.err;
  EXPECT_TRUE(fs::exists(scratch() / "plots" / "pair_correlations.dat"));
  EXPECT_TRUE(fs::exists(scratch() / "plots" / "index.html"));
  // The series do not depend on the report's form.
  EXPECT_EQ(ombrix_test::read_file(scratch() / "json" / "B.tsv"),
            ombrix_test::read_file(scratch() / "text" / "B.tsv"));
}

// A network simulated by the program, written as a record, fitted and drawn
// again: the fit names every station and the file it writes is a network.
TEST_F(NetworkProgram, FitsARecordItDrewAndDrawsTheFit) {
  write_network();
  ASSERT_EQ(run({"--network=net.json", "40", "--output=sim", "--seed=3"}).status, 0);
  // C's elevation is no number: its place is lat and lon alone. A's and
  // B's longitudes are counted to 360, as some records do.
  std::string table = "station,date,rain,lat,lon,elevation\n";
  const int start = day_of_common_year({8, 1});
  const std::map<std::string, std::string> places = {
      {"A", "50,360,120"}, {"B", "51,-360,-3.5"}, {"C", "50,1,NA"}};
  for (const char* site : {"A", "B", "C"}) {
    const std::string text = ombrix_test::read_file(scratch() / "sim" / (std::string(site) + ".tsv"));
    std::istringstream lines(text.substr(text.find('\n') + 1));
    int year = 0, day = 0;
    std::string rain;
    while (lines >> year >> day >> rain) {
      int doy = (start + day) % days_in_year, month = 1;
      const int calendar_year = 1950 + year + (start + day >= days_in_year ? 1 : 0);
      while (doy >= month_length(month, false)) doy -= month_length(month++, false);
      char row[80];
      std::snprintf(row, sizeof row, "%s,%04d-%02d-%02d,%s,%s\n", site, calendar_year, month, doy + 1,
                    rain.c_str(), places.at(site).c_str());
      table += row;
    }
  }
  ombrix_test::write_file(scratch() / "rec.csv", table);
  const auto fit = run({"--fit-network=rec.csv", "--model-out=fit.json"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  for (const char* line : {"\nA\tombrix YEARS ", "\nB\tombrix YEARS ", "\nC\tombrix YEARS ",
                           "\nA\tB\t14600\t", "\nvalidation: ", "\nmatrices: one for the year (BIC "})
    EXPECT_NE(fit.out.find(line), std::string::npos) << line << "\n" << fit.out;
  const NetworkFileResult back =
      parse_network_file(ombrix_test::read_file(scratch() / "fit.json"), "fit.json");
  ASSERT_TRUE(back.model) << back.error;
  EXPECT_EQ(back.model->provenance.first_date, "1950-08-01");
  // 40 years leave the latent figures some 0.02 to 0.03 from the truth.
  EXPECT_NEAR(back.model->occurrence.at(0, 1), 0.8, 0.1);
  EXPECT_NEAR(back.model->amounts.at(1, 2), 0.8, 0.1);
  const auto again = run({"--network=fit.json", "2", "--output=again", "--seed=3"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The record's places are the file's, and so the run's manifest lines'.
  const struct {
    double lat, lon;
    std::optional<double> elev;
  } expected[] = {{50, 0, 120}, {51, 0, -3.5}, {50, 1, std::nullopt}};
  const std::vector<ManifestEntry> listed =
      manifest_entries(ombrix_test::read_file(scratch() / "again" / "manifest-0-of-1.jsonl"));
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::optional<SitePlace>& place = back.model->sites[k].place;
    ASSERT_TRUE(place) << k;
    EXPECT_EQ(place->lat, expected[k].lat) << k;
    EXPECT_EQ(place->lon, expected[k].lon) << k;
    EXPECT_EQ(place->elev, expected[k].elev) << k;
    EXPECT_EQ(listed[k].place,
              (std::array<double, 3>{expected[k].lat, expected[k].lon, expected[k].elev.value_or(0.0)}))
        << k;
  }
  // A run of the placed file plots against distance, and warns of nothing.
  const auto report = run({"--network=fit.json", "3", "--output=placed", "--seed=3", "--report",
                           "--report-format=tsv", "--plot=runplots"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.err.find("Warning"), std::string::npos) << report.err;
  const std::size_t run_at = report.out.find("A\tB\tdistance_km\t");
  ASSERT_NE(run_at, std::string::npos) << report.out;
  EXPECT_NEAR(std::stod(report.out.substr(run_at + 16)), 111.195, 1e-3);
  EXPECT_NE(ombrix_test::read_file(scratch() / "runplots" / "pair_correlations.dat").find("111.19"),
            std::string::npos);
  // A NetCDF site file carries its place.
  ASSERT_EQ(
      run({"--network=fit.json", "1", "--output=nc", "--seed=3", "--format=netcdf", "--start=2000-01-01"})
          .status,
      0);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string name = std::string(1, static_cast<char>('A' + k)) + ".nc";
    int id = -1, var = -1;
    ASSERT_EQ(nc_open((scratch() / "nc" / name).c_str(), NC_NOWRITE, &id), NC_NOERR) << name;
    double lat = NAN, lon = NAN, alt = NAN;
    EXPECT_EQ(nc_inq_varid(id, "lat", &var), NC_NOERR);
    EXPECT_EQ(nc_get_var_double(id, var, &lat), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(id, "lon", &var), NC_NOERR);
    EXPECT_EQ(nc_get_var_double(id, var, &lon), NC_NOERR);
    EXPECT_EQ(lat, expected[k].lat) << name;
    EXPECT_EQ(lon, expected[k].lon) << name;
    const bool has_alt = nc_inq_varid(id, "alt", &var) == NC_NOERR;
    EXPECT_EQ(has_alt, expected[k].elev.has_value()) << name;
    if (has_alt) {
      EXPECT_EQ(nc_get_var_double(id, var, &alt), NC_NOERR);
      EXPECT_EQ(alt, *expected[k].elev) << name;
    }
    nc_close(id);
  }

  // The record's places give each pair its distance: a degree of meridian
  // from A to B (111.195 km on the mean sphere).
  const auto tsv = run({"--fit-network=rec.csv", "--report-format=tsv", "--plot=fitplots"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_TRUE(tsv.out.starts_with("station_a\tstation_b\tid\tobserved\tsimulated\n")) << tsv.out;
  const std::size_t at = tsv.out.find("A\tB\tdistance_km\t");
  ASSERT_NE(at, std::string::npos) << tsv.out;
  EXPECT_NEAR(std::stod(tsv.out.substr(at + 16)), 111.195, 1e-3);
  for (const char* id : {"\tmonthly_correlation\t", "\tboth_wet_share\t", "\tareal_return_level_10y\t"})
    EXPECT_NE(tsv.out.find(id), std::string::npos) << id;
  EXPECT_EQ(tsv.err.find("no lat and lon"), std::string::npos) << tsv.err;
  const std::string dat = ombrix_test::read_file(scratch() / "fitplots" / "pair_correlations.dat");
  EXPECT_NE(dat.find("111.19"), std::string::npos) << dat;
}

}  // namespace
