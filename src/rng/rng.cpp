#include "rng/rng.h"

#include <cmath>
#include <limits>

namespace TAV_RNG {

// The ziggurat tables are computed, not stored: the recurrences below are
// those of Marsaglia and Tsang, "The Ziggurat Method for Generating Random
// Variables", J. Statistical Software 5(8), 2000. dn/de are the right edges of
// the outermost strips and vn/ve the common strip areas published there. They
// do not depend on the seed: they are computed once per process and every
// object takes a copy (zigset).
const detail::ZigguratTables& RNG::ziggurat_tables() {
  static const detail::ZigguratTables tables = [] {
    detail::ZigguratTables t;
    const double m1 = 2147483648.0;
    const double m2 = 4294967296.0;

    double dn = 3.442619855899;
    double tn = dn;
    const double vn = 9.91256303526217e-3;
    double q = vn / std::exp(-0.5 * dn * dn);
    t.kn[0] = static_cast<std::uint32_t>((dn / q) * m1);
    t.kn[1] = 0;
    t.wn[0] = q / m1;
    t.wn[127] = dn / m1;
    t.fn[0] = 1.0;
    t.fn[127] = std::exp(-0.5 * dn * dn);
    for (int i = 126; i >= 1; --i) {
      dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
      t.kn[i + 1] = static_cast<std::uint32_t>((dn / tn) * m1);
      tn = dn;
      t.fn[i] = std::exp(-0.5 * dn * dn);
      t.wn[i] = dn / m1;
    }

    double de = 7.697117470131487;
    double te = de;
    const double ve = 3.949659822581572e-3;
    q = ve / std::exp(-de);
    t.ke[0] = static_cast<std::uint32_t>((de / q) * m2);
    t.ke[1] = 0;
    t.we[0] = q / m2;
    t.we[255] = de / m2;
    t.fe[0] = 1.0;
    t.fe[255] = std::exp(-de);
    for (int i = 254; i >= 1; --i) {
      de = -std::log(ve / de + std::exp(-de));
      t.ke[i + 1] = static_cast<std::uint32_t>((de / te) * m2);
      te = de;
      t.fe[i] = std::exp(-de);
      t.we[i] = de / m2;
    }
    return t;
  }();
  return tables;
}

namespace detail {

namespace {

// T^(2^k) for k = 0..63, made by the compiler: 8 KB of read-only data.
constexpr Shr3Powers shr3_powers = make_shr3_powers();

}  // namespace

State jump_ahead(State s, std::uint64_t n) {
  return State{mwc_jump(s.z, z_multiplier, n), mwc_jump(s.w, w_multiplier, n),
               shr3_jump(shr3_powers, s.jsr, n), cong_jump(s.jcong, n)};
}

}  // namespace detail

namespace {

using detail::State;
using detail::ZigguratTables;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The normal fix-up of a draw hz of strip iz that failed the quick test:
// Marsaglia and Tsang's wedge test, and Marsaglia's tail method for strip 0.
// x and y are its working values: every call writes each of them before
// reading it.
[[gnu::always_inline]] inline State normal_fixup(State s, std::int32_t hz, std::uint32_t iz,
                                                 const ZigguratTables& t, double& x, double& y,
                                                 double& result) {
  const double r = 3.442620f;  // start of the tail: the single-precision 3.442620, widened
  for (;;) {
    x = detail::normal_value(t, hz, iz);
    if (iz == 0) {
      // The tail: x = -ln(u1) / r, accepted when x^2 <= 2y.
      do {
        x = -std::log(s.open01()) * 0.2904764;
        y = -std::log(s.open01());
      } while (x * x > y + y);
      result = hz > 0 ? r + x : -r - x;
      return s;
    }
    if (t.fn[iz] + s.open01() * (t.fn[iz - 1] - t.fn[iz]) < std::exp(-0.5 * x * x)) {
      result = x;
      return s;
    }
    hz = static_cast<std::int32_t>(s.next());
    iz = detail::normal_strip(hz);
    if (detail::normal_inside(t, hz, iz)) {
      result = detail::normal_value(t, hz, iz);
      return s;
    }
  }
}

}  // namespace

detail::PoissonCache RNG::poisson_cache_ = {-1.0, 0.0, 0.0, 0.0};

// The working values are process-wide statics, as in the published code.
RNG::RNG_state RNG::nfix(RNG_state s, std::int32_t hz, std::uint32_t iz, double& result) {
  static double x, y;
  return normal_fixup(s, hz, iz, ziggurat_tables(), x, y, result);
}

RNG::RNG_state RNG::efix(RNG_state s, std::uint32_t jz, std::uint32_t iz, double& result) {
  const ZigguratTables& t = ziggurat_tables();
  for (;;) {
    if (iz == 0) {
      result = 7.69711 - std::log(s.open01());
      return s;
    }
    const double x = detail::exp_value(t, jz, iz);
    if (t.fe[iz] + s.open01() * (t.fe[iz - 1] - t.fe[iz]) < std::exp(-x)) {
      result = x;
      return s;
    }
    jz = s.next();
    iz = detail::exp_strip(jz);
    if (detail::exp_inside(t, jz, iz)) {
      result = detail::exp_value(t, jz, iz);
      return s;
    }
  }
}

namespace {

// ln Gamma(k + 1) = ln k! for whole k: the rejection loops of poisson and
// binomial evaluate it at floor()ed candidates once or twice per trial. The
// table holds gammalog(k + 1.0) itself, so a lookup returns the same double as
// the call. 2048 entries cover the candidates of means and trial counts up to
// about 1500; beyond that the function is called.
class LogFactorials {
public:
  static constexpr int size = 2048;
  LogFactorials() {
    for (int k = 0; k < size; ++k) table_[k] = gammalog(static_cast<double>(k) + 1.0);
  }
  // gammalog(k + 1) for a whole k >= 0.
  double operator()(double k) const { return k < size ? table_[static_cast<int>(k)] : gammalog(k + 1.0); }

private:
  double table_[size];
};

const LogFactorials& log_factorials() {
  static const LogFactorials table;
  return table;
}

// Marsaglia-Tsang's exact test, for a trial whose squeeze failed.
bool gamma_log_accepts(double x, double v, double u, double d) {
  const double x2 = x * x;
  return std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v));
}

// The normal fix-up of the gamma deviate's normal draws, with working values
// of its own: the only values a gamma deviate keeps between calls are then
// those in its object, so two objects may draw gamma deviates in two threads.
// The same rule as nfix and the same results, since nfix never reads a
// working value it has not written in the same call.
[[gnu::noinline]] State gamma_normal_fixup(State s, std::int32_t hz, std::uint32_t iz,
                                           const ZigguratTables& t, double& result) {
  double x, y;
  return normal_fixup(s, hz, iz, t, x, y, result);
}

// RNOR on a local state, with the shared tables; inlined into the gamma
// loop, so that `s` stays in registers.
[[gnu::always_inline]] inline double rnor(State& s, const ZigguratTables& t) {
  const std::int32_t hz = static_cast<std::int32_t>(s.next());
  const std::uint32_t iz = detail::normal_strip(hz);
  if (detail::normal_inside(t, hz, iz)) [[likely]]
    return detail::normal_value(t, hz, iz);
  double result;
  s = gamma_normal_fixup(s, hz, iz, t, result);
  return result;
}

// The trials of the Marsaglia-Tsang method with d and c known.
[[gnu::always_inline]] inline double gamma_trials(State& s, const ZigguratTables& t, double d, double c,
                                                  double b) {
  for (;;) {
    double x, v;
    do {
      x = rnor(s, t);
    } while (!detail::gamma_candidate(c, x, v));
    const double u = s.open01();
    if (detail::gamma_squeeze(x, u) || gamma_log_accepts(x, v, u, d)) return detail::gamma_value(d, v, b);
  }
}

}  // namespace

// Marsaglia and Tsang, for the shape s drawn from. d = s - 1.0/3.0 is
// computed, not written as a literal: for s = 1 it is one unit in the last
// place above the double nearest 2/3, and the stream depends on it. c's
// square root and division would sit on the critical path of the first
// trial: a run of deviates of one shape computes them once.
detail::GammaShape RNG::gamma_shape_of(double a) {
  const double d = (a < 1.0 ? a + 1.0 : a) - 1.0 / 3.0;
  return detail::GammaShape{a, d, 1.0 / std::sqrt(9.0 * d), 1.0 / a};
}

RNG::RNG_state RNG::draw_gamma(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                               double a, double b, double d, double c, double& result) {
  State s{z0, w0, jsr0, jcong0};
  // The published rule for shapes below one recurses once per unit of shape
  // below one; for a positive shape that is exactly one level, done here
  // without recursion. Any other shape or rate would never end or means
  // nothing.
  if (!detail::positive_finite(a) || !detail::positive_finite(b)) {
    result = kNaN;
    return s;
  }
  const ZigguratTables& t = ziggurat_tables();
  if (a < 1.0) {
    // The standard deviate d v alone (rate 1 skips the division), then its
    // extra uniform.
    const double standard = gamma_trials(s, t, d, c, 1.0);
    result = detail::gamma_below_one(standard, s.open01(), 1.0 / a, b);
  } else {
    result = gamma_trials(s, t, d, c, b);
  }
  return s;
}

RNG::RNG_state RNG::gamma_log_test(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0,
                                   std::uint32_t jcong0, double d, double c, double x, double v, double u,
                                   double b, double& result) {
  State s{z0, w0, jsr0, jcong0};
  if (gamma_log_accepts(x, v, u, d))
    result = detail::gamma_value(d, v, b);
  else
    result = gamma_trials(s, ziggurat_tables(), d, c, b);
  return s;
}

// Numerical Recipes in C, 2nd ed., section 7.3 (poidev). The cache holds the
// values derived from the last mean; like the published code it is one set of
// statics for the whole process.
RNG::RNG_state RNG::draw_poisson(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                                 double xm, double& result) {
  State s{z0, w0, jsr0, jcong0};
  if (!(xm >= 0.0 && xm <= detail::max_double)) {
    result = kNaN;
    return s;
  }
  double& oldm = poisson_cache_.oldm;
  double& g = poisson_cache_.g;
  double& sq = poisson_cache_.sq;
  double& alxm = poisson_cache_.alxm;
  if (xm < 12.0) {
    if (xm != oldm) {
      oldm = xm;
      g = std::exp(-xm);
    }
    result = detail::poisson_direct(s, g);
    return s;
  }
  if (xm != oldm) {
    oldm = xm;
    sq = std::sqrt(2.0 * xm);
    // Above half the largest double 2 xm overflows, and an infinite spread
    // would make every candidate infinite and accept it; the same root taken
    // in two factors is finite and keeps every candidate finite (|tan| of an
    // open01 angle stays below 3e9).
    if (sq == std::numeric_limits<double>::infinity()) sq = std::sqrt(2.0) * std::sqrt(xm);
    alxm = std::log(xm);
    g = xm * alxm - gammalog(xm + 1.0);
  }
  const double sq_l = sq, alxm_l = alxm, g_l = g;
  const LogFactorials& lf = log_factorials();
  double em, t;
  do {
    double y;
    do {
      y = std::tan(PI * s.open01());
      em = sq_l * y + xm;
    } while (em < 0.0);
    em = std::floor(em);
    t = 0.9 * (1.0 + y * y) * std::exp(em * alxm_l - lf(em) - g_l);
  } while (s.open01() > t);
  result = em;
  return s;
}

// Numerical Recipes in C, 2nd ed., section 7.3 (bnldev). ln p and ln(1 - p)
// are the same doubles on every trial, so they are taken once per call.
RNG::RNG_state RNG::draw_binomial(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0,
                                  std::uint32_t jcong0, double pp, int n, double& result) {
  State s{z0, w0, jsr0, jcong0};
  if (!(pp >= 0.0 && pp <= 1.0) || n < 0) {
    result = kNaN;
    return s;
  }
  const double p = pp <= 0.5 ? pp : 1.0 - pp;
  const double am = n * p;
  double bnl;
  if (n <= 24) {
    // Counting without a branch on the draw: the comparison mispredicts often.
    int count = 0;
    for (int j = 0; j < n; ++j) count += s.closed01() < p;
    bnl = count;
  } else if (am < 1.0) {
    const double q = std::exp(-am);
    double t = 1.0;
    int j = 0;
    for (; j <= n; ++j) {
      t *= s.closed01();
      if (t < q) break;
    }
    bnl = j <= n ? j : n;
  } else {
    const double en = n;
    const LogFactorials& lf = log_factorials();
    const double lg = lf(en);  // gammalog(en + 1)
    const double pc = 1.0 - p;
    const double lnp = std::log(p), lnpc = std::log(pc);
    const double sd = std::sqrt(2.0 * am * pc);
    double em, t;
    do {
      double y;
      do {
        y = std::tan(PI * s.halfclosed01());
        em = sd * y + am;
      } while (em < 0.0 || em >= en + 1.0);
      em = std::floor(em);
      t = 1.2 * sd * (1.0 + y * y) * std::exp(lg - lf(em) - lf(en - em) + em * lnp + (en - em) * lnpc);
    } while (s.closed01() > t);
    bnl = em;
  }
  result = p != pp ? n - bnl : bnl;
  return s;
}

}  // namespace TAV_RNG

// Numerical Recipes in C, 2nd ed., section 6.1 (gammln): Lanczos, six terms.
// 2.5066282746310005 is the published literal, not sqrt(2 pi) computed here.
double gammalog(double x) {
  static constexpr double cof[6] = {76.18009172947146,  -86.50532032941677,   24.01409824083091,
                                    -1.231739572450155, 0.001208650973866179, -5.395239384953e-6};
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  double y = x;
  for (double c : cof) {
    y += 1.0;
    ser += c / y;
  }
  return std::log(2.5066282746310005 * ser / x) - tmp;
}
