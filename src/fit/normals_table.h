// The monthly normals table behind a fit from normals: a CSV text (RFC 4180,
// comma-separated, read by libcsv as the other tables are) with a header and
// twelve rows, one per month in any order.
//
// Columns, named in the header in any order (compared exactly, lower case):
//   month        1 to 12, each once                                required
//   total_mm     mean monthly total (mm), above 0                  required
//   wet_days     mean days with rain, above 0, below the month's days
//   p_ww         P(wet | day before wet), above 0 and below 1      with p_wd
//   p_wd         P(wet | day before dry), above 0 and below 1      with p_ww
//   sd_total_mm  standard deviation of the monthly total (mm), above 0
// No other column; a column named is filled in every row. Numbers are
// decimal (from_chars: no sign '+', no blanks, no hexadecimal). A UTF-8 byte
// order mark at the start and lines of nothing but empty fields are skipped;
// lines end in LF, CRLF or CR.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fit/normals_fit.h"

namespace ombrix {

// The largest text parse_normals_table reads: twelve rows are a few hundred
// bytes.
inline constexpr std::size_t max_normals_table_bytes = 64u << 10;

// A table read, or the one line saying why not: "NAME:LINE: reason" (or
// "NAME: reason" for what no line holds).
struct NormalsRead {
  std::optional<NormalsTable> table;
  std::string error;
};

// Reads the text of a normals table; `name` is the file's name in messages.
// A table read passes check_normals. Throws nothing but std::bad_alloc.
NormalsRead parse_normals_table(std::string_view text, const std::string& name);

}  // namespace ombrix
