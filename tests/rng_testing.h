// Helpers of the generator's tests: a generator whose first draw is chosen,
// and a bit-for-bit comparison of doubles whose failure prints both values
// exactly, as a hexadecimal float and with 17 digits.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rng/rng.h"

inline std::string show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (%.17g)", v, v);
  return buf;
}

inline ::testing::AssertionResult same_bits(double actual, double expected) {
  if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << show(actual) << ", expected " << show(expected);
}

// A generator whose first rand_int32 is `draw`. rand_int32 = (MWC ^ CONG) +
// SHR3: with z, w and jsr chosen, the CONG value needed is fixed, and CONG's
// map jcong -> 69069 jcong + 1234567 is inverted modulo 2^32.
inline TAV_RNG::RNG with_first_draw(std::uint32_t draw, std::uint32_t z = 521288629u,
                                    std::uint32_t w = 362436069u, std::uint32_t jsr = 123456789u) {
  const std::uint32_t z1 = 36969u * (z & 65535u) + (z >> 16);
  const std::uint32_t w1 = 18000u * (w & 65535u) + (w >> 16);
  std::uint32_t s = jsr;
  s ^= s << 17;
  s ^= s >> 13;
  s ^= s << 5;
  const std::uint32_t cong = (draw - s) ^ ((z1 << 16) + w1);
  std::uint32_t inv = 69069u;  // Newton's iteration for the inverse of an odd number mod 2^32
  for (int i = 0; i < 5; ++i) inv *= 2u - 69069u * inv;
  return TAV_RNG::RNG(z, w, jsr, inv * (cong - 1234567u));
}
