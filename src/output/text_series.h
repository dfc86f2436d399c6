// The text formats of a new series file: CSV, a SWAT+ precipitation file and
// SWMM's user-prepared rain file. Each is written through a NewFile, so the
// final name holds the whole series or nothing, or to a stream (standard
// output, --output=-), as it is made.
//
// csv (RFC 4180, CRLF line ends):
//   with a start   "date,rain_UNITS" then "YYYY-MM-DD,RAIN"
//   without        "year,day,rain_UNITS" then "YEAR,DAY,RAIN" (year from 0, model day 0 to 364)
// swatplus (a SWAT+ .pcp file, LF line ends; needs a start):
//   a title line naming the units, "nbyr tstep lat lon elev", their values
//   (nbyr: the calendar years the series touches; tstep 0: daily), then
//   "YEAR JDAY RAIN" with JDAY the 1-based day of the calendar year (366 days
//   in a Gregorian leap year, 365 always in the noleap calendar)
// swmm (SWMM's user-prepared rain file, LF line ends; needs a start):
//   a comment line (";...") naming the units, then "STATION YEAR MONTH DAY 00 00 RAIN"
//   for the days with rain only
// RAIN is the tsv file's text ("%.6g", zero as "0") of the amount in the
// chosen units. 29 February of a Gregorian leap year is a row of its own after
// 28 February.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "output/new_file.h"
#include "output/series_output.h"
#include "output/tsv_file.h"  // SeriesWriter: a stream's writes and their failures

namespace ombrix {

enum class TextFormat { csv, swatplus, swmm };

struct TextSeriesInfo {
  std::string path;  // the final name
  int folder = -1;   // when not negative, the folder's descriptor `path` is made in (NewFile::create_in)
  TextFormat format = TextFormat::csv;
  RainUnits units = RainUnits::mm;
  SeriesDating dating;  // swatplus and swmm: a calendar is a precondition
  int years = 0;        // how many years the run writes (swatplus's nbyr)
  std::string station;  // swmm: the station id, no blanks
  double lat = 0.0;     // swatplus: degrees north
  double lon = 0.0;     // swatplus: degrees east
  double elev = 0.0;    // swatplus: metres
  std::string title;    // swatplus: the title line (units are added)
};

class TextSeriesWriter {
public:
  // Makes the temporary file and writes the header; none, with `failure`
  // set, when the file cannot be made (an existing `path` without `force`).
  static std::optional<TextSeriesWriter> create(const TextSeriesInfo& info, bool force, std::string& failure);
  // Writes the header to `stream` (info.path unused), which the rows then
  // follow; none, with `failure` set, when that write fails. `name` names
  // the stream in messages ("standard output").
  static std::optional<TextSeriesWriter> to_stream(const TextSeriesInfo& info, std::ostream& stream,
                                                   const std::string& name, std::string& failure);

  // One year's rows, in one write. False after any failure.
  [[nodiscard]] bool write_year(const YearOfRain& year);
  // The text write_year writes for `year`, valid until the next call.
  std::string_view format_year(const YearOfRain& year);
  // The same text written into `begin`, which needs year_capacity()
  // characters; returns its end. Reads only what create() set up, so several
  // threads may format years at once while another writes.
  char* format_year(char* begin, const YearOfRain& year) const;
  // The most characters one year's rows take.
  std::size_t year_capacity() const { return (days_in_year + 1) * (info_.station.size() + 64); }
  // Text of whole years as format_year makes it, in one write. False after any failure.
  [[nodiscard]] bool write_text(std::string_view text) { return put(text); }
  // Puts the file at its final name (a stream is flushed).
  [[nodiscard]] bool finish();
  // Removes the temporary file (also what destruction does before finish());
  // what a stream took stays.
  void abandon();
  const std::string& failure() const { return file_ ? file_->failure() : stream_->failure(); }

private:
  TextSeriesWriter(TextSeriesInfo info, std::optional<NewFile> file, std::optional<SeriesWriter> stream);
  // The header, then the rows; one of the two targets is set.
  [[nodiscard]] bool put(std::string_view text) {
    return file_ ? file_->write(text.data(), text.size()) : stream_->write_text(text, {});
  }
  // The day a row is for: its calendar date and day of the year (swatplus),
  // and its simulated year and model day (csv without a start).
  struct RowDay {
    int calendar_year;
    int month;
    int day;
    int jday;
    int year;
    int model_day;
  };
  char* put_row(char* p, const RowDay& at, float rain) const;
  // The title and header lines the rows follow (none for swmm).
  std::string header() const;

  TextSeriesInfo info_;
  std::optional<NewFile> file_;
  std::optional<SeriesWriter> stream_;
  // The calendar's months, days and year offsets of model days 0 to 364
  // (the same in every simulated year), when the series is dated.
  struct ModelDay {
    int month;
    int day;
    int year_offset;  // the calendar year less the simulated year's first
  };
  std::array<ModelDay, days_in_year> days_{};
  // Texts made once for the rows of every year: up to 8 characters and their
  // length, copied whole, the pointer then advanced by the length.
  struct ShortText {
    char text[8];
    std::size_t length;
  };
  std::array<ShortText, days_in_year> day_texts_{};    // csv without a start: "DAY,"
  std::array<ShortText, days_in_year> date_texts_{};   // csv: "-MM-DD," (the year goes in front)
  std::array<ShortText, days_in_year> jday_common_{};  // swatplus: "JDAY " in a 365-day year
  std::array<ShortText, days_in_year> jday_leap_{};    // swatplus: "JDAY " in a Gregorian leap year
  int first_year_ = 0;                                 // the start's calendar year
  std::string buffer_;
};

}  // namespace ombrix
