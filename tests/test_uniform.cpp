// The KISS generator: its steps from known states, its fixed points, and the
// three conversions to the unit interval at their extremes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "rng/rng.h"
#include "support/chosen_draws.h"
#include "support/param_name.h"

namespace {

using ombrix_test::cong_step;
using ombrix_test::with_first_draw;
using TAV_RNG::RNG;

TEST(Kiss, FirstDrawFromAllOnes) {
  // znew -> 36969, wnew -> 18000, CONG -> 69069 + 1234567; SHR3 of 1 worked by hand:
  // 1 ^ (1 << 17) = 0x20001; ^ (0x20001 >> 13 = 0x10) = 0x20011; ^ (0x20011 << 5) = 0x420231.
  const std::uint32_t mwc = 36969u * 65536u + 18000u;
  const std::uint32_t cong = 69069u + 1234567u;
  const std::uint32_t shr3 = 0x420231u;
  RNG rng(1, 1, 1, 1);
  EXPECT_EQ(rng.rand_int32(), (mwc ^ cong) + shr3);
}

TEST(Kiss, SeedConstructorSetsAllFourWords) {
  RNG a(42u);
  RNG b(42u, 42u, 42u, 42u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.rand_int32(), b.rand_int32()) << "draw " << i;
}

TEST(Kiss, ZeroWordsStayZero) {
  // Only the congruential generator moves: every draw is its next word.
  RNG rng(0, 0, 0, 7u);
  std::uint32_t j = 7u;
  for (int i = 0; i < 100; ++i) {
    j = cong_step(j);
    ASSERT_EQ(rng.rand_int32(), j) << "draw " << i;
  }
}

TEST(Kiss, MultiplyWithCarryFixedPoints) {
  // These z and w reproduce themselves, so MWC is a constant and each draw is
  // that constant XOR the congruential word (SHR3 held at 0).
  const std::uint32_t z = 36969u * 65536u - 1u;
  const std::uint32_t w = 18000u * 65536u - 1u;
  const std::uint32_t mwc = (z << 16) + w;
  RNG rng(z, w, 0, 5u);
  std::uint32_t j = 5u;
  for (int i = 0; i < 100; ++i) {
    j = cong_step(j);
    ASSERT_EQ(rng.rand_int32(), mwc ^ j) << "draw " << i;
  }
}

TEST(Kiss, ClockSeedingEqualsSeedConstructor) {
  // The clock seeds every word with the same second unless the second turns
  // during construction; retry until it did not.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::time_t before = std::time(nullptr);
    RNG clock_seeded;
    const std::time_t after = std::time(nullptr);
    if (before != after) continue;
    RNG seeded(static_cast<std::uint32_t>(before));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(clock_seeded.rand_int32(), seeded.rand_int32()) << "draw " << i;
    return;
  }
  GTEST_SKIP() << "the clock's second kept turning";
}

struct ConversionCase {
  const char* name;
  std::uint32_t draw;
  double open01, closed01, halfclosed01;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name << " (draw " << c.draw << ")"; }

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, MapTheDrawExactly) {
  const ConversionCase& c = GetParam();
  RNG a = with_first_draw(c.draw);
  RNG b = a;
  RNG d = a;
  ASSERT_EQ(RNG(a).rand_int32(), c.draw);
  EXPECT_EQ(a.rand_open01(), c.open01) << std::hexfloat << a.rand_open01();
  EXPECT_EQ(b.rand_closed01(), c.closed01);
  EXPECT_EQ(d.rand_halfclosed01(), c.halfclosed01);
}

INSTANTIATE_TEST_SUITE_P(Extremes, Conversions,
                         ::testing::Values(
                             // 0: open form is 2^-33, the others exactly 0.
                             ConversionCase{"Zero", 0u, 0x1p-33, 0.0, 0.0},
                             // 2^32 - 1: open 1 - 2^-33, closed exactly 1, half-closed 1 - 2^-32.
                             ConversionCase{"Largest", 4294967295u, 1.0 - 0x1p-33, 1.0, 1.0 - 0x1p-32},
                             // 2^31: the midpoint of the open and half-open forms.
                             ConversionCase{"Midpoint", 2147483648u, 0.5 + 0x1p-33,
                                            2147483648.0 / 4294967295.0, 0.5}),
                         ombrix_test::RowName());

TEST(Conversions, OpenIntervalNeverReachesItsEnds) {
  for (std::uint32_t x : {0u, 1u, 4294967294u, 4294967295u}) {
    RNG rng = with_first_draw(x);
    const double u = rng.rand_open01();
    EXPECT_GT(u, 0.0) << x;
    EXPECT_LT(u, 1.0) << x;
  }
}

TEST(Conversions, BulkFillMatchesSingleDraws) {
  RNG bulk(2024u);
  RNG single(2024u);
  std::vector<double> values(1000);
  bulk.fill_halfclosed01(values.data(), 1000);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], single.rand_halfclosed01()) << "draw " << i;
  // Both continue from the same state.
  EXPECT_EQ(bulk.rand_int32(), single.rand_int32());
}

}  // namespace
