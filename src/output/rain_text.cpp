#include "output/rain_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace ombrix {

namespace {

constexpr std::uint64_t powers_of_ten[11] = {1,       10,       100,       1000,       10000,      100000,
                                             1000000, 10000000, 100000000, 1000000000, 10000000000};

// "%.6g" of a float whose text needs no exponent, from its exact binary value:
// with |v| = m * 2^e (m < 2^24), the six significant digits are
// m * 10^s / 2^-e rounded to nearest, ties to even, which 64-bit integers hold
// exactly for 1e-4 <= |v| < 1e6 (s <= 10, 4 <= -e <= 37). Returns nullptr for
// any other value, or when rounding moves the value out of fixed notation.
char* format_fixed_general6(char* first, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const float magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4f && magnitude < 1e6f)) return nullptr;
  const std::uint64_t m = (bits & 0x7fffffu) | 0x800000u;  // normal: the range holds no subnormal
  const int shift = 150 - static_cast<int>((bits >> 23) & 0xffu);

  // k = floor(log10 |v|), found exactly: 10^5 <= floor(|v| * 10^(5 - k)) < 10^6.
  int k = magnitude >= 1.0f ? (magnitude >= 1000.0f ? 4 : 1) : (magnitude >= 0.01f ? -1 : -4);
  std::uint64_t scaled = 0;
  std::uint64_t q = 0;
  for (;;) {
    scaled = m * powers_of_ten[5 - k];
    q = scaled >> shift;
    if (q < 100000 && k > -5) {
      --k;
    } else if (q >= 1000000 && k < 5) {
      ++k;
    } else {
      break;
    }
  }
  const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (remainder > half || (remainder == half && (q & 1) != 0)) ++q;
  if (q == 1000000) {
    q = 100000;
    ++k;
  }
  if (k < -4 || k > 5) return nullptr;

  char digits[6];
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  int last = 5;  // the last significant digit: trailing zeros are dropped
  while (last > 0 && digits[last] == '0') --last;

  char* p = first;
  if (value < 0.0f) *p++ = '-';
  if (k >= 0) {
    for (int i = 0; i <= k; ++i) *p++ = digits[i];
    if (last > k) {
      *p++ = '.';
      for (int i = k + 1; i <= last; ++i) *p++ = digits[i];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > k; --i) *p++ = '0';
    for (int i = 0; i <= last; ++i) *p++ = digits[i];
  }
  return p;
}

}  // namespace

char* format_rain(char* first, float rain) {
  // Most days are dry; and -0 must read as 0 like every other zero.
  if (rain == 0.0f) {
    *first = '0';
    return first + 1;
  }
  // Nearly every rainy day lies in the fixed-notation range.
  if (char* end = format_fixed_general6(first, rain)) return end;
  // Precision-based to_chars rounds the float's exact value to 6 significant
  // digits and switches notation exactly where "%.6g" does.
  return std::to_chars(first, first + 16, rain, std::chars_format::general, 6).ptr;
}

}  // namespace ombrix
