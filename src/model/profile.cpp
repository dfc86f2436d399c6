#include "model/profile.h"

#include <cmath>

namespace ombrix {

const char* amount_family_name(AmountFamily family) {
  switch (family) {
    case AmountFamily::exponential:
      return "exponential";
    case AmountFamily::mixture:
      return "mixture";
    case AmountFamily::gamma:
      return "gamma";
  }
  return "unknown";
}

const char* profile_field_name(ProfileProblem::Field field) {
  switch (field) {
    case ProfileProblem::Field::persistence:
      return "persistence";
    case ProfileProblem::Field::amounts:
      return "amounts";
    case ProfileProblem::Field::mix_weight:
      return "mix weight";
    case ProfileProblem::Field::mix_light:
      return "mix light share";
    case ProfileProblem::Field::gamma_shape:
      return "gamma shape";
  }
  return "profile";
}

std::optional<ProfileProblem> check_profile(const Profile& profile) {
  using Field = ProfileProblem::Field;
  // Each test is written so that NaN fails it.
  // r = 1 would keep a wet or dry day so for ever.
  if (!(profile.persistence >= 0.0f && profile.persistence < 1.0f))
    return ProfileProblem{Field::persistence, profile.persistence};
  if (profile.amounts != AmountFamily::exponential && profile.amounts != AmountFamily::mixture &&
      profile.amounts != AmountFamily::gamma)
    return ProfileProblem{Field::amounts, static_cast<float>(static_cast<int>(profile.amounts))};
  // w = 1 leaves the heavy component's share (1 - w a) / (1 - w) undefined.
  if (!(profile.mix_weight >= 0.0f && profile.mix_weight < 1.0f))
    return ProfileProblem{Field::mix_weight, profile.mix_weight};
  // a = 0 would give a light component that never rains; above 1 it is the heavy one.
  if (!(profile.mix_light > 0.0f && profile.mix_light <= 1.0f))
    return ProfileProblem{Field::mix_light, profile.mix_light};
  if (!(profile.gamma_shape > 0.0f && std::isfinite(profile.gamma_shape)))
    return ProfileProblem{Field::gamma_shape, profile.gamma_shape};
  return std::nullopt;
}

}  // namespace ombrix
