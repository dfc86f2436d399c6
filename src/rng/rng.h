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
//   own ziggurat tables (the tables do not depend on the seed) and the values
//   gamma derives from its last shape (they change no result).
// - One object is used by one thread at a time. Two things are shared by all
//   objects, process-wide and unguarded: the working values of the normal
//   deviate's fix-up (nfix) and the Poisson cache. So RNOR and poisson are
//   called from one thread at a time even across objects. The other
//   operations (the uniform draws, REXP, gamma, binomial) may run on several
//   objects in several threads: gamma's normal deviates come from the same
//   ziggurat with working values of its own. The ziggurat tables and the
//   log-factorial table are computed once per process (thread-safe) and only
//   read afterwards.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>

#include "rng_detail.h"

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
  std::uint32_t rand_int32() { return detail::kiss<detail::Words::object>(z, w, jsr, jcong); }
  // (x + 0.5) / 2^32: in (0, 1), from 2^-33 to 1 - 2^-33; never 0 or 1. Exact.
  double rand_open01() { return detail::as_open01(rand_int32()); }
  // x / (2^32 - 1): in [0, 1], both ends reached; the double nearest the quotient.
  double rand_closed01() { return detail::as_closed01(rand_int32()); }
  // x / 2^32: in [0, 1), at most 1 - 2^-32. Exact.
  double rand_halfclosed01() { return detail::as_halfclosed01(rand_int32()); }

  // Writes n values of rand_halfclosed01 to out[0..n-1], in draw order: the
  // same values as n single calls. The loop runs on a local copy of the state,
  // so it stays in registers even when this object lives in memory.
  void fill_halfclosed01(double* out, int n) {
    RNG_state s = state();
    for (int i = 0; i < n; ++i) out[i] = s.halfclosed01();
    set_state(s);
  }

  // Moves the stream n KISS steps on, in O(log n) (see detail::jump_ahead):
  // afterwards the object draws exactly what it would after n calls of
  // rand_int32. Every draw of this class counts in those steps: each uniform
  // (rand_open01, rand_closed01, rand_halfclosed01, each value of
  // fill_halfclosed01) is one, and RNOR, REXP and the other deviates take
  // as many as their methods consume (one for a quick ziggurat draw, a
  // varying number otherwise). Nothing else moves: the ziggurat tables and
  // the gamma and Poisson working values do not depend on the state.
  void discard(std::uint64_t n) { set_state(detail::jump_ahead(state(), n)); }

  // Standard normal deviate (mean 0, variance 1), 128-strip ziggurat.
  // |result| < 3.442620038986206 + 0.2904764 * 33 * ln 2 (about 10.09).
  // About 98.8% of calls take one 32-bit draw and no transcendental function.
  // The rest go through nfix's process-wide working values: RNOR is called
  // from one thread at a time, even across objects.
  double RNOR() {
    const std::int32_t hz = static_cast<std::int32_t>(rand_int32());
    const std::uint32_t iz = detail::normal_strip(hz);
    if (detail::normal_inside(tables_, hz, iz)) return detail::normal_value(tables_, hz, iz);
    double result;
    set_state(nfix(state(), hz, iz, result));
    return result;
  }

  // Standard exponential deviate (mean 1), 256-strip ziggurat; in [0, 7.69711 + 33 * ln 2].
  // About 98.9% of calls take one 32-bit draw and no transcendental function.
  double REXP() {
    const std::uint32_t jz = rand_int32();
    const std::uint32_t iz = detail::exp_strip(jz);
    if (detail::exp_inside(tables_, jz, iz)) return detail::exp_value(tables_, jz, iz);
    double result;
    set_state(efix(state(), jz, iz, result));
    return result;
  }

  // Gamma deviate of shape a > 0 and rate b > 0 (mean a / b): Marsaglia-Tsang
  // over standard normal deviates (the values RNOR gives) and rand_open01,
  // from this object's stream; a shape below 1 draws a deviate of shape a + 1
  // first and then one more uniform u, and returns it times u^(1/a).
  // A shape or rate that is not a positive finite number gives a quiet NaN
  // and draws nothing. Keeps the values it derives from its last shape in this
  // object and shares nothing with other objects, so objects may draw in
  // several threads.
  double gamma(double a, double b) {
    // The common case runs inline: this object's last shape (so d, c and
    // 1/a are known; it is a valid one), RNOR's quick path, v > 0 and the
    // squeeze accepting (about 90% of calls for a shape of 1, more for larger
    // shapes); below shape 1 the extra uniform and its power follow inline.
    // A failed squeeze goes on out of line with the log test from shape 1 on;
    // anything else starts over out of line from the state on entry, which
    // replays the same draws and so gives the same deviate.
    const detail::GammaShape k = gamma_shape_;
    const std::uint32_t z0 = z, w0 = w, jsr0 = jsr, jcong0 = jcong;
    if (a == k.a && detail::positive_finite(b)) {
      const std::int32_t hz = static_cast<std::int32_t>(rand_int32());
      const std::uint32_t iz = detail::normal_strip(hz);
      if (detail::normal_inside(tables_, hz, iz)) [[likely]] {
        const double x = detail::normal_value(tables_, hz, iz);
        double v;
        if (detail::gamma_candidate(k.c, x, v)) [[likely]] {
          const double u = rand_open01();
          if (detail::gamma_squeeze(x, u)) [[likely]] {
            if (a >= 1.0) return detail::gamma_value(k.d, v, b);
            return detail::gamma_below_one(detail::gamma_value(k.d, v, 1.0), rand_open01(), k.inverse_a, b);
          }
          if (a >= 1.0) {
            double result;
            set_state(gamma_log_test(z, w, jsr, jcong, k.d, k.c, x, v, u, b, result));
            return result;
          }
        }
      }
    }
    // A new shape's d and c are derived here, so that the out-of-line part
    // takes them by value.
    if (a != k.a && detail::positive_finite(a)) [[unlikely]]
      gamma_shape_ = gamma_shape_of(a);
    double result;
    set_state(draw_gamma(z0, w0, jsr0, jcong0, a, b, gamma_shape_.d, gamma_shape_.c, result));
    return result;
  }
  // Poisson deviate of mean xm >= 0, a whole number as a double: product of
  // rand_open01 values below a mean of 12, Lorentzian rejection from 12 on.
  // Keeps the values derived from the last mean in a process-wide cache, so
  // poisson is called from one thread at a time, even across objects.
  // A negative or non-finite mean gives a quiet NaN and draws nothing.
  double poisson(double xm) {
    // The direct method for the cached mean runs inline on a local copy of
    // the state; the cache is filled, and the rejection method runs, out of line.
    if (xm >= 0.0 && xm < 12.0 && xm == poisson_cache_.oldm) {
      RNG_state s = state();
      const double em = detail::poisson_direct(s, poisson_cache_.g);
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
  // How the bodies above are shaped (state kept in registers, no address of
  // the object handed to out-of-line code): see rng_detail.h.
  using RNG_state = detail::State;
  RNG_state state() const { return RNG_state{z, w, jsr, jcong}; }
  void set_state(const RNG_state& s) {
    z = s.z;
    w = s.w;
    jsr = s.jsr;
    jcong = s.jcong;
  }

  void init() {
    z = static_cast<std::uint32_t>(std::time(nullptr));
    w = static_cast<std::uint32_t>(std::time(nullptr));
    jsr = static_cast<std::uint32_t>(std::time(nullptr));
    jcong = static_cast<std::uint32_t>(std::time(nullptr));
  }
  std::uint32_t znew() { return detail::znew(z); }
  std::uint32_t wnew() { return detail::wnew(w); }
  std::uint32_t MWC() { return detail::mwc(z, w); }
  std::uint32_t CONG() { return detail::cong(jcong); }
  std::uint32_t SHR3() { return detail::shr3(jsr); }

  // Computed by the published recurrences on first use, then shared.
  static const detail::ZigguratTables& ziggurat_tables();
  // Copies the shared tables into this object's.
  void zigset() { detail::copy_tables(tables_, ziggurat_tables()); }

  // The out-of-line parts. Each starts from the state given (the deviates
  // take it as four words: an RNG_state argument would keep a caller's state
  // in memory on the inline paths above), stores its deviate in `result` and
  // returns the state after its last draw.
  // The fix-ups of a normal or exponential draw that failed the quick test.
  static RNG_state nfix(RNG_state s, std::int32_t hz, std::uint32_t iz, double& result);
  static RNG_state efix(RNG_state s, std::uint32_t jz, std::uint32_t iz, double& result);
  // The values of shape a: d and c of the shape the method draws from (a, or
  // a + 1 below 1).
  static detail::GammaShape gamma_shape_of(double a);
  // A gamma deviate from the start, given d and c of a (of a + 1 for a < 1).
  static RNG_state draw_gamma(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                              double a, double b, double d, double c, double& result);
  // The rest of a gamma trial whose squeeze failed: the shape's d and c, x,
  // the cubed v and u as drawn, the state after u.
  static RNG_state gamma_log_test(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0,
                                  std::uint32_t jcong0, double d, double c, double x, double v, double u,
                                  double b, double& result);
  static RNG_state draw_poisson(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                                double xm, double& result);
  static RNG_state draw_binomial(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                                 double pp, int n, double& result);

  static detail::PoissonCache poisson_cache_;  // process-wide, unguarded

  std::uint32_t z, w, jsr, jcong;
  detail::ZigguratTables tables_;  // kn, ke, wn, fn, we, fe
  detail::GammaShape gamma_shape_ = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0};
};

}  // namespace TAV_RNG

// ln Gamma(x) for x > 0: Lanczos approximation, six-coefficient form of
// Numerical Recipes (absolute error below about 2e-10).
double gammalog(double x);
