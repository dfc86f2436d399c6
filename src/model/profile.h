// The model profile: what a generator adds to the two seasonal curves.
//
// The default profile is the original model, bit for bit: each day rainy
// independently with the probability curve, a rainy day's rain exponential
// with the volume curve as its mean. The other settings keep both curves'
// meaning (p(d) stays the chance that day d is rainy, V(d) the mean rain of a
// rainy day) and change how days follow each other and how amounts spread.
#pragma once

#include <optional>

namespace ombrix {

// How a rainy day's amount spreads about the volume curve V(d) (its mean).
enum class AmountFamily {
  exponential,  // exponential with mean V(d): the original model
  mixture,      // two exponentials: mean a·V(d) with weight w, else b·V(d), w·a + (1 − w)·b = 1
  gamma         // gamma with shape k and mean V(d)
};

struct Profile {
  // Wet-day persistence r, in [0, 1): the lag-1 correlation of occurrence.
  // With p the day's probability (0 on days at or below the occurrence cut,
  // which stay never rainy whatever the day before):
  //   P(wet | previous day wet) = p + r·(1 − p),
  //   P(wet | previous day dry) = p·(1 − r).
  // 0 is the original model's independent days.
  float persistence = 0.0f;
  AmountFamily amounts = AmountFamily::exponential;
  // mixture: the weight w in [0, 1) of the light component and its mean a in
  // (0, 1] as a share of V(d); the heavy one's share b = (1 − w·a) / (1 − w).
  float mix_weight = 0.0f;
  float mix_light = 1.0f;
  // gamma: the shape k, finite and > 0 (1 is the exponential).
  float gamma_shape = 1.0f;
};

// Whether `profile` draws exactly as the original model: persistence 0 and
// exponential amounts (a mixture with w = 0 or a = 1, or a gamma of shape 1,
// counts only as the same distribution, not the same draws).
constexpr bool is_original(const Profile& profile) {
  return profile.persistence == 0.0f && profile.amounts == AmountFamily::exponential;
}

// A profile's occurrence chances for a day of chance p (0 on a cut day, at
// most 1) and persistence r, in double precision: the generator's thresholds
// and the closed-form figures both use these. A day of chance 0 is never
// rainy, after a wet day too: the occurrence cut still means no rain, and p
// stays each day's unconditional chance.
constexpr double wet_after_wet_chance(double p, double r) { return p > 0.0 ? p + r * (1.0 - p) : 0.0; }
constexpr double wet_after_dry_chance(double p, double r) { return p * (1.0 - r); }

// The family's name: "exponential", "mixture" or "gamma".
const char* amount_family_name(AmountFamily family);

// A field of a profile outside its range.
struct ProfileProblem {
  enum class Field { persistence, amounts, mix_weight, mix_light, gamma_shape };
  Field field;
  float value;  // the field's value (for amounts, its enumerator as a number)
};

// The field's name as the profile's options say it: "persistence",
// "amounts", "mix weight", "mix light share", "gamma shape".
const char* profile_field_name(ProfileProblem::Field field);

// The first field of `profile` outside its range, in the order of the
// struct: persistence in [0, 1), amounts one of the three families, mix_weight
// in [0, 1), mix_light in (0, 1], gamma_shape finite and above 0. Every field
// is checked whatever the family (the defaults are all in range), so NaN
// fails everywhere. None when the profile can be drawn.
std::optional<ProfileProblem> check_profile(const Profile& profile);

}  // namespace ombrix
