/*
 * Converts rain from millimetres to the output units and maps those units to and from their short
 * names, which units_name and parse_units must spell alike.
 */
#include "output/rain_units.h"

#include <cstddef>

namespace ombrix {

namespace {
// The international inch (1959): exactly 25.4 mm.
constexpr double mm_per_inch = 25.4;
constexpr double mm_per_cm = 10.0;
}  // namespace

float rain_in_units(float mm, RainUnits units) {
  switch (units) {
    case RainUnits::mm:
      return mm;
    case RainUnits::in:
      return static_cast<float>(static_cast<double>(mm) / mm_per_inch);
    case RainUnits::cm:
      return static_cast<float>(static_cast<double>(mm) / mm_per_cm);
  }
  // Reached only by a value outside the enumerators; the amount stays in millimetres, which agrees
  // with the "mm" units_name then returns.
  return mm;
}

// Covers the model days only: callers convert a leap day's rain separately.
DaySeries rain_in_units(const DaySeries& rain, RainUnits units) {
  DaySeries converted{};
  for (std::size_t d = 0; d < rain.size(); ++d) converted[d] = rain_in_units(rain[d], units);
  return converted;
}

std::string_view units_name(RainUnits units) {
  switch (units) {
    case RainUnits::mm:
      return "mm";
    case RainUnits::in:
      return "in";
    case RainUnits::cm:
      return "cm";
  }
  return "mm";
}

// Matches exactly, so "MM" or an empty text gives none.
std::optional<RainUnits> parse_units(std::string_view text) {
  if (text == "mm") return RainUnits::mm;
  if (text == "in") return RainUnits::in;
  if (text == "cm") return RainUnits::cm;
  return std::nullopt;
}

}  // namespace ombrix
