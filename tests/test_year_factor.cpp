// The yearly factor: its stream and process, how the generator and the
// series engine apply it, and its closed forms against long simulations.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "model/Ombrix.h"
#include "model/expectations.h"
#include "model/monthly_figures.h"
#include "model/profile.h"
#include "model/year_factor.h"
#include "series/draw_series.h"
#include "support/param_name.h"

namespace {

namespace chr = std::chrono;
using ombrix::Profile;

Profile factor_profile(float sd, float ar, float persistence = 0.0f,
                       ombrix::AmountFamily amounts = ombrix::AmountFamily::exponential) {
  Profile p;
  p.persistence = persistence;
  p.amounts = amounts;
  if (amounts == ombrix::AmountFamily::mixture) {
    p.mix_weight = 0.6f;
    p.mix_light = 0.3f;
  }
  if (amounts == ombrix::AmountFamily::gamma) p.gamma_shape = 0.7f;
  p.year_sd = sd;
  p.year_ar = ar;
  return p;
}

// Every year a series hands its sink: the 365 days and the leap day.
struct DrawnYear {
  ombrix::DaySeries rain;
  std::optional<float> leap;
};

class KeepingSink final : public ombrix::YearSink {
public:
  bool write_year(const ombrix::YearOfRain& year) override {
    years.push_back({year.rain, year.leap ? std::optional<float>(year.leap->rain) : std::nullopt});
    return true;
  }
  std::vector<DrawnYear> years;
};

std::vector<DrawnYear> draw(RAINPARAMETERS& record, const Profile& profile, std::uint32_t seed, int years,
                            bool gregorian, unsigned jobs = 1) {
  ombrix::SeriesDating dating;
  if (gregorian)
    dating.calendar.emplace(chr::year_month_day{chr::year{1999}, chr::August, chr::day{1}},
                            ombrix::CalendarKind::gregorian);
  KeepingSink sink;
  const ombrix::SeriesRun run =
      ombrix::draw_series(ombrix::seeded_source(&record, profile, seed, years, dating), jobs, sink);
  EXPECT_TRUE(run.written);
  return sink.years;
}

// ---- The stream and the process ----------------------------------------------

TEST(YearStream, SeedIsTheRunSeedMixedAndNeverZero) {
  EXPECT_EQ(ombrix::year_stream_seed(7u), 7u ^ 0x85EBCA6Bu);
  EXPECT_EQ(ombrix::year_stream_seed(0x85EBCA6Bu), 1u);
  // Apart from the leap stream's for every seed: the two constants differ.
  EXPECT_NE(ombrix::year_stream_mix, ombrix::leap_stream_mix);
}

// Without year-to-year correlation each year's factor is its own normal,
// drawn from the stream jumped two steps a year: the same bits as the
// factors drawn in year order.
TEST(YearStream, AnyYearsNormalIsDrawnWithoutTheYearsBefore) {
  const TAV_RNG::RNG zero(ombrix::year_stream_seed(20261222u));
  ombrix::YearFactors in_order(factor_profile(0.35f, 0.0f), zero);
  for (std::uint64_t year = 0; year < 300; ++year) {
    const double expected = ombrix::year_factor_of(0.35f, ombrix::year_normal(zero, year));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(in_order.next()), std::bit_cast<std::uint64_t>(expected))
        << "year " << year;
  }
}

struct ProcessCase {
  const char* name;
  float sd;
  float ar;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class YearProcess : public testing::TestWithParam<ProcessCase> {};

// Over many years: the factor's mean is 1, ln F has mean -sigma²/2 and
// variance sigma², and consecutive years' ln F correlate phi. Tolerances are
// four standard errors, with the AR(1) process's effective number of years.
TEST_P(YearProcess, FactorHasMeanOneAndTheLogNormalsMoments) {
  const ProcessCase& c = GetParam();
  const double s = c.sd;
  const double phi = c.ar;
  constexpr int n = 400000;
  ombrix::YearFactors factors(factor_profile(c.sd, c.ar), TAV_RNG::RNG(ombrix::year_stream_seed(99u)));
  double sum = 0.0, log_sum = 0.0, log_square = 0.0, lag = 0.0, previous = 0.0;
  std::vector<double> logs(n);
  for (int y = 0; y < n; ++y) {
    const double f = factors.next();
    sum += f;
    logs[static_cast<std::size_t>(y)] = std::log(f);
  }
  for (int y = 0; y < n; ++y) {
    const double l = logs[static_cast<std::size_t>(y)] + 0.5 * s * s;  // sigma Z_y
    log_sum += l;
    log_square += l * l;
    if (y > 0) lag += l * previous;
    previous = l;
  }
  // The AR(1) sum's variance inflation (1 + phi)/(1 - phi); for F the
  // correlation (e^(s² phi) - 1)/(e^(s²) - 1) is at most phi's.
  const double inflation = (1.0 + std::fabs(phi)) / (1.0 - std::fabs(phi));
  const double f_variance = std::expm1(s * s);
  EXPECT_NEAR(sum / n, 1.0, 4.0 * std::sqrt(f_variance * inflation / n));
  EXPECT_NEAR(log_sum / n, 0.0, 4.0 * s * std::sqrt(inflation / n));
  // var(Z²)/n = 2 (1 + phi²)/(1 - phi²)/n for the AR(1) Gaussian process.
  const double variance_inflation = (1.0 + phi * phi) / (1.0 - phi * phi);
  EXPECT_NEAR(log_square / n, s * s, 4.0 * s * s * std::sqrt(2.0 * variance_inflation / n));
  // The lag-1 correlation's standard error about sqrt((1 - phi²)/n).
  EXPECT_NEAR(lag / log_square, phi, 4.0 * std::sqrt((1.0 - phi * phi) / n) + 1e-3);
}

INSTANTIATE_TEST_SUITE_P(YearFactor, YearProcess,
                         testing::Values(ProcessCase{"independent_years", 0.3f, 0.0f},
                                         ProcessCase{"correlated_years", 0.2f, 0.6f},
                                         ProcessCase{"alternating_years", 0.5f, -0.4f},
                                         ProcessCase{"widest_and_slow", 1.0f, 0.9f}),
                         ombrix_test::RowName());

TEST(YearFactor, LargestFactorBoundsEveryDraw) {
  EXPECT_NEAR(ombrix::largest_year_normal, std::sqrt(66.0 * std::log(2.0)), 1e-4);
  EXPECT_NEAR(ombrix::largest_year_factor(factor_profile(1.0f, 0.0f)), std::exp(6.7637 - 0.5), 1e-9);
  // A Z beyond the bound is held: an AR(1) with phi near 1 can reach it.
  EXPECT_EQ(ombrix::year_factor_of(0.5, 40.0), ombrix::year_factor_of(0.5, ombrix::largest_year_normal));
  EXPECT_EQ(ombrix::year_factor_of(0.5, -40.0), ombrix::year_factor_of(0.5, -ombrix::largest_year_normal));
}

// ---- The profile's fields ----------------------------------------------------

struct RangeCase {
  const char* name;
  float sd;
  float ar;
  std::optional<ombrix::ProfileProblem::Field> problem;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class YearFactorRange : public testing::TestWithParam<RangeCase> {};

TEST_P(YearFactorRange, CheckProfileNamesTheField) {
  const RangeCase& c = GetParam();
  const std::optional<ombrix::ProfileProblem> problem = ombrix::check_profile(factor_profile(c.sd, c.ar));
  ASSERT_EQ(problem.has_value(), c.problem.has_value());
  if (problem) {
    EXPECT_EQ(problem->field, *c.problem);
  }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
using F = ombrix::ProfileProblem::Field;

INSTANTIATE_TEST_SUITE_P(YearFactor, YearFactorRange,
                         testing::Values(RangeCase{"off", 0.0f, 0.0f, std::nullopt},
                                         RangeCase{"widest", 1.0f, 0.0f, std::nullopt},
                                         RangeCase{"correlation_near_one", 0.2f, 0.999f, std::nullopt},
                                         RangeCase{"correlation_near_minus_one", 0.2f, -0.999f, std::nullopt},
                                         RangeCase{"negative_sd", -0.01f, 0.0f, F::year_sd},
                                         RangeCase{"sd_above_one", 1.01f, 0.0f, F::year_sd},
                                         RangeCase{"sd_nan", nan, 0.0f, F::year_sd},
                                         RangeCase{"correlation_one", 0.2f, 1.0f, F::year_ar},
                                         RangeCase{"correlation_minus_one", 0.2f, -1.0f, F::year_ar},
                                         RangeCase{"correlation_nan", 0.2f, nan, F::year_ar}),
                         ombrix_test::RowName());

TEST(YearFactor, FieldNamesForMessages) {
  EXPECT_STREQ(ombrix::profile_field_name(F::year_sd), "year sd");
  EXPECT_STREQ(ombrix::profile_field_name(F::year_ar), "year ar");
}

// A volume curve the model can draw, whose largest rain times the largest
// factor is past the float range.
TEST(YearFactor, CheckAmountsCountsTheLargestFactor) {
  const RAINPARAMETERS record(0.5f, 150.0f, 60.0f, 2.0f, 1e35f, 150.0f, 60.0f, 2.0f, 0.0f);
  ASSERT_FALSE(ombrix::check_record(record));
  EXPECT_FALSE(ombrix::check_amounts(record, factor_profile(0.0f, 0.0f)));
  const std::optional<ombrix::RecordProblem> problem =
      ombrix::check_amounts(record, factor_profile(1.0f, 0.0f));
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->kind, ombrix::RecordProblem::Kind::volume_overflows);
  // A small sigma keeps it: 16.6 · 1e35 · exp(0.01 · 6.76) is finite.
  EXPECT_FALSE(ombrix::check_amounts(record, factor_profile(0.01f, 0.0f)));
}

// ---- The generator and the series --------------------------------------------

struct RouteCase {
  const char* name;
  Profile profile;
  bool gregorian;
  unsigned jobs;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class YearFactorRoute : public testing::TestWithParam<RouteCase> {};

// Every rain of a year is the rain the same seed draws without the factor,
// times the year's factor in double precision, narrowed: the factor moves no
// other draw (the main and leap streams keep their places), rainy days stay
// rainy and dry ones dry, and 29 February is scaled with its year.
TEST_P(YearFactorRoute, EveryRainIsTheDailyModelsTimesItsYearsFactor) {
  const RouteCase& c = GetParam();
  constexpr std::uint32_t seed = 4242u;
  constexpr int years = 70;
  RAINPARAMETERS record(900, 0.0f);
  Profile without = c.profile;
  without.year_sd = 0.0f;
  const std::vector<DrawnYear> daily = draw(record, without, seed, years, c.gregorian);
  const std::vector<DrawnYear> scaled = draw(record, c.profile, seed, years, c.gregorian, c.jobs);
  ASSERT_EQ(daily.size(), scaled.size());
  ombrix::YearFactors factors(c.profile, TAV_RNG::RNG(ombrix::year_stream_seed(seed)));
  int leap_days = 0;
  for (std::size_t y = 0; y < daily.size(); ++y) {
    const double f = factors.next();
    const auto times = [f](float rain) { return static_cast<float>(static_cast<double>(rain) * f); };
    for (std::size_t d = 0; d < ombrix::DaySeries{}.size(); ++d)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(scaled[y].rain[d]),
                std::bit_cast<std::uint32_t>(times(daily[y].rain[d])))
          << "year " << y << " day " << d << ": " << scaled[y].rain[d] << " against " << daily[y].rain[d]
          << " times " << f;
    ASSERT_EQ(scaled[y].leap.has_value(), daily[y].leap.has_value()) << "year " << y;
    if (daily[y].leap) {
      ++leap_days;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*scaled[y].leap),
                std::bit_cast<std::uint32_t>(times(*daily[y].leap)))
          << "29 February of year " << y;
    }
  }
  EXPECT_EQ(leap_days > 0, c.gregorian);
}

INSTANTIATE_TEST_SUITE_P(
    YearFactor, YearFactorRoute,
    testing::Values(RouteCase{"original", factor_profile(0.4f, 0.0f), true, 1},
                    RouteCase{"original_four_jobs", factor_profile(0.4f, 0.5f), true, 4},
                    RouteCase{"persistent_mixture",
                              factor_profile(0.3f, 0.7f, 0.4f, ombrix::AmountFamily::mixture), true, 4},
                    RouteCase{"persistent_gamma",
                              factor_profile(0.3f, -0.3f, 0.4f, ombrix::AmountFamily::gamma), false, 4}),
    ombrix_test::RowName());

// Off is off: a correlation without an sd draws no factor, and the source
// holds no year stream.
TEST(YearFactor, CorrelationAloneDrawsTheDailyModel) {
  RAINPARAMETERS record(650, 0.1f);
  const Profile ar_only = factor_profile(0.0f, 0.8f, 0.3f);
  Profile plain = ar_only;
  plain.year_ar = 0.0f;
  EXPECT_FALSE(ombrix::seeded_source(&record, ar_only, 5u, 10, {}).year_state);
  const std::vector<DrawnYear> a = draw(record, ar_only, 5u, 40, true, 4);
  const std::vector<DrawnYear> b = draw(record, plain, 5u, 40, true, 4);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t y = 0; y < a.size(); ++y) {
    for (std::size_t d = 0; d < a[y].rain.size(); ++d)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a[y].rain[d]), std::bit_cast<std::uint32_t>(b[y].rain[d]));
    ASSERT_EQ(a[y].leap.has_value(), b[y].leap.has_value());
  }
}

// ---- Closed forms against long simulations -----------------------------------

struct ClosedFormCase {
  const char* name;
  Profile profile;
};

void PrintTo(const ClosedFormCase& c, std::ostream* os) { *os << c.name; }

class YearFactorClosedForm : public testing::TestWithParam<ClosedFormCase> {};

// The mean and the variance of a series' totals over batches of years: the
// batches' means are about independent even for correlated years, so their
// spread gives the standard error.
struct BatchFigure {
  double value;
  double standard_error;
};

BatchFigure batch_figure(const std::vector<double>& per_batch) {
  const double n = static_cast<double>(per_batch.size());
  double sum = 0.0, square = 0.0;
  for (double v : per_batch) sum += v;
  const double mean = sum / n;
  for (double v : per_batch) square += (v - mean) * (v - mean);
  return {mean, std::sqrt(square / (n - 1.0) / n)};
}

// Annual and monthly totals: the simulated mean and variance of each (about
// the expected mean, per batch of 250 years) against the closed forms, within
// four standard errors. The factor's share dominates the variance: without
// it each closed form would be several standard errors away.
TEST_P(YearFactorClosedForm, VarianceOfTotalsIsTheLawOfTotalVariances) {
  const ClosedFormCase& c = GetParam();
  constexpr int batches = 60;
  constexpr int batch_years = 250;
  RAINPARAMETERS record(700, 0.0f);
  const std::vector<DrawnYear> years = draw(record, c.profile, 777u, batches * batch_years, false, 4);
  const ombrix::DayCurves curves = ombrix::day_curves(record);
  const ombrix::ClimateFigures expected = ombrix::expectations(curves, c.profile);
  const std::array<ombrix::MonthFigures, 12> months = ombrix::monthly_figures(curves, c.profile, 0);
  Profile daily = c.profile;
  daily.year_sd = 0.0f;
  const double daily_sd = ombrix::expectations(curves, daily).annual_sd;
  // Index 0: the year; 1 to 12: the months from day 0.
  for (int figure = 0; figure <= 12; ++figure) {
    SCOPED_TRACE(testing::Message() << (figure == 0 ? "annual" : "month ") << (figure == 0 ? 0 : figure));
    const ombrix::MonthSpan span =
        figure == 0 ? ombrix::MonthSpan{0, days_in_year} : ombrix::month_span(figure - 1, 0);
    const double mean =
        figure == 0 ? expected.annual_mean : months[static_cast<std::size_t>(figure - 1)].total_mm;
    const double sd =
        figure == 0 ? expected.annual_sd : months[static_cast<std::size_t>(figure - 1)].sd_total_mm;
    std::vector<double> batch_means, batch_variances;
    for (int b = 0; b < batches; ++b) {
      double sum = 0.0, square = 0.0;
      for (int k = 0; k < batch_years; ++k) {
        const std::size_t index = static_cast<std::size_t>(b) * batch_years + static_cast<std::size_t>(k);
        const DrawnYear& y = years[index];
        double total = 0.0;
        for (int i = 0; i < span.length; ++i) total += y.rain[ombrix::day_index(span.first + i)];
        sum += total;
        square += (total - mean) * (total - mean);
      }
      batch_means.push_back(sum / batch_years);
      batch_variances.push_back(square / batch_years);
    }
    const BatchFigure m = batch_figure(batch_means);
    const BatchFigure v = batch_figure(batch_variances);
    EXPECT_NEAR(m.value, mean, 4.0 * m.standard_error);
    EXPECT_NEAR(v.value, sd * sd, 4.0 * v.standard_error);
    if (figure == 0) {
      // The factor's share is what the test sees.
      EXPECT_GT(std::fabs(v.value - daily_sd * daily_sd), 8.0 * v.standard_error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    YearFactor, YearFactorClosedForm,
    testing::Values(ClosedFormCase{"original", factor_profile(0.3f, 0.0f)},
                    ClosedFormCase{"persistent_mixture_correlated",
                                   factor_profile(0.25f, 0.5f, 0.4f, ombrix::AmountFamily::mixture)},
                    ClosedFormCase{"gamma_wide",
                                   factor_profile(0.45f, 0.0f, 0.2f, ombrix::AmountFamily::gamma)},
                    // The daily variance the factor adds to is the
                    // three-state chain's.
                    ClosedFormCase{"dry_memory_mixture",
                                   [] {
                                     Profile p =
                                         factor_profile(0.25f, 0.3f, 0.4f, ombrix::AmountFamily::mixture);
                                     p.dry_memory = 0.5f;
                                     return p;
                                   }()}),
    ombrix_test::RowName());

// The closed forms themselves: sigma 0 changes no figure; the variance adds
// (e^(s²) - 1)(v + m²).
TEST(YearFactor, ClosedFormsWithoutAFactorAreTheDailyModels) {
  const ombrix::DayCurves curves = ombrix::day_curves(RAINPARAMETERS(500, 0.0f));
  const Profile p = factor_profile(0.0f, 0.0f, 0.3f, ombrix::AmountFamily::mixture);
  Profile with = p;
  with.year_sd = 0.2f;
  const double v = std::pow(ombrix::expectations(curves, p).annual_sd, 2);
  const double m = ombrix::expectations(curves, p).annual_mean;
  const double s2 = static_cast<double>(with.year_sd) * with.year_sd;
  EXPECT_NEAR(std::pow(ombrix::expectations(curves, with).annual_sd, 2),
              std::exp(s2) * v + std::expm1(s2) * m * m, 1e-9 * v);
  EXPECT_DOUBLE_EQ(ombrix::expectations(curves, with).annual_mean, m);
  EXPECT_DOUBLE_EQ(ombrix::total_variance_with_factor(m, v, 0.0), v);
}

}  // namespace
