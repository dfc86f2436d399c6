#include "fit/observed/reader_state.h"

#include <algorithm>

#include "fit/observed/columns.h"

namespace ombrix {

using namespace observed_detail;

void ObservedReader::State::parse(std::string_view text) {
  if (!row_open) {
    // A row begins with the first byte the parser does not skip.
    const bool starts = std::any_of(text.begin(), text.end(), [this](char c) {
      return !(c == ' ' || c == '\r' || c == '\n' || (c == '\t' && delimiter != '\t'));
    });
    if (starts) {
      row_open = true;
      row_line = line;
      row_bytes = 0;
    }
  }
  if (row_open) {
    row_bytes += text.size();
    if (row_bytes > max_row_bytes) {
      fail(row_line, "a row longer than " + std::to_string(max_row_bytes) +
                         " bytes (a long line, or a quoted field that is not closed)");
      return;
    }
  }
  csv_parse(&parser, text.data(), text.size(), on_field, on_row, this);
  if (csv_error(&parser) != CSV_SUCCESS) fail(row_line, csv_strerror(csv_error(&parser)));
}

void ObservedReader::State::on_field(void* text, std::size_t size, void* data) {
  auto& s = *static_cast<State*>(data);
  if (s.field_count < s.keep) {
    if (s.fields.size() <= s.field_count) s.fields.emplace_back();
    s.fields[s.field_count].assign(static_cast<const char*>(text), size);
  }
  ++s.field_count;
}

void ObservedReader::State::on_row(int /*end*/, void* data) {
  auto& s = *static_cast<State*>(data);
  const std::size_t count = s.field_count;
  s.field_count = 0;
  s.row_open = false;
  if (s.failed()) return;
  if (!s.header_read) {
    s.header_read = true;
    s.read_header(count);
  } else {
    s.table_row(count);
  }
}

// The header row: its columns, or the error at its line.
void ObservedReader::State::read_header(std::size_t count) {
  if (count > max_columns) {
    fail(row_line, "a header of more than " + std::to_string(max_columns) + " columns");
    return;
  }
  TableColumns found;
  if (const std::string problem = find_columns(fields, count, settings, delimiter, found); !problem.empty()) {
    fail(row_line, problem);
    return;
  }
  date_column = found.date;
  rain_column = found.rain;
  rain_flags_column = found.rain_flags;
  date_parts = found.date_parts;
  station_column = found.station;
  station_column_text = found.station_text;
  columns = found.description;
  keep = found.keep;
}

void ObservedReader::State::table_row(std::size_t count) {
  if (count < keep) {
    fail(row_line, "expected at least " + std::to_string(keep) + " fields, found " + std::to_string(count));
    return;
  }
  if (station_column && !station_row()) return;
  RecordDate date{};
  std::string date_text;
  if (!row_date(date, date_text)) return;
  double rain = 0;
  Rain kind = markers.parse(field(rain_column), rain);
  if (kind == Rain::bad) {
    fail(row_line, "cannot read the rain " + quoted(trim(field(rain_column))));
    return;
  }
  if (kind == Rain::value && rain_flags_column) {
    // NOAA's attributes "M,Q,S,TIME": a value that failed a quality check is missing.
    if (const std::string_view flag = attributes_quality_flag(field(*rain_flags_column)); !flag.empty()) {
      kind = Rain::missing;
      flagged.note(row_line, date, flag);
    }
  }
  store.note_line(date.year);
  if (!dated_value(date, kind, rain)) fail(row_line, "the date " + shown(date_text) + " was already given");
}

// The row's date, as the table writes it: one ISO column, one column in the
// settings' format, or year, month and day columns. False after the error;
// `text` is the date as messages show it.
bool ObservedReader::State::row_date(RecordDate& date, std::string& text) {
  if (date_parts) {
    const auto part = [&](std::size_t p) { return trim(field((*date_parts)[p])); };
    text = std::string(part(0)) + "-" + std::string(part(1)) + "-" + std::string(part(2));
    if (parse_date_parts(part(0), part(1), part(2), date)) return true;
    fail(row_line,
         "cannot read the date " + quoted(text) + " (expected a year, a month 1 to 12 and a day of it)");
    return false;
  }
  text = trim(field(date_column));
  if (settings.date_format ? parse_date_as(text, *settings.date_format, date) : parse_date(text, date))
    return true;
  fail(row_line, "cannot read the date " + quoted(text) + " (expected " +
                     (settings.date_format ? quoted(*settings.date_format) : std::string("YYYY-MM-DD")) +
                     ")");
  return false;
}

bool ObservedReader::State::dated_value(const RecordDate& date, Rain kind, double rain) {
  store.note_date(date);
  // The model's year has 365 days.
  if (date.month == 2 && date.day == 29) return true;
  const int start = day_of_common_year(settings.year_start);
  const int day_of_year = day_of_common_year({date.month, date.day});
  const long season = day_of_year >= start ? date.year : date.year - 1;
  const int day = (day_of_year - start + days_in_year) % days_in_year;
  if (!store.place({0, season}, day, kind, rain)) return false;
  if (kind == Rain::value) store.add_calendar_value(date.year, day_of_year, rain);
  return true;
}

// Whether a row is read: it is the chosen station's, or no station is
// chosen and the table has held one station so far. Rows of other stations
// are skipped unread beyond this field.
bool ObservedReader::State::station_row() {
  const std::string_view station = trim(field(*station_column));
  note_station(station);
  if (failed()) return false;
  if (settings.station) {
    if (!same_ignoring_case(station, trim(*settings.station))) return false;
    ++station_rows;
    return true;
  }
  if (second_station_line == 0 && stations.size() > 1) second_station_line = row_line;
  // After a second station the rest is read only for the names it holds.
  return second_station_line == 0;
}

// A station met, counted among the first few; an empty field names none.
void ObservedReader::State::note_station(std::string_view station) {
  if (station.empty()) return;
  for (const std::string& known : stations)
    if (same_ignoring_case(known, station)) return;
  if (stations.size() < stations_listed) {
    stations.emplace_back(station);
    return;
  }
  more_stations = true;
  // The message can name no more: say so now, unread beyond.
  if (!settings.station) several_stations();
}

std::string ObservedReader::State::stations_text() const {
  std::string text;
  for (std::size_t i = 0; i < stations.size(); ++i) text += (i > 0 ? ", " : "") + quoted(stations[i]);
  return text + (more_stations ? ", ..." : "");
}

void ObservedReader::State::several_stations() {
  fail(second_station_line, "the station column " + station_column_text + " holds several stations (" +
                                stations_text() + "); choose one with --station=NAME");
}

}  // namespace ombrix
