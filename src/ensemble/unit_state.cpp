/*
 * Turns a seed, a site id and a realization number into 128-bit starting states by hashing a byte
 * key. Each derive function builds its key with its own tag, hashes it, and passes the result
 * through keep_out_of_degenerate. Nothing is shared between calls, so units can be derived in any
 * order.
 */
#include "ensemble/unit_state.h"

#include <xxhash.h>

namespace ombrix {

namespace {

// Shifting makes the bytes independent of the host's byte order: 258 in 4 bytes gives 02 01 00 00.
// The size must not exceed 8.
void put_little_endian(std::string& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

}  // namespace

std::string unit_key_bytes(std::string_view tag, std::uint32_t seed, std::uint64_t realization,
                           std::string_view site_id) {
  std::string bytes;
  // The 12 is the seed's 4 bytes plus the realization's 8.
  bytes.reserve(tag.size() + 12 + site_id.size());
  bytes.append(tag);
  put_little_endian(bytes, seed, 4);
  put_little_endian(bytes, realization, 8);
  // The id varies in length, so it goes last, after the fixed-width numbers; reordering the fields
  // would change the derived states.
  bytes.append(site_id);
  return bytes;
}

UnitState hashed_state(std::string_view bytes) {
  // XXH3_128bits with seed 0: the same 128 bits on every platform.
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  return UnitState{static_cast<std::uint32_t>(hash.low64), static_cast<std::uint32_t>(hash.low64 >> 32),
                   static_cast<std::uint32_t>(hash.high64), static_cast<std::uint32_t>(hash.high64 >> 32)};
}

UnitState state_from_hash(std::string_view bytes) { return keep_out_of_degenerate(hashed_state(bytes)); }

UnitState derive_unit_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization) {
  return state_from_hash(unit_key_bytes(unit_state_tag, seed, realization, site_id));
}

UnitState derive_leap_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization) {
  return state_from_hash(unit_key_bytes(leap_state_tag, seed, realization, site_id));
}

UnitState derive_year_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization) {
  return state_from_hash(unit_key_bytes(year_state_tag, seed, realization, site_id));
}

UnitState derive_month_state(std::uint32_t seed, std::string_view site_id, std::uint64_t realization) {
  return state_from_hash(unit_key_bytes(month_state_tag, seed, realization, site_id));
}

}  // namespace ombrix
