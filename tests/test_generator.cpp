// The daily rain generator: its seasonal curves, the order and number of its
// draws, the occurrence rules, and whole years against an independent
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "model/Ombrix.h"
#include "support/bits.h"
#include "support/chosen_draws.h"
#include "support/ks_test.h"
#include "support/param_name.h"

namespace {

using ombrix_test::bits;
using ombrix_test::with_draw_at;
using TAV_RNG::RNG;

// A curve that is exactly `amplitude` on every day: with a width of 1e6 the
// exponent never exceeds 182^2 / 2e12, which rounds exp() to 1.0f.
RAINPARAMETERS flat(float probability, float volume) {
  return RAINPARAMETERS(probability, 182.0f, 1e6f, 2.0f, volume, 182.0f, 1e6f, 2.0f, 0.0f);
}

RNG advanced(RNG rng, int draws) {
  for (int i = 0; i < draws; ++i) rng.rand_int32();
  return rng;
}

std::vector<std::uint32_t> year_bits(const Ombrix& g) {
  std::vector<std::uint32_t> out;
  for (int d = 0; d < days_in_year; ++d) out.push_back(bits(g.getRain(d)));
  return out;
}

// ---------------------------------------------------------------------------
// Seasonal peak curve

struct GaussCase {
  const char* name;
  float amplitude, location, width, shape;
  int day;
  int distance;  // days from the peak under the wrap rule
};

void PrintTo(const GaussCase& c, std::ostream* os) { *os << c.name; }

class Gauss : public ::testing::TestWithParam<GaussCase> {};

// The value on a day equals the curve's formula at the distance the wrap rule
// gives, computed here from the distance alone.
TEST_P(Gauss, DistanceFollowsTheWrapRule) {
  const GaussCase& c = GetParam();
  RAINPARAMETERS p = flat(0.5f, 1.0f);
  const Ombrix g(&p, 1u);
  const ombrix::DaySeries curve = g.calcGauss(c.amplitude, c.location, c.width, c.shape);
  const float denominator = 2.0f * static_cast<float>(std::pow(double{c.width}, double{c.shape}));
  const float power = static_cast<float>(std::pow(static_cast<double>(c.distance), double{c.shape}));
  const float expected =
      c.amplitude * static_cast<float>(std::exp(static_cast<double>(-power / denominator)));
  EXPECT_EQ(bits(curve[ombrix::day_index(c.day)]), bits(expected))
      << "day " << c.day << ": " << curve[ombrix::day_index(c.day)] << " vs " << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gauss,
    ::testing::Values(GaussCase{"PeakDayGivesTheAmplitude", 3.5f, 100.0f, 30.0f, 2.0f, 100, 0},
                      GaussCase{"Shape4TwentyDaysAfter", 1.0f, 0.0f, 10.0f, 4.0f, 20, 20},
                      GaussCase{"Shape4TwentyDaysBeforeViaTheWrap", 1.0f, 0.0f, 10.0f, 4.0f, 345, 20},
                      GaussCase{"Location0Day364Wraps", 1.0f, 0.0f, 50.0f, 2.0f, 364, 1},
                      GaussCase{"Location100Day282Forward", 1.0f, 100.0f, 50.0f, 2.0f, 282, 182},
                      GaussCase{"Location100Day283BackThroughDay0", 1.0f, 100.0f, 50.0f, 2.0f, 283, 182},
                      GaussCase{"Location182Day0", 1.0f, 182.0f, 50.0f, 2.0f, 0, 182},
                      GaussCase{"Location182Day364", 1.0f, 182.0f, 50.0f, 2.0f, 364, 182},
                      GaussCase{"Location300Day0DoesNotWrap", 1.0f, 300.0f, 80.0f, 2.0f, 0, 300},
                      GaussCase{"Location300Day364", 1.0f, 300.0f, 80.0f, 2.0f, 364, 64}),
    ombrix_test::RowName());

TEST(Gauss, ShapeFourReference) {
  RAINPARAMETERS p = flat(0.5f, 1.0f);
  const Ombrix g(&p, 1u);
  const ombrix::DaySeries c = g.calcGauss(1.0f, 0.0f, 10.0f, 4.0f);
  EXPECT_EQ(bits(c[0]), bits(1.0f));
  EXPECT_EQ(bits(c[20]), bits(static_cast<float>(std::exp(-8.0))));
  EXPECT_EQ(bits(c[345]), bits(c[20]));
}

// ---------------------------------------------------------------------------
// State and totals

TEST(Generator, ZerosBeforeTheFirstYear) {
  RAINPARAMETERS p(500, 0.0f);
  const Ombrix g(&p, 7u);
  for (int d = 0; d < days_in_year; ++d) ASSERT_EQ(bits(g.getRain(d)), 0u) << d;
  EXPECT_EQ(g.getAnnualRain(), 0.0f);
  EXPECT_EQ(g.getPeriodRain(0, 364), 0.0f);
  for (float v : g.getProbabilityCurve()) ASSERT_EQ(v, 0.0f);
}

TEST(Generator, PeriodTotals) {
  RAINPARAMETERS p(900, 0.0f);
  Ombrix g(&p, 99u);
  g.drawYear();
  EXPECT_EQ(bits(g.getPeriodRain(0, 364)), bits(g.getAnnualRain()));
  for (int d : {0, 63, 200, 364}) EXPECT_EQ(bits(g.getPeriodRain(d, d)), bits(g.getRain(d))) << d;
  EXPECT_EQ(bits(g.getPeriodRain(10, 9)), 0u);
  // Out-of-range days count as dry and read as 0 rather than past the array.
  EXPECT_EQ(g.getRain(-1), 0.0f);
  EXPECT_EQ(g.getRain(365), 0.0f);
  EXPECT_EQ(bits(g.getPeriodRain(-5, 400)), bits(g.getAnnualRain()));
}

// ---------------------------------------------------------------------------
// Draws: exactly 730 a year, in a fixed order

// A generator whose stream starts 730 draws later gives, as its first year,
// the second year of the original — also for a year in which nothing rains.
TEST(Draws, SevenHundredThirtyPerYear) {
  for (float amplitude : {0.6f, 0.01f}) {
    RAINPARAMETERS p(amplitude, 120.0f, 40.0f, 2.0f, 10.0f, 150.0f, 50.0f, 2.0f, 0.0f);
    Ombrix whole(&p, 4242u);
    Ombrix later(&p, advanced(RNG(4242u), 730));
    whole.drawYear();
    whole.drawYear();
    later.drawYear();
    EXPECT_EQ(year_bits(whole), year_bits(later)) << "amplitude " << amplitude;
    EXPECT_EQ(bits(whole.getAnnualRain()), bits(later.getAnnualRain()));
  }
}

// Occurrence draws come first, one per day, then one volume draw per day.
TEST(Draws, OccurrenceThenVolume) {
  RAINPARAMETERS p = flat(0.3f, 2.0f);
  Ombrix g(&p, 31337u);
  RNG replica(31337u);
  g.drawYear();
  bool rainy[days_in_year];
  for (bool& r : rainy) r = 0.3f > replica.rand_halfclosed01();
  for (int d = 0; d < days_in_year; ++d) {
    float v = static_cast<float>(replica.rand_halfclosed01());
    const float rain = rainy[d] ? -static_cast<float>(std::log(static_cast<double>(1.0f - v))) * 2.0f : 0.0f;
    ASSERT_EQ(bits(g.getRain(d)), bits(rain == 0.0f ? 0.0f : rain)) << "day " << d;
  }
}

struct OccurrenceCase {
  const char* name;
  float probability;
  int expected_rainy;  // -1: as many as draws below the probability
};

void PrintTo(const OccurrenceCase& c, std::ostream* os) { *os << c.name; }

class Occurrence : public ::testing::TestWithParam<OccurrenceCase> {};

TEST_P(Occurrence, FollowsTheCut) {
  const OccurrenceCase& c = GetParam();
  RAINPARAMETERS p = flat(c.probability, 1.0f);
  Ombrix g(&p, 555u);
  RNG replica(555u);
  int rainy = 0;
  int below = 0;
  for (int year = 0; year < 4; ++year) {
    g.drawYear();
    for (int d = 0; d < days_in_year; ++d) {
      rainy += g.getRain(d) != 0.0f;
      below += double{c.probability} > replica.rand_halfclosed01();
    }
    for (int d = 0; d < days_in_year; ++d) replica.rand_halfclosed01();
  }
  EXPECT_EQ(rainy, c.expected_rainy < 0 ? below : c.expected_rainy);
}

INSTANTIATE_TEST_SUITE_P(Cases, Occurrence,
                         ::testing::Values(
                             // The float nearest 0.05 lies just above the double 0.05: it passes the cut.
                             OccurrenceCase{"Float0p05Passes", 0.05f, -1},
                             OccurrenceCase{"JustBelow0p05NeverRains", std::nextafter(0.05f, 0.0f), 0},
                             OccurrenceCase{"Amplitude0p01NeverRains", 0.01f, 0},
                             OccurrenceCase{"Probability1AlwaysRains", 1.0f, 4 * days_in_year},
                             OccurrenceCase{"ProbabilityAbove1AlwaysRains", 1.5f, 4 * days_in_year}),
                         ombrix_test::RowName());

TEST(Record, ShapeOfProbabilityAndFactorAreNotRead) {
  RAINPARAMETERS a(500, 0.0f);
  RAINPARAMETERS b = a;
  b.values[3] = -7.0f;
  b.values[8] = 0.3f;
  Ombrix ga(&a, 8u), gb(&b, 8u);
  for (int y = 0; y < 3; ++y) {
    ga.drawYear();
    gb.drawYear();
    ASSERT_EQ(year_bits(ga), year_bits(gb)) << "year " << y;
  }
}

// Fields 0 to 2 are read at every year (the probability curve follows a
// changed record); fields 4 to 7 only at construction.
TEST(Record, ChangesBetweenYears) {
  RAINPARAMETERS p(500, 0.0f);
  Ombrix g(&p, 77u);
  g.drawYear();
  p.values[0] = 0.9f;
  p.values[2] = 80.0f;
  p.values[4] = 100.0f;  // too late: the volume curve is fixed
  g.drawYear();

  RAINPARAMETERS q(500, 0.0f);
  q.values[0] = 0.9f;
  q.values[2] = 80.0f;
  Ombrix fresh(&q, advanced(RNG(77u), 730));
  fresh.drawYear();
  EXPECT_EQ(year_bits(g), year_bits(fresh));

  p.values[0] = RAINPARAMETERS(500, 0.0f)[0];
  p.values[2] = RAINPARAMETERS(500, 0.0f)[2];
  g.drawYear();
  RAINPARAMETERS r(500, 0.0f);
  Ombrix back(&r, advanced(RNG(77u), 1460));
  back.drawYear();
  EXPECT_EQ(year_bits(g), year_bits(back));
}

// ---------------------------------------------------------------------------
// Draws at the edge of single precision

TEST(Volume, DrawRoundingToOneStaysFinite) {
  // Draw 365 is the first volume draw of the year (day 0). 2^32 - 1 narrows
  // to 1.0f; it is held just below 1, so 1 - v = 2^-24.
  RAINPARAMETERS p = flat(1.0f, 1.0f);
  Ombrix g(&p, with_draw_at(365, 4294967295u));
  g.drawYear();
  const float expected = static_cast<float>(-std::log(0x1p-24));
  EXPECT_EQ(bits(g.getRain(0)), bits(expected)) << g.getRain(0);
  EXPECT_TRUE(std::isfinite(g.getAnnualRain()));
}

// The record check's overflow limit is the generator's own largest draw: on
// the largest volume it accepts, the largest draw is finite; on the next float
// up it is not, and the check refuses that record.
TEST(Volume, CheckRecordRefusesExactlyTheVolumesWhoseLargestDrawOverflows) {
  float accepted = std::numeric_limits<float>::max() / ombrix::largest_volume_factor;
  while (std::isfinite(ombrix::largest_volume_factor * std::nextafter(accepted, INFINITY)))
    accepted = std::nextafter(accepted, INFINITY);
  while (!std::isfinite(ombrix::largest_volume_factor * accepted)) accepted = std::nextafter(accepted, 0.0f);
  const float refused = std::nextafter(accepted, INFINITY);

  RAINPARAMETERS ok = flat(1.0f, accepted);
  EXPECT_FALSE(ombrix::check_record(ok).has_value()) << accepted;
  Ombrix g(&ok, with_draw_at(365, 4294967295u));
  g.drawYear();
  EXPECT_TRUE(std::isfinite(g.getRain(0))) << g.getRain(0);

  RAINPARAMETERS bad = flat(1.0f, refused);
  const auto problem = ombrix::check_record(bad);
  ASSERT_TRUE(problem.has_value()) << refused;
  EXPECT_EQ(problem->kind, ombrix::RecordProblem::Kind::volume_overflows);
  EXPECT_EQ(problem->day, 0);
  EXPECT_EQ(bits(problem->value), bits(refused));
  Ombrix h(&bad, with_draw_at(365, 4294967295u));
  h.drawYear();
  EXPECT_TRUE(std::isinf(h.getRain(0))) << h.getRain(0);
}

// A negative volume curve would give negative rain on rainy days: the check
// refuses it at its first day below 0. -0 gives +0 rain and passes.
TEST(Volume, CheckRecordRefusesANegativeVolumeCurve) {
  for (const float volume : {-2.0f, -std::numeric_limits<float>::denorm_min(), -3e37f}) {
    RAINPARAMETERS p = flat(1.0f, volume);
    const auto problem = ombrix::check_record(p);
    ASSERT_TRUE(problem.has_value()) << volume;
    EXPECT_EQ(problem->kind, ombrix::RecordProblem::Kind::volume_negative) << volume;
    EXPECT_EQ(problem->day, 0) << volume;
    EXPECT_EQ(bits(problem->value), bits(volume)) << volume;
  }
  // The generator itself writes what the check keeps out.
  RAINPARAMETERS negative = flat(1.0f, -2.0f);
  Ombrix g(&negative, 3u);
  g.drawYear();
  EXPECT_LT(g.getAnnualRain(), 0.0f);
  // A peak whose far days round to -0: the first day below 0 is named.
  const RAINPARAMETERS peak(0.3f, 180.0f, 40.0f, 2.0f, -10.0f, 190.0f, 5.0f, 2.0f, 0.0f);
  const auto problem = ombrix::check_record(peak);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->kind, ombrix::RecordProblem::Kind::volume_negative);
  const ombrix::DaySeries volume = ombrix::record_curves(peak).volume;
  ASSERT_GT(problem->day, 0);
  EXPECT_EQ(bits(volume[ombrix::day_index(problem->day - 1)]), bits(-0.0f));
  EXPECT_LT(problem->value, 0.0f);

  RAINPARAMETERS minus_zero = flat(1.0f, -0.0f);
  EXPECT_FALSE(ombrix::check_record(minus_zero).has_value());
  Ombrix z(&minus_zero, 3u);
  z.drawYear();
  for (int d = 0; d < days_in_year; ++d) ASSERT_EQ(bits(z.getRain(d)), 0u) << "day " << d;
}

// The usable MAPs are one run of whole numbers: check_record accepts the
// derived record (factor 0) of each from smallest_usable_map to
// largest_usable_map and of none around them or far above. Outside, the
// volume curve is not finite whatever the factor: a factor of -1 makes the
// amplitude 0, so what is left is the curve's own shape.
TEST(Record, UsableMapsAreOneRangeWhateverTheFactor) {
  using Kind = ombrix::RecordProblem::Kind;
  for (int map = ombrix::smallest_map; map <= 9000; ++map) {
    const bool usable = map >= ombrix::smallest_usable_map && map <= ombrix::largest_usable_map;
    ASSERT_EQ(!ombrix::check_record(RAINPARAMETERS(map, 0.0f)).has_value(), usable) << "MAP " << map;
  }
  for (const int map : {1, 22, 8618, 9000, 100000, 16777216, 1000000000, 2147483520}) {
    for (const float factor : {-1.0f, -0.3f, 0.0f, 0.3f, 5.0f}) {
      const auto problem = ombrix::check_record(RAINPARAMETERS(map, factor));
      ASSERT_TRUE(problem.has_value()) << "MAP " << map << " factor " << factor;
      EXPECT_EQ(problem->kind, Kind::volume_not_finite) << "MAP " << map << " factor " << factor;
    }
  }
  // Inside, the factor scales a positive volume amplitude by 1 + factor: a
  // factor below -1 makes it negative, -1 makes it 0.
  for (const int map : {ombrix::smallest_usable_map, 500, ombrix::largest_usable_map}) {
    EXPECT_FALSE(ombrix::check_record(RAINPARAMETERS(map, -1.0f)).has_value()) << "MAP " << map;
    const auto problem = ombrix::check_record(RAINPARAMETERS(map, -1.01f));
    ASSERT_TRUE(problem.has_value()) << "MAP " << map;
    EXPECT_EQ(problem->kind, Kind::volume_negative) << "MAP " << map;
  }
}

// record_curves gives the generator's own curves, bit for bit, without
// building a generator.
TEST(Record, CurvesAreTheGeneratorsOwn) {
  for (RAINPARAMETERS p : {RAINPARAMETERS(500, 0.1f),
                           RAINPARAMETERS(0.3f, 300.0f, 40.0f, 7.0f, 12.0f, 20.0f, 60.0f, 3.5f, 0.0f)}) {
    Ombrix g(&p, 5u);
    g.drawYear();
    const ombrix::RecordCurves curves = ombrix::record_curves(p);
    for (int d = 0; d < days_in_year; ++d) {
      const auto i = static_cast<std::size_t>(d);
      ASSERT_EQ(bits(curves.probability[i]), bits(g.getProbabilityCurve()[i])) << "day " << d;
      ASSERT_EQ(bits(curves.volume[i]), bits(g.getVolumeCurve()[i])) << "day " << d;
    }
  }
}

TEST(Volume, ZeroRainIsPositiveZero) {
  // A volume draw of 0 gives -ln(1) = -0 on a rainy day.
  RAINPARAMETERS p = flat(1.0f, 1.0f);
  Ombrix g(&p, with_draw_at(365, 0u));
  g.drawYear();
  EXPECT_EQ(bits(g.getRain(0)), 0u);
  // A negative volume curve gives -0 on dry days.
  RAINPARAMETERS negative = flat(0.3f, -2.0f);
  Ombrix n(&negative, 12u);
  n.drawYear();
  int dry = 0;
  for (int d = 0; d < days_in_year; ++d) {
    if (n.getRain(d) == 0.0f) {
      ++dry;
      ASSERT_EQ(bits(n.getRain(d)), 0u) << "day " << d;
    }
  }
  EXPECT_GT(dry, 0);
}

// ---------------------------------------------------------------------------
// Whole years against tests/reference/reference_model.py, an independent
// plain-Python rendering of the generator, KISS stream included; the CTest
// reference.tables fails when these rows differ from what it prints.

struct Pick {
  int year, day;
  std::uint32_t rain;
};

struct RunCase {
  const char* name;
  RAINPARAMETERS record;
  std::uint32_t seed;
  std::vector<Pick> picks;  // the first four rainy days of each year
  std::uint32_t totals[3];
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Reference : public ::testing::TestWithParam<RunCase> {};

TEST_P(Reference, ThreeYears) {
  RunCase c = GetParam();
  Ombrix g(&c.record, c.seed);
  for (int year = 0; year < 3; ++year) {
    g.drawYear();
    int rainy_seen = 0;
    for (int d = 0; d < days_in_year && rainy_seen < 4; ++d) {
      if (g.getRain(d) == 0.0f) continue;
      const Pick& want = c.picks[static_cast<std::size_t>(year) * 4 + static_cast<std::size_t>(rainy_seen)];
      EXPECT_EQ(want.year, year);
      EXPECT_EQ(d, want.day) << "year " << year << " rainy day " << rainy_seen;
      EXPECT_EQ(bits(g.getRain(d)), want.rain) << "year " << year << " day " << d << ": " << std::hexfloat
                                               << g.getRain(d) << " vs " << std::bit_cast<float>(want.rain);
      ++rainy_seen;
    }
    EXPECT_EQ(bits(g.getAnnualRain()), c.totals[year])
        << "year " << year << ": " << g.getAnnualRain() << " vs " << std::bit_cast<float>(c.totals[year]);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Reference,
                         ::testing::Values(RunCase{"Map500",
                                                   RAINPARAMETERS(500, 0.0f),
                                                   12345u,
                                                   {{0, 63, 0x40a59fa3u},
                                                    {0, 81, 0x3cde283du},
                                                    {0, 90, 0x3f1223d8u},
                                                    {0, 102, 0x40f31d4fu},
                                                    {1, 60, 0x400c40b9u},
                                                    {1, 61, 0x3fa5e964u},
                                                    {1, 69, 0x400d2b96u},
                                                    {1, 84, 0x406d6147u},
                                                    {2, 87, 0x4206fa9bu},
                                                    {2, 99, 0x4133adb4u},
                                                    {2, 112, 0x4047792cu},
                                                    {2, 121, 0x40713ca2u}},
                                                   {0x4406ef9bu, 0x44086225u, 0x441ae39eu}},
                                           RunCase{"EightParametersVolumePeakPast182",
                                                   RAINPARAMETERS(0.6f, 150.0f, 40.0f, 2.0f, 12.0f, 300.0f,
                                                                  60.0f, 1.5f, 0.0f),
                                                   987654321u,
                                                   {{0, 75, 0x3bb9cf14u},
                                                    {0, 88, 0x3f191d0du},
                                                    {0, 96, 0x3e9308d3u},
                                                    {0, 102, 0x3f3ce87bu},
                                                    {1, 64, 0x3ca3b978u},
                                                    {1, 71, 0x3f0e57f9u},
                                                    {1, 84, 0x3e346f52u},
                                                    {1, 87, 0x3f8e1e3du},
                                                    {2, 72, 0x3e9dcbb4u},
                                                    {2, 75, 0x3f31e1a6u},
                                                    {2, 80, 0x3f29c530u},
                                                    {2, 85, 0x3eb81f89u}},
                                                   {0x42fb7e9au, 0x42fa15edu, 0x4312d378u}}),
                         ombrix_test::RowName());

// ---------------------------------------------------------------------------
// 29 February: its own stream, the generator's rule

namespace leap {

// The generator's rule for one day, written out: rainy when the probability
// (widened) is above the occurrence draw and above the cut; rain -ln(1 - v)
// times the volume, v the volume draw narrowed and held below 1.
float rule(float probability, float volume, double u_occurrence, double u_volume) {
  const bool rainy = double{probability} > u_occurrence && double{probability} > ombrix::rain_probability_cut;
  float v = static_cast<float>(u_volume);
  if (v == 1.0f) v = ombrix::volume_draw_clamp;
  const float rain = -static_cast<float>(std::log(static_cast<double>(1.0f - v))) * volume;
  return rainy && rain != 0.0f ? rain : 0.0f;
}

struct DrawCase {
  const char* name;
  float probability;
  float volume;
  int index;           // the draw of the leap stream that is chosen (0: occurrence, 1: volume)
  std::uint32_t draw;  // its value
  bool rainy;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class LeapDayDraws : public ::testing::TestWithParam<DrawCase> {};

TEST_P(LeapDayDraws, FollowTheGeneratorsRule) {
  const DrawCase& c = GetParam();
  RAINPARAMETERS p = flat(c.probability, c.volume);
  Ombrix g(&p, 77u);
  g.drawYear();  // the probability curve is the last drawn year's
  RNG stream = with_draw_at(c.index, c.draw);
  RNG replica = stream;
  const double u_occurrence = replica.rand_halfclosed01();
  const double u_volume = replica.rand_halfclosed01();
  const float rain = ombrix::leap_day_rain(g, 58, stream);
  EXPECT_EQ(rain != 0.0f, c.rainy) << rain;
  EXPECT_EQ(bits(rain), bits(rule(c.probability, c.volume, u_occurrence, u_volume)))
      << std::hexfloat << rain << " vs " << rule(c.probability, c.volume, u_occurrence, u_volume);
  // Exactly two draws, whether rainy or not.
  EXPECT_EQ(stream.rand_int32(), replica.rand_int32());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeapDayDraws,
    ::testing::Values(DrawCase{"DrawBelowTheProbabilityRains", 0.5f, 2.0f, 0, 0u, true},
                      // u = 0.5 is not below a probability of 0.5.
                      DrawCase{"DrawAtTheProbabilityIsDry", 0.5f, 2.0f, 0, 0x80000000u, false},
                      DrawCase{"Float0p05PassesTheCut", 0.05f, 2.0f, 0, 0u, true},
                      DrawCase{"JustBelow0p05NeverRains", std::nextafter(0.05f, 0.0f), 2.0f, 0, 0u, false},
                      // 1 - 2^-32 rounds to 1.0f: held at the clamp, the largest factor.
                      DrawCase{"VolumeDrawRoundingToOneIsClamped", 1.0f, 1.0f, 1, 0xFFFFFFFFu, true}),
    ombrix_test::RowName());

TEST(LeapDay, ClampedDrawGivesTheLargestFactor) {
  RAINPARAMETERS p = flat(1.0f, 1.0f);
  Ombrix g(&p, 77u);
  g.drawYear();
  RNG stream = with_draw_at(1, 0xFFFFFFFFu);
  EXPECT_EQ(bits(ombrix::leap_day_rain(g, 0, stream)), bits(ombrix::largest_volume_factor));
}

// On a seasonal record the day's own curves are used: every day of the year,
// against the rule on that day's values, rainy days included.
TEST(LeapDay, TakesTheCurvesOfTheGivenDay) {
  RAINPARAMETERS p(500, 0.0f);
  Ombrix g(&p, 2024u);
  g.drawYear();
  RNG stream(ombrix::leap_stream_seed(2024u));
  int rainy = 0;
  for (int d = 0; d < days_in_year; ++d) {
    RNG replica = stream;
    const double u_occurrence = replica.rand_halfclosed01();
    const double u_volume = replica.rand_halfclosed01();
    const float want = rule(g.getProbabilityCurve()[ombrix::day_index(d)],
                            g.getVolumeCurve()[ombrix::day_index(d)], u_occurrence, u_volume);
    const float rain = ombrix::leap_day_rain(g, d, stream);
    ASSERT_EQ(bits(rain), bits(want)) << "day " << d << ": " << rain << " vs " << want;
    rainy += rain != 0.0f;
  }
  EXPECT_GT(rainy, 0);
}

// The generator's years are the same whether or not 29 Februaries are drawn
// between them: the leap stream is the only one that moves, two draws each.
TEST(LeapDay, LeavesTheGeneratorsYears) {
  RAINPARAMETERS p(500, 0.0f);
  Ombrix plain(&p, 1234u);
  Ombrix with_leap_days(&p, 1234u);
  RNG stream(ombrix::leap_stream_seed(1234u));
  const RNG start = stream;
  for (int year = 0; year < 8; ++year) {
    plain.drawYear();
    with_leap_days.drawYear();
    if (year % 4 == 1) (void)ombrix::leap_day_rain(with_leap_days, 211, stream);
    ASSERT_EQ(year_bits(plain), year_bits(with_leap_days)) << "year " << year;
  }
  EXPECT_EQ(stream.rand_int32(), advanced(start, 4).rand_int32());
}

struct SeedCase {
  const char* name;
  std::uint32_t seed;
  std::uint32_t leap_seed;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }

class LeapStream : public ::testing::TestWithParam<SeedCase> {};

// The documented mix, and a stream that is not the run's: over 100 years of
// main draws the leap stream's first four draws never occur in a row (the
// leap stream is not the main stream shifted), and paired draws are
// uncorrelated within four standard errors (1 / sqrt(n) for a correlation of
// independent uniforms).
TEST_P(LeapStream, IsNotTheMainStream) {
  const SeedCase& c = GetParam();
  ASSERT_EQ(ombrix::leap_stream_seed(c.seed), c.leap_seed);
  ASSERT_NE(c.leap_seed, c.seed);
  ASSERT_NE(c.leap_seed, 0u);

  constexpr int n = 100 * 2 * days_in_year;
  RNG main(c.seed);
  RNG leap_stream(c.leap_seed);
  std::vector<std::uint32_t> main_draws(n);
  for (std::uint32_t& x : main_draws) x = main.rand_int32();
  std::uint32_t first[4];
  for (std::uint32_t& x : first) x = leap_stream.rand_int32();
  for (std::size_t i = 0; i + 4 <= main_draws.size(); ++i)
    ASSERT_FALSE(std::equal(first, first + 4, main_draws.begin() + static_cast<std::ptrdiff_t>(i)))
        << "at main draw " << i;

  RNG a(c.seed);
  RNG b(c.leap_seed);
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int i = 0; i < n; ++i) {
    const double x = a.rand_halfclosed01();
    const double y = b.rand_halfclosed01();
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  const double cov = sxy / n - (sx / n) * (sy / n);
  const double r = cov / std::sqrt((sxx / n - (sx / n) * (sx / n)) * (syy / n - (sy / n) * (sy / n)));
  EXPECT_LT(std::fabs(r), 4.0 / std::sqrt(double{n})) << "correlation " << r;
}

INSTANTIATE_TEST_SUITE_P(Seeds, LeapStream,
                         ::testing::Values(SeedCase{"One", 1u, 0x9E3779B8u},
                                           SeedCase{"Seed42", 42u, 0x9E377993u},
                                           SeedCase{"ClockSecondZero", 0u, 0x9E3779B9u},
                                           SeedCase{"LargestSeed", 0xFFFFFFFFu, 0x61C88646u},
                                           // The one seed the mix takes to 0 gets 1 instead.
                                           SeedCase{"MixToZeroGivesOne", 0x9E3779B9u, 1u}),
                         ombrix_test::RowName());

}  // namespace leap

// ---------------------------------------------------------------------------
// Profiles: the chain of rainy days and the amount families

namespace profile {

using ombrix::AmountFamily;
using ombrix::Profile;

Profile persistent(float r) {
  Profile pr;
  pr.persistence = r;
  return pr;
}
Profile mixture(float r, float w, float a) {
  Profile pr;
  pr.persistence = r;
  pr.amounts = AmountFamily::mixture;
  pr.mix_weight = w;
  pr.mix_light = a;
  return pr;
}
Profile gamma(float r, float k) {
  Profile pr;
  pr.persistence = r;
  pr.amounts = AmountFamily::gamma;
  pr.gamma_shape = k;
  return pr;
}

// The profile's year written out from its documented rule, branch by branch,
// on a stream of its own: occurrence uniforms for days 0..364 compared with
// p + r(1 - p) after a rainy day, p(1 - r) after a dry one and p on the run's
// first day; then 365 volume uniforms (exponential, mixture) or one gamma
// deviate per rainy day.
class ReferenceChain {
public:
  explicit ReferenceChain(RNG rng) : rng_(rng) {}

  std::vector<float> year(const ombrix::RecordCurves& curves, const Profile& pr) {
    std::vector<bool> rainy(days_in_year);
    const double r = pr.persistence;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double value = curves.probability[d];
      const double p = value > ombrix::rain_probability_cut ? std::min(value, 1.0) : 0.0;
      double threshold = p;
      if (last_ == Last::wet) threshold = p + r * (1.0 - p);
      if (last_ == Last::dry) threshold = p * (1.0 - r);
      rainy[d] = rng_.rand_halfclosed01() < threshold;
      last_ = rainy[d] ? Last::wet : Last::dry;
    }
    std::vector<float> rain(days_in_year, 0.0f);
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const float volume = curves.volume[d];
      float amount = 0.0f;
      if (pr.amounts == AmountFamily::gamma) {
        if (!rainy[d]) continue;
        const double k = pr.gamma_shape;
        amount = static_cast<float>(rng_.gamma(k, 1.0) * (double{volume} / k));
      } else {
        const double u = rng_.rand_halfclosed01();
        if (!rainy[d]) continue;
        if (pr.amounts == AmountFamily::exponential) {
          float v = static_cast<float>(u);
          if (v == 1.0f) v = ombrix::volume_draw_clamp;
          amount = -static_cast<float>(std::log(static_cast<double>(1.0f - v))) * volume;
        } else {
          const double w = pr.mix_weight;
          const double a = pr.mix_light;
          const double b = (1.0 - w * a) / (1.0 - w);
          const bool light = u < w;
          double rescaled = light ? u * (1.0 / w) : (u - w) * (1.0 / (1.0 - w));
          if (rescaled >= 1.0) rescaled = std::nextafter(1.0, 0.0);
          amount = static_cast<float>(-std::log(1.0 - rescaled) * (light ? a : b) * double{volume});
        }
      }
      rain[d] = amount == 0.0f ? 0.0f : amount;
    }
    return rain;
  }

private:
  enum class Last { none, dry, wet };
  RNG rng_;
  Last last_ = Last::none;
};

struct ReferenceCase {
  const char* name;
  RAINPARAMETERS record;
  Profile profile;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class ProfileReference : public ::testing::TestWithParam<ReferenceCase> {};

// Four years day by day, bit for bit: the draw order, the thresholds, the
// state carried from one drawYear to the next and each family's precision.
TEST_P(ProfileReference, FourYearsFollowTheRule) {
  const ReferenceCase& c = GetParam();
  RAINPARAMETERS record = c.record;
  Ombrix g(&record, 2718u, c.profile);
  ReferenceChain reference{RNG(2718u)};
  const ombrix::RecordCurves curves = ombrix::record_curves(record);
  int rainy = 0;
  for (int year = 0; year < 4; ++year) {
    g.drawYear();
    const std::vector<float> want = reference.year(curves, c.profile);
    float total = 0.0f;
    for (int d = 0; d < days_in_year; ++d) {
      const float got = g.getRain(d);
      ASSERT_EQ(bits(got), bits(want[ombrix::day_index(d)]))
          << "year " << year << " day " << d << ": " << got << " vs " << want[ombrix::day_index(d)];
      total += got;
      rainy += g.isRainyDay(d);
    }
    EXPECT_EQ(bits(g.getAnnualRain()), bits(total)) << "year " << year;
  }
  EXPECT_GT(rainy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileReference,
    ::testing::Values(
        ReferenceCase{"PersistentExponentialSeasonal", RAINPARAMETERS(500, 0.0f), persistent(0.6f)},
        ReferenceCase{"MixtureSeasonal", RAINPARAMETERS(500, 0.0f), mixture(0.4f, 0.7f, 0.3f)},
        ReferenceCase{"MixtureWithoutPersistence", RAINPARAMETERS(800, 0.1f), mixture(0.0f, 0.5f, 0.5f)},
        ReferenceCase{"MixtureOfWeightZero", RAINPARAMETERS(300, 0.0f), mixture(0.3f, 0.0f, 0.4f)},
        ReferenceCase{"GammaBelowShapeOne", RAINPARAMETERS(500, 0.0f), gamma(0.5f, 0.6f)},
        ReferenceCase{"GammaShapeTwoAndAHalf", RAINPARAMETERS(500, 0.0f), gamma(0.2f, 2.5f)},
        // Probability above 1 is held at 1: after a dry day 1 - r.
        ReferenceCase{"ProbabilityAboveOne", flat(1.5f, 3.0f), mixture(0.5f, 0.6f, 0.2f)}),
    ombrix_test::RowName());

// A caller may change the probability fields between years: the thresholds
// follow the new curve, and the chain still carries the last day over.
TEST(ProfileDraws, ThresholdsFollowARecordChangedBetweenYears) {
  RAINPARAMETERS record(500, 0.0f);
  const Profile pr = mixture(0.6f, 0.5f, 0.3f);
  Ombrix g(&record, 31u, pr);
  ReferenceChain reference{RNG(31u)};
  for (int year = 0; year < 4; ++year) {
    record.values[ombrix::kProbabilityAmplitude] = year % 2 == 0 ? 0.3f : 0.8f;
    record.values[ombrix::kProbabilityLocation] = 100.0f + 50.0f * static_cast<float>(year);
    g.drawYear();
    const std::vector<float> want = reference.year(ombrix::record_curves(record), pr);
    for (int d = 0; d < days_in_year; ++d)
      ASSERT_EQ(bits(g.getRain(d)), bits(want[ombrix::day_index(d)])) << "year " << year << " day " << d;
  }
}

// The default profile and any profile with r = 0 and exponential amounts (the
// mixture's fields are not read then) draw the original model's bits through
// both new constructors.
TEST(ProfileDraws, OriginalProfilesGiveTheOldConstructorsBits) {
  RAINPARAMETERS record(500, 0.0f);
  Profile unread = persistent(0.0f);
  unread.mix_weight = 0.5f;
  unread.gamma_shape = 3.0f;
  for (const Profile& pr : {Profile{}, unread}) {
    ASSERT_TRUE(ombrix::is_original(pr));
    Ombrix old_seeded(&record, 99u);
    Ombrix new_seeded(&record, 99u, pr);
    Ombrix old_state(&record, RNG(5u, 6u, 7u, 8u));
    Ombrix new_state(&record, RNG(5u, 6u, 7u, 8u), pr);
    for (int year = 0; year < 5; ++year) {
      old_seeded.drawYear();
      new_seeded.drawYear();
      old_state.drawYear();
      new_state.drawYear();
      ASSERT_EQ(year_bits(old_seeded), year_bits(new_seeded)) << "year " << year;
      ASSERT_EQ(year_bits(old_state), year_bits(new_state)) << "year " << year;
      ASSERT_EQ(bits(old_seeded.getAnnualRain()), bits(new_seeded.getAnnualRain()));
    }
  }
}

// With r = 0 a mixture rains on exactly the original model's days, year after
// year: the occurrence rule is the same and each year takes 730 uniforms.
TEST(ProfileDraws, MixtureWithoutPersistenceRainsOnTheOriginalsDays) {
  RAINPARAMETERS record(650, 0.0f);
  Ombrix original(&record, 4242u);
  Ombrix mixed(&record, 4242u, mixture(0.0f, 0.8f, 0.25f));
  int differing_amounts = 0;
  for (int year = 0; year < 20; ++year) {
    original.drawYear();
    mixed.drawYear();
    for (int d = 0; d < days_in_year; ++d) {
      ASSERT_EQ(original.isRainyDay(d), mixed.isRainyDay(d)) << "year " << year << " day " << d;
      differing_amounts += original.getRain(d) != mixed.getRain(d);
    }
  }
  EXPECT_GT(differing_amounts, 0);
}

// The largest volume draw, 1 - 2^-32, on the heavy component: finite, about
// -ln(2^-32 / (1 - w)) times b V.
TEST(ProfileDraws, LargestMixtureDrawIsFinite) {
  RAINPARAMETERS record = flat(1.0f, 2.0f);
  const Profile pr = mixture(0.0f, 0.5f, 0.2f);
  Ombrix g(&record, with_draw_at(days_in_year, 0xFFFFFFFFu), pr);
  g.drawYear();
  const double b = (1.0 - 0.5 * double{0.2f}) / 0.5;
  const double want = (32.0 * std::log(2.0) + std::log(0.5)) * b * 2.0;
  EXPECT_NEAR(g.getRain(0), want, 1e-5 * want);
}

// Wet and dry spells of a constant-probability chain are geometric: a wet
// spell goes on with chance p + r(1 - p), a dry one with 1 - p(1 - r).
// Pearson's chi-square over the lengths 1, 2, ... (each bin expecting at least
// 20 spells) and the tail, against its 0.999 quantile (Wilson-Hilferty).
struct SpellCase {
  const char* name;
  float probability;
  float persistence;
};

void PrintTo(const SpellCase& c, std::ostream* os) { *os << c.name; }

class SpellLengths : public ::testing::TestWithParam<SpellCase> {};

double chi_square_999(int df) {
  const double z = 3.090232306;  // the standard normal's 0.999 quantile
  const double t = 2.0 / (9.0 * df);
  return df * std::pow(1.0 - t + z * std::sqrt(t), 3.0);
}

// The statistic of observed spell counts (index = length, 0 unused) against
// the geometric law with continuation chance q.
struct ChiSquare {
  double statistic;
  int df;
};
ChiSquare geometric_chi_square(const std::vector<int>& counts, int spells, double q) {
  double statistic = 0.0;
  int bins = 0;
  double tail = 1.0;  // P(length >= k)
  int seen = 0;
  for (int k = 1;; ++k) {
    const double expected = spells * tail * (1.0 - q);
    const double expected_tail = spells * tail * q;
    const auto index = static_cast<std::size_t>(k);
    const int observed = index < counts.size() ? counts[index] : 0;
    if (expected < 20.0 || expected_tail < 20.0) {
      // Length k and above, together.
      const double rest = spells * tail;
      const int observed_rest = spells - seen;
      statistic += (observed_rest - rest) * (observed_rest - rest) / rest;
      ++bins;
      break;
    }
    statistic += (observed - expected) * (observed - expected) / expected;
    ++bins;
    seen += observed;
    tail *= q;
  }
  return {statistic, bins - 1};
}

TEST_P(SpellLengths, AreGeometric) {
  const SpellCase& c = GetParam();
  RAINPARAMETERS record = flat(c.probability, 4.0f);
  Ombrix g(&record, 8080u, mixture(c.persistence, 0.5f, 0.5f));
  std::vector<int> wet(200, 0);
  std::vector<int> dry(200, 0);
  int wet_spells = 0;
  int dry_spells = 0;
  bool first_spell = true;
  bool current = false;
  int length = 0;
  for (int year = 0; year < 400; ++year) {
    g.drawYear();
    for (int d = 0; d < days_in_year; ++d) {
      const bool rainy = g.isRainyDay(d);
      if (length > 0 && rainy != current) {
        // The run's first spell is cut by its start: left out.
        if (!first_spell) {
          auto& counts = current ? wet : dry;
          if (static_cast<std::size_t>(length) >= counts.size())
            counts.resize(static_cast<std::size_t>(length) + 1);
          ++counts[static_cast<std::size_t>(length)];
          ++(current ? wet_spells : dry_spells);
        }
        first_spell = false;
        length = 0;
      }
      current = rainy;
      ++length;
    }
  }
  const double p = c.probability;
  const double r = c.persistence;
  const ChiSquare w = geometric_chi_square(wet, wet_spells, p + r * (1.0 - p));
  const ChiSquare dr = geometric_chi_square(dry, dry_spells, 1.0 - p * (1.0 - r));
  EXPECT_GE(w.df, 3);
  EXPECT_GE(dr.df, 3);
  EXPECT_LT(w.statistic, chi_square_999(w.df)) << "wet spells: " << wet_spells << ", df " << w.df;
  EXPECT_LT(dr.statistic, chi_square_999(dr.df)) << "dry spells: " << dry_spells << ", df " << dr.df;
}

INSTANTIATE_TEST_SUITE_P(Chains, SpellLengths,
                         ::testing::Values(SpellCase{"Moderate", 0.4f, 0.5f},
                                           SpellCase{"StrongPersistence", 0.2f, 0.8f},
                                           SpellCase{"WetClimate", 0.7f, 0.3f},
                                           SpellCase{"NoPersistence", 0.5f, 0.0f}),
                         ombrix_test::RowName());

// The wet share of a constant-probability chain is p and its lag-1
// correlation r, each within four standard errors: the share's from the
// chain's variance, p(1 - p)(1 + r) / ((1 - r) n); the correlation's from
// 40 batches of 50 years (batch means).
TEST(ProfileDraws, WetShareAndLag1CorrelationOfAConstantChain) {
  const double p = 0.35;
  const double r = 0.55;
  RAINPARAMETERS record = flat(0.35f, 4.0f);
  Ombrix g(&record, 1717u, mixture(0.55f, 0.3f, 0.5f));
  const int batches = 40;
  const int years = 50;
  double wet = 0.0;
  std::vector<double> correlations;
  bool before = false;
  bool has_before = false;
  for (int b = 0; b < batches; ++b) {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int year = 0; year < years; ++year) {
      g.drawYear();
      for (int d = 0; d < days_in_year; ++d) {
        const double x = g.isRainyDay(d) ? 1.0 : 0.0;
        wet += x;
        if (has_before) {
          const double y = before ? 1.0 : 0.0;
          n += 1;
          sx += y;
          sy += x;
          sxx += y * y;
          syy += x * x;
          sxy += x * y;
        }
        before = x != 0.0;
        has_before = true;
      }
    }
    const double cov = sxy / n - (sx / n) * (sy / n);
    correlations.push_back(cov /
                           std::sqrt((sxx / n - (sx / n) * (sx / n)) * (syy / n - (sy / n) * (sy / n))));
  }
  const double days = double{batches} * years * days_in_year;
  const double share_se = std::sqrt(p * (1.0 - p) * (1.0 + r) / ((1.0 - r) * days));
  EXPECT_NEAR(wet / days, p, 4.0 * share_se);
  double mean = 0.0;
  for (double x : correlations) mean += x;
  mean /= batches;
  double variance = 0.0;
  for (double x : correlations) variance += (x - mean) * (x - mean);
  const double se = std::sqrt(variance / (batches - 1) / batches);
  EXPECT_NEAR(mean, r, 4.0 * se) << "standard error " << se;
}

// The day before day 0 is day 364 of the year drawn before: over 3000 year
// ends, day 0 follows it with p + r(1 - p) or p(1 - r), each within four
// binomial standard errors. The run's first day follows no day: over 4000
// generators it is rainy with chance p.
TEST(ProfileDraws, PersistenceCarriesAcrossYearsAndTheFirstDayHasNone) {
  const double p = 0.3;
  const double r = 0.6;
  RAINPARAMETERS record = flat(0.3f, 4.0f);
  Ombrix g(&record, 6060u, persistent(0.6f));
  int after_wet = 0, wet_after_wet = 0, after_dry = 0, wet_after_dry = 0;
  g.drawYear();
  for (int year = 0; year < 3000; ++year) {
    const bool last = g.isRainyDay(days_in_year - 1);
    g.drawYear();
    (last ? after_wet : after_dry) += 1;
    (last ? wet_after_wet : wet_after_dry) += g.isRainyDay(0);
  }
  const auto binomial_se = [](double q, int n) { return std::sqrt(q * (1.0 - q) / n); };
  const double q_wet = p + r * (1.0 - p);
  const double q_dry = p * (1.0 - r);
  EXPECT_NEAR(double(wet_after_wet) / after_wet, q_wet, 4.0 * binomial_se(q_wet, after_wet));
  EXPECT_NEAR(double(wet_after_dry) / after_dry, q_dry, 4.0 * binomial_se(q_dry, after_dry));

  const int runs = 4000;
  int first_wet = 0;
  for (std::uint32_t seed = 1; seed <= runs; ++seed) {
    Ombrix fresh(&record, seed, persistent(0.9f));
    fresh.drawYear();
    first_wet += fresh.isRainyDay(0);
  }
  EXPECT_NEAR(double(first_wet) / runs, p, 4.0 * binomial_se(p, runs));
}

// A generator started from the stream jumped past k years and told the state
// of day 364 of year k - 1 draws year k exactly as the generator that drew
// every year before it, whichever the state was; told the other state, it
// differs on day 0 at least once over these years (no day of this flat curve
// is cut, so the day before decides).
TEST(ProfileDraws, DayBeforeSetLikeTheYearBeforeGivesItsNextYear) {
  RAINPARAMETERS record = flat(0.3f, 4.0f);
  for (const Profile& profile : {persistent(0.6f), mixture(0.8f, 0.7f, 0.3f)}) {
    Ombrix whole(&record, 5150u, profile);
    whole.drawYear();
    int differs_on_day_0 = 0;
    for (int year = 1; year <= 40; ++year) {
      const bool wet = whole.isRainyDay(days_in_year - 1);
      whole.drawYear();
      RNG jumped(5150u);
      jumped.discard(std::uint64_t{730} * static_cast<std::uint64_t>(year));
      Ombrix same(&record, jumped, profile), other(&record, jumped, profile);
      same.setDayBefore(wet);
      other.setDayBefore(!wet);
      same.drawYear();
      other.drawYear();
      for (int d = 0; d < days_in_year; ++d)
        ASSERT_EQ(bits(same.getRain(d)), bits(whole.getRain(d))) << "year " << year << ", day " << d;
      differs_on_day_0 += other.isRainyDay(0) != whole.isRainyDay(0);
    }
    EXPECT_GT(differs_on_day_0, 0);
  }
}

// The amounts of rainy days against the family's distribution function
// (Kolmogorov-Smirnov), on a flat volume of 5 mm with persistence.
struct AmountCase {
  const char* name;
  Profile profile;
};

void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.name; }

class Amounts : public ::testing::TestWithParam<AmountCase> {};

// P(amount <= x) for a mean of v: the gamma ones for the shapes with a
// closed form (whole k, and k = 1/2).
double amount_cdf(const Profile& pr, double v, double x) {
  switch (pr.amounts) {
    case AmountFamily::exponential:
      return 1.0 - std::exp(-x / v);
    case AmountFamily::mixture: {
      const double w = pr.mix_weight;
      const double a = pr.mix_light;
      const double b = (1.0 - w * a) / (1.0 - w);
      return 1.0 - w * std::exp(-x / (a * v)) - (1.0 - w) * std::exp(-x / (b * v));
    }
    case AmountFamily::gamma: {
      const double k = pr.gamma_shape;
      const double y = k * x / v;
      if (k == 0.5) return std::erf(std::sqrt(y));
      double term = 1.0, sum = 0.0;
      for (int j = 0; j < static_cast<int>(k); ++j) {
        sum += term;
        term *= y / (j + 1);
      }
      return 1.0 - std::exp(-y) * sum;
    }
  }
  return 0.0;
}

TEST_P(Amounts, FollowTheirDistribution) {
  const AmountCase& c = GetParam();
  RAINPARAMETERS record = flat(0.5f, 5.0f);
  Ombrix g(&record, 31u, c.profile);
  std::vector<double> amounts;
  for (int year = 0; year < 100; ++year) {
    g.drawYear();
    for (int d = 0; d < days_in_year; ++d)
      if (g.isRainyDay(d)) amounts.push_back(g.getRain(d));
  }
  const double v = 5.0;
  const ombrix_test::KsResult ks =
      ombrix_test::ks_test(amounts, [&](double x) { return amount_cdf(c.profile, v, x); });
  EXPECT_GT(ks.p_value, 1e-3) << amounts.size() << " amounts, D = " << ks.d;
}

INSTANTIATE_TEST_SUITE_P(Families, Amounts,
                         ::testing::Values(AmountCase{"PersistentExponential", persistent(0.3f)},
                                           AmountCase{"MildMixture", mixture(0.3f, 0.5f, 0.7f)},
                                           AmountCase{"SkewedMixture", mixture(0.3f, 0.9f, 0.1f)},
                                           AmountCase{"GammaShapeHalf", gamma(0.3f, 0.5f)},
                                           AmountCase{"GammaShapeTwo", gamma(0.3f, 2.0f)},
                                           AmountCase{"GammaShapeThree", gamma(0.0f, 3.0f)}),
                         ombrix_test::RowName());

// 29 February under a profile follows 28 February's state with 28
// February's curves: after a rainy 28 February u = 0.7 is below
// p + r(1 - p) = 0.8 and rains, after a dry one it is above p(1 - r) = 0.2.
// Its amount is the family's, from the second leap draw.
TEST(ProfileLeapDay, FollowsTheDayBeforeAndTheFamily) {
  RAINPARAMETERS record = flat(0.5f, 2.0f);
  const Profile pr = mixture(0.6f, 0.5f, 0.4f);
  Ombrix g(&record, 77u, pr);
  g.drawYear();
  int wet_day = -1, dry_day = -1;
  for (int d = 0; d < days_in_year; ++d) (g.isRainyDay(d) ? wet_day : dry_day) = d;
  ASSERT_GE(wet_day, 0);
  ASSERT_GE(dry_day, 0);
  const std::uint32_t u_07 = static_cast<std::uint32_t>(0.7 * 4294967296.0);

  RNG after_wet = with_draw_at(0, u_07);
  RNG replica = after_wet;
  replica.rand_halfclosed01();
  const double u_volume = replica.rand_halfclosed01();
  const float rain = ombrix::leap_day_rain(g, wet_day, after_wet);
  const double b = (1.0 - 0.5 * double{0.4f}) / 0.5;
  const double rescaled = u_volume < 0.5 ? u_volume * 2.0 : (u_volume - 0.5) * 2.0;
  const float want =
      static_cast<float>(-std::log(1.0 - rescaled) * (u_volume < 0.5 ? double{0.4f} : b) * 2.0);
  EXPECT_EQ(bits(rain), bits(want)) << rain << " vs " << want;
  EXPECT_EQ(after_wet.rand_int32(), replica.rand_int32());  // two draws

  RNG after_dry = with_draw_at(0, u_07);
  EXPECT_EQ(bits(ombrix::leap_day_rain(g, dry_day, after_dry)), 0u);
  replica = with_draw_at(0, u_07);
  replica.rand_int32();
  replica.rand_int32();
  EXPECT_EQ(after_dry.rand_int32(), replica.rand_int32());  // two draws, dry or not
}

// Drawing 29 Februaries changes no other day under a profile: the day after
// still follows 28 February (the chain does not see the leap day), for
// every family.
TEST(ProfileLeapDay, LeavesEveryOtherDay) {
  RAINPARAMETERS record(500, 0.0f);
  for (const Profile& pr : {persistent(0.7f), mixture(0.5f, 0.6f, 0.3f), gamma(0.5f, 0.7f)}) {
    Ombrix plain(&record, 1234u, pr);
    Ombrix with_leap_days(&record, 1234u, pr);
    RNG stream(ombrix::leap_stream_seed(1234u));
    int leap_rainy = 0;
    for (int year = 0; year < 40; ++year) {
      plain.drawYear();
      with_leap_days.drawYear();
      for (int day : {211, 364}) leap_rainy += ombrix::leap_day_rain(with_leap_days, day, stream) != 0.0f;
      ASSERT_EQ(year_bits(plain), year_bits(with_leap_days)) << "year " << year;
    }
    EXPECT_GT(leap_rainy, 0);
  }
}

// check_profile: each range's ends, NaN, and the first field out of range
// when several are.
struct CheckCase {
  const char* name;
  Profile profile;
  bool accepted;
  ombrix::ProfileProblem::Field field;  // when refused
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckProfile : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckProfile, NamesTheFieldOutOfRange) {
  const CheckCase& c = GetParam();
  const std::optional<ombrix::ProfileProblem> problem = ombrix::check_profile(c.profile);
  ASSERT_EQ(!problem.has_value(), c.accepted);
  if (problem) {
    EXPECT_STREQ(ombrix::profile_field_name(problem->field), ombrix::profile_field_name(c.field));
  }
}

class CheckPrecision : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckPrecision, NamesTheFieldSinglePrecisionCannotCarry) {
  const CheckCase& c = GetParam();
  const std::optional<ombrix::ProfileProblem> problem = ombrix::check_precision(c.profile);
  ASSERT_EQ(!problem.has_value(), c.accepted);
  if (problem) {
    EXPECT_STREQ(ombrix::profile_field_name(problem->field), ombrix::profile_field_name(c.field));
  }
}

using Field = ombrix::ProfileProblem::Field;
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Ranges, CheckProfile,
    ::testing::Values(CheckCase{"Default", Profile{}, true, Field::persistence},
                      CheckCase{"PersistenceJustBelowOne", persistent(std::nextafter(1.0f, 0.0f)), true,
                                Field::persistence},
                      CheckCase{"PersistenceOne", persistent(1.0f), false, Field::persistence},
                      CheckCase{"PersistenceNegative", persistent(-0.01f), false, Field::persistence},
                      CheckCase{"PersistenceNaN", persistent(nan_value), false, Field::persistence},
                      CheckCase{"MixWeightZeroLightOne", mixture(0.0f, 0.0f, 1.0f), true, Field::mix_weight},
                      CheckCase{"MixWeightOne", mixture(0.0f, 1.0f, 0.5f), false, Field::mix_weight},
                      CheckCase{"MixLightZero", mixture(0.0f, 0.5f, 0.0f), false, Field::mix_light},
                      CheckCase{"MixLightAboveOne", mixture(0.0f, 0.5f, 1.01f), false, Field::mix_light},
                      CheckCase{"GammaShapeZero", gamma(0.0f, 0.0f), false, Field::gamma_shape},
                      CheckCase{"GammaShapeInfinite", gamma(0.0f, inf_value), false, Field::gamma_shape},
                      CheckCase{"GammaShapeTiny", gamma(0.0f, 1e-30f), true, Field::gamma_shape},
                      // Checked whatever the family: an unread field must still be in range.
                      CheckCase{"UnreadGammaShapeNaN",
                                [] {
                                  Profile pr = mixture(0.2f, 0.5f, 0.5f);
                                  pr.gamma_shape = nan_value;
                                  return pr;
                                }(),
                                false, Field::gamma_shape},
                      CheckCase{"PersistenceBeforeMixWeight", mixture(1.5f, 2.0f, 0.5f), false,
                                Field::persistence}),
    ombrix_test::RowName());

// check_precision: where single precision cannot carry amounts in range.
// The gamma bound lies between shapes 0.0709 and 0.071 (the share at the
// largest float volume crosses 1e-6 there); a mixture's components need a
// weight of 2^-18, its light mean 2^-24.
INSTANTIATE_TEST_SUITE_P(
    Precision, CheckPrecision,
    ::testing::Values(
        CheckCase{"Default", Profile{}, true, Field::gamma_shape},
        CheckCase{"GammaShapeOne", gamma(0.0f, 1.0f), true, Field::gamma_shape},
        CheckCase{"GammaShapeAboveTheBound", gamma(0.0f, 0.071f), true, Field::gamma_shape},
        CheckCase{"GammaShapeBelowTheBound", gamma(0.0f, 0.0709f), false, Field::gamma_shape},
        CheckCase{"GammaShapeTiny", gamma(0.0f, 1e-7f), false, Field::gamma_shape},
        CheckCase{"TinyShapeUnderAnotherFamily",
                  [] {
                    Profile pr = mixture(0.0f, 0.5f, 0.5f);
                    pr.gamma_shape = 1e-7f;
                    return pr;
                  }(),
                  true, Field::gamma_shape},
        CheckCase{"MixWeightZeroLightTiny", mixture(0.0f, 0.0f, 1e-30f), true, Field::mix_weight},
        CheckCase{"MixWeightSmallest", mixture(0.0f, 0x1p-18f, 0.5f), true, Field::mix_weight},
        CheckCase{"MixWeightBelowSmallest", mixture(0.0f, 0x1p-19f, 0.5f), false, Field::mix_weight},
        CheckCase{"MixHeavyComponentSmallest", mixture(0.0f, 1.0f - 0x1p-18f, 0.5f), true, Field::mix_weight},
        CheckCase{"MixHeavyComponentTooRare", mixture(0.0f, 0.999999f, 1e-6f), false, Field::mix_weight},
        CheckCase{"MixLightSmallest", mixture(0.0f, 0.5f, 0x1p-24f), true, Field::mix_light},
        CheckCase{"MixLightBelowSmallest", mixture(0.0f, 0.5f, 0x1p-25f), false, Field::mix_light}),
    ombrix_test::RowName());

// The share of x^k / Gamma(k + 1) against closed forms of the gamma CDF:
// 1 - e^-x for k = 1 and 1 - e^-x (1 + x) for k = 2, at x far below 1.
TEST(GammaShare, MatchesTheClosedFormsOfTheCdf) {
  for (const double x : {1e-12, 1e-30, 1e-80}) {
    EXPECT_NEAR(ombrix::gamma_share_below(1.0, x), -std::expm1(-x), 1e-10 * x) << x;
    EXPECT_NEAR(ombrix::gamma_share_below(2.0, x), x * x / 2.0, 1e-10 * x * x) << x;
  }
  EXPECT_EQ(ombrix::gamma_share_below(0.5, 0.0), 0.0);
}

// The generator's rainy days that narrow to 0 mm under a small shape: their
// share is P(X < 2^-150 k / V), the figure check_precision bounds (here at a
// volume of 4 mm, not the largest float, so it is ~4.6e-3).
TEST(GammaShare, GivesTheShareOfRainyDaysDrawnAsZero) {
  RAINPARAMETERS record = flat(0.5f, 4.0f);
  const float k = 0.05f;
  Ombrix g(&record, 2027u, gamma(0.0f, k));
  const double volume = ombrix::record_curves(record).volume[0];
  const double expected = ombrix::gamma_share_below(k, std::ldexp(1.0, -150) * k / volume);
  double rainy = 0;
  double zero = 0;
  for (int year = 0; year < 200; ++year) {
    g.drawYear();
    const ombrix::DaySeries rain = ombrix::year_rain(g);
    for (int d = 0; d < days_in_year; ++d) {
      if (!g.isRainyDay(d)) continue;
      rainy += 1;
      zero += rain[static_cast<std::size_t>(d)] == 0.0f ? 1 : 0;
    }
  }
  const double se = std::sqrt(expected * (1 - expected) / rainy);
  EXPECT_NEAR(zero / rainy, expected, 4 * se) << "rainy days " << rainy << ", zero " << zero;
}

// A mixture's heavy share multiplies the largest exponential factor: the
// record is usable for the original model and for gamma amounts, not for a
// mixture whose largest amount, -ln(2^-53) times the heavy share times the
// volume, passes the largest float (3.4e38) on the curve's peak.
TEST(CheckAmounts, RefusesAMixtureWhoseHeavyShareOverflows) {
  const auto record = [](float amplitude) {
    return RAINPARAMETERS(0.3f, 150, 60, 2, amplitude, 200, 5, 2, 0);
  };
  const Profile heavy = mixture(0.0f, 0.99f, 0.5f);  // heavy share 50.5: largest factor about 1854
  ASSERT_FALSE(ombrix::check_record(record(1e36f)));
  const std::optional<ombrix::RecordProblem> problem = ombrix::check_amounts(record(1e36f), heavy);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->kind, ombrix::RecordProblem::Kind::volume_overflows);
  // The first day whose curve, 1e36 exp(-(200 - d)^2 / 50), times 1855 passes
  // 3.4e38: 200 - d = 9.
  EXPECT_EQ(problem->day, 191);
  EXPECT_FALSE(ombrix::check_amounts(record(1e35f), heavy));  // 1855e35 is below 3.4e38
  EXPECT_FALSE(ombrix::check_amounts(record(1e36f), Profile{}));
  EXPECT_FALSE(ombrix::check_amounts(record(1e36f), gamma(0.0f, 0.5f)));
}

// The occurrence cut keeps its meaning under persistence: a day whose curve
// is at or below it never rains, even right after a rainy day (with p = 0 the
// rule p + r(1 - p) alone would give it the chance r). A short season of high
// chance with strong persistence makes many wet days border cut days.
TEST(ProfileCut, CutDaysStayDryAfterWetDays) {
  RAINPARAMETERS record(0.9f, 180, 10, 2, 10, 180, 60, 2, 0);
  const ombrix::DaySeries curve = ombrix::record_curves(record).probability;
  Ombrix generator(&record, 12345u, persistent(0.9f));
  long wet_before_cut_day = 0;
  for (int year = 0; year < 1000; ++year) {
    generator.drawYear();
    for (int day = 1; day < days_in_year; ++day) {
      if (static_cast<double>(curve[ombrix::day_index(day)]) > ombrix::rain_probability_cut) continue;
      wet_before_cut_day += generator.isRainyDay(day - 1);
      ASSERT_EQ(generator.getRain(day), 0.0f) << "year " << year << " day " << day;
    }
  }
  EXPECT_GT(wet_before_cut_day, 100);  // the case was met, not avoided
}

// Curves set between years (a change scenario's) take effect under a profile
// too: its day thresholds follow the curve set, not the one before.
TEST(ProfileCurves, SetCurvesReachThePersistentChain) {
  RAINPARAMETERS record(500, 0.0f);
  Ombrix generator(&record, 99u, persistent(0.5f));
  generator.drawYear();
  ASSERT_GT(generator.getAnnualRain(), 0.0f);
  const ombrix::RecordCurves curves = ombrix::record_curves(record);
  ombrix::DaySeries never{};
  never.fill(0.0f);
  generator.setCurves(never, curves.volume);
  for (int year = 0; year < 3; ++year) {
    generator.drawYear();
    EXPECT_EQ(generator.getAnnualRain(), 0.0f) << "year " << year;
  }
  generator.setCurves(curves.probability, curves.volume);
  generator.drawYear();
  EXPECT_GT(generator.getAnnualRain(), 0.0f);
}

}  // namespace profile

}  // namespace
