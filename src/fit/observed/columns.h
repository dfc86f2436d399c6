// The columns of a table's header: the date, rain and station columns the
// settings choose, else those their names say (rain, precip, prcp with or
// without units; station, station_id, site, name). Internal to the fit's
// record reader.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fit/observed.h"

namespace ombrix::observed_detail {

struct TableColumns {
  std::size_t date = 0;  // from 0
  // Year, month and day, when the date comes in three columns (date is then
  // the year's).
  std::optional<std::array<std::size_t, 3>> date_parts;
  std::size_t rain = 0;
  std::optional<std::size_t> rain_flags;  // the rain's attribute column (NOAA's PRCP_ATTRIBUTES)
  std::optional<std::size_t> station;
  std::string station_text;  // the station column as messages name it
  std::string description;   // e.g. `date "DATE" (column 2), rain "PRCP" (column 4), comma-separated`
  std::size_t keep = 0;      // the fields a row needs: one past the last column read
};

// The columns of the first `count` fields of `header` (count <=
// header.size()), `delimiter` the table's; empty, or the error (one line
// without "FILE:LINE: ").
std::string find_columns(const std::vector<std::string>& header, std::size_t count,
                         const ReadSettings& settings, char delimiter, TableColumns& found);

}  // namespace ombrix::observed_detail
