// gamma, poisson, binomial and gammalog: bit-for-bit agreement with the
// published algorithms written out step by step over a replica generator, the
// number of draws each method takes, the choices at the methods' boundaries,
// the answers outside the domains, and the distributions against closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rng/rng.h"
#include "support/bits.h"
#include "support/chosen_draws.h"
#include "support/ks_test.h"
#include "support/param_name.h"

namespace {

using ombrix_test::same_bits;
using ombrix_test::show;
using ombrix_test::with_first_draw;
using TAV_RNG::RNG;

constexpr double kPi = 3.141592653589793;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// How many 32-bit draws `used` has taken since it was a copy of `fresh`
// (-1 if more than 100000). Compares the next two draws, so a chance match of
// one 32-bit value cannot fool it.
int draws_taken(RNG used, RNG fresh) {
  const std::uint32_t a = used.rand_int32(), b = used.rand_int32();
  std::uint32_t prev = fresh.rand_int32();
  for (int k = 0; k < 100000; ++k) {
    const std::uint32_t next = fresh.rand_int32();
    if (prev == a && next == b) return k;
    prev = next;
  }
  return -1;
}

// ---------------------------------------------------------------- the algorithms by hand
// Each draws from `rep` through its public outputs, in the published order.

double ref_gamma(RNG& rep, double a, double b) {
  if (a < 1.0) {
    const double g = ref_gamma(rep, a + 1.0, b);
    const double u = rep.rand_open01();
    return g * std::pow(u, 1.0 / a);
  }
  const double d = a - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x, v;
    do {
      x = rep.RNOR();
      v = 1.0 + c * x;
    } while (v <= 0.0);
    v = v * v * v;
    const double u = rep.rand_open01();
    if (u < 1.0 - 0.0331 * ((x * x) * (x * x))) return d * v / b;
    if (std::log(u) < 0.5 * (x * x) + d * (1.0 - v + std::log(v))) return d * v / b;
  }
}

// No cache: every call derives its constants afresh, so a stale cache in the
// code under test shows as a difference.
double ref_poisson(RNG& rep, double xm) {
  if (xm < 12.0) {
    const double g = std::exp(-xm);
    double em = -1.0, t = 1.0;
    do {
      em = em + 1.0;
      t = t * rep.rand_open01();
    } while (t > g);
    return em;
  }
  const double sq = std::sqrt(2.0 * xm), alxm = std::log(xm), g = xm * alxm - gammalog(xm + 1.0);
  for (;;) {
    double y, em;
    do {
      y = std::tan(kPi * rep.rand_open01());
      em = sq * y + xm;
    } while (em < 0.0);
    em = std::floor(em);
    const double t = 0.9 * (1.0 + y * y) * std::exp(em * alxm - gammalog(em + 1.0) - g);
    if (!(rep.rand_open01() > t)) return em;
  }
}

double ref_binomial(RNG& rep, double pp, int n) {
  const double p = pp <= 0.5 ? pp : 1.0 - pp;
  const double am = static_cast<double>(n) * p;
  double outcome = 0.0;
  if (n <= 24) {
    for (int j = 0; j < n; ++j)
      if (rep.rand_closed01() < p) outcome += 1.0;
  } else if (am < 1.0) {
    const double q = std::exp(-am);
    double t = 1.0;
    outcome = n;
    for (int j = 0; j <= n; ++j) {
      t = t * rep.rand_closed01();
      if (t < q) {
        outcome = j;
        break;
      }
    }
  } else {
    const double en = n, lg = gammalog(en + 1.0), pc = 1.0 - p, s = std::sqrt(2.0 * am * pc);
    for (;;) {
      double y, em;
      do {
        y = std::tan(kPi * rep.rand_halfclosed01());
        em = s * y + am;
      } while (em < 0.0 || em >= en + 1.0);
      em = std::floor(em);
      const double t = 1.2 * s * (1.0 + y * y) *
                       std::exp(lg - gammalog(em + 1.0) - gammalog(en - em + 1.0) + em * std::log(p) +
                                (en - em) * std::log(pc));
      if (!(rep.rand_closed01() > t)) {
        outcome = em;
        break;
      }
    }
  }
  return p != pp ? n - outcome : outcome;
}

// ---------------------------------------------------------------- bit-for-bit streams

enum class Kind { Gamma, Poisson, Binomial };

// One deviate from `rng` and the same deviate by the reference from `rep`.
std::pair<double, double> draw_both(Kind kind, RNG& rng, RNG& rep, double x, double y) {
  switch (kind) {
    case Kind::Gamma:
      return {rng.gamma(x, y), ref_gamma(rep, x, y)};
    case Kind::Poisson:
      return {rng.poisson(x), ref_poisson(rep, x)};
    case Kind::Binomial:
      break;
  }
  return {rng.binomial(x, static_cast<int>(y)), ref_binomial(rep, x, static_cast<int>(y))};
}

struct StreamCase {
  const char* name;
  Kind kind;
  double x;  // shape, mean or probability
  double y;  // rate, or the number of trials
  int calls;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class DeviateStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DeviateStream, MatchesTheAlgorithmStepByStep) {
  const StreamCase& c = GetParam();
  for (std::uint32_t seed : {1u, 977u, 0xc0ffee11u}) {
    RNG rng(seed), rep(seed);
    for (int i = 0; i < c.calls; ++i) {
      const auto [got, want] = draw_both(c.kind, rng, rep, c.x, c.y);
      ASSERT_TRUE(same_bits(got, want)) << "seed " << seed << ", call " << i;
    }
    ASSERT_EQ(draws_taken(rng, rep), 0) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, DeviateStream,
    ::testing::Values(
        StreamCase{"GammaTinyShape", Kind::Gamma, 1e-3, 1.0, 2000},
        StreamCase{"GammaShapeHalf", Kind::Gamma, 0.5, 1.0, 3000},
        StreamCase{"GammaShape0p7Rate3", Kind::Gamma, 0.7, 3.0, 3000},
        StreamCase{"GammaShapeOne", Kind::Gamma, 1.0, 1.0, 3000},
        StreamCase{"GammaShape2p5Rate3", Kind::Gamma, 2.5, 3.0, 3000},
        StreamCase{"GammaShape10", Kind::Gamma, 10.0, 1.0, 3000},
        StreamCase{"GammaShape1e6", Kind::Gamma, 1e6, 0.5, 1000},
        StreamCase{"PoissonZero", Kind::Poisson, 0.0, 0, 200},
        StreamCase{"Poisson3", Kind::Poisson, 3.0, 0, 3000},
        StreamCase{"PoissonJustBelow12Direct", Kind::Poisson, std::nextafter(12.0, 0.0), 0, 3000},
        StreamCase{"Poisson12Rejection", Kind::Poisson, 12.0, 0, 3000},
        StreamCase{"Poisson200", Kind::Poisson, 200.0, 0, 3000},
        StreamCase{"Poisson5000", Kind::Poisson, 5000.0, 0,
                   1000},  // candidates beyond the log-factorial table
        StreamCase{"BinomialNone", Kind::Binomial, 0.3, 0, 100},
        StreamCase{"Binomial20", Kind::Binomial, 0.3, 20, 3000},
        StreamCase{"Binomial24Reflected", Kind::Binomial, 0.75, 24, 3000},
        StreamCase{"Binomial25Rejection", Kind::Binomial, 0.3, 25, 3000},
        StreamCase{"Binomial50Product", Kind::Binomial, 0.01, 50, 3000},
        StreamCase{"Binomial50ProductReflected", Kind::Binomial, 0.99, 50, 3000},
        StreamCase{"Binomial100Rejection", Kind::Binomial, 0.3, 100, 3000},
        StreamCase{"Binomial100Half", Kind::Binomial, 0.5, 100, 3000},
        StreamCase{"Binomial1000Rejection", Kind::Binomial, 0.01, 1000, 3000},
        StreamCase{"Binomial9000", Kind::Binomial, 0.6, 9000, 1000},  // beyond the log-factorial table
        StreamCase{"BinomialCertain", Kind::Binomial, 1.0, 30, 200},
        StreamCase{"BinomialImpossible", Kind::Binomial, 0.0, 30, 200}),
    ombrix_test::RowName());

// Each method takes its uniforms from one particular conversion. The three
// differ by at most 2^-32, which a comparison notices only on particular
// draws: these first draws and arguments make the wrong conversion take
// another branch (for example 2^32 - 1 is exactly 1 through rand_closed01 but
// below 1 through the other two).
struct FirstDrawCase {
  const char* name;
  Kind kind;
  double x, y;
  std::uint32_t draw;
};

void PrintTo(const FirstDrawCase& c, std::ostream* os) { *os << c.name; }

class FirstDraw : public ::testing::TestWithParam<FirstDrawCase> {};

TEST_P(FirstDraw, DecidesAsTheAlgorithmStepByStep) {
  const FirstDrawCase& c = GetParam();
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    RNG rng = with_first_draw(c.draw, seed * 2654435761u, seed * 40503u + 11u, seed ^ 0x5bd1e995u);
    ASSERT_EQ(RNG(rng).rand_int32(), c.draw);
    RNG rep = rng;
    const auto [got, want] = draw_both(c.kind, rng, rep, c.x, c.y);
    ASSERT_TRUE(same_bits(got, want)) << "seed " << seed;
    ASSERT_EQ(draws_taken(rng, rep), 0) << "seed " << seed;
  }
}

constexpr double kTwoM33 = 1.1641532182693481e-10;  // 2^-33

INSTANTIATE_TEST_SUITE_P(
    Conversions, FirstDraw,
    ::testing::Values(
        // counting: x / (2^32 - 1) against p, not x / 2^32 and not (x + 0.5) / 2^32
        FirstDrawCase{"CountingNotHalfClosed", Kind::Binomial, 0.5 - 1.5 * kTwoM33, 1, 0x7fffffffu},
        FirstDrawCase{"CountingNotOpen", Kind::Binomial, kTwoM33 / 2, 1, 0u},
        // product method: a first factor of exactly 1 never stops it
        FirstDrawCase{"ProductReachesOne", Kind::Binomial, 0x1p-40, 50, 0xffffffffu},
        // rejection: tan(pi * 0) = 0 puts the candidate just below a whole number
        FirstDrawCase{"BinomialCandidateHalfClosed", Kind::Binomial, 0.3 - 1e-12, 100, 0u},
        // Poisson, both methods: (x + 0.5) / 2^32
        FirstDrawCase{"PoissonDirectNotHalfClosed", Kind::Poisson, 1.5 * kTwoM33, 0, 0xffffffffu},
        FirstDrawCase{"PoissonDirectNotClosed", Kind::Poisson, kTwoM33 / 4, 0, 0xffffffffu},
        FirstDrawCase{"PoissonCandidateOpen", Kind::Poisson, 20.0 - 1e-10, 0, 0u}),
    ombrix_test::RowName());

// The cache of poisson must follow every change of mean, in both methods.
TEST(Poisson, CacheFollowsChangesOfMean) {
  RNG rng(31337u), rep(31337u);
  const double means[] = {5, 20, 5, 5, 20, 20, 11.5, 12, 11.5, 0, 200, 3};
  for (int round = 0; round < 50; ++round)
    for (double m : means) ASSERT_TRUE(same_bits(rng.poisson(m), ref_poisson(rep, m))) << "mean " << m;
}

// ---------------------------------------------------------------- draw counts and method choices

TEST(DrawCounts, FollowTheMethod) {
  struct Row {
    const char* what;
    double (*call)(RNG&);
    double result;  // NaN: any
    int draws;
  };
  const Row rows[] = {
      {"poisson(0)", [](RNG& r) { return r.poisson(0.0); }, 0.0, 1},
      {"binomial(0.3, 0)", [](RNG& r) { return r.binomial(0.3, 0); }, 0.0, 0},
      {"binomial(0.3, 24)", [](RNG& r) { return r.binomial(0.3, 24); }, kNaN, 24},
      {"binomial(0.75, 1)", [](RNG& r) { return r.binomial(0.75, 1); }, kNaN, 1},
      {"binomial(1, 24)", [](RNG& r) { return r.binomial(1.0, 24); }, 24.0, 24},
      {"binomial(0, 24)", [](RNG& r) { return r.binomial(0.0, 24); }, 0.0, 24},
      {"binomial(1, 1000)", [](RNG& r) { return r.binomial(1.0, 1000); }, 1000.0, 1},  // product method
  };
  for (const Row& row : rows) {
    for (std::uint32_t seed : {5u, 6u, 7u}) {
      RNG rng(seed);
      const RNG before = rng;
      const double got = row.call(rng);
      if (!std::isnan(row.result)) {
        EXPECT_TRUE(same_bits(got, row.result)) << row.what;
      }
      EXPECT_EQ(draws_taken(rng, before), row.draws) << row.what << ", seed " << seed;
    }
  }
}

// Shape 0.5 takes the stream of shape 1.5 and then exactly one uniform more.
TEST(Gamma, ShapeBelowOneExtendsTheShapePlusOneStream) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    RNG half(seed), plus_one(seed);
    const double g = half.gamma(0.5, 1.0);
    const double g15 = plus_one.gamma(1.5, 1.0);
    const double u = plus_one.rand_open01();
    ASSERT_TRUE(same_bits(g, g15 * std::pow(u, 2.0))) << "seed " << seed;
    ASSERT_EQ(draws_taken(half, plus_one), 0);
  }
}

// Values derived from the shape may be kept between calls, but never past a
// change of shape.
TEST(Gamma, FollowsChangesOfShape) {
  RNG rng(4711u), rep(4711u);
  const double shapes[] = {1, 2.5, 2.5, 0.5, 10, 1.5, 1, 0.25};
  for (int round = 0; round < 50; ++round)
    for (double a : shapes)
      ASSERT_TRUE(same_bits(rng.gamma(a, 1.0), ref_gamma(rep, a, 1.0))) << "shape " << a;
}

TEST(Gamma, RateTwoHalvesRateOneOnTheSameStream) {
  for (double a : {0.25, 0.5, 1.0, 2.5, 10.0}) {
    RNG one(2024u), two(2024u);
    for (int i = 0; i < 2000; ++i) {
      const double g1 = one.gamma(a, 1.0), g2 = two.gamma(a, 2.0);
      ASSERT_TRUE(same_bits(g2, g1 / 2)) << "shape " << a << ", call " << i;
    }
  }
}

// pp = 0.75 counts successes of p = 0.25 and reflects; pp = 0.5 never reflects.
TEST(Binomial, ReflectsAboveOneHalf) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    RNG rng(seed), rep(seed);
    int below_quarter = 0;
    for (int j = 0; j < 10; ++j) below_quarter += rep.rand_closed01() < 0.25;
    ASSERT_TRUE(same_bits(rng.binomial(0.75, 10), 10.0 - below_quarter)) << "seed " << seed;
    int below_half = 0;
    for (int j = 0; j < 10; ++j) below_half += rep.rand_closed01() < 0.5;
    ASSERT_TRUE(same_bits(rng.binomial(0.5, 10), below_half)) << "seed " << seed;
  }
}

// ---------------------------------------------------------------- objects side by side

// Each object keeps its own gamma shape values, and nothing else that gamma,
// REXP or binomial use is written by more than one object: streams drawn in
// turn by several objects, or each in its own thread, give the bits that each
// object gives alone. Every stream alternates two gamma shapes, so its object
// refills the shape values on every gamma call; with values shared between
// objects, in one thread or several, a deviate would come from another
// shape's d and c. Any working value shared between threads shows most often
// in the unoptimised sanitizer build, which reads it back from memory.
class SideBySide : public ::testing::Test {
protected:
  struct Stream {
    std::uint32_t seed;
    double shapes[2];
    double rate;
  };
  static constexpr Stream streams[] = {
      {11u, {1.5, 3.0}, 1.0}, {22u, {2.5, 7.0}, 2.0}, {33u, {0.5, 10.0}, 1.0}, {44u, {4.0, 1.0}, 0.5}};
  static constexpr std::size_t n = sizeof streams / sizeof streams[0];
  static constexpr std::size_t calls = 100000;

  // Call i of stream k: gamma of each shape in turn, with a REXP and a
  // binomial by rejection (the log-factorial table) every few calls.
  static double call(RNG& rng, const Stream& s, std::size_t i) {
    if (i % 5 == 3) return rng.REXP();
    if (i % 5 == 4) return rng.binomial(0.3, 60);
    return rng.gamma(s.shapes[i % 2], s.rate);
  }
  static std::vector<double> alone(const Stream& s) {
    RNG rng(s.seed);
    std::vector<double> out(calls);
    for (std::size_t i = 0; i < calls; ++i) out[i] = call(rng, s, i);
    return out;
  }
  static void expect_same(const std::vector<double>& got, const std::vector<double>& want, std::size_t k) {
    for (std::size_t i = 0; i < calls; ++i)
      ASSERT_TRUE(same_bits(got[i], want[i])) << "stream " << k << ", call " << i;
  }
};

TEST_F(SideBySide, ObjectsDrawingInTurnGiveTheBitsOfEachAlone) {
  std::vector<RNG> rngs;
  for (const Stream& s : streams) rngs.emplace_back(s.seed);
  std::vector<std::vector<double>> out(n, std::vector<double>(calls));
  for (std::size_t i = 0; i < calls; ++i)
    for (std::size_t k = 0; k < n; ++k) out[k][i] = call(rngs[k], streams[k], i);
  for (std::size_t k = 0; k < n; ++k) expect_same(out[k], alone(streams[k]), k);
}

TEST_F(SideBySide, ObjectsInThreadsGiveTheBitsOfEachAlone) {
  std::vector<std::vector<double>> out(n);
  {
    std::latch start(n);  // the threads begin together, so that their draws overlap
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < n; ++k)
      threads.emplace_back([&out, &start, k] {
        start.arrive_and_wait();
        out[k] = alone(streams[k]);
      });
  }
  for (std::size_t k = 0; k < n; ++k) expect_same(out[k], alone(streams[k]), k);
}

// ---------------------------------------------------------------- gammalog

TEST(Gammalog, ReferenceValues) {
  EXPECT_NEAR(gammalog(1.0), 0.0, 1e-12);
  EXPECT_NEAR(gammalog(10.0), std::log(362880.0), 1e-10);
  EXPECT_NEAR(gammalog(0.5), std::log(std::sqrt(kPi)), 1e-10);
  for (double x : {0.1, 1.5, 3.0, 7.25, 20.0, 171.0, 1e4})
    EXPECT_NEAR(gammalog(x), std::lgamma(x), 1e-9 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
}

// ---------------------------------------------------------------- outside the domains

// Valid arguments at the ends of the double range, found by fuzzing: a rate
// so small that the standard deviate over it overflows while u^(1/a)
// underflows (the published order gives infinity times 0), and means so large
// that twice the mean overflows (the spread sqrt(2 m) was infinite).
TEST(Domains, ExtremeValidArgumentsGiveNumbers) {
  for (std::uint32_t seed : {1u, 2u, 3u, 51u, 977u}) {
    RNG rng(seed);
    for (int i = 0; i < 200; ++i) {
      const double g = rng.gamma(0.001, 1e-310);
      ASSERT_FALSE(std::isnan(g)) << "seed " << seed << ", call " << i;
      ASSERT_GE(g, 0.0);
    }
    for (int i = 0; i < 200; ++i) {
      for (double mean : {std::numeric_limits<double>::max(), 1.7e308, 9e307}) {
        const double k = rng.poisson(mean);
        ASSERT_TRUE(std::isfinite(k) && k >= 0.0 && std::floor(k) == k)
            << "poisson(" << mean << ") = " << show(k) << ", seed " << seed;
      }
    }
  }
}

TEST(Domains, InvalidArgumentsGiveNaNAndDrawNothing) {
  struct Row {
    const char* what;
    double (*call)(RNG&);
  };
  const Row rows[] = {
      {"gamma(0, 1)", [](RNG& r) { return r.gamma(0.0, 1.0); }},
      {"gamma(-0, 1)", [](RNG& r) { return r.gamma(-0.0, 1.0); }},
      {"gamma(-1e9, 1)", [](RNG& r) { return r.gamma(-1e9, 1.0); }},
      {"gamma(NaN, 1)", [](RNG& r) { return r.gamma(kNaN, 1.0); }},
      {"gamma(inf, 1)", [](RNG& r) { return r.gamma(kInf, 1.0); }},
      {"gamma(1, 0)", [](RNG& r) { return r.gamma(1.0, 0.0); }},
      {"gamma(1, -2)", [](RNG& r) { return r.gamma(1.0, -2.0); }},
      {"gamma(1, NaN)", [](RNG& r) { return r.gamma(1.0, kNaN); }},
      {"gamma(1, inf)", [](RNG& r) { return r.gamma(1.0, kInf); }},
      {"poisson(-1)", [](RNG& r) { return r.poisson(-1.0); }},
      {"poisson(-1e-300)", [](RNG& r) { return r.poisson(-1e-300); }},
      {"poisson(NaN)", [](RNG& r) { return r.poisson(kNaN); }},
      {"poisson(inf)", [](RNG& r) { return r.poisson(kInf); }},
      {"binomial(-0.1, 10)", [](RNG& r) { return r.binomial(-0.1, 10); }},
      {"binomial(1.0000000000000002, 10)", [](RNG& r) { return r.binomial(std::nextafter(1.0, 2.0), 10); }},
      {"binomial(NaN, 10)", [](RNG& r) { return r.binomial(kNaN, 10); }},
      {"binomial(0.5, -1)", [](RNG& r) { return r.binomial(0.5, -1); }},
  };
  for (const Row& row : rows) {
    RNG rng(99u);
    const RNG before = rng;
    EXPECT_TRUE(std::isnan(row.call(rng))) << row.what;
    EXPECT_EQ(draws_taken(rng, before), 0) << row.what;
  }
  // A mean of -0.0 is a mean of 0, and a shape just above 0 still ends.
  RNG rng(99u);
  EXPECT_TRUE(same_bits(rng.poisson(-0.0), 0.0));
  const double tiny = rng.gamma(1e-300, 1.0);
  EXPECT_TRUE(tiny >= 0.0 && std::isfinite(tiny)) << show(tiny);
}

// ---------------------------------------------------------------- distributions

constexpr double kMinP = 1e-4;
constexpr int kSamples = 100000;

// Regularised lower incomplete gamma P(a, x) by its power series.
double lower_gamma_p(double a, double x) {
  if (x <= 0.0) return 0.0;
  if (x > a + 40.0 * std::sqrt(a) + 60.0) return 1.0;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 100000 && term > 1e-17 * sum; ++n) {
    term *= x / (a + n);
    sum += term;
  }
  return std::min(1.0, sum * std::exp(a * std::log(x) - x - std::lgamma(a + 1.0)));
}

// Chi-square of counts of the whole numbers 0, 1, ... against a probability
// function; cells are merged from below until each expects at least 20, and
// the last cell takes the whole upper tail.
template <class Pmf>
double chi_square_p_value(const std::vector<double>& xs, int kmax, Pmf pmf) {
  std::vector<double> counts(static_cast<std::size_t>(kmax) + 2, 0.0);
  for (double x : xs) counts[static_cast<std::size_t>(std::min<double>(x, kmax + 1))] += 1.0;
  const double n = static_cast<double>(xs.size());
  std::vector<double> expected, observed;
  double e = 0.0, o = 0.0, cumulative = 0.0;
  for (int k = 0; k <= kmax; ++k) {
    const double pk = pmf(k);
    cumulative += pk;
    e += n * pk;
    o += counts[static_cast<std::size_t>(k)];
    if (e >= 20.0 && n * (1.0 - cumulative) >= 20.0) {
      expected.push_back(e);
      observed.push_back(o);
      e = o = 0.0;
    }
  }
  expected.push_back(e + n * std::max(0.0, 1.0 - cumulative));
  observed.push_back(o + counts[static_cast<std::size_t>(kmax) + 1]);
  double chi2 = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
  const double dof = static_cast<double>(expected.size() - 1);
  return 1.0 - lower_gamma_p(dof / 2.0, chi2 / 2.0);
}

class GammaDistribution : public ::testing::TestWithParam<double> {};

TEST_P(GammaDistribution, MatchesTheIncompleteGammaFunction) {
  const double a = GetParam();
  RNG rng(777u);
  std::vector<double> xs(kSamples);
  for (double& x : xs) x = rng.gamma(a, 1.0);
  const ombrix_test::KsResult ks = ombrix_test::ks_test(xs, [a](double x) { return lower_gamma_p(a, x); });
  EXPECT_GT(ks.p_value, kMinP) << "D = " << ks.d;
}

// Shape0p5, Shape1, ...: the value with its point written p.
std::string number_name(const char* what, double value) {
  std::string name = what + ::testing::PrintToString(value);
  for (char& c : name) c = c == '.' ? 'p' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, GammaDistribution, ::testing::Values(0.5, 1.0, 2.5, 10.0),
                         [](const auto& row) { return number_name("Shape", row.param); });

class PoissonDistribution : public ::testing::TestWithParam<double> {};

TEST_P(PoissonDistribution, MatchesTheProbabilityFunction) {
  const double m = GetParam();
  RNG rng(4242u);
  std::vector<double> xs(kSamples);
  for (double& x : xs) x = rng.poisson(m);
  const int kmax = static_cast<int>(m + 10.0 * std::sqrt(m) + 10.0);
  EXPECT_GT(chi_square_p_value(xs, kmax,
                               [m](int k) { return std::exp(k * std::log(m) - m - std::lgamma(k + 1.0)); }),
            kMinP);
}

INSTANTIATE_TEST_SUITE_P(Means, PoissonDistribution, ::testing::Values(3.0, 20.0, 200.0),
                         [](const auto& row) { return number_name("Mean", row.param); });

struct BinomialCase {
  const char* name;
  double p;
  int n;
};

void PrintTo(const BinomialCase& c, std::ostream* os) { *os << c.name; }

class BinomialDistribution : public ::testing::TestWithParam<BinomialCase> {};

TEST_P(BinomialDistribution, MatchesTheProbabilityFunction) {
  const double p = GetParam().p;
  const int n = GetParam().n;
  RNG rng(8888u);
  std::vector<double> xs(kSamples);
  for (double& x : xs) x = rng.binomial(p, n);
  EXPECT_GT(chi_square_p_value(xs, n,
                               [p, n](int k) {
                                 return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) -
                                                 std::lgamma(n - k + 1.0) + k * std::log(p) +
                                                 (n - k) * std::log1p(-p));
                               }),
            kMinP);
}

INSTANTIATE_TEST_SUITE_P(Trials, BinomialDistribution,
                         ::testing::Values(BinomialCase{"P0p3N20", 0.3, 20},
                                           BinomialCase{"P0p3N100", 0.3, 100},
                                           BinomialCase{"P0p01N1000", 0.01, 1000},
                                           BinomialCase{"P0p7N100", 0.7, 100}),
                         ombrix_test::RowName());

}  // namespace
