// The generator state of a unit of an ensemble: one series of one site,
// realization r, derived from the run's master seed.
//
// A unit's four KISS words come from XXH3's 128-bit hash (xxHash 0.8, seed 0)
// of the bytes
//   "ombrix-unit-1"          the domain tag, 13 ASCII bytes, no terminator
//   seed                     the master seed, 4 bytes, little-endian
//   realization              8 bytes, little-endian
//   site id                  its UTF-8 bytes, no terminator (may be empty)
// The hash's low 64 bits give z (their low half) and w (their high half), the
// high 64 bits jsr (low half) and jcong (high half). A word that would leave
// its component generator stuck is replaced by its bitwise complement, which
// never is (see keep_out_of_degenerate). The 29 February stream of a
// Gregorian unit is derived the same way under the tag "ombrix-leap-1".
//
// The derivation reads nothing but these bytes, so a unit's series does not
// depend on which other units a run holds, in which order, on which machine
// or in how many pieces the work is split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rng/rng.h"

namespace ombrix {

// The four KISS state words, in the order RNG(z0, w0, jsr0, jcong0) takes them.
struct UnitState {
  std::uint32_t z = 0;
  std::uint32_t w = 0;
  std::uint32_t jsr = 0;
  std::uint32_t jcong = 0;

  friend bool operator==(const UnitState&, const UnitState&) = default;
  TAV_RNG::RNG generator() const { return TAV_RNG::RNG(z, w, jsr, jcong); }
};

// The multiply-with-carry halves: znew maps the packed word x = hi·2^16 + lo
// to 36969·lo + hi, which is x times 36969 modulo m_z = 36969·2^16 − 1 (as
// 36969·2^16 is 1 modulo m_z), and likewise wnew with 18000. A word that is a
// multiple of its modulus stays one for ever and gives a constant: z in
// {0, m_z} (2·m_z exceeds 2^32), w in {0, m_w, 2·m_w, 3·m_w}; m_z and m_w
// themselves are the halves' nonzero fixed points 0x9068FFFF and 0x464FFFFF.
// Every other word lies on a cycle of the multiplier's full order.
inline constexpr std::uint32_t mwc_z_modulus = 36969u * 65536u - 1u;  // 0x9068FFFF
inline constexpr std::uint32_t mwc_w_modulus = 18000u * 65536u - 1u;  // 0x464FFFFF
static_assert(mwc_z_modulus == 0x9068FFFFu && mwc_w_modulus == 0x464FFFFFu);

// Whether a word leaves its component stuck: z or w a multiple of its
// modulus, or the xorshift word jsr 0 (which it maps to 0). Every jcong is
// good: the congruential generator has the full period 2^32.
constexpr bool degenerate_z(std::uint32_t z) { return z % mwc_z_modulus == 0; }
constexpr bool degenerate_w(std::uint32_t w) { return w % mwc_w_modulus == 0; }
constexpr bool degenerate_jsr(std::uint32_t jsr) { return jsr == 0; }
constexpr bool degenerate(const UnitState& s) {
  return degenerate_z(s.z) || degenerate_w(s.w) || degenerate_jsr(s.jsr);
}

// The state with each degenerate word replaced by its complement ~x. The
// complement of a multiple k·m of a modulus is (2^32 − 1) − k·m, which is
// 2^32 − 1 modulo m: 0x6F970000 for z and 0x2D100002 (756023298) for w,
// neither 0; and ~0 is not 0. Good words are kept as hashed: the rule touches
// only the seven degenerate values (two of z, four of w, one of jsr), about 7
// hashes in 2^32.
constexpr UnitState keep_out_of_degenerate(UnitState s) {
  if (degenerate_z(s.z)) s.z = ~s.z;
  if (degenerate_w(s.w)) s.w = ~s.w;
  if (degenerate_jsr(s.jsr)) s.jsr = ~s.jsr;
  return s;
}

// The domain tags that keep the streams of a unit apart.
inline constexpr std::string_view unit_state_tag = "ombrix-unit-1";
inline constexpr std::string_view leap_state_tag = "ombrix-leap-1";
inline constexpr std::string_view year_state_tag = "ombrix-year-1";
inline constexpr std::string_view month_state_tag = "ombrix-month-1";

// The bytes that are hashed (see the top of this file), for `tag`.
std::string unit_key_bytes(std::string_view tag, std::uint32_t seed, std::uint64_t realization,
                           std::string_view site_id);

// The state the hash of `bytes` gives, before and after the degenerate words
// are replaced.
UnitState hashed_state(std::string_view bytes);
UnitState state_from_hash(std::string_view bytes);

// A unit's main stream and its 29 February stream.
UnitState derive_unit_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization);
UnitState derive_leap_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization);
// A unit's yearly factor stream (model/year_factor.h).
UnitState derive_year_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization);
// A unit's monthly factor stream (model/month_factor.h).
UnitState derive_month_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization);

}  // namespace ombrix
