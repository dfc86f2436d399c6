// The machinery behind TAV_RNG::RNG (rng.h): the KISS steps, the conversions
// to the unit interval, the ziggurat's quick tests and the parts of the gamma
// and Poisson methods, each rule written once here and shared by the inline
// paths of rng.h and the out-of-line paths of rng.cpp. Not part of the
// contract: the names here may change.
//
// Why it is shaped like this. Each of the following cost two to three times
// the time of a draw when measured (GCC 12, -O2):
// - The state must stay in registers. Every rule is an always-inline function
//   over plain words (the object's own, or those of a local State copy), so
//   inlined into a caller's loop it compiles to register arithmetic.
// - The object's address never reaches out-of-line code. Once it has escaped,
//   the compiler keeps the state words in memory across every opaque call or
//   asm barrier in the caller, GCC's SLP vectoriser packs the four stores into
//   one 16-byte store, and the next draw's 4-byte loads cannot be forwarded
//   from it. So the out-of-line parts of RNG are static: they take a copy of
//   the state by value, return the advanced state by value and the deviate
//   through a reference to a local, and read the process-wide copy of the
//   ziggurat tables, which holds the same values as the object's own.
// - An object that lives in memory (a member of a heap object) is stored to
//   on every draw, and the SLP vectoriser packs the four stores of a draw the
//   same way: store_barrier between the two halves of the step prevents it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace TAV_RNG::detail {

// An empty asm statement between the stores of z, w and those of jcong, jsr.
// It emits nothing and clobbers nothing, but GCC's SLP vectoriser does not
// combine stores across it: when the object lives in memory, the four words
// are then written by four plain stores, which the next draw's loads can
// forward from (one packed 16-byte store cannot be forwarded to 4-byte loads:
// 9 ns a draw instead of about 4).
[[gnu::always_inline]] inline void store_barrier() {
#if defined(__GNUC__)
  __asm__ volatile("" :::);
#endif
}

// ---------------------------------------------------------------- KISS (Marsaglia, 1999)

// The two multiply-with-carry halves, the congruential generator and the
// 3-shift register, each advancing its own word modulo 2^32.
inline constexpr std::uint32_t z_multiplier = 36969u;
inline constexpr std::uint32_t w_multiplier = 18000u;
inline constexpr std::uint32_t cong_multiplier = 69069u;
inline constexpr std::uint32_t cong_increment = 1234567u;

[[gnu::always_inline]] inline std::uint32_t znew(std::uint32_t& z) {
  return z = z_multiplier * (z & 65535u) + (z >> 16);
}
[[gnu::always_inline]] inline std::uint32_t wnew(std::uint32_t& w) {
  return w = w_multiplier * (w & 65535u) + (w >> 16);
}
[[gnu::always_inline]] inline std::uint32_t mwc(std::uint32_t& z, std::uint32_t& w) {
  const std::uint32_t hi = znew(z);
  const std::uint32_t lo = wnew(w);
  return (hi << 16) + lo;
}
[[gnu::always_inline]] inline std::uint32_t cong(std::uint32_t& jcong) {
  return jcong = cong_multiplier * jcong + cong_increment;
}
[[gnu::always_inline]] constexpr std::uint32_t shr3(std::uint32_t& jsr) {
  jsr ^= jsr << 17;
  jsr ^= jsr >> 13;
  jsr ^= jsr << 5;
  return jsr;
}

// Where the four words of a draw live. The object's own may be in memory (a
// member of a heap object), and then store_barrier must separate the two
// halves of the step. A local copy lives in registers, where the barrier would
// only constrain the schedule (measured 4% slower in a loop of draws).
enum class Words { object, local };

// One KISS draw: (MWC ^ CONG) + SHR3, each word advanced exactly once.
template <Words words>
[[gnu::always_inline]] inline std::uint32_t kiss(std::uint32_t& z, std::uint32_t& w, std::uint32_t& jsr,
                                                 std::uint32_t& jcong) {
  const std::uint32_t m = mwc(z, w);
  if constexpr (words == Words::object) store_barrier();
  const std::uint32_t c = cong(jcong);
  const std::uint32_t s = shr3(jsr);
  return (m ^ c) + s;
}

// ---------------------------------------------------------------- conversions

// (x + 0.5) / 2^32, computed from the bits instead of a conversion, an
// addition and a scaling: 0x4120000000000000 + 2x + 1 is the pattern of
// 2^19 + (2x + 1) * 2^-33 (the unit in the last place there is 2^-33), and
// subtracting 2^19 leaves (2x + 1) * 2^-33 exactly. The shorter chain settles
// the Poisson loop's exit test, which mispredicts about once a call, a few
// cycles sooner.
[[gnu::always_inline]] inline double as_open01(std::uint32_t x) {
  return std::bit_cast<double>(0x4120000000000000ull + 2ull * x + 1ull) - 524288.0;
}
// x / (2^32 - 1), the double nearest the quotient.
[[gnu::always_inline]] inline double as_closed01(std::uint32_t x) {
  return static_cast<double>(x) / 4294967295.0;
}
// x / 2^32, exact.
[[gnu::always_inline]] inline double as_halfclosed01(std::uint32_t x) {
  return static_cast<double>(x) / 4294967296.0;
}

// A copy of the four state words, for loops and deviates: a local copy stays
// in registers even when the object lives in memory. One next() per rand_int32.
struct State {
  std::uint32_t z, w, jsr, jcong;
  [[gnu::always_inline]] std::uint32_t next() { return kiss<Words::local>(z, w, jsr, jcong); }
  [[gnu::always_inline]] double open01() { return as_open01(next()); }
  [[gnu::always_inline]] double closed01() { return as_closed01(next()); }
  [[gnu::always_inline]] double halfclosed01() { return as_halfclosed01(next()); }
};

// ---------------------------------------------------------------- jump-ahead

// Each component of KISS jumps n steps in O(log n):
// - CONG, x -> 69069 x + 1234567 (mod 2^32), is affine: n steps are the map
//   x -> A x + C whose (A, C) come from composing the one-step map by squaring.
// - SHR3 is linear over GF(2): a 32 x 32 bit matrix T, and n steps are T^n,
//   the product of the powers T^(2^k) of n's set bits (a table made once).
// - Each multiply-with-carry half, z -> a (z & 65535) + (z >> 16), keeps the
//   word z congruent to a z modulo m = a 2^16 - 1: with z = 2^16 c + x, the
//   new word times 2^16 is a 2^16 x + 2^16 c = x + 2^16 c = z (mod m), since
//   a 2^16 = 1 (mod m), so the new word is z 2^-16 = a z (mod m). Every word
//   from 0 to m stays in [0, m] (m itself is a fixed point, as is 0, and the
//   words in between are the residues), and a word above m (possible only
//   in a state set from outside) falls to at most m within two steps (checked
//   for every such word of both halves). So n steps are two plain steps at
//   most, then one multiplication by a^n modulo m.

// The modulus of the multiply-with-carry half with multiplier a: 36969 2^16 - 1
// = 2422800383 for z, 18000 2^16 - 1 = 1179647999 for w.
constexpr std::uint64_t mwc_modulus(std::uint32_t a) { return std::uint64_t{a} * 65536u - 1u; }

// b^n modulo m, for m < 2^32 (every product fits in 64 bits).
constexpr std::uint64_t power_mod(std::uint64_t b, std::uint64_t n, std::uint64_t m) {
  std::uint64_t result = 1 % m;
  b %= m;
  for (; n != 0; n >>= 1) {
    if ((n & 1u) != 0) result = result * b % m;
    b = b * b % m;
  }
  return result;
}

// The word of a multiply-with-carry half with multiplier a, n steps on.
constexpr std::uint32_t mwc_jump(std::uint32_t word, std::uint32_t a, std::uint64_t n) {
  const std::uint64_t m = mwc_modulus(a);
  for (; n != 0 && word > m; --n) word = a * (word & 65535u) + (word >> 16);
  if (n == 0 || word == m) return word;
  return static_cast<std::uint32_t>(word * power_mod(a, n, m) % m);
}

// The congruential word n steps on.
constexpr std::uint32_t cong_jump(std::uint32_t word, std::uint64_t n) {
  // (A, C): the map of the steps taken so far; (a, c): that of 2^k steps.
  std::uint32_t big_a = 1u, big_c = 0u;
  std::uint32_t a = cong_multiplier, c = cong_increment;
  for (; n != 0; n >>= 1) {
    if ((n & 1u) != 0) {
      big_a = a * big_a;
      big_c = a * big_c + c;
    }
    c = a * c + c;
    a = a * a;
  }
  return big_a * word + big_c;
}

// A linear map of 32-bit words over GF(2), by the images of its 32 unit
// vectors: column[i] is the image of 1 << i.
struct BitMatrix {
  std::uint32_t column[32];
};

constexpr std::uint32_t apply(const BitMatrix& t, std::uint32_t word) {
  std::uint32_t image = 0;
  for (int i = 0; i < 32; ++i)
    if (((word >> i) & 1u) != 0) image ^= t.column[i];
  return image;
}

// SHR3's n steps: the powers T^(2^k), k = 0..63, of its one-step matrix T.
struct Shr3Powers {
  BitMatrix power[64];
};

constexpr Shr3Powers make_shr3_powers() {
  Shr3Powers p{};
  for (int i = 0; i < 32; ++i) {
    std::uint32_t word = 1u << i;
    p.power[0].column[i] = shr3(word);
  }
  for (int k = 1; k < 64; ++k)
    for (int i = 0; i < 32; ++i) p.power[k].column[i] = apply(p.power[k - 1], p.power[k - 1].column[i]);
  return p;
}

constexpr std::uint32_t shr3_jump(const Shr3Powers& powers, std::uint32_t word, std::uint64_t n) {
  for (int k = 0; n != 0; ++k, n >>= 1)
    if ((n & 1u) != 0) word = apply(powers.power[k], word);
  return word;
}

// The state n KISS steps (n rand_int32 draws, n calls of State::next) after
// `s`. Defined beside RNG (rng.cpp), which keeps the table of SHR3's powers.
State jump_ahead(State s, std::uint64_t n);

// ---------------------------------------------------------------- ziggurat (Marsaglia and Tsang, 2000)

// The six tables, in the order of RNG's layout: kn, ke, wn, fn, we, fe.
struct ZigguratTables {
  std::uint32_t kn[128], ke[256];
  double wn[128], fn[128], we[256], fe[256];
};

// Element by element, not memcpy: a memcpy into an object's tables takes
// their address, and then GCC no longer keeps the state words of a local
// object in registers.
[[gnu::always_inline]] inline void copy_tables(ZigguratTables& to, const ZigguratTables& from) {
  for (int i = 0; i < 128; ++i) {
    to.kn[i] = from.kn[i];
    to.wn[i] = from.wn[i];
    to.fn[i] = from.fn[i];
  }
  for (int i = 0; i < 256; ++i) {
    to.ke[i] = from.ke[i];
    to.we[i] = from.we[i];
    to.fe[i] = from.fe[i];
  }
}

// |hz| as an unsigned value; 2147483648 for hz = -2147483648.
[[gnu::always_inline]] inline std::uint32_t magnitude(std::int32_t hz) {
  const std::uint32_t u = static_cast<std::uint32_t>(hz);
  return hz < 0 ? 0u - u : u;
}

// The normal strip of a draw (its low 7 bits), the quick test (the draw lies
// inside the strip's rectangle) and the deviate that the draw then gives.
[[gnu::always_inline]] inline std::uint32_t normal_strip(std::int32_t hz) {
  return static_cast<std::uint32_t>(hz) & 127u;
}
[[gnu::always_inline]] inline bool normal_inside(const ZigguratTables& t, std::int32_t hz, std::uint32_t iz) {
  return magnitude(hz) < t.kn[iz];
}
[[gnu::always_inline]] inline double normal_value(const ZigguratTables& t, std::int32_t hz,
                                                  std::uint32_t iz) {
  return hz * t.wn[iz];
}
// The same for the exponential strips (low 8 bits, unsigned draws).
[[gnu::always_inline]] inline std::uint32_t exp_strip(std::uint32_t jz) { return jz & 255u; }
[[gnu::always_inline]] inline bool exp_inside(const ZigguratTables& t, std::uint32_t jz, std::uint32_t iz) {
  return jz < t.ke[iz];
}
[[gnu::always_inline]] inline double exp_value(const ZigguratTables& t, std::uint32_t jz, std::uint32_t iz) {
  return jz * t.we[iz];
}

// ---------------------------------------------------------------- deviates

inline constexpr double max_double = std::numeric_limits<double>::max();

[[gnu::always_inline]] inline bool positive_finite(double v) { return v > 0.0 && v <= max_double; }

// p unchanged, but the compiler cannot fuse the product p with the addition
// that follows into one fused multiply-add (which rounds once, not twice):
// the inline paths are compiled with the caller's flags, which may allow
// contraction, and the deviates must be the same bits everywhere.
[[gnu::always_inline]] inline double unfused(double p) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__SSE2_MATH__))
  __asm__("" : "+x"(p));
  return p;
#elif defined(__GNUC__) && defined(__aarch64__)
  __asm__("" : "+w"(p));
  return p;
#elif defined(__GNUC__)
  __asm__("" : "+g"(p));
  return p;
#else
  volatile double q = p;  // no asm: a round trip through memory does the same
  return q;
#endif
}

// Marsaglia and Tsang, "A Simple Method for Generating Gamma Variables", ACM
// TOMS 26(3), 2000, draw from a shape s >= 1 (a, or a + 1 for a shape a
// below 1) with d = s - 1/3 and c = 1/sqrt(9d), which depend on the shape
// alone: each object keeps those of the last shape a it was asked for, and
// 1/a, the power a shape below 1 raises its extra uniform to.
struct GammaShape {
  double a, d, c;  // a is NaN until the first deviate of a valid shape
  double inverse_a;
};

// A trial's candidate from its normal deviate x: v = (1 + c x)^3, or false
// when 1 + c x <= 0 (the trial draws a new x and no uniform).
[[gnu::always_inline]] inline bool gamma_candidate(double c, double x, double& v) {
  const double t = 1.0 + unfused(c * x);
  if (t <= 0.0) return false;
  v = t * t * t;
  return true;
}
// The squeeze: accepts most trials without a logarithm (u < 1 - 0.0331 x^4).
[[gnu::always_inline]] inline bool gamma_squeeze(double x, double u) {
  const double x2 = x * x;
  return u < 1.0 - unfused(0.0331 * (x2 * x2));
}
// The deviate of an accepted trial, d v over the rate (x / 1 is x: the common
// rate skips the division).
[[gnu::always_inline]] inline double gamma_value(double d, double v, double b) {
  return b == 1.0 ? d * v : d * v / b;
}

// A deviate of shape a below 1 and rate b from a `standard` deviate of shape
// a + 1 (rate 1) and one more uniform u in (0, 1): (standard / b) u^(1/a),
// in the published order. With a rate near the smallest doubles standard / b
// overflows while u^(1/a) underflows, and infinity times 0 would make a valid
// call NaN; only then is the product formed before the division, which gives
// the representable value (or its overflow).
[[gnu::always_inline]] inline double gamma_below_one(double standard, double u, double inverse_a, double b) {
  const double factor = std::pow(u, inverse_a);
  const double result = (standard / b) * factor;
  return std::isnan(result) ? (standard * factor) / b : result;
}

// The Poisson cache: the last mean, e^-mean or the rejection method's
// constant, and two more for that method.
struct PoissonCache {
  double oldm, g, sq, alxm;  // oldm starts at -1, which no valid mean equals
};

// Numerical Recipes' direct Poisson method with g = e^-mean: one less than the
// number of open01 factors it takes for their product to fall to g or below.
[[gnu::always_inline]] inline double poisson_direct(State& s, double g) {
  double em = -1.0, t = 1.0;
  do {
    em += 1.0;
    t *= s.open01();
  } while (t > g);
  return em;
}

}  // namespace TAV_RNG::detail
