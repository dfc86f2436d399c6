// The KISS generator: its steps from known states, its fixed points, the
// three conversions to the unit interval at their extremes, and the jump
// ahead against plain stepping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <random>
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

// ---------------------------------------------------------------- jump-ahead

using TAV_RNG::detail::State;

// The four words, so that a failure prints every one of them.
std::array<std::uint32_t, 4> words(const State& s) { return {s.z, s.w, s.jsr, s.jcong}; }

constexpr std::uint32_t z_modulus = 36969u * 65536u - 1u;  // 2422800383
constexpr std::uint32_t w_modulus = 18000u * 65536u - 1u;  // 1179647999

struct JumpStart {
  const char* name;
  State state;
};

void PrintTo(const JumpStart& c, std::ostream* os) { *os << c.name; }

// Ordinary states, and the ones each component treats apart: the
// multiply-with-carry words above their modulus (which only a state set from
// outside holds: they fall into [0, m] within two steps), the fixed points m
// and 0, and a stuck shift register.
const JumpStart jump_starts[] = {
    {"SeedOne", {1u, 1u, 1u, 1u}},
    {"Seed42", {42u, 42u, 42u, 42u}},
    {"MarsagliaExample", {521288629u, 362436069u, 123456789u, 380116160u}},
    {"AllOnesWords", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {"JustAboveModuli", {z_modulus + 1u, w_modulus + 1u, 0x80000000u, 0u}},
    {"JustBelowModuli", {z_modulus - 1u, w_modulus - 1u, 0x00000001u, 0xFFFFFFFFu}},
    {"FixedPointsAndStuckShift", {z_modulus, w_modulus, 0u, 7u}},
    {"ZeroCarryWords", {0u, 0u, 0xDEADBEEFu, 12345u}},
};

class Jump : public ::testing::TestWithParam<JumpStart> {};

// 0, 1, 2, every power of two from 4 to 2^22 and its neighbours, a year's
// 730 draws and a few hundred years of them.
std::vector<std::uint64_t> stepped_distances() {
  constexpr std::uint64_t year = 730;
  std::vector<std::uint64_t> d = {0,        1,         2,          year,        2 * year,
                                  3 * year, 10 * year, 100 * year, 1000 * year, 5000 * year};
  for (int k = 2; k <= 22; ++k) {
    const std::uint64_t p = std::uint64_t{1} << k;
    d.insert(d.end(), {p - 1, p, p + 1});
  }
  std::sort(d.begin(), d.end());
  d.erase(std::unique(d.begin(), d.end()), d.end());
  return d;
}

TEST_P(Jump, EqualsSteppingOneDrawAtATime) {
  const State start = GetParam().state;
  State stepped = start;
  std::uint64_t taken = 0;
  for (const std::uint64_t n : stepped_distances()) {
    for (; taken < n; ++taken) stepped.next();
    ASSERT_EQ(words(TAV_RNG::detail::jump_ahead(start, n)), words(stepped)) << n << " steps";
  }
}

// Jumps compose: n then k steps are n + k steps, in either order.
TEST_P(Jump, ComposesWithItself) {
  const State start = GetParam().state;
  using TAV_RNG::detail::jump_ahead;
  for (const auto& [n, k] : {std::pair<std::uint64_t, std::uint64_t>{730, 730 * 99'999},
                             {1, (std::uint64_t{1} << 63) - 1},
                             {(std::uint64_t{1} << 40) + 3, (std::uint64_t{1} << 41) + 5},
                             // the longest jump: every bit of n set
                             {std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1}}) {
    EXPECT_EQ(words(jump_ahead(jump_ahead(start, n), k)), words(jump_ahead(start, n + k))) << n << " + " << k;
    EXPECT_EQ(words(jump_ahead(jump_ahead(start, k), n)), words(jump_ahead(start, n + k))) << k << " + " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(States, Jump, ::testing::ValuesIn(jump_starts), ombrix_test::RowName());

// A slow reference for distances far beyond stepping: each component's map of
// a block of 2^20 steps, found by stepping alone (the congruential map from
// the images of 0 and 1, the shift register's from the images of the 32 unit
// vectors, a multiply-with-carry half's factor as the image of 1), applied
// once per block, and the rest stepped.
class BlockwiseReference {
public:
  static constexpr std::uint64_t block = std::uint64_t{1} << 20;

  BlockwiseReference() {
    State zero{1u, 1u, 0u, 0u};
    State one{1u, 1u, 0u, 1u};
    for (std::uint64_t i = 0; i < block; ++i) {
      zero.next();
      one.next();
    }
    cong_c_ = zero.jcong;
    cong_a_ = one.jcong - zero.jcong;
    z_factor_ = zero.z;
    w_factor_ = zero.w;
    for (int b = 0; b < 32; ++b) {
      std::uint32_t word = 1u << b;
      for (std::uint64_t i = 0; i < block; ++i) TAV_RNG::detail::shr3(word);
      shr3_columns_[static_cast<std::size_t>(b)] = word;
    }
  }

  // Precondition: the multiply-with-carry words are at most their moduli
  // (a block's factor applies to the residue).
  State advance(State s, std::uint64_t n) const {
    for (std::uint64_t i = 0; i < n % block; ++i) s.next();
    for (std::uint64_t q = n / block; q != 0; --q) {
      s.z = s.z == z_modulus ? s.z : static_cast<std::uint32_t>(std::uint64_t{s.z} * z_factor_ % z_modulus);
      s.w = s.w == w_modulus ? s.w : static_cast<std::uint32_t>(std::uint64_t{s.w} * w_factor_ % w_modulus);
      std::uint32_t image = 0;
      for (std::size_t b = 0; b < 32; ++b)
        if (((s.jsr >> b) & 1u) != 0) image ^= shr3_columns_[b];
      s.jsr = image;
      s.jcong = cong_a_ * s.jcong + cong_c_;
    }
    return s;
  }

private:
  std::uint32_t cong_a_ = 0, cong_c_ = 0, z_factor_ = 0, w_factor_ = 0;
  std::array<std::uint32_t, 32> shr3_columns_{};
};

TEST(JumpAhead, MatchesBlockwiseSteppingUpTo2To40) {
  const BlockwiseReference reference;
  std::mt19937_64 pick(20261222u);
  std::uniform_int_distribution<std::uint64_t> distance(0, std::uint64_t{1} << 40);
  const State starts[] = {{42u, 42u, 42u, 42u},
                          {521288629u, 362436069u, 123456789u, 380116160u},
                          {z_modulus - 1u, 3u, 0x80000000u, 0xFFFFFFFFu}};
  for (const State& start : starts) {
    for (int i = 0; i < 6; ++i) {
      const std::uint64_t n = distance(pick);
      ASSERT_EQ(words(TAV_RNG::detail::jump_ahead(start, n)), words(reference.advance(start, n)))
          << n << " steps from z " << start.z;
    }
    const std::uint64_t years = std::uint64_t{730} * 100'000u;  // a long series' draws
    EXPECT_EQ(words(TAV_RNG::detail::jump_ahead(start, years)), words(reference.advance(start, years)));
  }
}

// discard moves the object exactly as its draws do, whichever draw: a year's
// bulk uniforms, single uniforms of each kind, and 32-bit draws.
TEST(JumpAhead, DiscardSkipsWhatTheDrawsWouldTake) {
  RNG drawn(2024u);
  RNG skipped(2024u);
  std::vector<double> year(730);
  drawn.fill_halfclosed01(year.data(), 730);
  (void)drawn.rand_open01();
  (void)drawn.rand_closed01();
  (void)drawn.rand_halfclosed01();
  for (int i = 0; i < 1000; ++i) (void)drawn.rand_int32();
  skipped.discard(730 + 3 + 1000);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(skipped.rand_int32(), drawn.rand_int32()) << "draw " << i;

  RNG untouched(7u);
  RNG zero_jump(7u);
  zero_jump.discard(0);
  EXPECT_EQ(zero_jump.rand_int32(), untouched.rand_int32());
}

}  // namespace
