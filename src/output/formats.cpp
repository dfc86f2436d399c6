#include "output/formats.h"

#include <array>
#include <cstddef>

namespace ombrix {

namespace {

// The extensions: tsv and csv by their names; SWAT+ reads precipitation from
// ".pcp" files, SWMM's own examples keep rain files as ".dat", and ".nc" is
// netCDF's. SWAT+ reads millimetres only and stores rain by the day of the
// calendar year, simulating real leap years; a SWMM rain gage knows IN and
// MM. NetCDF cannot be written to a pipe: the library seeks in its file.
constexpr unsigned swmm_units = units_bit(RainUnits::mm) | units_bit(RainUnits::in);
constexpr std::array<FormatRow, 5> rows = {{
    {SeriesFormat::tsv, "tsv", "tsv", true, false, every_unit, false, true},
    {SeriesFormat::csv, "csv", "csv", false, false, every_unit, false, true},
    {SeriesFormat::swatplus, "swatplus", "pcp", false, true, units_bit(RainUnits::mm), true, true},
    {SeriesFormat::swmm, "swmm", "dat", false, true, swmm_units, false, true},
    {SeriesFormat::netcdf, "netcdf", "nc", false, true, every_unit, false, false},
}};

constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (static_cast<std::size_t>(rows[i].format) != i) return false;
  return true;
}
static_assert(rows_in_enum_order(), "format_row indexes the table by the enum's value");

}  // namespace

std::span<const FormatRow> format_table() { return rows; }

const FormatRow& format_row(SeriesFormat format) { return rows.at(static_cast<std::size_t>(format)); }

// The string_view names are the table's literals, so data() ends in a null.
const char* format_name(SeriesFormat format) { return format_row(format).name.data(); }

std::optional<SeriesFormat> format_named(std::string_view name) {
  for (const FormatRow& row : rows)
    if (row.name == name) return row.format;
  return std::nullopt;
}

}  // namespace ombrix
