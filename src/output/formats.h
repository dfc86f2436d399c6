// The series formats, one row each: what --format calls it, the extension a
// batch unit's file takes, whether a single run appends to its file or makes
// a new one, whether it writes calendar dates (and so needs a start), the
// units it may be written in, its calendar, and whether it may go to
// standard output. Every rule about a format reads this table.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "output/series_output.h"

namespace ombrix {

// The file a run writes: tsv is the file runs append to; the others make a
// new file. (A batch unit always makes a new file, tsv too.)
enum class SeriesFormat { tsv, csv, swatplus, swmm, netcdf };

struct FormatRow {
  SeriesFormat format;
  std::string_view name;       // as --format takes it
  std::string_view extension;  // what each format's own tools expect, for {ext}
  bool appends;                // a single run appends to the file (else it makes it whole, or not at all)
  bool needs_start;            // writes calendar dates: needs --start
  unsigned units;              // the RainUnits it takes, as units_bit(...) values or-ed
  bool gregorian_only;         // its readers simulate real leap years: Gregorian by default, never noleap
  bool streams;                // a single run may write it to standard output (--output=-)
};

constexpr unsigned units_bit(RainUnits units) { return 1u << static_cast<unsigned>(units); }
inline constexpr unsigned every_unit =
    units_bit(RainUnits::mm) | units_bit(RainUnits::in) | units_bit(RainUnits::cm);

// Every format, in the enum's order.
std::span<const FormatRow> format_table();

// The row of `format`.
const FormatRow& format_row(SeriesFormat format);

// The format's name as --format takes it: "tsv", "csv", "swatplus", "swmm" or
// "netcdf".
const char* format_name(SeriesFormat format);

// The format --format=`name` chooses; none for a name no row has.
std::optional<SeriesFormat> format_named(std::string_view name);

}  // namespace ombrix
