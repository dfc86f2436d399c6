// What a series is drawn from: the record, the profile, the generator's state
// at its first draw, the number of years, the dating and, for a change
// scenario, a hook that sets each year's curves. A single run, a batch unit
// and a call from another program describe their series so, and hand it to
// draw_series (series/draw_series.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "model/Ombrix.h"
#include "model/profile.h"
#include "output/series_output.h"
#include "rng/rng.h"

namespace ombrix {

struct SeriesSource {
  // Borrowed by every generator the series is drawn with: it must outlive
  // draw_series.
  RAINPARAMETERS* record = nullptr;
  // Precondition: check_profile(profile) finds nothing.
  Profile profile{};
  // The generator's stream at its first draw: RNG(seed) for a run of one
  // seed, a unit's derived state in a batch (ensemble/unit_state.h).
  TAV_RNG::RNG state;
  int years = 0;        // 0 or more
  SeriesDating dating;  // a Gregorian calendar adds 29 February
  // The monthly factor stream of a series of `seed` under `profile` (seeded
  // with month_stream_seed(seed)); none when the profile has no monthly factor.
  std::optional<TAV_RNG::RNG> month_stream_for(const Profile& profile, std::uint32_t seed);

  // The stream 29 Februaries are drawn from, at its first draw: set exactly
  // when the dating is Gregorian (leap_stream_for, or a unit's leap state),
  // so the other days keep the noleap series' bits.
  std::optional<TAV_RNG::RNG> leap_state{};
  // Called with the generator and the year before each year is drawn (a
  // change scenario sets the year's curves): a series with one is drawn by
  // one generator in year order, as a profile that links its years is.
  std::function<void(Ombrix&, int)> before_year{};
  // Curves every generator of the series draws with instead of the record's
  // (Ombrix::setCurves after construction, before the first year): a model
  // whose curves no record holds. Precondition: check_curves finds nothing,
  // nor check_amounts with the profile. Any curves draw the original
  // model's fixed number of uniforms a year, so they leave the series' bytes
  // independent of the workers.
  std::optional<RecordCurves> curves{};
  // The stream the yearly factors are drawn from (year_factor.h), at year 0:
  // set when the profile has a yearly factor (year_stream_for, or a unit's
  // year state); without it the profile's factor is not drawn.
  std::optional<TAV_RNG::RNG> year_state{};
  // The stream the monthly factors are drawn from (month_factor.h), at year
  // 0: set when the profile has a monthly factor (month_stream_for, or a
  // unit's month state); without it the profile's factor is not drawn.
  std::optional<TAV_RNG::RNG> month_state{};
};

// The yearly factor stream of a series of `seed` under `profile` (seeded with
// year_stream_seed(seed)); none when the profile has no yearly factor.
std::optional<TAV_RNG::RNG> year_stream_for(const Profile& profile, std::uint32_t seed);

// The monthly factor stream of a series of `seed` under `profile` (seeded
// with month_stream_seed(seed)); none when the profile has no monthly factor.
std::optional<TAV_RNG::RNG> month_stream_for(const Profile& profile, std::uint32_t seed);

// The stream 29 Februaries are drawn from, for a Gregorian series of `seed`
// (seeded with leap_stream_seed(seed)); none otherwise.
std::optional<TAV_RNG::RNG> leap_stream_for(const SeriesDating& dating, std::uint32_t seed);

// The source of a run of one seed: the generator as Ombrix(record, seed,
// profile) builds it, the leap stream leap_stream_for gives, the year stream
// year_stream_for gives and the month stream month_stream_for gives.
SeriesSource seeded_source(RAINPARAMETERS* record, const Profile& profile, std::uint32_t seed, int years,
                           const SeriesDating& dating);

}  // namespace ombrix
