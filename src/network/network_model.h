// A network of sites drawn together (Wilks 1998): each site keeps its own
// model (curves, persistence, amount law), and on every day two vectors of
// correlated standard normals, one for occurrence and one for amounts, drive
// all the sites at once.
//
// Day d of site k (chance p, persistence r, the chances of model/profile.h):
// - it is wet when z_k, the site's occurrence normal, is below the normal
//   quantile of its chance for the day: p on the network's first day,
//   wet_after_wet_chance(p, r) after a wet day and after a dry one the dry
//   memory's chances (model/dry_memory.h) of q = wet_after_dry_chance(p, r):
//   q1 after one dry day, q2 after two or more (both q without memory; the
//   day before day 0 is day 364 of the year before); so Phi(z_k) plays the
//   single-site generator's occurrence uniform;
// - its rain is the site's amount law at the volume V(d) taken at
//   U = Phi(y_k), y_k its amount normal, by inversion of the law's
//   distribution function, so the rain rises with y_k and the amounts keep
//   the latent correlation's Gaussian copula: exponential -ln(1 - U) V; the
//   mixture's quantile, the t V with w e^(-t/a) + (1 - w) e^(-t/b) = 1 - U
//   (Newton's method; the single-site generator picks a component instead,
//   which draws the same law but would not rise with y_k); gamma the
//   quantile of gamma(k) at U times V / k; with a tail (model/tail.h) that
//   family quantile is spliced by the tail module's own rule, so the rain
//   is the spliced law's quantile at U. The upper tail 1 - U is computed
//   as Phi(-y_k), so the largest amounts keep their precision. The rain is
//   computed in double and narrowed once to float; a dry day is +0.
// Each vector is the lower Cholesky factor of its matrix times n
// independent RNOR normals of the generator: the occurrence vector on every
// day some site can rain on (a chance above 0), the amount vector after it on
// every day some site is wet. The series is a function of the model and the
// seed alone. With
// identity matrices every site's series has exactly its single-site model's
// law (chances, chain and amounts), but not its bytes: the single-site
// generator draws uniforms, not normals.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/Ombrix.h"
#include "model/model_file.h"
#include "model/tail.h"
#include "network/correlation.h"
#include "rng/rng.h"

namespace ombrix {

// Where a site stands, as a site table gives it: latitude in [-90, 90]
// degrees north, longitude in [-180, 180] degrees east, elevation in
// [-100000, 100000] metres when known.
struct SitePlace {
  double lat = 0;
  double lon = 0;
  std::optional<double> elev;
};

struct NetworkSite {
  std::string station;  // the name of its file
  ModelFile model;
  std::optional<SitePlace> place{};  // none when the file gives none
};

// Whether every site of the network has a place (and there is a site).
bool every_site_placed(const std::vector<NetworkSite>& sites);

// Where a fitted network came from; every field may be left empty.
struct NetworkProvenance {
  std::string record_sha256;
  std::string first_date;
  std::string last_date;
  // Whether the fit repaired the matrix (nearest_correlation).
  bool occurrence_repaired = false;
  bool amount_repaired = false;
};

// The four seasons of the calendar a network's matrices may change with:
// December to February, March to May, June to August, September to November.
inline constexpr std::size_t network_seasons = 4;
inline constexpr std::array<const char*, network_seasons> network_season_names = {"DJF", "MAM", "JJA", "SON"};

struct SeasonMatrices {
  CorrelationMatrix occurrence, amounts;
};

struct NetworkModel {
  std::vector<NetworkSite> sites;
  CorrelationMatrix occurrence;  // latent occurrence normals
  CorrelationMatrix amounts;     // latent amount normals
  NetworkProvenance provenance;
  // Empty, or one pair of matrices per season (network_season_names'
  // order) that the draw takes in place of the year's on the season's days.
  std::vector<SeasonMatrices> seasons;
};

// The season (0 to 3, network_season_names) of each model day of a year
// starting on `year_start`.
std::array<unsigned char, days_in_year> season_of_days(MonthDay year_start);

// One site's day as the draw applies it: the occurrence quantiles and the
// amount law. Built once from the site's model.
struct SiteDays {
  std::array<double, days_in_year> first{};      // quantile of p
  std::array<double, days_in_year> after_wet{};  // of wet_after_wet_chance
  // Of wet_after_dry_chance: the first-order chain's chance after any dry
  // day, which dry memory keeps as the pooled one.
  std::array<double, days_in_year> after_dry{};
  std::array<double, days_in_year> after_one{};   // of q1: after one dry day
  std::array<double, days_in_year> after_more{};  // of q2: after two or more
  std::array<double, days_in_year> volume{};      // V(d), mm
  Profile profile;
  std::optional<TailSplice> tail;  // the profile's splice, if it has a tail
};
SiteDays site_days(const ModelFile& model);

// A site's rain (mm, before narrowing) for amount normal y on a wet day of
// volume `volume`, by the law of `profile` (spliced with `tail` if given:
// tail_splice(profile)).
double site_amount(const Profile& profile, const TailSplice* tail, double volume, double y);
// The same with the splice taken from the profile where it has a tail.
double site_amount(const Profile& profile, double volume, double y);

// The t >= 0 with w e^(-t/a) + (1 - w) e^(-t/b) = upper: the mixture's
// quantile at 1 - upper in means of the day. Precondition: 0 < upper <= 1,
// w in [0, 1), a in (0, 1].
double mixture_upper_quantile(double w, double a, double upper);

// Draws the years of every site of a network from one generator.
// Precondition: the model passes parse_network_file's checks (at least one
// site; matrices of the sites' count that are correlation matrices).
class NetworkDraw {
public:
  NetworkDraw(const NetworkModel& model, const TAV_RNG::RNG& generator);

  std::size_t sites() const { return days_.size(); }
  // Draws the next year of every site.
  void drawYear();
  // Rain (mm) of site k's days in the last drawn year.
  const DaySeries& rain(std::size_t site) const { return rain_[site]; }

  // The years drawn from now on keep every site's state on model day `day`
  // (28 February's) for drawLeapDay. Precondition: 0 <= day < 365.
  void keepStatesOf(int day);
  // 29 February of the last drawn year, after model day `after` (28
  // February's), for every site at once from `leap_stream`, so the sites
  // stay correlated on it: as day after + 1 would be drawn, each site's
  // threshold the one after its state on `after` with `after`'s chance, its
  // amount the law at `after`'s volume, the normals taken as on any day.
  // The chain does not see it (the day after `after` still follows
  // `after`), and the main generator is not touched, so every other day is
  // the 365-day draw's, bit for bit. Precondition: the last year was drawn
  // after keepStatesOf(after).
  void drawLeapDay(int after, TAV_RNG::RNG& leap_stream);
  // Site k's rain (mm) on the leap day drawn last.
  float leapRain(std::size_t site) const { return leap_rain_[site]; }

private:
  // Site k's rain (mm) at day d's volume from the amount normals in
  // normals_ (the entry needs the normals up to its own) and the day's
  // amount factor.
  float wetRain(std::size_t k, std::size_t d, const double* factor) const;
  std::vector<SiteDays> days_;
  // Each site's occurrence threshold on each day by its state before it,
  // day by day: [day][site][state].
  std::vector<double> thresholds_;
  // The lower Cholesky factors, one per season (or one for the year), and
  // which a day takes.
  std::vector<std::vector<double>> occurrence_factor_;
  std::vector<std::vector<double>> amount_factor_;
  std::array<unsigned char, days_in_year> factor_of_day_{};
  std::vector<DaySeries> rain_;
  // Each site's state after the last day: network_model.cpp's codes.
  std::vector<signed char> last_state_;
  int kept_day_ = -1;                    // keepStatesOf's day, or none
  std::vector<signed char> kept_state_;  // the states on it in the last drawn year
  std::vector<float> leap_rain_;
  std::vector<double> normals_;
  std::vector<double> z_;
  std::array<bool, days_in_year> can_rain_{};  // some site's chance is above 0
  TAV_RNG::RNG rng_;
};

}  // namespace ombrix
