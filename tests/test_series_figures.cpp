#include "report/series_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "report/figure_table.h"
#include "support/ks_test.h"

namespace {

using ombrix::DaySeries;
using ombrix::SeriesFigures;
using ombrix::SeriesSummary;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Ten annual maxima (mm), and what Gringorten's positions and the L-moment
// GEV give for them, worked out apart from this code: the probability-
// weighted moments as b_r = (1/n) sum C(j-1, r) / C(n-1, r) x_(j), then
// Hosking's formulas (l1 = 43.82, l2 = 6.16889, t3 = 0.089968; k = 0.129096,
// scale 9.895121, location 39.240679); the empirical levels by hand
// interpolation in the Gumbel variate between the enclosing positions
// (i - 0.44) / 10.12.
constexpr std::array<double, 10> ten_maxima = {35.2, 41.0, 28.7, 55.3, 47.9, 39.4, 62.1, 33.8, 44.6, 50.2};

struct ReturnLevelCase {
  const char* name;
  double period;
  double empirical;  // NaN: beyond the record's positions
  double gev;
};

TEST(ReturnLevels, TenMaximaAgainstHandWorkedValues) {
  const ReturnLevelCase cases[] = {
      {"TwoYears", 2.0, 42.76053638021229, 42.78290756681087},
      {"FiveYears", 5.0, 52.65979385874681, 52.734217384327685},
      {"TenYears", 10.0, 58.219152346610485, 58.56555469591514},
      {"TwentyYearsBeyondTheRecord", 20.0, nan, 63.65252663633577},
      {"FiftyYears", 50.0, nan, 69.57270004064955},
      {"HundredYears", 100.0, nan, 73.564949346405},
  };
  std::vector<double> sorted(ten_maxima.begin(), ten_maxima.end());
  std::sort(sorted.begin(), sorted.end());
  const ombrix::Gev gev = ombrix::gev_by_l_moments(ten_maxima);
  EXPECT_NEAR(gev.shape, 0.12909557885477418, 1e-12);
  EXPECT_NEAR(gev.scale, 9.895121287066432, 1e-10);
  EXPECT_NEAR(gev.location, 39.24067919786866, 1e-10);
  for (const ReturnLevelCase& c : cases) {
    const double empirical = ombrix::empirical_return_level(sorted, c.period);
    if (std::isnan(c.empirical))
      EXPECT_TRUE(std::isnan(empirical)) << c.name << ": " << empirical;
    else
      EXPECT_NEAR(empirical, c.empirical, 1e-10) << c.name;
    EXPECT_NEAR(ombrix::gev_quantile(gev, 1.0 - 1.0 / c.period), c.gev, 1e-9) << c.name;
  }
}

TEST(ReturnLevels, GringortenPositionsAndTheirEnds) {
  EXPECT_DOUBLE_EQ(ombrix::gringorten_position(1, 10), 0.56 / 10.12);
  EXPECT_DOUBLE_EQ(ombrix::gringorten_position(10, 10), 9.56 / 10.12);
  const std::vector<double> sorted = {10.0, 20.0, 30.0};
  // A probability exactly on a position gives that maximum.
  const double f2 = ombrix::gringorten_position(2, 3);
  EXPECT_NEAR(ombrix::empirical_return_level(sorted, 1.0 / (1.0 - f2)), 20.0, 1e-9);
  EXPECT_TRUE(std::isnan(ombrix::empirical_return_level(std::vector<double>{5.0}, 2.0)));
  EXPECT_TRUE(std::isnan(ombrix::empirical_return_level(sorted, 1.0)));  // no such period
}

// The L-moment fit needs three distinct-enough maxima: fewer, or all equal
// (no spread), give no curve rather than a division by zero.
TEST(ReturnLevels, DegenerateMaximaGiveNoCurve) {
  const struct {
    const char* name;
    std::vector<double> maxima;
  } cases[] = {{"Empty", {}}, {"Two", {1.0, 2.0}}, {"AllEqual", {7.0, 7.0, 7.0, 7.0}}};
  for (const auto& c : cases) {
    const ombrix::Gev gev = ombrix::gev_by_l_moments(c.maxima);
    EXPECT_TRUE(std::isnan(ombrix::gev_quantile(gev, 0.9))) << c.name;
  }
}

// A year of independent days, each wet with chance p and an exponential
// amount of mean v: the annual maximum has the distribution
// G(x) = (1 - p exp(-x / v))^365, so the T-year level is known exactly.
struct ConstantClimate {
  double p;
  double v;
  double level(double period) const {
    const double f = 1.0 - 1.0 / period;
    return -v * std::log((1.0 - std::pow(f, 1.0 / 365.0)) / p);
  }
  double density(double x) const {
    const double u = p * std::exp(-x / v);
    return 365.0 * std::pow(1.0 - u, 364.0) * u / v;
  }
};

SeriesFigures constant_climate_run(const ConstantClimate& c, int years, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::exponential_distribution<double> amount(1.0 / c.v);
  SeriesFigures figures;
  for (int y = 0; y < years; ++y) {
    DaySeries year{};
    for (float& day : year) day = uniform(engine) < c.p ? static_cast<float>(amount(engine)) : 0.0f;
    figures.add_year(year);
  }
  return figures;
}

// Over 20,000 years both estimates of each return level lie within four
// standard errors of the exact level; the error is the empirical quantile's,
// sqrt(F (1 - F) / n) / g(x_T), which the L-moment estimate does not exceed.
TEST(ReturnLevels, LongRunsFindTheExactLevelsOfAnExponentialClimate) {
  const struct {
    const char* name;
    ConstantClimate climate;
  } cases[] = {{"Dry", {0.05, 6.0}}, {"Wet", {0.4, 12.0}}};
  constexpr int years = 20000;
  for (const auto& c : cases) {
    const SeriesSummary s = constant_climate_run(c.climate, years, 77u).summary();
    for (std::size_t i = 0; i < ombrix::return_periods.size(); ++i) {
      const double period = ombrix::return_periods[i];
      const double f = 1.0 - 1.0 / period;
      const double exact = c.climate.level(period);
      const double error = std::sqrt(f * (1.0 - f) / years) / c.climate.density(exact);
      EXPECT_NEAR(s.return_empirical[i], exact, 4.0 * error) << c.name << " T=" << period;
      EXPECT_NEAR(s.return_gev[i], exact, 4.0 * error) << c.name << " T=" << period;
    }
  }
}

// --- spells and persistence ---------------------------------------------------

DaySeries year_of(const std::vector<int>& wet_days) {
  DaySeries year{};
  for (int d : wet_days) year[ombrix::day_index(d)] = 1.5f;
  return year;
}

// Spells run on across years; the run's first and last spells are cut by
// its ends and left out, as is a spell cut by a gap in an observed record; a
// gap also breaks the day pairs.
TEST(SeriesFigures, SpellsAcrossYearsAndGaps) {
  SeriesFigures figures;
  // Year 0: wet on days 0-2 (cut by the start) and 364; year 1: wet on day 0
  // (so 364 and 0 form one spell of 2), the rest dry (cut by the end).
  figures.add_year(year_of({0, 1, 2, 364}));
  figures.add_year(year_of({0}));
  const ombrix::SpellCounts wet = figures.spell_counts(true);
  EXPECT_EQ(wet, (ombrix::SpellCounts{{2, 1}}));
  const ombrix::SpellCounts dry = figures.spell_counts(false);
  EXPECT_EQ(dry, (ombrix::SpellCounts{{361, 1}}));
  const SeriesSummary s = figures.summary();
  EXPECT_DOUBLE_EQ(s.wet.mean, 2.0);
  EXPECT_DOUBLE_EQ(s.wet.longest, 2.0);
  EXPECT_EQ(figures.longest_spell(false), 361);
  EXPECT_DOUBLE_EQ(figures.mean_spell(false), 361.0);
  EXPECT_DOUBLE_EQ(s.p_wet_after_wet, 3.0 / 5.0);  // of the 5 wet days' next days, 3 are wet
  EXPECT_EQ(s.complete_years, 2);
  EXPECT_DOUBLE_EQ(s.annual_max_mean, 1.5);

  SeriesFigures observed;
  std::array<double, days_in_year> days{};
  days[0] = days[1] = 2.0;
  days[2] = nan;
  days[3] = 4.0;
  days[5] = days[6] = days[7] = 1.0;
  observed.add_year(days, false);
  // Wet days 0-1 are cut by the start and the gap, day 3 by the gap; days
  // 5-7 are the one whole wet spell, day 4 the one whole dry spell.
  EXPECT_EQ(observed.spell_counts(true), (ombrix::SpellCounts{{3, 1}}));
  EXPECT_EQ(observed.spell_counts(false), (ombrix::SpellCounts{{1, 1}}));
  const SeriesSummary o = observed.summary();
  EXPECT_EQ(o.complete_years, 0);  // a year with a gap gives no annual total
  EXPECT_TRUE(std::isnan(o.annual_sd));
  EXPECT_EQ(o.maxima_years, 1);  // but its maximum: one day of 365 is missing
  EXPECT_DOUBLE_EQ(o.annual_max_mean, 4.0);
  // Wet-wet (0,1), (5,6), (6,7); wet-dry (3,4), (7,8); (1,2) and (2,3) broken.
  EXPECT_DOUBLE_EQ(o.p_wet_after_wet, 3.0 / 5.0);
}

// A record's longest spell is a whole one: a continental record whose last
// wet spell, 10 days, is cut by 31 December has a longest wet spell of 6
// (its longest whole one), and its mean and 90th percentile leave the cut
// one out too. On main the cut spell counted as a whole 10-day one.
TEST(SeriesFigures, ASpellCutByTheRecordsEndIsLeftOut) {
  SeriesFigures observed;
  std::array<double, days_in_year> days{};
  for (int d = 100; d < 106; ++d) days[ombrix::day_index(d)] = 3.0;  // 6 wet days
  for (int d = 200; d < 202; ++d) days[ombrix::day_index(d)] = 3.0;  // 2 wet days
  for (int d = 355; d < 365; ++d) days[ombrix::day_index(d)] = 3.0;  // 10, cut by the end
  observed.add_year(days, true);
  const SeriesSummary s = observed.summary();
  EXPECT_DOUBLE_EQ(s.wet.longest, 6.0);
  EXPECT_DOUBLE_EQ(s.wet.mean, 4.0);
  EXPECT_DOUBLE_EQ(s.wet.p90, 2.0 + 0.9 * 4.0);  // type 7 of {2, 6}
  // Dry spells: days 0-99 cut by the start; 106-199 (94) and 202-354 (153) whole.
  EXPECT_DOUBLE_EQ(s.dry.longest, 153.0);
  EXPECT_DOUBLE_EQ(s.dry.mean, (94.0 + 153.0) / 2.0);
}

// A GEV is fitted to 10 annual maxima or more: below, the return levels are
// not given (the table writes "-") and the plot data has no curve, only the
// points. With ten, the levels are those of the worked example above
// (73.565 mm at 100 years). On main three maxima gave a curve flat at their
// largest value.
TEST(ReturnLevels, AGevNeedsTenAnnualMaxima) {
  for (const std::size_t n : {3u, 9u, 10u}) {
    SeriesFigures observed;
    for (std::size_t year = 0; year < n; ++year) {
      std::array<double, days_in_year> days{};
      days[100] = ten_maxima[year];
      observed.add_year(days, true);
    }
    const SeriesSummary s = observed.summary();
    const ombrix::FigurePlotData plot = observed.plot_data();
    EXPECT_EQ(plot.annual_maxima_sorted.size(), n);
    if (n < ombrix::min_maxima_for_gev) {
      for (const double level : s.return_gev) EXPECT_TRUE(std::isnan(level)) << n << " maxima: " << level;
      EXPECT_TRUE(std::isnan(plot.gev.location) && std::isnan(plot.gev.scale)) << n << " maxima";
    } else {
      EXPECT_NEAR(s.return_gev.back(), 73.564949346405, 1e-9);
      EXPECT_NEAR(plot.gev.shape, 0.12909557885477418, 1e-12);
    }
  }
}

// Percentiles are Hyndman and Fan's type 7 everywhere, exact for an observed
// record: wet days of 1, 2, ..., 10 mm give (numpy.percentile, linear) a
// median of 5.5, a 95th percentile of 9.55 and a 99th of 9.91 mm, where the
// smallest value whose share reaches q (type 1) gave 5, 10 and 10. Wet
// spells of 1 to 10 days, one each, give a 90th percentile of 9.1 days.
TEST(Percentiles, AreTypeSevenAndExactForAnObservedRecord) {
  SeriesFigures observed;
  std::array<double, days_in_year> days{};
  // Spells of 1, 2, ..., 10 wet days apart by dry days, the amounts cycling
  // through 1 to 10 mm with the day.
  std::size_t d = 1;
  for (int length = 1; length <= 10; ++length) {
    for (int i = 0; i < length; ++i, ++d) days[d] = 1.0 + static_cast<double>((d - 1) % 10);
    ++d;
  }
  observed.add_year(days, true);
  const SeriesSummary s = observed.summary();
  std::vector<double> amounts;
  for (const double rain : days)
    if (rain > 0.0) amounts.push_back(rain);
  ASSERT_EQ(amounts.size(), 55u);
  std::sort(amounts.begin(), amounts.end());
  const auto numpy_linear = [&amounts](double q) {
    const double h = q * static_cast<double>(amounts.size() - 1);
    const auto i = static_cast<std::size_t>(h);
    return amounts[i] +
           (h - static_cast<double>(i)) * (amounts[std::min(i + 1, amounts.size() - 1)] - amounts[i]);
  };
  EXPECT_DOUBLE_EQ(s.amount_p50, numpy_linear(0.50));
  EXPECT_DOUBLE_EQ(s.amount_p95, numpy_linear(0.95));
  EXPECT_DOUBLE_EQ(s.amount_p99, numpy_linear(0.99));
  EXPECT_DOUBLE_EQ(s.wet.p90, 9.1);

  // Ten wet days of 1 to 10 mm.
  SeriesFigures ten;
  std::array<double, days_in_year> year{};
  for (std::size_t k = 0; k < 10; ++k) year[2 * k + 1] = 1.0 + static_cast<double>(k);
  ten.add_year(year, true);
  EXPECT_DOUBLE_EQ(ten.wet_amount_percentile(0.50), 5.5);
  EXPECT_DOUBLE_EQ(ten.wet_amount_percentile(0.95), 9.55);
  EXPECT_DOUBLE_EQ(ten.wet_amount_percentile(0.99), 9.91);
  // Exact, not the histogram's bin middles: an amount that no bin middle is.
  SeriesFigures exact;
  std::array<double, days_in_year> odd{};
  odd[10] = 1.0 / 3.0;
  exact.add_year(odd, true);
  EXPECT_EQ(exact.wet_amount_percentile(0.5), 1.0 / 3.0);
}

// A year gives its annual maximum with at most 36 of its 365 days missing:
// one more, and the maximum might well be among them.
TEST(SeriesFigures, AnnualMaximumNeedsMostOfTheYear) {
  const struct {
    const char* name;
    int missing;
    std::int64_t maxima;
  } cases[] = {{"NoneMissing", 0, 1}, {"ThirtySixMissing", 36, 1}, {"ThirtySevenMissing", 37, 0}};
  for (const auto& c : cases) {
    SeriesFigures observed;
    std::array<double, days_in_year> days{};
    days[200] = 30.0;
    for (int d = 0; d < c.missing; ++d) days[ombrix::day_index(d)] = nan;
    observed.add_year(days, false);
    EXPECT_EQ(observed.summary().maxima_years, c.maxima) << c.name;
  }
}

// The wet threshold of an observed record: rain at or below it is a dry day.
TEST(SeriesFigures, ObservedRainAtTheThresholdIsDry) {
  SeriesFigures observed(ombrix::block_groups(), 0.2);
  std::array<double, days_in_year> days{};
  days[10] = 0.2;
  days[11] = 0.3;
  observed.add_year(days, false);
  EXPECT_EQ(observed.wet_days(), 1u);
  EXPECT_EQ(observed.spell_counts(true), (ombrix::SpellCounts{{1, 1}}));
}

TEST(SeriesFigures, CalendarMonthsFollowTheFirstDay) {
  const ombrix::DayGroups from_august = ombrix::calendar_month_groups({8, 1});
  EXPECT_TRUE(from_august.calendar_months);
  // From 1 August the months are the year's blocks, shifted: August first.
  const ombrix::DayGroups blocks = ombrix::block_groups();
  for (std::size_t d = 0; d < days_in_year; ++d)
    EXPECT_EQ((from_august.of_day[d] + 12 - 7) % 12, blocks.of_day[d]) << "day " << d;
  const ombrix::DayGroups from_march = ombrix::calendar_month_groups({3, 15});
  EXPECT_EQ(from_march.of_day[0], 2);    // 15 March
  EXPECT_EQ(from_march.of_day[17], 3);   // 1 April
  EXPECT_EQ(from_march.of_day[364], 2);  // 14 March
  EXPECT_EQ(ombrix::group_name(from_march, 1), "February");
  EXPECT_EQ(ombrix::group_name(blocks, 0), "days 0-30");
}

// --- the original model against its closed forms --------------------------------

struct ModelCase {
  const char* name;
  RAINPARAMETERS record;
};

// The raw moments E[R^k | wet] of the wet-day amount, a mixture of the days'
// exponentials weighted by their chance of rain.
std::array<double, 5> wet_amount_moments(const ombrix::DayCurves& c) {
  std::array<double, 5> m{};
  double wet = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = c.rain_probability[d];
    if (p <= 0.0) continue;
    wet += p;
    double factorial = 1.0, power = 1.0;
    for (std::size_t k = 1; k < m.size(); ++k) {
      factorial *= static_cast<double>(k);
      power *= c.mean_rain[d];
      m[k] += p * factorial * power;
    }
  }
  for (double& v : m) v /= wet;
  m[0] = 1.0;
  return m;
}

// 4,000 years of the original model: every figure with a closed form lies
// within four of its standard errors of it.
TEST(SeriesFigures, OriginalModelMatchesItsClosedForms) {
  const ModelCase cases[] = {
      {"Semiarid", RAINPARAMETERS(500, 0.0f)},
      {"Humid", RAINPARAMETERS(0.6f, 120.0f, 90.0f, 2.0f, 9.0f, 200.0f, 120.0f, 2.0f, 0.0f)},
  };
  constexpr int years = 4000;
  for (const ModelCase& c : cases) {
    RAINPARAMETERS record = c.record;
    Ombrix generator(&record, 99u);
    SeriesFigures figures;
    for (int y = 0; y < years; ++y) {
      generator.drawYear();
      figures.add_year(ombrix::year_rain(generator));
    }
    const ombrix::DayCurves curves = ombrix::day_curves(c.record);
    const SeriesSummary s = figures.summary();
    const SeriesSummary e = ombrix::closed_form_figures(curves, ombrix::block_groups());
    const double wet_days = static_cast<double>(figures.wet_days());
    const double dry_days = static_cast<double>(figures.dry_days());

    EXPECT_NEAR(s.p_wet_after_wet, e.p_wet_after_wet,
                4.0 * std::sqrt(e.p_wet_after_wet * (1.0 - e.p_wet_after_wet) / wet_days))
        << c.name;
    EXPECT_NEAR(s.p_wet_after_dry, e.p_wet_after_dry,
                4.0 * std::sqrt(e.p_wet_after_dry * (1.0 - e.p_wet_after_dry) / dry_days))
        << c.name;
    EXPECT_NEAR(s.lag1_correlation, e.lag1_correlation, 4.0 / std::sqrt(wet_days + dry_days)) << c.name;
    // A mean spell is a mean over the spells: its error from their spread.
    for (const bool wet : {true, false}) {
      const ombrix::SpellCounts counts = figures.spell_counts(wet);
      double n = 0.0, sum = 0.0, squares = 0.0;
      for (const auto& [length, count] : counts) {
        n += static_cast<double>(count);
        sum += static_cast<double>(length) * static_cast<double>(count);
        squares += static_cast<double>(length * length) * static_cast<double>(count);
      }
      const double sd = std::sqrt(squares / n - (sum / n) * (sum / n));
      EXPECT_NEAR(wet ? s.wet.mean : s.dry.mean, wet ? e.wet.mean : e.dry.mean, 4.0 * sd / std::sqrt(n))
          << c.name << (wet ? " wet" : " dry");
    }
    // Wet-day percentiles: sqrt(q (1 - q) / n) / f(x_q), f the mixture's density.
    const auto density = [&curves](double x) {
      double sum = 0.0, wet = 0.0;
      for (std::size_t d = 0; d < days_in_year; ++d) {
        const double p = curves.rain_probability[d];
        if (p <= 0.0) continue;
        wet += p;
        sum += p * std::exp(-x / curves.mean_rain[d]) / curves.mean_rain[d];
      }
      return sum / wet;
    };
    const struct {
      double q, simulated, expected;
    } percentiles[] = {{0.5, s.amount_p50, e.amount_p50},
                       {0.95, s.amount_p95, e.amount_p95},
                       {0.99, s.amount_p99, e.amount_p99}};
    for (const auto& p : percentiles)
      EXPECT_NEAR(p.simulated, p.expected,
                  4.0 * std::sqrt(p.q * (1.0 - p.q) / wet_days) / density(p.expected))
          << c.name << " q " << p.q;
    // The sample cv by the delta method from the mixture's central moments.
    const std::array<double, 5> m = wet_amount_moments(curves);
    const double mu = m[1];
    const double m2 = m[2] - mu * mu;
    const double m3 = m[3] - 3.0 * mu * m[2] + 2.0 * mu * mu * mu;
    const double m4 = m[4] - 4.0 * mu * m[3] + 6.0 * mu * mu * m[2] - 3.0 * mu * mu * mu * mu;
    const double cv_variance =
        ((m4 - m2 * m2) / (4.0 * m2 * mu * mu) - m3 / (mu * mu * mu) + m2 * m2 / (mu * mu * mu * mu)) /
        wet_days;
    EXPECT_NEAR(s.amount_cv, e.amount_cv, 4.0 * std::sqrt(cv_variance)) << c.name;
    // Per block: the mean total, the wet days and the spread of the total; a
    // block's total is a sum of independent days, so its cumulants add.
    for (std::size_t k = 0; k < 12; ++k) {
      double variance = 0.0, wet_variance = 0.0, fourth_cumulant = 0.0;
      for (int d = ombrix::year_blocks[k].first; d <= ombrix::year_blocks[k].last; ++d) {
        const double p = curves.rain_probability[ombrix::day_index(d)];
        const double v = curves.mean_rain[ombrix::day_index(d)];
        const double r1 = p * v, r2 = 2.0 * p * v * v, r3 = 6.0 * p * v * v * v,
                     r4 = 24.0 * p * v * v * v * v;
        const double c2 = r2 - r1 * r1;
        const double c4 = r4 - 4.0 * r3 * r1 - 3.0 * r2 * r2 + 12.0 * r2 * r1 * r1 - 6.0 * r1 * r1 * r1 * r1;
        variance += c2;
        fourth_cumulant += c4;
        wet_variance += p * (1.0 - p);
      }
      const double n = years;
      EXPECT_NEAR(s.group_mean[k], e.group_mean[k], 4.0 * std::sqrt(variance / n))
          << c.name << " block " << k;
      EXPECT_NEAR(s.group_wet_days[k], e.group_wet_days[k], 4.0 * std::sqrt(wet_variance / n))
          << c.name << " block " << k;
      if (variance <= 0.0) {
        EXPECT_EQ(s.group_sd[k], 0.0) << c.name << " block " << k;
        continue;
      }
      const double fourth_moment = fourth_cumulant + 3.0 * variance * variance;
      const double sd_error = std::sqrt((fourth_moment - variance * variance) / (4.0 * variance * n));
      EXPECT_NEAR(s.group_sd[k], e.group_sd[k], 4.0 * sd_error) << c.name << " block " << k;
    }
  }
}

// The expected column: closed forms for the original model, the rest from the
// fixed-seed simulation, which is the same on every call.
TEST(ModelFigures, ClosedFormsWhereTheyExistAndAFixedSimulationElse) {
  const RAINPARAMETERS record(500, 0.0f);
  const ombrix::ModelFigures a = ombrix::model_figures(record, {}, ombrix::block_groups(), 10);
  const ombrix::ModelFigures b = ombrix::model_figures(record, {}, ombrix::block_groups(), 10);
  EXPECT_TRUE(a.sources.persistence_closed && a.sources.amounts_closed && a.sources.groups_closed);
  EXPECT_GE(a.sources.simulated_years, 1000);
  const SeriesSummary closed =
      ombrix::closed_form_figures(ombrix::day_curves(record), ombrix::block_groups());
  EXPECT_EQ(a.values.p_wet_after_wet, closed.p_wet_after_wet);
  EXPECT_EQ(a.values.amount_p99, closed.amount_p99);
  EXPECT_EQ(a.values.return_gev, b.values.return_gev);
  EXPECT_EQ(a.values.wet.longest, b.values.wet.longest);
  EXPECT_TRUE(std::isfinite(a.values.return_empirical[5]));
  // Longest spells are those of a series as long as the compared one: longer
  // windows give longer spells; beyond half the simulation there is none.
  const ombrix::ModelFigures longer = ombrix::model_figures(record, {}, ombrix::block_groups(), 200);
  EXPECT_GT(longer.values.dry.longest, a.values.dry.longest);
  const ombrix::ModelFigures too_long = ombrix::model_figures(record, {}, ombrix::block_groups(), 5000);
  EXPECT_TRUE(std::isnan(too_long.values.dry.longest));
}

// A shorter reference simulation (what fuzzers ask for) is that long, and
// its windows for the longest spells still fit.
TEST(ModelFigures, ShorterSimulationOnRequest) {
  const RAINPARAMETERS record(500, 0.0f);
  const ombrix::ModelFigures m = ombrix::model_figures(record, {}, ombrix::block_groups(), 2, 20);
  EXPECT_EQ(m.sources.simulated_years, 20);
  EXPECT_EQ(m.values.complete_years, 20);
  EXPECT_TRUE(std::isfinite(m.values.dry.longest));
  EXPECT_TRUE(
      std::isnan(ombrix::model_figures(record, {}, ombrix::block_groups(), 11, 20).values.dry.longest));
}

// Under another profile the chain's persistence, its mean spells and the
// amounts' percentiles and cv are the profile's closed forms (profile_figures,
// tested against long runs with the model); the figures without one (spell
// percentiles, longest spells, annual maxima) come from the simulation that
// draws with the profile, and say so.
TEST(ModelFigures, AnotherProfileHasItsClosedFormsAndSimulatesTheRest) {
  const RAINPARAMETERS record(500, 0.0f);
  ombrix::Profile profile;
  profile.persistence = 0.3f;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.6f;
  profile.mix_light = 0.4f;
  const ombrix::ModelFigures m = ombrix::model_figures(record, profile, ombrix::block_groups(), 10);
  EXPECT_TRUE(m.sources.persistence_closed && m.sources.amounts_closed);
  EXPECT_FALSE(m.sources.groups_closed);
  const ombrix::ProfileFigures f = ombrix::profile_figures(record, profile);
  EXPECT_EQ(m.values.p_wet_after_wet, f.wet_after_wet);
  EXPECT_EQ(m.values.p_wet_after_dry, f.wet_after_dry);
  EXPECT_EQ(m.values.lag1_correlation, f.lag1_correlation);
  EXPECT_EQ(m.values.wet.mean, f.mean_wet_spell);
  EXPECT_EQ(m.values.dry.mean, f.mean_dry_spell);
  EXPECT_EQ(m.values.amount_p99, f.wet_day_p99);
  EXPECT_EQ(m.values.amount_cv, f.wet_day_cv);
  const ombrix::ModelFigures original = ombrix::model_figures(record, {}, ombrix::block_groups(), 10);
  EXPECT_GT(m.values.p_wet_after_wet, original.values.p_wet_after_wet + 0.1);
  const std::vector<ombrix::FigureRow> rows = ombrix::validation_figure_rows(m.values, m, false);
  int simulated = 0;
  for (const ombrix::FigureRow& row : rows) simulated += row.second_basis == ombrix::Basis::simulation;
  EXPECT_GT(simulated, 0);
}

// --- Kolmogorov-Smirnov ------------------------------------------------------------

TEST(KsTwoSample, StatisticByHandWithTies) {
  const struct {
    const char* name;
    std::vector<double> a, b;
    double statistic;
  } cases[] = {
      {"Distinct", {1.0, 2.0, 3.0}, {2.5, 4.0}, 2.0 / 3.0},
      {"TiesAcrossSamples", {1.0, 1.0, 2.0}, {1.0, 2.0, 2.0}, 1.0 / 3.0},
      {"Identical", {5.0, 6.0}, {6.0, 5.0}, 0.0},
  };
  for (const auto& c : cases) {
    const ombrix::KsResult r = ombrix::ks_two_sample(c.a, c.b);
    EXPECT_NEAR(r.statistic, c.statistic, 1e-15) << c.name;
    const double n = static_cast<double>(c.a.size()), m = static_cast<double>(c.b.size());
    EXPECT_DOUBLE_EQ(r.effective_size, n * m / (n + m)) << c.name;
  }
  EXPECT_TRUE(std::isnan(ombrix::ks_two_sample({}, {1.0}).statistic));
}

// The p-value is Kolmogorov's limit at D sqrt(n m / (n + m)), as the test
// support's independent series gives it; samples of one distribution are not
// refused, of two distributions plainly.
TEST(KsTwoSample, PValueFollowsKolmogorovsLimit) {
  std::mt19937_64 engine(5u);
  std::exponential_distribution<double> one(1.0), other(1.0 / 1.3);
  std::vector<double> a, b, c;
  for (int i = 0; i < 3000; ++i) a.push_back(one(engine));
  for (int i = 0; i < 5000; ++i) b.push_back(one(engine));
  for (int i = 0; i < 5000; ++i) c.push_back(other(engine));
  const ombrix::KsResult same = ombrix::ks_two_sample(a, b);
  EXPECT_NEAR(same.p_value, ombrix_test::kolmogorov_p_value(same.statistic * std::sqrt(same.effective_size)),
              1e-9);
  EXPECT_GT(same.p_value, 0.001);
  const ombrix::KsResult apart = ombrix::ks_two_sample(a, c);
  EXPECT_NEAR(apart.p_value,
              ombrix_test::kolmogorov_p_value(apart.statistic * std::sqrt(apart.effective_size)), 1e-9);
  EXPECT_LT(apart.p_value, 1e-6);
}

}  // namespace
