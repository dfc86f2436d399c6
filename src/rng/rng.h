// TAV_RNG::RNG: Marsaglia's KISS generator (1999 form) with the ziggurat
// tables of Marsaglia and Tsang (2000), and gamma, Poisson and binomial
// deviates built on the same 32-bit stream.
//
// Contract
// - Every draw comes from four unsigned 32-bit state words, advanced with
//   arithmetic modulo 2^32 and logical shifts. The stream is fully determined
//   by those words: two objects with equal state produce equal sequences on
//   every machine.
// - The object owns no heap memory; it is about 7.7 KB because it carries its
//   own ziggurat tables (the tables do not depend on the seed).
// - One object is used by one thread at a time. The fix-up statics of the
//   normal deviate, the values gamma derives from its shape and the Poisson
//   cache are process-wide and unguarded, so normal, gamma and Poisson
//   deviates are drawn from one thread at a time even across objects. The
//   ziggurat tables and the log-factorial table are computed once per process
//   (thread-safe) and only read afterwards.
#pragma once

#include <bit>
#include <cstdint>
#include <ctime>
#include <limits>

namespace TAV_RNG {

class RNG {
public:
  static constexpr double PI = 3.141592653589793;

  // Seeds from the wall clock: each state word takes its own reading of the
  // seconds since 1970-01-01 UTC, low 32 bits.
  RNG() {
    init();
    zigset();
  }
  // All four state words set to `seed`: exactly the state that the clock
  // seeding gives in second `seed`. A seed of 0 leaves three of the four
  // component generators stuck at 0; callers that take seeds from users
  // should refuse it.
  explicit RNG(std::uint32_t seed) : z(seed), w(seed), jsr(seed), jcong(seed) { zigset(); }
  // A full state, for tests and for resuming a stream.
  RNG(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0)
      : z(z0), w(w0), jsr(jsr0), jcong(jcong0) {
    zigset();
  }
  ~RNG() = default;

  // One KISS draw, 0 to 4294967295. Advances each state word exactly once.
  std::uint32_t rand_int32() {
    const std::uint32_t mwc = MWC();
    store_barrier();
    const std::uint32_t cong = CONG();
    const std::uint32_t shr3 = SHR3();
    return (mwc ^ cong) + shr3;
  }
  // (x + 0.5) / 2^32: in (0, 1), from 2^-33 to 1 - 2^-33; never 0 or 1. Exact.
  double rand_open01() { return (static_cast<double>(rand_int32()) + 0.5) / 4294967296.0; }
  // x / (2^32 - 1): in [0, 1], both ends reached; the double nearest the quotient.
  double rand_closed01() { return static_cast<double>(rand_int32()) / 4294967295.0; }
  // x / 2^32: in [0, 1), at most 1 - 2^-32. Exact.
  double rand_halfclosed01() { return static_cast<double>(rand_int32()) / 4294967296.0; }

  // Writes n values of rand_halfclosed01 to out[0..n-1], in draw order: the
  // same values as n single calls. The loop runs on a local copy of the state,
  // so it stays in registers even when this object lives in memory.
  void fill_halfclosed01(double* out, int n) {
    RNG_state s = state();
    for (int i = 0; i < n; ++i) out[i] = s.halfclosed01();
    set_state(s);
  }

  // Standard normal deviate (mean 0, variance 1), 128-strip ziggurat.
  // |result| < 3.442620038986206 + 0.2904764 * 33 * ln 2 (about 10.09).
  // About 98.8% of calls take one 32-bit draw and no transcendental function.
  double RNOR() {
    const std::int32_t hz = static_cast<std::int32_t>(rand_int32());
    const std::uint32_t iz = static_cast<std::uint32_t>(hz) & 127u;
    if (magnitude(hz) < kn[iz]) return hz * wn[iz];
    double result;
    set_state(nfix(state(), hz, iz, result));
    return result;
  }

  // Standard exponential deviate (mean 1), 256-strip ziggurat; in [0, 7.69711 + 33 * ln 2].
  // About 98.9% of calls take one 32-bit draw and no transcendental function.
  double REXP() {
    const std::uint32_t jz = rand_int32();
    const std::uint32_t iz = jz & 255u;
    if (jz < ke[iz]) return jz * we[iz];
    double result;
    set_state(efix(state(), jz, iz, result));
    return result;
  }

  // Gamma deviate of shape a > 0 and rate b > 0 (mean a / b): Marsaglia-Tsang
  // over RNOR and rand_open01; a shape below 1 draws a deviate of shape a + 1
  // first and then one more uniform u, and returns it times u^(1/a).
  // A shape or rate that is not a positive finite number gives a quiet NaN
  // and draws nothing.
  double gamma(double a, double b) {
    // The common case runs inline, where the state stays in registers: a
    // shape >= 1 whose d and c are cached, RNOR's quick path, v > 0 and the
    // squeeze test accepting (about 90% of calls for a shape of 1, more for
    // larger shapes). A failed squeeze test goes on out of line with the log
    // test; anything else starts over out of line from the state on entry,
    // which replays the same draws and so gives the same deviate.
    const GammaShape k = gamma_shape_;
    const std::uint32_t z0 = z, w0 = w, jsr0 = jsr, jcong0 = jcong;
    if (a == k.a && b > 0.0 && b <= max_double) {  // k.a is NaN or a shape >= 1
      const std::int32_t hz = static_cast<std::int32_t>(rand_int32());
      const std::uint32_t iz = static_cast<std::uint32_t>(hz) & 127u;
      if (magnitude(hz) < kn[iz]) {
        const double x = hz * wn[iz];
        double v = 1.0 + unfused(k.c * x);
        if (v > 0.0) {
          v = v * v * v;
          const double u = rand_open01();
          const double x2 = x * x;
          if (u < 1.0 - unfused(0.0331 * (x2 * x2))) return b == 1.0 ? k.d * v : k.d * v / b;
          double result;
          set_state(gamma_log_test(z, w, jsr, jcong, x, v, u, b, result));
          return result;
        }
      }
    }
    double result;
    set_state(draw_gamma(z0, w0, jsr0, jcong0, a, b, result));
    return result;
  }
  // Poisson deviate of mean xm >= 0, a whole number as a double: product of
  // rand_open01 values below a mean of 12, Lorentzian rejection from 12 on.
  // Keeps the values derived from the last mean in a process-wide cache.
  // A negative or non-finite mean gives a quiet NaN and draws nothing.
  double poisson(double xm) {
    // The direct method for a cached mean runs inline on a local copy of the
    // state; the cache is filled, and the rejection method runs, out of line.
    if (xm >= 0.0 && xm < 12.0 && xm == poisson_cache_.oldm) {
      const double g = poisson_cache_.g;
      RNG_state s = state();
      double em = -1.0, t = 1.0;
      do {
        em += 1.0;
        t *= open01_exact_bits(s.next());
      } while (t > g);
      set_state(s);
      return em;
    }
    double result;
    set_state(draw_poisson(z, w, jsr, jcong, xm, result));
    return result;
  }
  // Binomial deviate: successes in n >= 0 trials of probability pp in [0, 1],
  // a whole number 0..n as a double. Counts n draws of rand_closed01 for n <= 24;
  // otherwise a product of rand_closed01 values when n * min(pp, 1 - pp) < 1,
  // else Lorentzian rejection (rand_halfclosed01, then rand_closed01 per trial).
  // A probability outside [0, 1] (or NaN) or a negative n gives a quiet NaN and
  // draws nothing.
  double binomial(double pp, int n) {
    double result;
    set_state(draw_binomial(z, w, jsr, jcong, pp, n, result));
    return result;
  }

private:
  // Why the object's address never reaches out-of-line code: once it has
  // escaped, the compiler keeps the state words in memory across every opaque
  // call or asm barrier in the caller, GCC's SLP vectoriser then packs the four
  // stores into one 16-byte store, and the next draw's 4-byte loads cannot be
  // forwarded from it (about 3x slower per draw). So the out-of-line parts
  // (the ziggurat fix-ups and the deviates) are static: they take a copy of the
  // state by value (two registers), return the advanced state by value and the
  // deviate through a reference, and read the process-wide copy of the
  // ziggurat tables, which holds the same values as the object's own.

  // The KISS steps on plain locals: the same arithmetic as znew/wnew/MWC/CONG/
  // SHR3 below, one next() per rand_int32.
  struct RNG_state {
    std::uint32_t z, w, jsr, jcong;
    std::uint32_t next() {
      z = 36969u * (z & 65535u) + (z >> 16);
      w = 18000u * (w & 65535u) + (w >> 16);
      const std::uint32_t mwc = (z << 16) + w;
      jcong = 69069u * jcong + 1234567u;
      jsr ^= jsr << 17;
      jsr ^= jsr >> 13;
      jsr ^= jsr << 5;
      return (mwc ^ jcong) + jsr;
    }
    double open01() { return (static_cast<double>(next()) + 0.5) / 4294967296.0; }
    double closed01() { return static_cast<double>(next()) / 4294967295.0; }
    double halfclosed01() { return static_cast<double>(next()) / 4294967296.0; }
  };
  RNG_state state() const { return RNG_state{z, w, jsr, jcong}; }
  void set_state(const RNG_state& s) {
    z = s.z;
    w = s.w;
    jsr = s.jsr;
    jcong = s.jcong;
  }

  // An empty asm statement between the stores of z, w and those of jcong, jsr.
  // It emits nothing and clobbers nothing, but GCC's SLP vectoriser does not
  // combine stores across it: when the object lives in memory, the four words
  // are then written by four plain stores, which the next draw's loads can
  // forward from (one packed 16-byte store cannot be forwarded to 4-byte
  // loads: 9 ns a draw instead of about 4).
  static void store_barrier() {
#if defined(__GNUC__)
    __asm__ volatile("" :::);
#endif
  }

  static constexpr double max_double = std::numeric_limits<double>::max();

  // The values gamma derives from a shape a >= 1 (d = a - 1/3, c = 1/sqrt(9d))
  // and the Poisson cache (the last mean, e^-mean or the rejection method's
  // constant, and two more for that method). Process-wide and unguarded.
  struct GammaShape {
    double a, d, c;  // a is NaN until the first deviate of shape >= 1
  };
  struct PoissonCache {
    double oldm, g, sq, alxm;  // oldm starts at -1, which no valid mean equals
  };
  static GammaShape gamma_shape_;
  static PoissonCache poisson_cache_;

  // p unchanged, but the compiler cannot fuse the product p with the addition
  // that follows into one fused multiply-add (which rounds once, not twice):
  // the inline paths above are compiled with the caller's flags, which may
  // allow contraction, and the deviates must be the same bits everywhere.
  static double unfused(double p) {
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

  // (x + 0.5) / 2^32, the same double as rand_open01, from the bits instead of
  // a conversion, an addition and a scaling: 0x4120000000000000 + 2x + 1 is
  // the pattern of 2^19 + (2x + 1) * 2^-33 (the unit in the last place there is
  // 2^-33), and subtracting 2^19 leaves (2x + 1) * 2^-33 exactly. The shorter
  // chain settles the Poisson loop's exit test, which mispredicts about once a
  // call, a few cycles sooner.
  static double open01_exact_bits(std::uint32_t x) {
    return std::bit_cast<double>(0x4120000000000000ull + 2ull * x + 1ull) - 524288.0;
  }

  // |hz| as an unsigned value; 2147483648 for hz = -2147483648.
  static std::uint32_t magnitude(std::int32_t hz) {
    const std::uint32_t u = static_cast<std::uint32_t>(hz);
    return hz < 0 ? 0u - u : u;
  }

  void init() {
    z = static_cast<std::uint32_t>(std::time(nullptr));
    w = static_cast<std::uint32_t>(std::time(nullptr));
    jsr = static_cast<std::uint32_t>(std::time(nullptr));
    jcong = static_cast<std::uint32_t>(std::time(nullptr));
  }
  std::uint32_t znew() { return z = 36969u * (z & 65535u) + (z >> 16); }
  std::uint32_t wnew() { return w = 18000u * (w & 65535u) + (w >> 16); }
  std::uint32_t MWC() {
    const std::uint32_t hi = znew();
    const std::uint32_t lo = wnew();
    return (hi << 16) + lo;
  }
  std::uint32_t CONG() { return jcong = 69069u * jcong + 1234567u; }
  std::uint32_t SHR3() {
    jsr ^= jsr << 17;
    jsr ^= jsr >> 13;
    jsr ^= jsr << 5;
    return jsr;
  }

  // The six ziggurat tables, laid out as the members kn..fe.
  struct ZigguratTables {
    std::uint32_t kn[128], ke[256];
    double wn[128], fn[128], we[256], fe[256];
  };
  // Computed by the published recurrences on first use, then shared.
  static const ZigguratTables& ziggurat_tables();

  // Element by element, not memcpy: a memcpy into the members takes their
  // address, and then GCC no longer keeps the state words of a local object in
  // registers.
  void zigset() {
    const ZigguratTables& t = ziggurat_tables();
    for (int i = 0; i < 128; ++i) {
      kn[i] = t.kn[i];
      wn[i] = t.wn[i];
      fn[i] = t.fn[i];
    }
    for (int i = 0; i < 256; ++i) {
      ke[i] = t.ke[i];
      we[i] = t.we[i];
      fe[i] = t.fe[i];
    }
  }
  // The fix-ups for a draw that failed the quick test, and the deviates: each
  // starts from the state given (the deviates take it as four words: an
  // RNG_state argument would keep a caller's state in memory on the inline
  // paths above), stores its deviate in `result` and returns the state after
  // its last draw.
  static RNG_state nfix(RNG_state s, std::int32_t hz, std::uint32_t iz, double& result);
  static RNG_state efix(RNG_state s, std::uint32_t jz, std::uint32_t iz, double& result);
  static RNG_state draw_gamma(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                              double a, double b, double& result);
  // The rest of a gamma trial of the cached shape whose squeeze test failed:
  // x, the cubed v and u as drawn, the state after u.
  static RNG_state gamma_log_test(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0,
                                  std::uint32_t jcong0, double x, double v, double u, double b,
                                  double& result);
  static RNG_state draw_poisson(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                                double xm, double& result);
  static RNG_state draw_binomial(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                                 double pp, int n, double& result);
  // Helpers of the gamma deviate; inlined there so that `s` stays in registers.
  [[gnu::always_inline]] static double rnor(RNG_state& s, const ZigguratTables& t);
  [[gnu::always_inline]] static double gamma_trials(RNG_state& s, const ZigguratTables& t, double d, double c,
                                                    double b);
  [[gnu::always_inline]] static double marsaglia_tsang(RNG_state& s, const ZigguratTables& t, double a,
                                                       double b);

  std::uint32_t z, w, jsr, jcong;
  std::uint32_t kn[128], ke[256];
  double wn[128], fn[128], we[256], fe[256];
};

}  // namespace TAV_RNG

// ln Gamma(x) for x > 0: Lanczos approximation, six-coefficient form of
// Numerical Recipes (absolute error below about 2e-10).
double gammalog(double x);
