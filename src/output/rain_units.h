// The units a series is written in, and their names in files and options.
#pragma once

#include <optional>
#include <string_view>

#include "output/series_output.h"

namespace ombrix {

// `mm` in `units`: computed in double (25.4 mm to the inch exactly, 10 mm to
// the centimetre) and narrowed once to float, so millimetres pass unchanged.
float rain_in_units(float mm, RainUnits units);
// Each day of `rain` (mm) so.
DaySeries rain_in_units(const DaySeries& rain, RainUnits units);

// "mm", "in" or "cm": the option's value and the name a header shows.
std::string_view units_name(RainUnits units);

// The units named by "mm", "in" or "cm"; none for anything else.
std::optional<RainUnits> parse_units(std::string_view text);

}  // namespace ombrix
