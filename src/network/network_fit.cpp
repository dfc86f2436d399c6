#include "network/network_fit.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>
#include <optional>

#include "csv/csv_rows.h"
#include "fit/observed/columns.h"
#include "fit/observed/text.h"
#include "model/dry_memory.h"
#include "model/expectations.h"
#include "model/tail.h"
#include "network/bivariate_normal.h"
#include "network/network_file.h"

namespace ombrix {

namespace {

using namespace observed_detail;

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

using Year = std::array<double, days_in_year>;

Year missing_year() {
  Year y;
  y.fill(quiet_nan);
  return y;
}

std::string date_text(const RecordDate& d) {
  char text[24];
  std::snprintf(text, sizeof text, "%04ld-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// The rows' stations, each a map of its seasons' days.
struct Gathered {
  std::vector<std::string> stations;
  std::vector<std::map<long, Year>> seasons;
  std::size_t previous = 0;  // the previous row's station: a table's rows come station by station
  RecordDate first{9999, 12, 31}, last{0, 1, 1};
  bool any = false;
};

bool row_date(const std::vector<std::string>& f, const TableColumns& c, const ReadSettings& s,
              RecordDate& date) {
  if (c.date_parts) {
    const auto& p = *c.date_parts;
    return parse_date_parts(trim(f[p[0]]), trim(f[p[1]]), trim(f[p[2]]), date);
  }
  const std::string_view text = trim(f[c.date]);
  return s.date_format ? parse_date_as(text, *s.date_format, date) : parse_date(text, date);
}

std::size_t station_index(Gathered& g, std::string_view station) {
  if (g.previous < g.stations.size() && same_ignoring_case(g.stations[g.previous], station))
    return g.previous;
  for (std::size_t i = 0; i < g.stations.size(); ++i)
    if (same_ignoring_case(g.stations[i], station)) return g.previous = i;
  g.stations.emplace_back(station);
  g.seasons.emplace_back();
  return g.previous = g.stations.size() - 1;
}

// One data row into `g`; the reason it cannot be, or empty.
std::string gather_row(const std::vector<std::string>& f, const TableColumns& c, const ReadSettings& s,
                       const MissingMarkers& markers, std::size_t most, Gathered& g) {
  if (f.size() < c.keep)
    return "expected at least " + std::to_string(c.keep) + " fields, found " + std::to_string(f.size());
  const std::string_view station = trim(f[*c.station]);
  if (const std::string why = station_name_problem(station); !why.empty())
    return "the station " + quoted(station) + " " + why + " (it names the station's file)";
  RecordDate date{};
  if (!row_date(f, c, s, date)) return "cannot read the date of the row";
  double rain = 0;
  const Rain kind = markers.parse(f[c.rain], rain);
  if (kind == Rain::bad) return "cannot read the rain " + quoted(trim(f[c.rain]));
  const std::size_t k = station_index(g, station);
  if (g.stations.size() > most) return "more than " + std::to_string(most) + " stations";
  if (earlier(date, g.first)) g.first = date;
  if (earlier(g.last, date)) g.last = date;
  g.any = true;
  if (date.month == 2 && date.day == 29) return {};  // the model's year has 365 days
  const int start = day_of_common_year(s.year_start);
  const int day_of_year = day_of_common_year({date.month, date.day});
  const long season = day_of_year >= start ? date.year : date.year - 1;
  const auto day = static_cast<std::size_t>((day_of_year - start + days_in_year) % days_in_year);
  auto [it, added] = g.seasons[k].try_emplace(season, missing_year());
  (void)added;
  double& cell = it->second[day];
  // A value, or a missing marker, taken: a second line of the date is refused
  // only where the first held a value.
  if (!std::isnan(cell))
    return "the station " + quoted(station) + " has the date " + date_text(date) + " twice";
  if (kind == Rain::value) cell = rain;
  return {};
}

}  // namespace

NetworkRecordResult read_network_record(std::string_view text, const std::string& name,
                                        const ReadSettings& settings, StationBounds bounds) {
  const auto refuse = [](std::string why) { return NetworkRecordResult{std::nullopt, std::move(why)}; };
  std::vector<CsvRow> rows;
  if (std::string why = split_csv_rows(text, name, rows); !why.empty()) return refuse(why);
  if (rows.empty()) return refuse(name + ": no header line");
  TableColumns columns;
  const std::vector<std::string>& header = rows.front().second;
  if (header.size() > ObservedReader::max_columns)
    return refuse(name + ":" + std::to_string(rows.front().first) + ": too many columns");
  if (std::string why = find_columns(header, header.size(), settings, ',', columns); !why.empty())
    return refuse(name + ":" + std::to_string(rows.front().first) + ": " + why);
  if (!columns.station)
    return refuse(name + ": no station column (station, station_id, site or name; or --station-column)");
  const MissingMarkers markers(settings.missing);
  Gathered g;
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (std::string why = gather_row(rows[r].second, columns, settings, markers, bounds.most, g);
        !why.empty())
      return refuse(name + ":" + std::to_string(rows[r].first) + ": " + std::move(why));
  if (g.stations.size() < bounds.fewest)
    return refuse(g.stations.empty() && bounds.fewest != 2
                      ? name + ": no line of a station"
                      : name + ": a network needs at least two stations; found " +
                            std::to_string(g.stations.size()));
  long lo = std::numeric_limits<long>::max(), hi = std::numeric_limits<long>::min();
  for (const auto& seasons : g.seasons)
    for (const auto& [season, year] : seasons) {
      lo = std::min(lo, season);
      hi = std::max(hi, season);
    }
  if (lo > hi)
    return refuse(name + ": no line of a day other than 29 February (the model's year has 365 days)");
  // Bounded by the lines: no sparse record spans more years than it has lines.
  if (hi - lo + 1 > static_cast<long>(rows.size()))
    return refuse(name + ": its years span more years than it has lines");
  NetworkRecord record;
  record.stations = g.stations;
  record.first_season = lo;
  record.first_date = date_text(g.first);
  record.last_date = date_text(g.last);
  record.columns = columns.description;
  for (const auto& seasons : g.seasons) {
    ObservedRecord one;
    one.years.assign(static_cast<std::size_t>(hi - lo + 1), missing_year());
    for (const auto& [season, year] : seasons) {
      one.years[static_cast<std::size_t>(season - lo)] = year;
      one.usable_days += std::ranges::count_if(year, [](double v) { return !std::isnan(v); });
    }
    record.records.push_back(std::move(one));
  }
  return {std::move(record), {}};
}

bool profile_is_kept(const ModelFits& fits) {
  const bool finite = std::ranges::none_of(
      limit_hits(fits.profile), [](const LimitHit& h) { return h.place == LimitPlace::not_finite; });
  return std::isfinite(fits.profile_aic) && finite && fits.profile_aic < fits.original_aic;
}

ModelFile keep_site_model(const ModelFits& fits, MonthDay year_start) {
  const bool kept = profile_is_kept(fits);
  ModelFile model;
  model.year_start = year_start;
  model.parameters = kept ? fits.profile.parameters : fits.original.parameters;
  model.profile = kept ? fits.profile.profile : Profile{};
  model.provenance.criterion = "AIC";
  model.provenance.criterion_value = kept ? fits.profile_aic : fits.original_aic;
  return model;
}

std::string station_unfittable(const std::string& station, const ObservedRecord& record,
                               double wet_threshold) {
  const std::string who = "the station \"" + station + "\"";
  if (record.usable_days < days_in_year)
    return who + " has only " + std::to_string(record.usable_days) + " usable days; a fit needs at least " +
           std::to_string(days_in_year);
  const DayTotals totals = day_totals(record, wet_threshold);
  double wet = 0.0;
  for (const double w : totals.wet_days) wet += w;
  if (wet == 0.0) return who + " has no rainy day";
  if (!sums_are_finite(totals)) return who + "'s rain is too large to fit: its sums exceed double precision";
  return {};
}

namespace {

// The bivariate standard normal density at (h, k) with correlation rho:
// the derivative of Phi2(h, k; rho) in rho. 0 at an infinite threshold.
double bivariate_normal_density(double h, double k, double rho) {
  if (!std::isfinite(h) || !std::isfinite(k)) return 0.0;
  const double q = 1.0 - rho * rho;
  return std::exp(-(h * h - 2.0 * rho * h * k + k * k) / (2.0 * q)) / (2.0 * std::numbers::pi * std::sqrt(q));
}

}  // namespace

double invert_joint_share(const std::vector<JointCell>& cells, double target) {
  const auto expected = [&cells](double rho) {
    double sum = 0.0;
    for (const JointCell& c : cells) sum += c.count * bivariate_normal_cdf(c.h, c.k, rho);
    return sum;
  };
  double lo = -1.0, hi = 1.0;
  const double least = expected(lo), most = expected(hi);
  // Days on which a site cannot rain say nothing of the correlation.
  if (least == most) return 0.0;
  if (target <= least) return lo;
  if (target >= most) return hi;
  // Newton's steps on the increasing sum (its derivative the densities'
  // sum), kept inside the bracket the values narrow, halving it where a step
  // would leave it: a few steps where bisection alone takes sixty.
  double rho = 0.0;
  for (int step = 0; step < 100 && hi - lo > 1e-15; ++step) {
    const double f = expected(rho) - target;
    if (f == 0.0) return rho;
    (f < 0.0 ? lo : hi) = rho;
    double slope = 0.0;
    for (const JointCell& c : cells) slope += c.count * bivariate_normal_density(c.h, c.k, rho);
    const double newton = slope > 0.0 ? rho - f / slope : quiet_nan;
    // Settled: the step is below the last digits of rho.
    if (std::abs(newton - rho) <= 1e-15) return newton;
    rho = newton > lo && newton < hi ? newton : (lo + hi) / 2.0;
  }
  return rho;
}

namespace {

// The normal score of a rain whose chance of being exceeded is `upper`.
double score_of_upper(double upper) { return -normal_quantile(std::clamp(upper, 1e-300, 1.0)); }

// A site's score with its splice taken once (site_days), not per day.
double site_normal_score(const SiteDays& site, double volume, double x) {
  if (site.tail) return score_of_upper(tail_exceedance(*site.tail, x / volume));
  return amount_normal_score(site.profile, volume, x);
}

}  // namespace

double amount_normal_score(const Profile& profile, double volume, double x) {
  if (has_tail(profile)) return score_of_upper(tail_exceedance(tail_splice(profile), x / volume));
  double upper = 1.0;  // P(rain > x)
  switch (profile.amounts) {
    case AmountFamily::exponential:
      upper = std::exp(-x / volume);
      break;
    case AmountFamily::mixture: {
      const double w = profile.mix_weight, a = profile.mix_light, b = (1.0 - w * a) / (1.0 - w);
      upper = w * std::exp(-x / (a * volume)) + (1.0 - w) * std::exp(-x / (b * volume));
      break;
    }
    case AmountFamily::gamma:
      upper = boost::math::gamma_q(profile.gamma_shape, x * profile.gamma_shape / volume);
      break;
  }
  return score_of_upper(upper);
}

AmountExpansion amount_expansion(const Profile& profile) {
  // The integrals on a grid of y in [-12, 12]: the integrand is smooth and
  // falls as the normal density, so the trapezoid rule converges
  // geometrically; past 12 the density is below 1e-31 and t grows as y^2.
  constexpr int steps = 4800;
  constexpr double low = -12.0, high = 12.0, step = (high - low) / steps;
  AmountExpansion e;
  std::array<double, amount_hermite_terms> h{};
  const std::optional<TailSplice> tail =
      has_tail(profile) ? std::optional<TailSplice>(tail_splice(profile)) : std::nullopt;
  for (int i = 0; i <= steps; ++i) {
    const double y = low + step * i;
    const double weight = (i == 0 || i == steps ? 0.5 : 1.0) * step * std::exp(-0.5 * y * y) /
                          std::sqrt(2.0 * std::numbers::pi);
    const double t = site_amount(profile, tail ? &*tail : nullptr, 1.0, y);
    // h_(n+1) = (y h_n - sqrt(n) h_(n-1)) / sqrt(n + 1): He_n's recurrence,
    // normalised, which stays bounded where He_n itself overflows.
    h[0] = 1.0;
    h[1] = y;
    for (std::size_t n = 1; n + 1 < amount_hermite_terms; ++n)
      h[n + 1] =
          (y * h[n] - std::sqrt(static_cast<double>(n)) * h[n - 1]) / std::sqrt(static_cast<double>(n + 1));
    for (std::size_t n = 0; n < amount_hermite_terms; ++n) e.c[n] += weight * t * h[n];
    e.second += weight * t * t;
  }
  return e;
}

double amount_product_moment(const AmountExpansion& a, const AmountExpansion& b, double rho) {
  double sum = 0.0, power = 1.0;
  for (std::size_t n = 0; n < amount_hermite_terms; ++n) {
    sum += power * a.c[n] * b.c[n];
    power *= rho;
  }
  return sum;
}

double expected_amount_correlation(const AmountExpansion& a, const AmountExpansion& b, const CoWetVolumes& v,
                                   double rho) {
  const double mi = v.si / v.n, mj = v.sj / v.n;
  const double vi = v.sii / v.n * a.second - mi * mi, vj = v.sjj / v.n * b.second - mj * mj;
  return (v.sij / v.n * amount_product_moment(a, b, rho) - mi * mj) / std::sqrt(vi * vj);
}

double invert_amount_correlation(const AmountExpansion& a, const AmountExpansion& b, const CoWetVolumes& v,
                                 double target) {
  const auto at = [&](double rho) { return expected_amount_correlation(a, b, v, rho); };
  double lo = -1.0, hi = 1.0;
  if (target <= at(lo)) return lo;
  if (target >= at(hi)) return hi;
  for (int step = 0; step < 60 && hi - lo > 1e-12; ++step) {
    const double mid = (lo + hi) / 2.0;
    (at(mid) < target ? lo : hi) = mid;
  }
  return (lo + hi) / 2.0;
}

namespace {

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const auto n = static_cast<double>(a.size());
  if (a.size() < 3) return quiet_nan;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : quiet_nan;
}

// A day's value of `r` in year y, day d, and the day before it (across the
// start of a year); NaN where there is none.
double value_at(const ObservedRecord& r, std::size_t y, std::size_t d) { return r.years[y][d]; }
double value_before(const ObservedRecord& r, std::size_t y, std::size_t d) {
  if (d > 0) return r.years[y][d - 1];
  return y > 0 ? r.years[y - 1][days_in_year - 1] : quiet_nan;
}
double value_two_before(const ObservedRecord& r, std::size_t y, std::size_t d) {
  if (d > 1) return r.years[y][d - 2];
  return y > 0 ? r.years[y - 1][days_in_year - 2 + d] : quiet_nan;
}

// The chain's state a site's day follows, as a cell's index: 0 dry, 1
// rainy, 2 dry after a dry day, told from 0 only for a site with dry memory
// (where the two dry states take different chances); a dry day whose own
// day before is missing counts as after one dry day.
std::size_t state_before(double before, double two_before, double threshold, bool memory) {
  if (before > threshold) return 1;
  return memory && two_before <= threshold ? 2 : 0;
}
double state_threshold(const SiteDays& s, std::size_t state, std::size_t d) {
  return state == 1 ? s.after_wet[d] : state == 2 ? s.after_more[d] : s.after_one[d];
}

// A pair's record by day of the year, gathered once and fitted over the
// whole year or over a season's days.
struct CoWetDay {
  std::size_t d;
  double xi, xj, si, sj;  // the amounts and their normal scores
};
struct PairSums {
  // Linked days by day, both states before and both states on the day:
  // [day][state_before of i][of j][2 wet_i + wet_j].
  std::vector<std::array<std::array<std::array<double, 4>, 3>, 3>> cells =
      std::vector<std::array<std::array<std::array<double, 4>, 3>, 3>>(days_in_year);
  // Common days by day: all, i wet, j wet, both wet.
  std::vector<std::array<double, 4>> common = std::vector<std::array<double, 4>>(days_in_year);
  std::vector<CoWetDay> co_wet;
};

PairSums pair_sums(const ObservedRecord& ri, const ObservedRecord& rj, const SiteDays& di, const SiteDays& dj,
                   double threshold) {
  PairSums s;
  for (std::size_t y = 0; y < ri.years.size(); ++y)
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double xi = value_at(ri, y, d), xj = value_at(rj, y, d);
      if (std::isnan(xi) || std::isnan(xj)) continue;
      const bool wet_i = xi > threshold, wet_j = xj > threshold;
      s.common[d][0] += 1;
      s.common[d][1] += wet_i;
      s.common[d][2] += wet_j;
      s.common[d][3] += wet_i && wet_j;
      if (wet_i && wet_j)
        s.co_wet.push_back(
            {d, xi, xj, site_normal_score(di, di.volume[d], xi), site_normal_score(dj, dj.volume[d], xj)});
      const double bi = value_before(ri, y, d), bj = value_before(rj, y, d);
      if (std::isnan(bi) || std::isnan(bj)) continue;
      const bool mi = di.profile.dry_memory != no_dry_memory, mj = dj.profile.dry_memory != no_dry_memory;
      const std::size_t ai = state_before(bi, value_two_before(ri, y, d), threshold, mi);
      const std::size_t aj = state_before(bj, value_two_before(rj, y, d), threshold, mj);
      s.cells[d][ai][aj][2u * wet_i + wet_j] += 1;
    }
  return s;
}

// The log-likelihood of the linked days' joint states under latent rho, the
// thresholds of each cell's states before: the pairwise occurrence part of
// the criterion that chooses seasonal matrices.
double occurrence_log_likelihood(const std::vector<JointCell>& cells,
                                 const std::vector<std::array<double, 4>>& outcomes, double rho) {
  double sum = 0.0;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const double both = bivariate_normal_cdf(cells[c].h, cells[c].k, rho);
    const double pi = normal_cdf(cells[c].h), pj = normal_cdf(cells[c].k);
    const double p[4] = {1.0 - pi - pj + both, pj - both, pi - both, both};  // 2 wet_i + wet_j
    for (std::size_t o = 0; o < 4; ++o)
      if (outcomes[c][o] > 0) sum += outcomes[c][o] * std::log(std::max(p[o], 1e-300));
  }
  return sum;
}

// The bivariate normal log-likelihood of the co-wet days' normal scores
// under latent rho, less its constant: the amounts' part of the criterion.
double amount_log_likelihood(const std::vector<double>& si, const std::vector<double>& sj, double rho) {
  const double r = std::clamp(rho, -0.999999, 0.999999), q = 1.0 - r * r;
  double sum = 0.0;
  for (std::size_t k = 0; k < si.size(); ++k)
    sum += -0.5 * std::log(q) - (si[k] * si[k] - 2.0 * r * si[k] * sj[k] + sj[k] * sj[k]) / (2.0 * q) +
           (si[k] * si[k] + sj[k] * sj[k]) / 2.0;
  return sum;
}

// The sites' days and amount laws the pairs are fitted under.
struct SiteLaws {
  std::vector<SiteDays> days;
  std::vector<AmountExpansion> amounts;
};

// A pair fitted over the days `in` keeps, and the pairwise log-likelihood
// at the fit.
struct FittedPair {
  PairFit fit;
  double log_likelihood = 0;
};
FittedPair fit_pair(const PairSums& s, const SiteLaws& laws, std::size_t i, std::size_t j,
                    const std::array<bool, days_in_year>& in) {
  const std::vector<SiteDays>& days = laws.days;
  const std::vector<AmountExpansion>& amounts = laws.amounts;
  PairFit fit;
  fit.i = i;
  fit.j = j;
  double n = 0, wi = 0, wj = 0, wij = 0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (in[d]) n += s.common[d][0], wi += s.common[d][1], wj += s.common[d][2], wij += s.common[d][3];
  fit.common_days = static_cast<long>(n);
  const double pi = wi / n, pj = wj / n;
  const double spread = std::sqrt(pi * (1 - pi) * pj * (1 - pj));
  fit.observed_occurrence = spread > 0 ? (wij / n - pi * pj) / spread : quiet_nan;
  std::vector<JointCell> cells;
  std::vector<std::array<double, 4>> outcomes;
  double linked = 0, both_wet = 0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    for (std::size_t a = 0; a < 3 && in[d]; ++a)
      for (std::size_t b = 0; b < 3; ++b) {
        const std::array<double, 4>& o = s.cells[d][a][b];
        const double count = o[0] + o[1] + o[2] + o[3];
        if (count == 0) continue;
        linked += count;
        both_wet += o[3];
        cells.push_back({state_threshold(days[i], a, d), state_threshold(days[j], b, d), count});
        outcomes.push_back(o);
      }
  fit.linked_days = static_cast<long>(linked);
  fit.both_wet = static_cast<long>(both_wet);
  fit.latent_occurrence = linked > 0 ? invert_joint_share(cells, both_wet) : 0.0;
  std::vector<double> ai, aj, si, sj;
  CoWetVolumes volumes;
  for (const CoWetDay& c : s.co_wet) {
    if (!in[c.d]) continue;
    ai.push_back(c.xi);
    aj.push_back(c.xj);
    si.push_back(c.si);
    sj.push_back(c.sj);
    volumes.add(days[i].volume[c.d], days[j].volume[c.d]);
  }
  fit.co_wet_days = static_cast<long>(ai.size());
  fit.observed_amount = pearson(ai, aj);
  fit.score_amount = pearson(si, sj);
  // The latent amount correlation is the one under which the sites' fitted
  // laws give the record's Pearson correlation of the amounts (as Wilks
  // fits it), not the normal scores' own: where a law is fitted with a
  // heavier tail than the record's, the scores' correlation would draw
  // amounts, and monthly totals, that correlate less than the record's.
  fit.latent_amount = std::isnan(fit.observed_amount)
                          ? 0.0
                          : invert_amount_correlation(amounts[i], amounts[j], volumes, fit.observed_amount);
  return {fit, occurrence_log_likelihood(cells, outcomes, fit.latent_occurrence) +
                   amount_log_likelihood(si, sj, fit.latent_amount)};
}

}  // namespace

namespace {

// Pearson's correlation from running sums.
struct Moments {
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  void add(double x, double y) {
    n += 1;
    sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
  }
  double correlation() const {
    if (n < 3) return quiet_nan;
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    return vx > 0 && vy > 0 ? (sxy - sx * sy / n) / std::sqrt(vx * vy) : quiet_nan;
  }
};

PairCorrelations correlate_pair(const ObservedRecord& a, const ObservedRecord& b, double threshold) {
  Moments wet, amount, monthly;
  const auto rain = [threshold](double x) { return x > threshold ? x : 0.0; };
  for (std::size_t y = 0; y < a.years.size() && y < b.years.size(); ++y)
    for (const DayBlock& block : year_blocks) {
      double ta = 0, tb = 0;
      bool whole = true;
      for (int day = block.first; day <= block.last; ++day) {
        const double x = a.years[y][day_index(day)], z = b.years[y][day_index(day)];
        if (std::isnan(x) || std::isnan(z)) {
          whole = false;
          continue;
        }
        wet.add(x > threshold, z > threshold);
        if (x > threshold && z > threshold) amount.add(x, z);
        ta += rain(x), tb += rain(z);
      }
      if (whole) monthly.add(ta, tb);
    }
  return {0, 0, wet.correlation(), amount.correlation(), monthly.correlation()};
}

}  // namespace

std::vector<PairCorrelations> pair_correlations(const std::vector<ObservedRecord>& records,
                                                double wet_threshold) {
  std::vector<PairCorrelations> out;
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      PairCorrelations p = correlate_pair(records[i], records[j], wet_threshold);
      p.i = i;
      p.j = j;
      out.push_back(p);
    }
  return out;
}

std::vector<double> areal_annual_maxima(const std::vector<ObservedRecord>& records, double wet_threshold) {
  std::vector<double> maxima;
  if (records.empty()) return maxima;
  for (std::size_t y = 0; y < records.front().years.size(); ++y) {
    double largest = 0.0;
    bool whole = true;
    for (std::size_t d = 0; d < days_in_year && whole; ++d) {
      double sum = 0.0;
      for (const ObservedRecord& r : records) {
        const double x = y < r.years.size() ? r.years[y][d] : quiet_nan;
        whole = whole && !std::isnan(x);
        sum += x > wet_threshold ? x : 0.0;
      }
      largest = std::max(largest, sum / static_cast<double>(records.size()));
    }
    if (whole) maxima.push_back(largest);
  }
  return maxima;
}

std::vector<ObservedRecord> simulate_network(const NetworkModel& model, int years,
                                             const TAV_RNG::RNG& generator) {
  NetworkDraw draw(model, generator);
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

std::optional<std::pair<std::size_t, std::size_t>> pair_without_common_days(const NetworkRecord& record) {
  const std::size_t n = record.records.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      bool common = false;
      const auto& a = record.records[i].years;
      const auto& b = record.records[j].years;
      for (std::size_t y = 0; y < a.size() && !common; ++y)
        for (std::size_t d = 0; d < days_in_year && !common; ++d)
          common = !std::isnan(a[y][d]) && !std::isnan(b[y][d]);
      if (!common) return std::pair{i, j};
    }
  return std::nullopt;
}

NetworkCorrelations fit_correlations(const NetworkRecord& record, const std::vector<ModelFile>& models,
                                     double wet_threshold) {
  SiteLaws laws;
  for (const ModelFile& m : models) {
    laws.days.push_back(site_days(m));
    laws.amounts.push_back(amount_expansion(m.profile));
  }
  const std::size_t n = models.size();
  NetworkCorrelations out;
  out.occurrence = CorrelationMatrix::identity(n);
  out.amounts = CorrelationMatrix::identity(n);
  out.seasons.assign(network_seasons, {CorrelationMatrix::identity(n), CorrelationMatrix::identity(n)});
  std::array<bool, days_in_year> year{};
  year.fill(true);
  std::array<std::array<bool, days_in_year>, network_seasons> season{};
  const auto season_of = season_of_days(models.empty() ? MonthDay{8, 1} : models.front().year_start);
  for (std::size_t d = 0; d < days_in_year; ++d) season[season_of[d]][d] = true;
  double year_likelihood = 0, season_likelihood = 0, linked = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const PairSums sums =
          pair_sums(record.records[i], record.records[j], laws.days[i], laws.days[j], wet_threshold);
      const FittedPair whole = fit_pair(sums, laws, i, j, year);
      const PairFit& pair = whole.fit;
      year_likelihood += whole.log_likelihood;
      linked = std::max(linked, static_cast<double>(pair.linked_days));
      out.occurrence.at(i, j) = out.occurrence.at(j, i) = pair.latent_occurrence;
      out.amounts.at(i, j) = out.amounts.at(j, i) = pair.latent_amount;
      out.pairs.push_back(pair);
      for (std::size_t s = 0; s < network_seasons; ++s) {
        const FittedPair part = fit_pair(sums, laws, i, j, season[s]);
        season_likelihood += part.log_likelihood;
        SeasonMatrices& m = out.seasons[s];
        m.occurrence.at(i, j) = m.occurrence.at(j, i) = part.fit.latent_occurrence;
        m.amounts.at(i, j) = m.amounts.at(j, i) = part.fit.latent_amount;
      }
    }
  // BIC of the pairwise likelihood: two parameters a pair for the year,
  // eight for the seasons, the penalty's log of the days a pair has at most.
  const double parameters = static_cast<double>(n * (n - 1));
  const double penalty = std::log(std::max(linked, 1.0));
  out.year_bic = -2.0 * year_likelihood + parameters * penalty;
  out.seasonal_bic = -2.0 * season_likelihood + static_cast<double>(network_seasons) * parameters * penalty;
  return out;
}

NetworkFit fit_network(const NetworkRecord& record, double wet_threshold, MonthDay year_start) {
  NetworkFit out;
  std::vector<ModelFile> models;
  for (std::size_t k = 0; k < record.stations.size(); ++k) {
    const ModelFits fits = fit_models(fit_data(record.records[k], wet_threshold));
    ModelFile site = keep_site_model(fits, year_start);
    site.provenance.station = record.stations[k];
    // A fit at a limit of the model file's ranges would write a file that
    // cannot be read back: found here, not by the run that reads it.
    if (const ModelFileResult back = parse_model_file(model_file_text(site), record.stations[k]);
        !back.model) {
      out.failure = "the fit of the station \"" + record.stations[k] + "\" failed: " + back.error;
      return out;
    }
    // The monthly factor on a copy: the rule is --fit's, the model the
    // network draws stays without it.
    ModelFile with_factor = site;
    out.month_factors.push_back(keep_month_factor(record_blocks(record.records[k]), with_factor));
    models.push_back(site);
    out.model.sites.push_back({record.stations[k], site});
  }
  out.correlations = fit_correlations(record, models, wet_threshold);
  out.occurrence = nearest_correlation(out.correlations.occurrence);
  out.amounts = nearest_correlation(out.correlations.amounts);
  out.model.occurrence = out.occurrence.matrix;
  out.model.amounts = out.amounts.matrix;
  out.model.provenance.occurrence_repaired = out.occurrence.repaired;
  out.model.provenance.amount_repaired = out.amounts.repaired;
  if (out.correlations.seasonal_bic < out.correlations.year_bic) {
    for (const SeasonMatrices& s : out.correlations.seasons) {
      const RepairedMatrix occurrence = nearest_correlation(s.occurrence),
                           amounts = nearest_correlation(s.amounts);
      out.model.seasons.push_back({occurrence.matrix, amounts.matrix});
      out.seasons_repaired = out.seasons_repaired || occurrence.repaired || amounts.repaired;
    }
    out.model.provenance.occurrence_repaired =
        out.model.provenance.occurrence_repaired || out.seasons_repaired;
  }
  return out;
}

}  // namespace ombrix
