// The observed-record reader's state, shared by the files of its jobs: the
// text cut into lines (reader.cpp), the program's own format
// (own_format.cpp), tables (table.cpp) and their columns (columns.cpp), and
// the years and sums a record becomes (summary.cpp). Internal to the fit.
#pragma once

#include <csv.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fit/observed.h"
#include "fit/observed/text.h"

namespace ombrix {

namespace observed_detail {

inline constexpr std::string_view own_header = "yr\tday\train";
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// How many stations a message lists.
inline constexpr std::size_t stations_listed = 5;

// Rain a calendar year gathers, for the spread of calendar-year totals.
struct CalendarYear {
  int usable = 0;
  double total = 0.0;  // rain above the threshold
};

enum class Format { own, table };

struct YearFigures {
  std::bitset<days_in_year> given;  // days with a line, usable or not
  int given_count = 0;
  int usable = 0;
  double total = 0.0;    // rain above the threshold
  double maximum = 0.0;  // the wettest day's rain above the threshold, 0 without one
  // The order of the days, for the transitions: which days have a value and
  // which are rainy, and the rainy days' rain, as each part of the year came.
  std::bitset<days_in_year> usable_days;
  std::bitset<days_in_year> wet_days;
  std::vector<WetDay> wet_amounts;
  // The usable days and their rain, for the figures that need the days in
  // order (ObservedYearDays).
  std::vector<float> values;
};

// (run, year): a run of the program's own format, or 0 for a table; the
// year of the model.
using YearKey = std::pair<long, long>;

}  // namespace observed_detail

struct ObservedReader::State {
  State(std::string file_name, ReadSettings read_settings)
      : name(std::move(file_name)), settings(std::move(read_settings)), markers(settings.missing) {}
  ~State() {
    if (parser_ready) csv_free(&parser);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;

  std::string name;
  ReadSettings settings;
  observed_detail::MissingMarkers markers;
  std::string error;
  std::vector<std::string> warnings;

  // Lines: the line being read (from 1) and whether the last byte was a CR,
  // so CRLF counts once.
  long line = 1;
  bool after_cr = false;

  // Before the header: the text of the line in hand, and the blank lines
  // before it are skipped.
  bool header_found = false;
  std::string head;

  csv_parser parser{};
  bool parser_ready = false;
  observed_detail::Format format = observed_detail::Format::table;
  char delimiter = ',';

  // The row in hand: where it began, its size so far, its fields (the first
  // `keep` of them; `field_count` in all).
  bool row_open = false;
  long row_line = 0;
  std::size_t row_bytes = 0;
  std::vector<std::string> fields;
  std::size_t field_count = 0;
  std::size_t keep = max_columns;
  bool header_read = false;

  // Tables: the columns read.
  std::size_t date_column = 0;
  std::size_t rain_column = 0;
  std::string columns;

  // Tables with a station column: the distinct stations met so far (the
  // first few, and whether there were more), the rows of the station chosen
  // and, without a choice, the line where a second station began.
  std::optional<std::size_t> station_column;
  std::string station_column_text;  // as column_text gives it
  std::vector<std::string> stations;
  bool more_stations = false;
  long station_rows = 0;
  long second_station_line = 0;

  // Dated tables: calendar years and the earliest date.
  std::map<long, observed_detail::CalendarYear> calendar_years;
  std::optional<RecordDate> first_date;

  // The program's own format: the line in hand when it came in pieces, the
  // run in hand (from 0) and the line of its header; an unreadable line,
  // held until it is known whether it was the last line of a run.
  std::string own_line_text;
  long run = 0;
  long run_header_line = 0;
  std::optional<std::pair<long, std::string>> unreadable;

  // The current run's (a table's: the record's) lines and range of years.
  long run_lines = 0;
  long first_year = std::numeric_limits<long>::max();
  long last_year = std::numeric_limits<long>::min();

  // The year in hand: its days are added to the sums when the record moves
  // to another year, so a year cut at the end of a run can be left out whole.
  struct Pending {
    bool active = false;
    observed_detail::YearKey key;
    std::map<observed_detail::YearKey, observed_detail::YearFigures>::iterator figures;
    std::bitset<days_in_year> given;
    std::bitset<days_in_year> usable;
    std::array<double, days_in_year> rain{};
  } pending;

  std::map<observed_detail::YearKey, observed_detail::YearFigures> years;
  DayTotals totals;
  long usable_days = 0;

  bool failed() const { return !error.empty(); }
  std::string_view field(std::size_t i) const { return fields[i]; }

  // The text: lines, the header and the end (reader.cpp)
  void fail(long at, const std::string& reason);
  void segment(std::string_view text, bool ends_line);
  void begin(std::string_view header);
  bool take_header();
  void finish();

  // The program's own format (own_format.cpp)
  void own_header_line();
  void own_piece(std::string_view text, bool ends_line);
  static std::string_view unquote(std::string_view s);
  void own_line(std::string_view text, bool without_line_end);
  void own_row(const std::array<std::string_view, 3>& field, std::size_t count, bool without_line_end);
  void cut(long at);
  void end_run();

  // The header of a table: its columns (columns.cpp)
  std::optional<std::size_t> chosen_column(const ColumnChoice& choice, std::size_t count, const char* option);
  std::string column_text(std::size_t c) const;
  void read_header(std::size_t count);
  bool read_station_header(std::size_t count);

  // Tables: rows and stations (table.cpp)
  void parse(std::string_view text);
  static void on_field(void* text, std::size_t size, void* data);
  static void on_row(int /*end*/, void* data);
  void table_row(std::size_t count);
  bool station_row();
  void note_station(std::string_view station);
  std::string stations_text() const;
  void several_stations();

  // The years and their sums (summary.cpp)
  void note_year(long year);
  void check_span(const std::string& what);
  bool place(const observed_detail::YearKey& key, int day, observed_detail::Rain kind, double value);
  void flush();
  void drop_pending();

  // The record read, from the years and sums. Precondition: not failed().
  ObservedSummary summary() const;
};

}  // namespace ombrix
