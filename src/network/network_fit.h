// The fit of a network from a long-format record of several stations
// (station, date, rain): each site's model as the single-site fit keeps it,
// then the latent correlation matrices by Wilks' inversion.
//
// Occurrence: for each pair the latent correlation rho solves
//   sum over the days both sites have, with both days before them too, of
//   Phi2(q_i, q_j; rho) = the days both are wet,
// where q is the normal quantile of the site's chance for that day given its
// own observed day before (network/network_model.h), from its fitted model:
// the model's conditional probability of a joint wet day, so that the
// record's joint wet share is matched day by day of the season and state by
// state (bisection, rho in [-1, 1]; the fitted curves stand for the
// marginal chances).
// Amounts: the Pearson correlation, over the days both sites are wet, of the
// normal scores Phi^-1(F(x)) of their rain under each site's fitted amount
// law for the day: the latent amount normals are independent of the
// occurrence ones, so on joint wet days their correlation is the latent one.
// A matrix that is not positive definite is repaired to the nearest
// correlation matrix (network/correlation.h).
//
// Computation only: nothing here reads a file or writes text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"
#include "fit/observed.h"
#include "fit/year_factor_fit.h"
#include "model/model_file.h"
#include "network/correlation.h"
#include "network/network_file.h"
#include "network/network_model.h"

namespace ombrix {

// A record of several stations on one grid of model years: year y of every
// station is the same season, NaN where a station has no value.
struct NetworkRecord {
  std::vector<std::string> stations;    // as the table first spells them, in order of appearance
  std::vector<ObservedRecord> records;  // one per station, all of `years` rows
  long first_season = 0;                // the calendar year model year 0 starts in
  std::string first_date, last_date;    // YYYY-MM-DD of the earliest and latest line read
  std::string columns;                  // which columns were read, one line
};

struct NetworkRecordResult {
  std::optional<NetworkRecord> record;
  std::string error;  // "NAME:LINE: reason" or "NAME: reason"
};

// Reads a comma-separated long-format table: a header with a station column,
// a date column and a rain column (found, or chosen by the settings, as the
// single-site reader finds them; dates ISO or in the settings' format), one
// line per station and day. 29 February is skipped; a station's date given
// twice, a station name that cannot name a file, or a count of stations
// outside `bounds` (a network's: 2 to max_network_sites) are refused.
struct StationBounds {
  std::size_t fewest = 2;
  std::size_t most = max_network_sites;
};
NetworkRecordResult read_network_record(std::string_view text, const std::string& name,
                                        const ReadSettings& settings, StationBounds bounds = {});

// Whether --fit keeps the profile: a whole number-valued fit with the lower AIC.
bool profile_is_kept(const ModelFits& fits);

// One site's model as --fit keeps it: the profile when profile_is_kept, else
// the original model.
ModelFile keep_site_model(const ModelFits& fits, MonthDay year_start);

// Why a station's record cannot be fitted (fewer usable days than a year, no
// rainy day, sums past double precision), naming it; empty when it can.
std::string station_unfittable(const std::string& station, const ObservedRecord& record,
                               double wet_threshold);

struct PairFit {
  std::size_t i = 0, j = 0;
  long common_days = 0;            // days both sites have a value
  long linked_days = 0;            // of those, with both days before them too
  long both_wet = 0;               // of the linked days
  double observed_occurrence = 0;  // phi coefficient of the wet indicators on the common days
  double latent_occurrence = 0;    // the inversion's rho
  long co_wet_days = 0;            // days both sites are wet
  double observed_amount = 0;      // Pearson correlation of the amounts on those days (NaN below 3)
  double score_amount = 0;         // of their normal scores (NaN below 3)
  double latent_amount = 0;        // the rho whose expected amount correlation is observed_amount (0 below 3)
};

struct NetworkCorrelations {
  std::vector<PairFit> pairs;             // (0,1), (0,2), ..., (n-2,n-1)
  CorrelationMatrix occurrence, amounts;  // before repair
  // The same fitted on each season's days alone (network_season_names), and
  // the criterion that chooses between them: the BIC of the pairwise
  // likelihood (each pair's joint wet and dry states given the states
  // before, and its co-wet days' normal scores as a bivariate normal pair),
  // its parameters the latent correlations (two a pair for the year, eight
  // for the seasons) and its sample the most linked days of a pair.
  std::vector<SeasonMatrices> seasons;
  double year_bic = 0, seasonal_bic = 0;
};

// The pairwise figures and the latent matrices of `record` under the sites'
// models. Precondition: one model per station; every pair has common days.
NetworkCorrelations fit_correlations(const NetworkRecord& record, const std::vector<ModelFile>& models,
                                     double wet_threshold);

// The whole fit of a network, as --fit-network makes it: each site's model
// (keep_site_model, its station in its provenance), the pairs' figures and
// the latent matrices (fit_correlations), repaired when not positive
// definite. `failure` names a station whose fitted model its own reader
// refuses (then `model` is incomplete). Preconditions: station_unfittable
// finds nothing for any station and pair_without_common_days no pair.
//
// Each site's monthly factor is tried as --fit tries it (keep_month_factor,
// against the site's kept model), one fit a site in `month_factors`, but never
// set in the site's model: the network's draw scales no site's amounts by a
// yearly or monthly factor, and its file reader refuses a site that has one.
struct NetworkFit {
  NetworkModel model;  // provenance: the repairs only; the seasons' matrices when their BIC is lower
  NetworkCorrelations correlations;
  std::vector<MonthFactorFit> month_factors;  // one a site, in the stations' order
  RepairedMatrix occurrence, amounts;
  bool seasons_repaired = false;  // a season's matrix was (and occurrence_repaired says so too)
  std::string failure;
};
NetworkFit fit_network(const NetworkRecord& record, double wet_threshold, MonthDay year_start);

// The first pair of stations without a common day, or none.
std::optional<std::pair<std::size_t, std::size_t>> pair_without_common_days(const NetworkRecord& record);

// The pairwise correlations of a record or a simulation, to set them side by
// side: of the wet-day indicators over the days both sites have; of the
// rain on the days both are wet; and of the totals of the twelve blocks of
// the model year (year_blocks: the months from the year start) that both
// have whole, pooled over the blocks. NaN where a figure has fewer than 3
// values or no spread. Days at or below the threshold count as dry, 0 mm.
struct PairCorrelations {
  std::size_t i = 0, j = 0;
  double wet = 0, amount = 0, monthly = 0;
};
std::vector<PairCorrelations> pair_correlations(const std::vector<ObservedRecord>& records,
                                                double wet_threshold);

// The areal rain's annual maxima (mm): in each year that every site has
// whole, the largest mean of the sites' rain on a day (at or below the
// threshold 0 mm), in the order of the years.
std::vector<double> areal_annual_maxima(const std::vector<ObservedRecord>& records, double wet_threshold);

// `years` of every site of `model` drawn from `generator`, one record per
// site (every day usable).
std::vector<ObservedRecord> simulate_network(const NetworkModel& model, int years,
                                             const TAV_RNG::RNG& generator);

// The years and seed of the fit's validation draw.
inline constexpr int validation_years = 500;
inline constexpr std::uint32_t validation_seed = 1;

// The latent rho for which sum_c count_c Phi2(h_c, k_c; rho) = target, by
// Newton's method kept inside a bisection bracket on [-1, 1] (the sum
// increases with rho); the end nearer the target when none reaches it, 0
// when the sum does not change with rho (a site that cannot rain).
struct JointCell {
  double h, k, count;
};
double invert_joint_share(const std::vector<JointCell>& cells, double target);

// A site's amount in means of the day, t(Phi(y)) for the amount normal y,
// expanded in the normalised Hermite polynomials h_n = He_n / sqrt(n!):
// coefficients c_n = E[t(Phi(Y)) h_n(Y)] (c_0 = 1) and E[t^2]. By Mehler's
// formula two sites whose amount normals correlate rho have
// E[t_i t_j] = sum_n rho^n c_n^i c_n^j; the sum is taken to
// amount_hermite_terms, which leaves less than 1e-3 of it past rho = 0.95
// for the laws a fit keeps (Parseval: sum_n c_n^2 = E[t^2]).
inline constexpr std::size_t amount_hermite_terms = 60;
struct AmountExpansion {
  std::array<double, amount_hermite_terms> c{};
  double second = 0;  // E[t^2]
};
AmountExpansion amount_expansion(const Profile& profile);

// E[t_i t_j] of two sites' amounts (in means of their days) at latent rho.
double amount_product_moment(const AmountExpansion& a, const AmountExpansion& b, double rho);

// The volumes of the days two sites are wet together: the pooled amounts'
// Pearson correlation the model expects on those days at latent rho is
// (mean(V_i V_j) E[t_i t_j] - mean V_i mean V_j) / (sd_i sd_j), with
// sd^2 = mean(V^2) E[t^2] - (mean V)^2.
struct CoWetVolumes {
  double n = 0, si = 0, sj = 0, sii = 0, sjj = 0, sij = 0;
  void add(double vi, double vj) {
    n += 1;
    si += vi, sj += vj, sii += vi * vi, sjj += vj * vj, sij += vi * vj;
  }
};
double expected_amount_correlation(const AmountExpansion& a, const AmountExpansion& b, const CoWetVolumes& v,
                                   double rho);

// The latent rho in [-1, 1] whose expected amount correlation is `target`
// (bisection: it increases with rho, as every expectation of two increasing
// functions of a normal pair does), the end nearer it when none reaches it.
double invert_amount_correlation(const AmountExpansion& a, const AmountExpansion& b, const CoWetVolumes& v,
                                 double target);

// The normal score Phi^-1(F(x)) of rain x under `profile`'s law of mean
// `volume`, through the upper tail for precision.
double amount_normal_score(const Profile& profile, double volume, double x);

}  // namespace ombrix
