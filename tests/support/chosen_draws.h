// Generators whose draws are chosen. A test that must reach one branch (a draw
// that rounds to 1, the normal tail, the counting method's comparison at its
// threshold) sets up the KISS state that gives exactly that 32-bit draw,
// instead of searching seeds for one.
//
// rand_int32 = (MWC ^ CONG) + SHR3. With the multiply-with-carry words z, w
// and the shift register jsr chosen, the congruential word that gives a
// wanted draw is fixed, and the congruential step
// jcong -> 69069 jcong + 1234567 is inverted modulo 2^32.
#pragma once

#include <cstdint>

#include "rng/rng.h"

namespace ombrix_test {

// One step of the congruential part, and the step back.
constexpr std::uint32_t cong_step(std::uint32_t jcong) { return 69069u * jcong + 1234567u; }
constexpr std::uint32_t cong_step_back(std::uint32_t jcong) {
  std::uint32_t inverse = 69069u;  // Newton's iteration for the inverse of an odd number mod 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 69069u * inverse;
  return inverse * (jcong - 1234567u);
}
static_assert(cong_step_back(cong_step(123456789u)) == 123456789u);

// A generator whose first rand_int32 is `draw`; z, w and jsr are its other
// three state words (by default Marsaglia's published example state).
inline TAV_RNG::RNG with_first_draw(std::uint32_t draw, std::uint32_t z = 521288629u,
                                    std::uint32_t w = 362436069u, std::uint32_t jsr = 123456789u) {
  const std::uint32_t z1 = 36969u * (z & 65535u) + (z >> 16);
  const std::uint32_t w1 = 18000u * (w & 65535u) + (w >> 16);
  std::uint32_t s = jsr;
  s ^= s << 17;
  s ^= s >> 13;
  s ^= s << 5;
  const std::uint32_t cong = (draw - s) ^ ((z1 << 16) + w1);
  return TAV_RNG::RNG(z, w, jsr, cong_step_back(cong));
}

// A generator whose draw number `index` (from 0) is `draw`: z = w = jsr = 0
// stay 0, so every draw is the congruential word alone.
inline TAV_RNG::RNG with_draw_at(int index, std::uint32_t draw) {
  std::uint32_t jcong = draw;
  for (int i = 0; i <= index; ++i) jcong = cong_step_back(jcong);
  return TAV_RNG::RNG(0, 0, 0, jcong);
}

}  // namespace ombrix_test
