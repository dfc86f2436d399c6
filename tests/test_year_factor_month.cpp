// The monthly factor: its stream and process, how the generator and the
// series engine apply it (alone and with the yearly factor), and its closed
// forms against long simulations.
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
#include "model/month_factor.h"
#include "model/monthly_figures.h"
#include "model/profile.h"
#include "model/year_factor.h"
#include "series/draw_series.h"
#include "support/param_name.h"

namespace {

namespace chr = std::chrono;
using ombrix::AmountFamily;
using ombrix::Profile;

Profile month_profile(float sd, float ar, float persistence = 0.0f,
                      AmountFamily amounts = AmountFamily::exponential) {
  Profile p;
  p.persistence = persistence;
  p.amounts = amounts;
  if (amounts == AmountFamily::mixture) {
    p.mix_weight = 0.6f;
    p.mix_light = 0.3f;
  }
  if (amounts == AmountFamily::gamma) p.gamma_shape = 0.7f;
  p.month_sd = sd;
  p.month_ar = ar;
  return p;
}

Profile with_year(Profile p, float sd, float ar) {
  p.year_sd = sd;
  p.year_ar = ar;
  return p;
}

struct DrawnYear {
  ombrix::DaySeries rain;
  std::optional<float> leap;
  int leap_after = -1;
};

class KeepingSink final : public ombrix::YearSink {
public:
  bool write_year(const ombrix::YearOfRain& year) override {
    DrawnYear y{year.rain, std::nullopt, -1};
    if (year.leap) {
      y.leap = year.leap->rain;
      y.leap_after = year.leap->after;
    }
    years.push_back(y);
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

// ---- The stream, the months and the process ---------------------------------

TEST(MonthStream, SeedIsTheRunSeedMixedApartFromTheOtherStreams) {
  EXPECT_EQ(ombrix::month_stream_seed(7u), 7u ^ 0xC2B2AE35u);
  EXPECT_EQ(ombrix::month_stream_seed(0xC2B2AE35u), 1u);
  EXPECT_NE(ombrix::month_stream_mix, ombrix::year_stream_mix);
  EXPECT_NE(ombrix::month_stream_mix, ombrix::leap_stream_mix);
  EXPECT_NE(ombrix::month_stream_mix ^ ombrix::year_stream_mix, 0u);
}

// Without correlation each month's factor is its own normal, drawn from the
// stream jumped 12 steps a year and 2 a pair of months: the bits of the
// in-order draw.
TEST(MonthStream, AnyMonthsNormalIsDrawnWithoutTheMonthsBefore) {
  const TAV_RNG::RNG zero(ombrix::month_stream_seed(20270102u));
  ombrix::MonthFactorStream in_order(month_profile(0.35f, 0.0f), zero);
  for (std::uint64_t year = 0; year < 100; ++year) {
    const ombrix::MonthFactorArray factors = in_order.next_year();
    for (int m = 0; m < 12; ++m) {
      const double expected = ombrix::year_factor_of(0.35f, ombrix::month_normal(zero, year, m));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(factors[static_cast<std::size_t>(m)]),
                std::bit_cast<std::uint64_t>(expected))
          << "year " << year << " month " << m;
    }
  }
}

// The model months are the monthly figures' spans from day 0.
TEST(MonthFactor, ModelMonthsAreTheMonthlyFiguresSpans) {
  for (int m = 0; m < 12; ++m) {
    const ombrix::MonthSpan span = ombrix::month_span(m, 0);
    for (int i = 0; i < span.length; ++i)
      ASSERT_EQ(ombrix::model_month_of_day(span.first + i), m) << m << ' ' << i;
  }
  EXPECT_EQ(ombrix::model_month_of_day(0), 0);
  EXPECT_EQ(ombrix::model_month_of_day(58), 1);  // 28 February
  EXPECT_EQ(ombrix::model_month_of_day(59), 2);
  EXPECT_EQ(ombrix::model_month_of_day(364), 11);
}

struct ProcessCase {
  const char* name;
  float sd;
  float ar;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class MonthProcess : public testing::TestWithParam<ProcessCase> {};

// Over many months: G has mean 1, ln G + s²/2 has variance s², and
// consecutive months correlate r, across year ends as within a year (the
// pairs December-January counted apart). Four standard errors, with the
// AR(1) process's effective number of months.
TEST_P(MonthProcess, FactorHasMeanOneAndCorrelatesAcrossMonthsAndYearEnds) {
  const ProcessCase& c = GetParam();
  const double s = c.sd, r = c.ar;
  constexpr int years = 30000;
  ombrix::MonthFactorStream stream(month_profile(c.sd, c.ar), TAV_RNG::RNG(ombrix::month_stream_seed(99u)));
  std::vector<double> logs;
  double sum = 0.0;
  for (int y = 0; y < years; ++y)
    for (double g : stream.next_year()) {
      sum += g;
      logs.push_back(std::log(g) + 0.5 * s * s);
    }
  const double n = static_cast<double>(logs.size());
  double square = 0.0, lag = 0.0, year_end_lag = 0.0, year_end_square = 0.0;
  for (std::size_t k = 0; k < logs.size(); ++k) {
    square += logs[k] * logs[k];
    if (k == 0) continue;
    lag += logs[k] * logs[k - 1];
    if (k % 12 == 0) {
      year_end_lag += logs[k] * logs[k - 1];
      year_end_square += logs[k - 1] * logs[k - 1];
    }
  }
  const double inflation = (1.0 + std::fabs(r)) / (1.0 - std::fabs(r));
  EXPECT_NEAR(sum / n, 1.0, 4.0 * std::sqrt(std::expm1(s * s) * inflation / n));
  EXPECT_NEAR(square / n, s * s, 4.0 * s * s * std::sqrt(2.0 * (1.0 + r * r) / (1.0 - r * r) / n));
  EXPECT_NEAR(lag / square, r, 4.0 * std::sqrt((1.0 - r * r) / n) + 1e-3);
  const double ends = years - 1.0;
  EXPECT_NEAR(year_end_lag / year_end_square, r, 4.0 * std::sqrt((1.0 + r * r) / ends) + 1e-3);
}

INSTANTIATE_TEST_SUITE_P(MonthFactor, MonthProcess,
                         testing::Values(ProcessCase{"independent_months", 0.3f, 0.0f},
                                         ProcessCase{"correlated_months", 0.25f, 0.5f},
                                         ProcessCase{"alternating_months", 0.5f, -0.4f}),
                         ombrix_test::RowName());

// ---- The profile's fields ----------------------------------------------------

struct RangeCase {
  const char* name;
  float sd;
  float ar;
  std::optional<ombrix::ProfileProblem::Field> problem;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class MonthFactorRange : public testing::TestWithParam<RangeCase> {};

TEST_P(MonthFactorRange, CheckProfileNamesTheField) {
  const RangeCase& c = GetParam();
  const std::optional<ombrix::ProfileProblem> problem = ombrix::check_profile(month_profile(c.sd, c.ar));
  ASSERT_EQ(problem.has_value(), c.problem.has_value());
  if (problem) {
    EXPECT_EQ(problem->field, *c.problem);
  }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
using F = ombrix::ProfileProblem::Field;

INSTANTIATE_TEST_SUITE_P(MonthFactor, MonthFactorRange,
                         testing::Values(RangeCase{"off", 0.0f, 0.0f, std::nullopt},
                                         RangeCase{"widest", 1.0f, 0.0f, std::nullopt},
                                         RangeCase{"correlation_near_one", 0.2f, 0.999f, std::nullopt},
                                         RangeCase{"negative_sd", -0.01f, 0.0f, F::month_sd},
                                         RangeCase{"sd_above_one", 1.01f, 0.0f, F::month_sd},
                                         RangeCase{"sd_nan", nan, 0.0f, F::month_sd},
                                         RangeCase{"correlation_one", 0.2f, 1.0f, F::month_ar},
                                         RangeCase{"correlation_minus_one", 0.2f, -1.0f, F::month_ar},
                                         RangeCase{"correlation_nan", 0.2f, nan, F::month_ar}),
                         ombrix_test::RowName());

TEST(MonthFactor, FieldNamesForMessages) {
  EXPECT_STREQ(ombrix::profile_field_name(F::month_sd), "month sd");
  EXPECT_STREQ(ombrix::profile_field_name(F::month_ar), "month ar");
}

// The largest amount counts both factors' largest draws: a volume whose
// largest rain survives either factor alone overflows under their product.
TEST(MonthFactor, CheckAmountsCountsTheProductOfTheLargestFactors) {
  const RAINPARAMETERS record(0.5f, 150.0f, 60.0f, 2.0f, 1e35f, 150.0f, 60.0f, 2.0f, 0.0f);
  const Profile month = month_profile(0.6f, 0.0f);
  const Profile year = with_year(Profile{}, 0.6f, 0.0f);
  EXPECT_FALSE(ombrix::check_amounts(record, month));
  EXPECT_FALSE(ombrix::check_amounts(record, year));
  EXPECT_TRUE(ombrix::check_amounts(record, with_year(month, 0.6f, 0.0f)));
  EXPECT_DOUBLE_EQ(ombrix::largest_rain_factor(with_year(month, 0.6f, 0.0f)),
                   ombrix::largest_year_factor(year) * ombrix::largest_month_factor(month));
}

// ---- The generator and the series --------------------------------------------

struct RouteCase {
  const char* name;
  Profile profile;
  bool gregorian;
  unsigned jobs;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class MonthFactorRoute : public testing::TestWithParam<RouteCase> {};

// Every rain is the one the same seed draws without the monthly factor,
// times its year's factor times its model month's, that product in double,
// narrowed once: no other draw moves, on one worker or several, and a 29
// February takes the month of the day it follows.
TEST_P(MonthFactorRoute, EveryRainIsTheDailyModelsTimesItsMonthsFactor) {
  const RouteCase& c = GetParam();
  constexpr std::uint32_t seed = 4243u;
  constexpr int years = 70;
  RAINPARAMETERS record(900, 0.0f);
  Profile without = c.profile;
  without.year_sd = 0.0f;
  without.month_sd = 0.0f;
  const std::vector<DrawnYear> daily = draw(record, without, seed, years, c.gregorian);
  const std::vector<DrawnYear> scaled = draw(record, c.profile, seed, years, c.gregorian, c.jobs);
  ASSERT_EQ(daily.size(), scaled.size());
  std::optional<ombrix::YearFactors> year_factors;
  if (ombrix::has_year_factor(c.profile))
    year_factors.emplace(c.profile, TAV_RNG::RNG(ombrix::year_stream_seed(seed)));
  ombrix::MonthFactorStream months(c.profile, TAV_RNG::RNG(ombrix::month_stream_seed(seed)));
  int leap_days = 0;
  for (std::size_t y = 0; y < daily.size(); ++y) {
    const double f = year_factors ? year_factors->next() : 1.0;
    const ombrix::MonthFactorArray g = months.next_year();
    const auto times = [&](float rain, int day) {
      return static_cast<float>(static_cast<double>(rain) *
                                (f * g[static_cast<std::size_t>(ombrix::model_month_of_day(day))]));
    };
    for (int d = 0; d < days_in_year; ++d)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(scaled[y].rain[ombrix::day_index(d)]),
                std::bit_cast<std::uint32_t>(times(daily[y].rain[ombrix::day_index(d)], d)))
          << "year " << y << " day " << d;
    ASSERT_EQ(scaled[y].leap.has_value(), daily[y].leap.has_value()) << "year " << y;
    if (daily[y].leap) {
      ++leap_days;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*scaled[y].leap),
                std::bit_cast<std::uint32_t>(times(*daily[y].leap, daily[y].leap_after)))
          << "29 February of year " << y;
    }
  }
  EXPECT_EQ(leap_days > 0, c.gregorian);
}

INSTANTIATE_TEST_SUITE_P(
    MonthFactor, MonthFactorRoute,
    testing::Values(
        RouteCase{"original", month_profile(0.4f, 0.0f), true, 1},
        RouteCase{"original_four_jobs", month_profile(0.4f, 0.5f), true, 4},
        RouteCase{"with_the_yearly_factor", with_year(month_profile(0.3f, 0.4f), 0.2f, 0.5f), true, 4},
        RouteCase{"persistent_mixture", month_profile(0.3f, 0.7f, 0.4f, AmountFamily::mixture), true, 4},
        RouteCase{"persistent_gamma", month_profile(0.3f, -0.3f, 0.4f, AmountFamily::gamma), false, 4}),
    ombrix_test::RowName());

// The same bytes on any number of workers: both factors, a Gregorian
// calendar and linked years (persistence), 100 years in several blocks.
TEST(MonthFactor, AnyNumberOfWorkersDrawsTheSameBytes) {
  RAINPARAMETERS record(700, 0.0f);
  const Profile profile = with_year(month_profile(0.35f, 0.6f, 0.4f, AmountFamily::mixture), 0.2f, 0.3f);
  const std::vector<DrawnYear> serial = draw(record, profile, 91u, 100, true, 1);
  for (const unsigned jobs : {2u, 3u, 7u}) {
    const std::vector<DrawnYear> parallel = draw(record, profile, 91u, 100, true, jobs);
    ASSERT_EQ(parallel.size(), serial.size());
    for (std::size_t y = 0; y < serial.size(); ++y) {
      for (std::size_t d = 0; d < serial[y].rain.size(); ++d)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(parallel[y].rain[d]),
                  std::bit_cast<std::uint32_t>(serial[y].rain[d]))
            << jobs << " jobs, year " << y << " day " << d;
      ASSERT_EQ(parallel[y].leap.has_value(), serial[y].leap.has_value());
      if (serial[y].leap) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*parallel[y].leap),
                  std::bit_cast<std::uint32_t>(*serial[y].leap));
      }
    }
  }
}

// Off is off: a correlation without an sd draws no factor and the source
// holds no month stream; a monthly factor leaves the yearly one's stream be.
TEST(MonthFactor, CorrelationAloneDrawsTheDailyModel) {
  RAINPARAMETERS record(650, 0.1f);
  const Profile ar_only = month_profile(0.0f, 0.8f, 0.3f);
  EXPECT_FALSE(ombrix::seeded_source(&record, ar_only, 5u, 10, {}).month_state);
  EXPECT_TRUE(ombrix::seeded_source(&record, month_profile(0.1f, 0.0f), 5u, 10, {}).month_state);
  EXPECT_FALSE(ombrix::seeded_source(&record, month_profile(0.1f, 0.0f), 5u, 10, {}).year_state);
  const std::vector<DrawnYear> a = draw(record, ar_only, 5u, 40, true, 4);
  const std::vector<DrawnYear> b = draw(record, month_profile(0.0f, 0.0f, 0.3f), 5u, 40, true, 4);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t y = 0; y < a.size(); ++y)
    for (std::size_t d = 0; d < a[y].rain.size(); ++d)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a[y].rain[d]), std::bit_cast<std::uint32_t>(b[y].rain[d]));
}

// ---- Closed forms against long simulations -----------------------------------

struct ClosedFormCase {
  const char* name;
  Profile profile;
  int first_day;  // the monthly figures' calendar: model day 0 is this day of the year
};

void PrintTo(const ClosedFormCase& c, std::ostream* os) { *os << c.name; }

class MonthFactorClosedForm : public testing::TestWithParam<ClosedFormCase> {};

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

// The annual and the twelve calendar months' totals: mean and variance over
// batches of 250 years against the closed forms, within four standard errors
// of the batches' spread. The factor's share is many standard errors: the
// annual variance of the daily model (no factor) is far off. A calendar that
// starts on 1 August cuts each calendar month across two or three model
// months, each of its runs taking its own month's factor.
TEST_P(MonthFactorClosedForm, VarianceOfTotalsIsTheLawOfTotalVariances) {
  const ClosedFormCase& c = GetParam();
  constexpr int batches = 60;
  constexpr int batch_years = 250;
  RAINPARAMETERS record(700, 0.0f);
  const std::vector<DrawnYear> years = draw(record, c.profile, 778u, batches * batch_years, false, 4);
  const ombrix::DayCurves curves = ombrix::day_curves(record);
  const ombrix::ClimateFigures expected = ombrix::expectations(curves, c.profile);
  const ombrix::ProfileFigures figures = ombrix::profile_figures(curves, c.profile);
  EXPECT_NEAR(figures.annual_sd, expected.annual_sd, 1e-9 * expected.annual_sd);
  const std::array<ombrix::MonthFigures, 12> months = ombrix::monthly_figures(curves, c.profile, c.first_day);
  Profile daily = c.profile;
  daily.year_sd = daily.month_sd = 0.0f;
  const double daily_sd = ombrix::expectations(curves, daily).annual_sd;
  for (int figure = 0; figure <= 12; ++figure) {
    SCOPED_TRACE(testing::Message() << (figure == 0 ? "annual" : "month ") << (figure == 0 ? 0 : figure));
    const ombrix::MonthSpan span =
        figure == 0 ? ombrix::MonthSpan{0, days_in_year} : ombrix::month_span(figure - 1, c.first_day);
    const double mean =
        figure == 0 ? expected.annual_mean : months[static_cast<std::size_t>(figure - 1)].total_mm;
    const double sd =
        figure == 0 ? expected.annual_sd : months[static_cast<std::size_t>(figure - 1)].sd_total_mm;
    std::vector<double> batch_means, batch_variances;
    for (int b = 0; b < batches; ++b) {
      double sum = 0.0, square = 0.0;
      for (int k = 0; k < batch_years; ++k) {
        // A month that the year's end splits runs on into the next year.
        const std::size_t index = static_cast<std::size_t>(b) * batch_years + static_cast<std::size_t>(k);
        double total = 0.0;
        for (int i = 0; i < span.length; ++i) {
          const int day = span.first + i;
          const std::size_t y = day < days_in_year ? index : (index + 1) % years.size();
          total += years[y].rain[ombrix::day_index(day % days_in_year)];
        }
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
      EXPECT_GT(std::fabs(v.value - daily_sd * daily_sd), 8.0 * v.standard_error);
    }
  }
}

Profile dry_memory_profile() {
  Profile p = month_profile(0.3f, 0.4f, 0.4f, AmountFamily::mixture);
  p.dry_memory = 0.5f;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    MonthFactor, MonthFactorClosedForm,
    testing::Values(
        ClosedFormCase{"original", month_profile(0.35f, 0.0f), 0},
        ClosedFormCase{"correlated_months", month_profile(0.3f, 0.6f, 0.3f, AmountFamily::mixture), 0},
        ClosedFormCase{"with_the_yearly_factor",
                       with_year(month_profile(0.25f, 0.3f, 0.3f, AmountFamily::mixture), 0.2f, 0.0f), 0},
        ClosedFormCase{"dry_memory", dry_memory_profile(), 0},
        ClosedFormCase{"calendar_from_august", month_profile(0.4f, 0.5f, 0.3f), 212},
        ClosedFormCase{"gamma_calendar_from_march", month_profile(0.3f, 0.0f, 0.2f, AmountFamily::gamma),
                       59}),
    ombrix_test::RowName());

// The closed forms themselves: one model month is one piece, e^(s²)(v + m²)
// − m² (with a yearly factor e^(σ² + s²)); no factor is the daily model.
TEST(MonthFactor, OneMonthsClosedFormIsTheLawOfTotalVariance) {
  const ombrix::DayCurves curves = ombrix::day_curves(RAINPARAMETERS(500, 0.0f));
  const Profile plain = month_profile(0.0f, 0.0f, 0.3f, AmountFamily::mixture);
  const Profile with = with_year(month_profile(0.3f, 0.5f, 0.3f, AmountFamily::mixture), 0.2f, 0.0f);
  const auto daily = ombrix::monthly_figures(curves, plain, 0);
  const auto factored = ombrix::monthly_figures(curves, with, 0);
  const double both = std::exp(0.3 * 0.3 + 0.2 * 0.2);
  for (std::size_t m = 0; m < 12; ++m) {
    const double v = daily[m].sd_total_mm * daily[m].sd_total_mm, mu = daily[m].total_mm;
    EXPECT_NEAR(factored[m].sd_total_mm * factored[m].sd_total_mm, both * (v + mu * mu) - mu * mu,
                1e-6 * (v + mu * mu))
        << "month " << m;
    EXPECT_DOUBLE_EQ(factored[m].total_mm, mu);
  }
  const ombrix::FactorPiece piece{40.0, 300.0};
  EXPECT_DOUBLE_EQ(ombrix::factored_total_variance(&piece, 1, 300.0, plain), 300.0);
}

}  // namespace
