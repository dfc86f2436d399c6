#include "fit/observed/ghcn_daily.h"

#include <algorithm>

#include "fit/observed/reader_state.h"
#include "model/calendar.h"

namespace ombrix {

namespace observed_detail {

namespace {

// Columns (from 0) of a line's head and of its first day's group.
constexpr std::size_t id_width = 11;
constexpr std::size_t year_at = 11;
constexpr std::size_t month_at = 15;
constexpr std::size_t element_at = 17;
constexpr std::size_t head_width = 21;
constexpr std::size_t group_width = 8;
constexpr std::size_t value_width = 5;

bool capital_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Without its line end and the blanks before it.
std::string_view without_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Columns 1 to 21: the station id, year, month and element.
bool head_shape(std::string_view s) {
  if (s.size() < head_width) return false;
  const auto all = [&](std::size_t at, std::size_t width, bool (*is)(char)) {
    return std::all_of(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + width), is);
  };
  return all(0, id_width, capital_or_digit) && all(year_at, element_at - year_at, digit) &&
         all(element_at, head_width - element_at, capital_or_digit);
}

// A value field: an integer aligned to the right of its 5 characters.
bool read_value(std::string_view field, long& value) {
  const std::size_t first = field.find_first_not_of(' ');
  return first != std::string_view::npos && parse_integer(field.substr(first), value);
}

}  // namespace

bool dly_name(std::string_view file_name) {
  constexpr std::string_view ending = ".dly";
  return file_name.size() >= ending.size() &&
         same_ignoring_case(file_name.substr(file_name.size() - ending.size()), ending);
}

bool dly_shape(std::string_view line) {
  line = without_end(line);
  long value = 0;
  return line.size() >= head_width + value_width && line.size() <= dly_line_length && head_shape(line) &&
         read_value(line.substr(head_width, value_width), value);
}

std::string read_dly_line(std::string_view text, bool with_days, DlyLine& out) {
  text = without_end(text);
  if (text.size() > dly_line_length)
    return "a line of " + std::to_string(text.size()) + " characters: a GHCN-Daily line has " +
           std::to_string(dly_line_length);
  if (!head_shape(text))
    return "not a GHCN-Daily line: expected the station id (11 capitals or digits), the year, the month "
           "and the element in columns 1 to 21";
  long month = 0;
  parse_integer(text.substr(year_at, month_at - year_at), out.year);
  parse_integer(text.substr(month_at, element_at - month_at), month);
  if (month < 1 || month > 12)
    return "cannot read the month " + quoted(text.substr(month_at, element_at - month_at)) + " (01 to 12)";
  out.station = text.substr(0, id_width);
  out.month = static_cast<int>(month);
  out.element = text.substr(element_at, head_width - element_at);
  if (!with_days) return {};
  // The blanks a line's end lost are flags left blank.
  const auto flag = [&](std::size_t at) { return at < text.size() ? text[at] : ' '; };
  for (std::size_t d = 0; d < out.days.size(); ++d) {
    const std::size_t at = head_width + d * group_width;
    DlyDay& day = out.days[d];
    const std::string columns =
        "(columns " + std::to_string(at + 1) + " to " + std::to_string(at + value_width);
    // A value is never blank (-9999 at the least): a line that ends before
    // one was cut.
    if (at + value_width > text.size())
      return "the line ends before the value of day " + std::to_string(d + 1) + " " + columns + ")";
    if (!read_value(text.substr(at, value_width), day.value))
      return "cannot read the value of day " + std::to_string(d + 1) + " " +
             quoted(text.substr(at, value_width)) + " " + columns + ", an integer aligned to the right)";
    day.mflag = flag(at + value_width);
    day.qflag = flag(at + value_width + 1);
    day.sflag = flag(at + value_width + 2);
  }
  return {};
}

}  // namespace observed_detail

using namespace observed_detail;

// A .dly file has no columns to choose.
void ObservedReader::State::dly_begin() {
  if (settings.date_column || settings.date_format || settings.rain_column || settings.station_column)
    fail(0,
         "--date-column, --date-format, --rain-column and --station-column read the columns of a table; "
         "this is a GHCN-Daily file (its PRCP lines are read)");
}

// A piece of a line; the line is read when its end comes (or the text's).
void ObservedReader::State::dly_piece(std::string_view text, bool ends_line) {
  // Measured the same way whether the line came whole or in pieces.
  if (dly.text.size() + text.size() > dly_longest_text) {
    fail(line, "a line longer than " + std::to_string(dly_longest_text) + " bytes: a GHCN-Daily line has " +
                   std::to_string(dly_line_length) + " characters");
    return;
  }
  if (!ends_line || !dly.text.empty()) {
    dly.text.append(text);
    if (!ends_line) return;
    dly_line(dly.text);
    dly.text.clear();
    return;
  }
  dly_line(text);
}

void ObservedReader::State::dly_line(std::string_view text) {
  if (failed() || trim(text).empty()) return;
  DlyLine read;
  if (std::string problem = read_dly_line(text, false, read); !problem.empty()) {
    fail(line, problem);
    return;
  }
  if (!dly_station(read.station) || read.element != "PRCP") return;
  if (std::string problem = read_dly_line(text, true, read); !problem.empty()) {
    fail(line, problem);
    return;
  }
  dly_days(read);
}

// Whether a line of this station is read. Without --station the file is one
// station's: a line of another is refused, naming both.
bool ObservedReader::State::dly_station(std::string_view station) {
  if (settings.station) {
    note_station(station);
    if (!same_ignoring_case(station, trim(*settings.station))) return false;
    ++station_rows;
  } else if (!dly.station.empty() && station != dly.station) {
    fail(line, "the file holds more than one station (" + quoted(dly.station) + " and " + quoted(station) +
                   "); choose one with --station=ID");
    return false;
  }
  if (dly.station.empty()) dly.station = station;
  return true;
}

// A month's PRCP: tenths of a millimetre, -9999 missing, a value that failed
// a quality check missing too. The days the month does not have are not
// days at all (the file gives them -9999).
void ObservedReader::State::dly_days(const DlyLine& month) {
  ++dly.prcp_lines;
  store.note_line(month.year);
  const int days = month_length(month.month, is_leap(month.year));
  for (int d = 0; d < days; ++d) {
    const DlyDay& day = month.days[static_cast<std::size_t>(d)];
    const RecordDate date{month.year, month.month, d + 1};
    Rain kind = Rain::missing;
    double rain = 0.0;
    if (day.value != dly_missing && day.qflag != ' ') {
      flagged.note(line, date, std::string_view(&day.qflag, 1));
    } else if (day.value >= 0) {  // no rain is negative
      kind = Rain::value;
      // As exact as the decimal the file means: 123 / 10 is the double nearest 12.3.
      rain = static_cast<double>(day.value) / dly_prcp_per_mm;
    }
    if (!dated_value(date, kind, rain)) {
      fail(line, "the PRCP of " + std::string(month.station) + " for " + std::to_string(month.year) + "-" +
                     (month.month < 10 ? "0" : "") + std::to_string(month.month) + " was already given");
      return;
    }
  }
}

void ObservedReader::State::dly_finish() {
  if (!dly.text.empty()) dly_line(dly.text);
  dly.text.clear();
  if (failed()) return;
  if (settings.station && station_rows == 0) {
    fail(0, "no lines of the station " + quoted(trim(*settings.station)) + " in the file, which holds " +
                stations_text());
    return;
  }
  if (dly.prcp_lines == 0) {
    fail(0, "no PRCP lines of the station " + quoted(dly.station) +
                ": a GHCN-Daily file gives the day's rain in its PRCP lines");
    return;
  }
  columns = "GHCN-Daily PRCP of the station " + quoted(dly.station) + " (tenths of mm)";
  end_run();
}

}  // namespace ombrix
