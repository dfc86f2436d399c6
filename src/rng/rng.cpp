#include "rng.h"

#include <cmath>

namespace TAV_RNG {

// The ziggurat tables are computed, not stored: the recurrences below are
// those of Marsaglia and Tsang, "The Ziggurat Method for Generating Random
// Variables", J. Statistical Software 5(8), 2000. dn/de are the right edges of
// the outermost strips and vn/ve the common strip areas published there.
void RNG::zigset() {
  const double m1 = 2147483648.0;
  const double m2 = 4294967296.0;

  double dn = 3.442619855899;
  double tn = dn;
  const double vn = 9.91256303526217e-3;
  double q = vn / std::exp(-0.5 * dn * dn);
  kn[0] = static_cast<std::uint32_t>((dn / q) * m1);
  kn[1] = 0;
  wn[0] = q / m1;
  wn[127] = dn / m1;
  fn[0] = 1.0;
  fn[127] = std::exp(-0.5 * dn * dn);
  for (int i = 126; i >= 1; --i) {
    dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
    kn[i + 1] = static_cast<std::uint32_t>((dn / tn) * m1);
    tn = dn;
    fn[i] = std::exp(-0.5 * dn * dn);
    wn[i] = dn / m1;
  }

  double de = 7.697117470131487;
  double te = de;
  const double ve = 3.949659822581572e-3;
  q = ve / std::exp(-de);
  ke[0] = static_cast<std::uint32_t>((de / q) * m2);
  ke[1] = 0;
  we[0] = q / m2;
  we[255] = de / m2;
  fe[0] = 1.0;
  fe[255] = std::exp(-de);
  for (int i = 254; i >= 1; --i) {
    de = -std::log(ve / de + std::exp(-de));
    ke[i + 1] = static_cast<std::uint32_t>((de / te) * m2);
    te = de;
    fe[i] = std::exp(-de);
    we[i] = de / m2;
  }
}

double RNG::nfix(std::int32_t hz, std::uint32_t iz) {
  // Process-wide working values, as in the published code: every call writes
  // each of them before reading it.
  static double x, y;
  const double r = 3.442620f;  // start of the tail: the single-precision 3.442620, widened
  for (;;) {
    x = hz * wn[iz];
    if (iz == 0) {
      do {
        x = -std::log(rand_open01()) * 0.2904764;
        y = -std::log(rand_open01());
      } while (x * x > y + y);
      return hz > 0 ? r + x : -r - x;
    }
    if (fn[iz] + rand_open01() * (fn[iz - 1] - fn[iz]) < std::exp(-0.5 * x * x)) return x;
    hz = static_cast<std::int32_t>(rand_int32());
    iz = static_cast<std::uint32_t>(hz) & 127u;
    const std::uint32_t mag = hz < 0 ? 0u - static_cast<std::uint32_t>(hz) : static_cast<std::uint32_t>(hz);
    if (mag < kn[iz]) return hz * wn[iz];
  }
}

double RNG::efix(std::uint32_t jz, std::uint32_t iz) {
  for (;;) {
    if (iz == 0) return 7.69711 - std::log(rand_open01());
    const double x = jz * we[iz];
    if (fe[iz] + rand_open01() * (fe[iz - 1] - fe[iz]) < std::exp(-x)) return x;
    jz = rand_int32();
    iz = jz & 255u;
    if (jz < ke[iz]) return jz * we[iz];
  }
}

}  // namespace TAV_RNG
