#include "fit/observed/reader_state.h"

#include <memory>

#include "csv/csv_rows.h"

namespace ombrix {

using namespace observed_detail;

void ObservedReader::State::fail(long at, const std::string& reason) {
  if (failed()) return;
  error = at > 0 ? name + ":" + std::to_string(at) + ": " + reason : name + ": " + reason;
}

// One piece of a line, with its line end when `ends_line`.
void ObservedReader::State::segment(std::string_view text, bool ends_line) {
  if (!header_found) {
    head.append(text);
    if (head.size() > max_row_bytes) {
      fail(line, "a line longer than " + std::to_string(max_row_bytes) + " bytes");
      return;
    }
    if (!ends_line) return;
    take_header();  // a blank line before the header is skipped
    head.clear();
    return;
  }
  if (format == Format::own)
    own_piece(text, ends_line);
  else if (format == Format::ghcn_daily)
    dly_piece(text, ends_line);
  else
    parse(text);
}

// The header line (without the byte order mark) decides the form.
void ObservedReader::State::begin(std::string_view header) {
  header_found = true;
  if (trim(header) == own_header) {
    // The program writes this form itself: plain tab-separated numbers, no
    // quoting, one line per day. It is split here directly, as fast as
    // the lines come.
    format = Format::own;
    return;
  }
  if (dly_name(name) || dly_shape(header)) {
    format = Format::ghcn_daily;
    return;
  }
  format = Format::table;
  delimiter = header_delimiter(header);
  // Not strict: a stray quote inside an unquoted field ("12\" gauge") is
  // kept as text, as most writers of such files mean it.
  csv_init(&parser, 0);
  csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
  // The field buffer grows in steps of this (a row is at most max_row_bytes).
  csv_set_blk_size(&parser, std::size_t{1} << 14);
  parser_ready = true;
}

// The header line held in `head` (less a byte-order mark on the first line):
// chooses the format and reads the header. False, with nothing read, for a
// blank line, which is no header.
bool ObservedReader::State::take_header() {
  std::string_view first = head;
  if (line == 1 && first.starts_with(byte_order_mark)) first.remove_prefix(byte_order_mark.size());
  if (trim(first).empty()) return false;
  begin(first);
  if (format == Format::own) {
    own_header_line();
  } else if (format == Format::ghcn_daily) {
    dly_begin();
    dly_line(first);  // a .dly file has no header: its first line is data
  } else {
    parse(first);
  }
  return true;
}

void ObservedReader::State::finish() {
  if (failed()) return;
  if (!header_found) {
    if (!take_header()) {
      error = name + ": the file is empty (expected a header line)";
      return;
    }
    if (failed()) return;
  }
  if (format == Format::ghcn_daily) {
    dly_finish();
    return;
  }
  if (format == Format::own) {
    // The program ends every line it writes: a last line without its end
    // was cut.
    if (!own_line_text.empty()) own_line(own_line_text, true);
    if (failed()) return;
    if (unreadable) {
      // The file's last line, with its line end: not cut, wrong.
      fail(unreadable->first, unreadable->second);
      return;
    }
    end_run();
    return;
  }
  // A quoted field still open at the end is an error, whatever the parser
  // forgives within the text.
  csv_set_opts(&parser, CSV_STRICT | CSV_STRICT_FINI);
  if (csv_fini(&parser, on_field, on_row, this) != 0) {
    fail(row_line, "a quoted field is not closed (a \" is missing)");
    return;
  }
  if (failed()) return;
  if (second_station_line > 0) {
    several_stations();
    return;
  }
  if (settings.station && header_read && station_rows == 0) {
    fail(0, "no rows of the station " + quoted(trim(*settings.station)) + " in the station column " +
                station_column_text +
                (stations.empty() ? ", which is empty" : ", which holds " + stations_text()));
    return;
  }
  end_run();
}

ObservedReader::ObservedReader(std::string name, ReadSettings settings)
    : state_(std::make_unique<State>(std::move(name), std::move(settings))) {}
ObservedReader::~ObservedReader() = default;
ObservedReader::ObservedReader(ObservedReader&&) noexcept = default;
ObservedReader& ObservedReader::operator=(ObservedReader&&) noexcept = default;

bool ObservedReader::feed(std::string_view text) {
  State& s = *state_;
  std::size_t start = 0;
  while (start < text.size() && !s.failed()) {
    // Up to and with the next line end; a CR alone ends a line too, as the
    // parser takes it.
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const bool ends_line = end < text.size();
    if (ends_line) ++end;
    s.segment(text.substr(start, end - start), ends_line);
    if (ends_line) {
      // The LF of a CRLF ends no line of its own.
      const char line_end = text[end - 1];
      if (!(line_end == '\n' && s.after_cr && end - start == 1)) ++s.line;
      s.after_cr = line_end == '\r';
    } else {
      s.after_cr = false;
    }
    start = end;
  }
  return !s.failed();
}

ObservedSummary ObservedReader::State::summary() const {
  ObservedSummary r;
  store.fill(r);
  r.dated = format != Format::own;
  r.columns = columns;
  r.warnings = warnings;
  flagged.add_warning(name, r.warnings);
  return r;
}

ReadResult ObservedReader::finish() {
  State& s = *state_;
  s.finish();
  ReadResult result;
  if (s.failed())
    result.error = s.error;
  else
    result.record = s.summary();
  return result;
}

ReadResult read_observed(std::string_view text, std::string_view name, const ReadSettings& settings) {
  ObservedReader reader{std::string(name), settings};
  reader.feed(text);
  return reader.finish();
}

}  // namespace ombrix
