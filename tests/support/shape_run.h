// Long seeded runs of the generator drawing with any pair of curves, as a
// run of the harmonic form draws: a generator on a placeholder record whose
// curves are replaced once (Ombrix::setCurves) before the first year.
#pragma once

#include <cstdint>
#include <vector>

#include "model/Ombrix.h"
#include "model/profile.h"

namespace ombrix_test {

// The rain (mm) of `years` years drawn with `curves` under `profile` from
// `seed`, day after day: day d of year y at y * 365 + d.
inline std::vector<float> shape_run(const ombrix::RecordCurves& curves, const ombrix::Profile& profile,
                                    int years, std::uint32_t seed) {
  // Any record check_record accepts: its curves are replaced before they draw.
  RAINPARAMETERS placeholder(0.5f, 100.0f, 50.0f, 2.0f, 5.0f, 100.0f, 50.0f, 2.0f, 0.0f);
  Ombrix generator(&placeholder, seed, profile);
  generator.setCurves(curves.probability, curves.volume);
  std::vector<float> rain;
  rain.reserve(static_cast<std::size_t>(years) * days_in_year);
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    for (int d = 0; d < days_in_year; ++d) rain.push_back(generator.getRain(d));
  }
  return rain;
}

}  // namespace ombrix_test
