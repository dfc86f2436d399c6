/*
 * Gives each series format its lower-case name as text.
 */
#include "driver/options.h"

namespace ombrix {

const char* format_name(SeriesFormat format) {
  switch (format) {
    case SeriesFormat::tsv:
      return "tsv";
    case SeriesFormat::csv:
      return "csv";
    case SeriesFormat::swatplus:
      return "swatplus";
    case SeriesFormat::swmm:
      return "swmm";
    case SeriesFormat::netcdf:
      return "netcdf";
  }
  // Reached only when the value matches no case above.
  return "tsv";
}

}  // namespace ombrix
