// The observed-record reader's state, shared by the files of its jobs: the
// text cut into lines, the header and the end (reader.cpp), the program's own
// format (own_format.cpp) and tables (table.cpp). A table's columns are found
// by fit/observed/columns.h, and the years and sums a record becomes are kept
// by YearStore (fit/observed/summary.h). Internal to the fit.
#pragma once

#include <csv.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fit/observed.h"
#include "fit/observed/ghcn_daily.h"
#include "fit/observed/quality_flags.h"
#include "fit/observed/summary.h"
#include "fit/observed/text.h"

namespace ombrix {

namespace observed_detail {

inline constexpr std::string_view own_header = "yr\tday\train";
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// How many stations a message lists.
inline constexpr std::size_t stations_listed = 5;

enum class Format { own, table, ghcn_daily };

}  // namespace observed_detail

struct ObservedReader::State {
  State(std::string file_name, ReadSettings read_settings)
      : name(std::move(file_name)),
        settings(std::move(read_settings)),
        markers(settings.missing),
        store(settings.wet_threshold) {}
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
  // The years read and their sums.
  observed_detail::YearStore store;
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
  std::optional<std::size_t> rain_flags_column;
  std::optional<std::array<std::size_t, 3>> date_parts;  // year, month, day
  std::string columns;

  // Tables with a station column: the distinct stations met so far (the
  // first few, and whether there were more), the rows of the station chosen
  // and, without a choice, the line where a second station began.
  std::optional<std::size_t> station_column;
  std::string station_column_text;  // as messages name it (TableColumns::station_text)
  std::vector<std::string> stations;
  bool more_stations = false;
  long station_rows = 0;
  long second_station_line = 0;

  // The program's own format: the line in hand when it came in pieces, the
  // run in hand (from 0) and the line of its header; an unreadable line,
  // held until it is known whether it was the last line of a run.
  std::string own_line_text;
  long run = 0;
  long run_header_line = 0;
  std::optional<std::pair<long, std::string>> unreadable;

  // GHCN-Daily files; and the values read as missing for their quality flag.
  observed_detail::DlyProgress dly;
  observed_detail::FlaggedValues flagged;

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

  // Tables: the header, rows and stations (table.cpp)
  void read_header(std::size_t count);
  void parse(std::string_view text);
  static void on_field(void* text, std::size_t size, void* data);
  static void on_row(int /*end*/, void* data);
  void table_row(std::size_t count);
  bool row_date(RecordDate& date, std::string& text);
  bool station_row();
  void note_station(std::string_view station);
  std::string stations_text() const;
  void several_stations();

  // GHCN-Daily .dly files (ghcn_daily.cpp)
  void dly_begin();
  void dly_piece(std::string_view text, bool ends_line);
  void dly_line(std::string_view text);
  bool dly_station(std::string_view station);
  void dly_days(const observed_detail::DlyLine& month);
  void dly_finish();

  // A dated day of a table or a .dly file: placed in its year of the model
  // (29 February left out) and its calendar year. False for a date given
  // before (table.cpp).
  bool dated_value(const RecordDate& date, observed_detail::Rain kind, double rain);

  // The record read (reader.cpp). Precondition: not failed().
  ObservedSummary summary() const;
};

}  // namespace ombrix
