// Ziggurat tables, RNOR and REXP: the tables' published values and defining
// identities, the paths that particular 32-bit draws take, bit-for-bit
// agreement with a step-by-step rendering of the published algorithm, and the
// distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "rng/rng.h"
#include "support/bits.h"
#include "support/chosen_draws.h"
#include "support/ks_test.h"
#include "support/param_name.h"

namespace {

using ombrix_test::ks_test;
using ombrix_test::same_bits;
using ombrix_test::with_first_draw;
using TAV_RNG::RNG;

constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;
// The tables are built from 3.442619855899, while the tail adds its excess to this slightly larger
// value. The two must stay separate, because the comparisons below are bit for bit.
constexpr double kTailStart = 3.442620038986206;  // r of the normal tail
// Largest magnitude a tail draw may reach: with a uniform no smaller than 2^-33, -log(u1) is at
// most 33 ln 2, about 22.874, so the bound is 3.4426 + 0.2904764 * 22.874, about 10.087.
constexpr double kMaxNormal = kTailStart + 0.2904764 * 33 * 0.6931471805599453;
constexpr double kExpTailStart = 7.69711;

// RNG's data members are its four state words followed by the six tables, in
// declaration order, and then the values gamma keeps for its last shape; the
// object is standard-layout, so its bytes read as this.
struct Image {
  std::uint32_t z, w, jsr, jcong;
  std::uint32_t kn[128], ke[256];
  double wn[128], fn[128], we[256], fe[256];
  double gamma_a, gamma_d, gamma_c, gamma_inverse_a;
};
static_assert(std::is_standard_layout_v<RNG>);
// Catches a member added to or removed from RNG. Two swapped members of equal size would still
// pass, so the order in Image has to be kept in step by hand.
static_assert(sizeof(Image) == sizeof(RNG));

// Returns a snapshot: later draws from rng do not show in it. That is enough for the tables, which
// the callers read once and then use for a whole run.
Image image_of(const RNG& rng) {
  Image im;
  std::memcpy(&im, &rng, sizeof im);
  return im;
}

std::uint32_t magnitude(std::int32_t hz) {
  // Negating as unsigned keeps -2^31 defined: it gives 2147483648, where negating the signed value
  // would overflow.
  return hz < 0 ? 0u - static_cast<std::uint32_t>(hz) : static_cast<std::uint32_t>(hz);
}

// The normal and exponential deviates step by step as published, drawing from
// `rep` through its public uniform outputs and reading the tables of `t`.
double ref_nfix(RNG& rep, const Image& t, std::int32_t hz, std::uint32_t iz) {
  // Entered only with an hz that failed the quick test for its strip iz. Each pass ends in a tail
  // value, an accepted wedge point, or a fresh draw that either passes the quick test or starts
  // another pass.
  for (;;) {
    double x = hz * t.wn[iz];
    if (iz == 0) {
      double y;
      // Rejection sampling of the tail: x is an exponential excess over r, kept when x * x <= 2y.
      // The uniforms are taken in separate statements, u1 before u2, because swapping them would
      // change the result for the same stream.
      do {
        const double u1 = rep.rand_open01();
        x = -std::log(u1) * 0.2904764;
        const double u2 = rep.rand_open01();
        y = -std::log(u2);
      } while (x * x > y + y);
      // An hz of 0 does not get here, since kn[0] is nonzero and 0 passes the quick test, so
      // testing for > 0 is enough to pick the sign.
      return hz > 0 ? kTailStart + x : -kTailStart - x;
    }
    // The point lies in the wedge between the strip's inner and outer edges. u picks a height
    // between fn[iz] and fn[iz - 1], and x is kept if that height is under the curve. iz is at
    // least 1 here, so iz - 1 is a valid index.
    const double u = rep.rand_open01();
    if (std::exp(-0.5 * x * x) > t.fn[iz] + u * (t.fn[iz - 1] - t.fn[iz])) return x;
    hz = static_cast<std::int32_t>(rep.rand_int32());
    iz = static_cast<std::uint32_t>(hz) & 127u;
    if (magnitude(hz) < t.kn[iz]) return hz * t.wn[iz];
  }
}

double ref_rnor(RNG& rep, const Image& t) {
  const auto hz = static_cast<std::int32_t>(rep.rand_int32());
  // The strip comes from the two's complement bits, not from the magnitude: hz = -1 belongs to
  // strip 127, not strip 1. draw_for has to allow for this.
  const std::uint32_t iz = static_cast<std::uint32_t>(hz) & 127u;
  if (magnitude(hz) < t.kn[iz]) return hz * t.wn[iz];
  return ref_nfix(rep, t, hz, iz);
}

double ref_rexp(RNG& rep, const Image& t) {
  std::uint32_t jz = rep.rand_int32();
  std::uint32_t iz = jz & 255u;
  if (jz < t.ke[iz]) return jz * t.we[iz];
  for (;;) {
    // An exponential beyond any point is again exponential, so the tail is the start plus a new
    // deviate. It costs one uniform and has no rejection, unlike the normal tail.
    if (iz == 0) return kExpTailStart - std::log(rep.rand_open01());
    const double x = jz * t.we[iz];
    const double u = rep.rand_open01();
    if (std::exp(-x) > t.fe[iz] + u * (t.fe[iz - 1] - t.fe[iz])) return x;
    jz = rep.rand_int32();
    iz = jz & 255u;
    if (jz < t.ke[iz]) return jz * t.we[iz];
  }
}

// Both generators must be at the same point of the stream.
void expect_same_stream(RNG a, RNG b) {
  // The generators come in by value, so the caller's own stay where they were. A call that
  // returned the right value but used one draw too many or too few is caught here.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.rand_int32(), b.rand_int32()) << "draw " << i << " after the call";
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// ---------------------------------------------------------------- tables

TEST(ZigguratTables, PublishedValues) {
  const Image t = image_of(RNG(1u));
  // A threshold of 0 means no magnitude is below it, so strip 1 never takes the quick path in
  // either table and each of its draws goes to the wedge test.
  EXPECT_EQ(t.kn[1], 0u);
  EXPECT_EQ(t.ke[1], 0u);
  // Height of the curve at the mode. The wedge test in strip 1 reads it as fn[iz - 1] or fe[iz -
  // 1].
  EXPECT_TRUE(same_bits(t.fn[0], 1.0));
  EXPECT_TRUE(same_bits(t.fe[0], 1.0));
  // wn turns a signed draw into x, so a magnitude of 2^31 would land on the strip's outer edge.
  // The exponential draw is unsigned, hence 2^32 for we.
  EXPECT_TRUE(same_bits(t.wn[127], 3.442619855899 / kTwo31));
  EXPECT_TRUE(same_bits(t.fn[127], std::exp(-0.5 * 3.442619855899 * 3.442619855899)));
  EXPECT_TRUE(same_bits(t.we[255], 7.697117470131487 / kTwo32));
  EXPECT_TRUE(same_bits(t.fe[255], std::exp(-7.697117470131487)));
  EXPECT_NE(t.kn[0], 0u);
  // Keeps the draw -2^31, whose magnitude is exactly 2147483648, off the quick path in whichever
  // strip.
  for (int i = 0; i < 128; ++i) EXPECT_LT(t.kn[i], 2147483648u) << "kn[" << i << "]";
}

// Every strip edge follows from the one outside it, each strip has the same
// area, and the innermost strip closes the ziggurat at the mode: a wrong
// constant or a shifted index breaks one of these.
TEST(ZigguratTables, NormalStripsFollowTheirRecurrence) {
  const Image t = image_of(RNG(1u));
  const double vn = 9.91256303526217e-3;
  for (int i = 1; i <= 126; ++i) {
    // Scaling by a power of two is exact, so this recovers the edges as they were before the
    // division and the comparisons can demand equal bits.
    const double outer = t.wn[i + 1] * kTwo31, x = t.wn[i] * kTwo31;
    SCOPED_TRACE("strip " + std::to_string(i));
    EXPECT_TRUE(same_bits(x, std::sqrt(-2.0 * std::log(vn / outer + std::exp(-0.5 * outer * outer)))));
    EXPECT_TRUE(same_bits(t.fn[i], std::exp(-0.5 * x * x)));
    // The threshold is the inner edge as a fraction of the outer one. A draw below it lands at an
    // x covered by the strip at full height, so it needs no look at the curve.
    EXPECT_EQ(t.kn[i + 1], static_cast<std::uint32_t>((x / outer) * kTwo31));
    EXPECT_NEAR(outer * (t.fn[i] - t.fn[i + 1]), vn, 1e-15);
  }
  const double x1 = t.wn[1] * kTwo31;
  // The recurrence never uses this strip's area, so it shows whether dn and vn fit together. The
  // tolerance is wider than above because it depends on the digits of those constants, not just on
  // rounding.
  EXPECT_NEAR(x1 * (1.0 - t.fn[1]), vn, 1e-10);
  // The base strip is treated as a rectangle of height exp(-dn²/2) whose area includes the tail.
  // Its width q is about 3.713, so dn / q is about 0.927, and draws above that fraction go to the
  // tail.
  const double dn = 3.442619855899, q = vn / std::exp(-0.5 * dn * dn);
  EXPECT_TRUE(same_bits(t.wn[0], q / kTwo31));
  EXPECT_EQ(t.kn[0], static_cast<std::uint32_t>((dn / q) * kTwo31));
}

TEST(ZigguratTables, ExponentialStripsFollowTheirRecurrence) {
  const Image t = image_of(RNG(1u));
  const double ve = 3.949659822581572e-3;
  // Stops at 254 because each step also checks entry i + 1, and 255 is the last.
  for (int i = 1; i <= 254; ++i) {
    const double outer = t.we[i + 1] * kTwo32, x = t.we[i] * kTwo32;
    SCOPED_TRACE("strip " + std::to_string(i));
    EXPECT_TRUE(same_bits(x, -std::log(ve / outer + std::exp(-outer))));
    EXPECT_TRUE(same_bits(t.fe[i], std::exp(-x)));
    EXPECT_EQ(t.ke[i + 1], static_cast<std::uint32_t>((x / outer) * kTwo32));
    EXPECT_NEAR(outer * (t.fe[i] - t.fe[i + 1]), ve, 1e-15);
  }
  const double x1 = t.we[1] * kTwo32;
  EXPECT_NEAR(x1 * (1.0 - t.fe[1]), ve, 1e-12);
  // Same base rectangle as for the normal. Here q comes to about de + 1, or 8.697, since the area
  // under exp(-x) beyond de equals exp(-de).
  const double de = 7.697117470131487, q = ve / std::exp(-de);
  EXPECT_TRUE(same_bits(t.we[0], q / kTwo32));
  EXPECT_EQ(t.ke[0], static_cast<std::uint32_t>((de / q) * kTwo32));
}

TEST(ZigguratTables, IdenticalInEveryObject) {
  const RNG a(1u), b(0x9e3779b9u, 7u, 99u, 0u), c;  // c is seeded from the clock
  const Image ia = image_of(a), ib = image_of(b), ic = image_of(c);
  // The compared range runs from kn up to gamma_a, leaving out the state words, which differ by
  // seed, and the gamma values. Other tests rely on this equality when they use the tables of
  // RNG(1u) with generators seeded otherwise.
  const std::size_t tables = offsetof(Image, kn), size = offsetof(Image, gamma_a) - tables;
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&ia) + tables,
                        reinterpret_cast<const char*>(&ib) + tables, size),
            0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&ia) + tables,
                        reinterpret_cast<const char*>(&ic) + tables, size),
            0);
}

// The chosen-draw tests below rest on this: if the first output were not the requested one, they
// would exercise some other strip.
TEST(ZigguratSetup, FirstDrawCanBeChosen) {
  for (std::uint32_t draw : {0u, 1u, 0x80000000u, 0xffffffffu, 0x12345678u})
    EXPECT_EQ(with_first_draw(draw).rand_int32(), draw);
}

// ---------------------------------------------------------------- chosen draws

enum class Path { Quick, FixUp };

struct DrawCase {
  const char* name;
  bool normal;          // RNOR, else REXP
  std::uint32_t strip;  // iz
  bool at_threshold;    // magnitude kn/ke[iz] or just above, else just below
  bool negative;        // RNOR only: the sign of hz
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages in place of its raw bytes.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

// The 32-bit draw of strip iz with the magnitude nearest the strip's threshold
// (below it or at it).
std::uint32_t draw_for(const DrawCase& c, const Image& t) {
  const std::uint32_t mask = c.normal ? 127u : 255u;
  const std::uint32_t k = c.normal ? t.kn[c.strip] : t.ke[c.strip];
  // A negative draw is 0 - m, so m needs the low bits of -strip. For strip 127 the residue is 1,
  // and negating a value ending in 1 gives low seven bits of 127 again.
  const std::uint32_t residue = c.negative ? (0u - c.strip) & mask : c.strip;  // low bits of |hz|
  // m and k now differ by less than mask + 1, so a single step crosses the threshold. With k =
  // 1000 and normal strip 64, m = 896 + 64 = 960: below as it stands, and 1088 once stepped up.
  std::uint32_t m = (k & ~mask) | residue;                                     // same high bits as k
  if (c.at_threshold) {
    if (m < k) m += mask + 1;
  } else {
    // Needs a threshold above the residue. For strip 1, where k is 0, the subtraction would wrap,
    // so the table has no row asking for a draw below it.
    if (m >= k) m -= mask + 1;
  }
  return c.negative ? 0u - m : m;
}

class ChosenDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(ChosenDraw, TakesTheQuickPathOnlyBelowTheThreshold) {
  const DrawCase& c = GetParam();
  const Image t = image_of(RNG(1u));
  // The first draw stays the same while the other seeds vary what follows, so wedge and tail cases
  // meet both accepted and rejected candidates.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const std::uint32_t draw = draw_for(c, t);
    RNG rng = with_first_draw(draw, seed * 2654435761u, seed + 12345u, seed * 69069u + 1u);
    // Copied before rng is used, so the reference replays the same stream from its start.
    RNG rep = rng;
    const double got = c.normal ? rng.RNOR() : rng.REXP();
    SCOPED_TRACE("draw " + std::to_string(draw));
    if (!c.at_threshold) {
      const double quick = c.normal ? static_cast<std::int32_t>(draw) * t.wn[c.strip] : draw * t.we[c.strip];
      ASSERT_TRUE(same_bits(got, quick));
      // Advances the reference by the one draw a quick return may use, and expect_same_stream then
      // confirms the count.
      rep.rand_int32();  // exactly one draw
    } else {
      const double want = c.normal ? ref_rnor(rep, t) : ref_rexp(rep, t);
      ASSERT_TRUE(same_bits(got, want));
      if (c.normal && c.strip == 0) {  // the tail, with the sign of the draw
        EXPECT_GT(std::fabs(got), kTailStart);
        EXPECT_LE(std::fabs(got), kMaxNormal);
        EXPECT_EQ(got < 0, c.negative);
      }
      if (!c.normal && c.strip == 0) {
        EXPECT_GT(got, kExpTailStart);
        EXPECT_LE(got, kExpTailStart + 33 * 0.6931471805599453);
      }
    }
    expect_same_stream(rng, rep);
  }
}

// Fields in order: name, normal, strip, at_threshold, negative. Strip 1 appears only at the
// threshold, since nothing lies below 0.
INSTANTIATE_TEST_SUITE_P(Strips, ChosenDraw,
                         ::testing::Values(DrawCase{"NormalBaseBelow", true, 0, false, false},
                                           DrawCase{"NormalBaseBelowNegative", true, 0, false, true},
                                           DrawCase{"NormalTailPositive", true, 0, true, false},
                                           DrawCase{"NormalTailNegative", true, 0, true, true},
                                           DrawCase{"NormalStrip1AlwaysWedge", true, 1, true, false},
                                           DrawCase{"NormalStrip1AlwaysWedgeNegative", true, 1, true, true},
                                           DrawCase{"NormalStrip64Below", true, 64, false, true},
                                           DrawCase{"NormalStrip64Wedge", true, 64, true, false},
                                           DrawCase{"NormalStrip127Below", true, 127, false, false},
                                           DrawCase{"NormalStrip127Wedge", true, 127, true, true},
                                           DrawCase{"ExpBaseBelow", false, 0, false, false},
                                           DrawCase{"ExpTail", false, 0, true, false},
                                           DrawCase{"ExpStrip1AlwaysWedge", false, 1, true, false},
                                           DrawCase{"ExpStrip200Below", false, 200, false, false},
                                           DrawCase{"ExpStrip200Wedge", false, 200, true, false},
                                           DrawCase{"ExpStrip255Wedge", false, 255, true, false}),
                         ombrix_test::RowName());

TEST(FixedDraw, ZeroIsQuickAndExact) {
  RNG rng = with_first_draw(0u);
  RNG rep = rng;
  // Comparing bits also rejects -0.0, which an ordinary equality would accept.
  EXPECT_TRUE(same_bits(rng.RNOR(), 0.0));
  rep.rand_int32();
  expect_same_stream(rng, rep);
  rng = with_first_draw(0u);
  EXPECT_TRUE(same_bits(rng.REXP(), 0.0));
  // rep is reused on purpose: it has taken one draw from the same starting state, which is where
  // REXP must leave rng.
  expect_same_stream(rng, rep);
}

// -2^31 has strip 0 and a magnitude of 2^31, above every threshold.
TEST(FixedDraw, MostNegativeDrawAlwaysGoesToTheNegativeTail) {
  const Image t = image_of(RNG(1u));
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    RNG rng = with_first_draw(0x80000000u, seed * 2654435761u, seed * 40503u + 7u, seed);
    RNG rep = rng;
    const double got = rng.RNOR();
    ASSERT_TRUE(same_bits(got, ref_rnor(rep, t))) << "seed " << seed;
    EXPECT_LT(got, -kTailStart);
    EXPECT_GE(got, -kMaxNormal);
  }
}

// ---------------------------------------------------------------- streams

TEST(ZigguratStream, RnorMatchesTheAlgorithmStepByStep) {
  for (std::uint32_t seed : {1u, 20260101u, 0xfffffffeu}) {
    RNG rng(seed), rep(seed);
    const Image t = image_of(rng);
    // Both generators run in lockstep across calls, so one wrong draw count spoils what follows.
    // ASSERT stops at the first mismatch, the only informative one.
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(same_bits(rng.RNOR(), ref_rnor(rep, t))) << "call " << i;
    expect_same_stream(rng, rep);
  }
}

TEST(ZigguratStream, RexpMatchesTheAlgorithmStepByStep) {
  for (std::uint32_t seed : {1u, 20260101u, 0xfffffffeu}) {
    RNG rng(seed), rep(seed);
    const Image t = image_of(rng);
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(same_bits(rng.REXP(), ref_rexp(rep, t))) << "call " << i;
    // Covers the draw count of the last call, which no later comparison would reveal.
    expect_same_stream(rng, rep);
  }
}

// ---------------------------------------------------------------- distributions

constexpr double kMinP = 1e-4;

TEST(ZigguratDistribution, RnorIsStandardNormalAndBounded) {
  // The fixed seed makes the sample, and so the p-value, repeat from run to run. A failure means
  // the output changed, not bad luck.
  RNG rng(12345u);
  std::vector<double> xs(400000);
  double biggest = 0.0;
  for (double& x : xs) {
    x = rng.RNOR();
    biggest = std::max(biggest, std::fabs(x));
  }
  EXPECT_LE(biggest, kMaxNormal);
  const ombrix_test::KsResult ks = ks_test(xs, normal_cdf);
  EXPECT_GT(ks.p_value, kMinP) << "D = " << ks.d;
}

// The tail beyond r is 0.06% of all draws: drive it directly through chosen
// draws so that its shape is tested with many values.
TEST(ZigguratDistribution, NormalTailHasTheNormalShape) {
  std::vector<double> tails;
  // Each seed gives one negative tail value, negated to lie above r. The 400000 draws of the test
  // above would yield only about 230 tail values, against 20000 here.
  for (std::uint32_t seed = 1; seed <= 20000; ++seed)
    tails.push_back(
        -with_first_draw(0x80000000u, seed * 2654435761u, seed * 40503u + 7u, seed ^ 0x5bd1e995u).RNOR());
  // Chance that |X| exceeds r. Dividing by it gives the distribution conditional on the tail,
  // which is 0 at r and rises to 1; the factor for two sides cancels.
  const double upper_r = std::erfc(kTailStart / std::sqrt(2.0));
  const ombrix_test::KsResult ks =
      ks_test(tails, [&](double x) { return 1.0 - std::erfc(x / std::sqrt(2.0)) / upper_r; });
  EXPECT_GT(ks.p_value, kMinP) << "D = " << ks.d;
}

TEST(ZigguratDistribution, RexpIsStandardExponential) {
  RNG rng(54321u);
  std::vector<double> xs(400000);
  for (double& x : xs) x = rng.REXP();
  // Zero itself is allowed, because a draw of 0 returns exactly 0.0.
  EXPECT_GE(*std::min_element(xs.begin(), xs.end()), 0.0);
  // expm1 keeps 1 - exp(-x) accurate for small x, where plain subtraction would lose digits.
  const ombrix_test::KsResult ks = ks_test(xs, [](double x) { return -std::expm1(-x); });
  EXPECT_GT(ks.p_value, kMinP) << "D = " << ks.d;
}

}  // namespace
