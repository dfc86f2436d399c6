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
const RNG::ZigguratTables& RNG::ziggurat_tables() {
  static const ZigguratTables tables = [] {
    ZigguratTables t;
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

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

RNG::GammaShape RNG::gamma_shape_ = {kNaN, 0.0, 0.0};
RNG::PoissonCache RNG::poisson_cache_ = {-1.0, 0.0, 0.0, 0.0};

RNG::RNG_state RNG::nfix(RNG_state s, std::int32_t hz, std::uint32_t iz, double& result) {
  const ZigguratTables& t = ziggurat_tables();
  // Process-wide working values, as in the published code: every call writes
  // each of them before reading it.
  static double x, y;
  const double r = 3.442620f;  // start of the tail: the single-precision 3.442620, widened
  for (;;) {
    x = hz * t.wn[iz];
    if (iz == 0) {
      // Marsaglia's tail method: x = -ln(u1) / r, accepted when x^2 <= 2y.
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
    iz = static_cast<std::uint32_t>(hz) & 127u;
    if (magnitude(hz) < t.kn[iz]) {
      result = hz * t.wn[iz];
      return s;
    }
  }
}

RNG::RNG_state RNG::efix(RNG_state s, std::uint32_t jz, std::uint32_t iz, double& result) {
  const ZigguratTables& t = ziggurat_tables();
  for (;;) {
    if (iz == 0) {
      result = 7.69711 - std::log(s.open01());
      return s;
    }
    const double x = jz * t.we[iz];
    if (t.fe[iz] + s.open01() * (t.fe[iz - 1] - t.fe[iz]) < std::exp(-x)) {
      result = x;
      return s;
    }
    jz = s.next();
    iz = jz & 255u;
    if (jz < t.ke[iz]) {
      result = jz * t.we[iz];
      return s;
    }
  }
}

namespace {

bool positive_finite(double v) { return v > 0.0 && v <= std::numeric_limits<double>::max(); }

}  // namespace

// RNOR on a local state, with the tables passed in.
inline double RNG::rnor(RNG_state& s, const ZigguratTables& t) {
  const std::int32_t hz = static_cast<std::int32_t>(s.next());
  const std::uint32_t iz = static_cast<std::uint32_t>(hz) & 127u;
  if (magnitude(hz) < t.kn[iz]) [[likely]]
    return hz * t.wn[iz];
  double result;
  s = nfix(s, hz, iz, result);
  return result;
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

}  // namespace

// Marsaglia and Tsang, "A Simple Method for Generating Gamma Variables", ACM
// TOMS 26(3), 2000, for a >= 1. d = a - 1.0/3.0 is computed, not written as a
// literal: for a = 1 it is one unit in the last place above the double nearest
// 2/3, and the stream depends on it.
inline double RNG::marsaglia_tsang(RNG_state& s, const ZigguratTables& t, double a, double b) {
  // d and c depend on the shape alone, and c's square root and division sit
  // on the critical path of the first trial: a run of deviates of one shape
  // computes them once. Process-wide, like nfix's statics, which every gamma
  // deviate already shares through RNOR. The inline path of gamma reads them
  // when its shape is the cached one.
  GammaShape& k = gamma_shape_;
  if (a != k.a) {
    k.a = a;
    k.d = a - 1.0 / 3.0;
    k.c = 1.0 / std::sqrt(9.0 * k.d);
  }
  return gamma_trials(s, t, k.d, k.c, b);
}

// The trials of the Marsaglia-Tsang method with d and c known.
inline double RNG::gamma_trials(RNG_state& s, const ZigguratTables& t, double d, double c, double b) {
  for (;;) {
    double x, v;
    do {
      x = rnor(s, t);
      v = 1.0 + c * x;
    } while (v <= 0.0);
    v = v * v * v;
    const double u = s.open01();
    const double x2 = x * x;
    if (u < 1.0 - 0.0331 * (x2 * x2) || std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v)))
      return b == 1.0 ? d * v : d * v / b;  // x / 1 is x: skip the division for the common rate
  }
}

RNG::RNG_state RNG::draw_gamma(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                               double a, double b, double& result) {
  RNG_state s{z0, w0, jsr0, jcong0};
  // The published rule for shapes below one recurses once per unit of shape
  // below one; for a positive shape that is exactly one level, done here
  // without recursion. Any other shape or rate would never end or means
  // nothing.
  if (!positive_finite(a) || !positive_finite(b)) {
    result = kNaN;
    return s;
  }
  const ZigguratTables& t = ziggurat_tables();
  if (a < 1.0) {
    // The standard deviate d v alone (rate 1 skips the division), then the
    // published order: (d v / b) u^(1/a). With a rate near the smallest
    // doubles d v / b overflows while u^(1/a) underflows, and infinity times 0
    // would make a valid call NaN; only then is the product formed before the
    // division, which gives the representable value (or its overflow).
    const double standard = marsaglia_tsang(s, t, a + 1.0, 1.0);
    const double factor = std::pow(s.open01(), 1.0 / a);
    result = (standard / b) * factor;
    if (std::isnan(result)) result = (standard * factor) / b;
  } else {
    result = marsaglia_tsang(s, t, a, b);
  }
  return s;
}

RNG::RNG_state RNG::gamma_log_test(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0,
                                   std::uint32_t jcong0, double x, double v, double u, double b,
                                   double& result) {
  RNG_state s{z0, w0, jsr0, jcong0};
  const double d = gamma_shape_.d, c = gamma_shape_.c;
  const double x2 = x * x;
  if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v)))
    result = b == 1.0 ? d * v : d * v / b;
  else
    result = gamma_trials(s, ziggurat_tables(), d, c, b);
  return s;
}

// Numerical Recipes in C, 2nd ed., section 7.3 (poidev). The cache holds the
// values derived from the last mean; like the published code it is one set of
// statics for the whole process.
RNG::RNG_state RNG::draw_poisson(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0, std::uint32_t jcong0,
                                 double xm, double& result) {
  RNG_state s{z0, w0, jsr0, jcong0};
  if (!(xm >= 0.0 && xm <= std::numeric_limits<double>::max())) {
    result = kNaN;
    return s;
  }
  double& oldm = poisson_cache_.oldm;
  double& g = poisson_cache_.g;
  double& sq = poisson_cache_.sq;
  double& alxm = poisson_cache_.alxm;
  double em;
  if (xm < 12.0) {
    if (xm != oldm) {
      oldm = xm;
      g = std::exp(-xm);
    }
    const double limit = g;
    em = -1.0;
    double t = 1.0;
    do {
      em += 1.0;
      t *= s.open01();
    } while (t > limit);
  } else {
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
    double t;
    do {
      double y;
      do {
        y = std::tan(PI * s.open01());
        em = sq_l * y + xm;
      } while (em < 0.0);
      em = std::floor(em);
      t = 0.9 * (1.0 + y * y) * std::exp(em * alxm_l - lf(em) - g_l);
    } while (s.open01() > t);
  }
  result = em;
  return s;
}

// Numerical Recipes in C, 2nd ed., section 7.3 (bnldev). ln p and ln(1 - p)
// are the same doubles on every trial, so they are taken once per call.
RNG::RNG_state RNG::draw_binomial(std::uint32_t z0, std::uint32_t w0, std::uint32_t jsr0,
                                  std::uint32_t jcong0, double pp, int n, double& result) {
  RNG_state s{z0, w0, jsr0, jcong0};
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
