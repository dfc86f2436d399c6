// GHCN-Daily's fixed-width `.dly` files, NOAA's station archive: one line per
// station, month and element (PRCP, SNOW, TMAX, ...), each with the 31 days
// of its month. Columns (1-based) after NOAA's readme of the archive: 1-11 the
// station id, 12-15 the year, 16-17 the month, 18-21 the element, then 31
// groups of 8 from column 22: a value (5, a right-aligned integer, -9999 when
// missing or a day the month does not have), MFLAG, QFLAG and SFLAG (1 each).
// PRCP is in tenths of a millimetre. Internal to the fit's record reader.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::observed_detail {

inline constexpr std::size_t dly_line_length = 269;
inline constexpr int dly_days = 31;
// The value of a missing day, and of the days past the month's end.
inline constexpr long dly_missing = -9999;
// PRCP's unit is a tenth of a millimetre.
inline constexpr double dly_prcp_per_mm = 10.0;
// The longest line read before it is refused: a line of the archive is 269
// characters, and blanks after it are forgiven.
inline constexpr std::size_t dly_longest_text = 4096;

struct DlyDay {
  long value;  // in the element's unit; dly_missing when missing
  char mflag;  // ' ' when none; 'T' a trace
  char qflag;  // ' ' when the value passed every quality check
  char sflag;
};

// One line of a .dly file. The views point into the line read.
struct DlyLine {
  std::string_view station;  // 11 characters
  long year = 0;             // 0 to 9999
  int month = 0;             // 1 to 12
  std::string_view element;  // 4 characters, e.g. "PRCP"
  std::array<DlyDay, dly_days> days{};
};

// The reader's progress through a .dly file.
struct DlyProgress {
  std::string text;     // the line in hand when it came in pieces
  std::string station;  // the station read, as the file writes its id
  long prcp_lines = 0;  // its PRCP lines
};

// Whether a file's name says it is a .dly file (the ending, in any case).
bool dly_name(std::string_view file_name);

// Whether a line (its end and trailing blanks allowed) has the shape of a
// .dly line: an id of capitals and digits, a year and a month in digits and
// an element of capitals and digits, then at least the first day's value.
bool dly_shape(std::string_view line);

// Reads one line (without its end; trailing blanks are forgiven, and a line
// they were cut from is read as if they were there). The days are read only
// when `with_days`: the other lines need their head alone. Empty, or why the
// line cannot be read (one line of text, without "FILE:LINE: ").
std::string read_dly_line(std::string_view text, bool with_days, DlyLine& out);

}  // namespace ombrix::observed_detail
