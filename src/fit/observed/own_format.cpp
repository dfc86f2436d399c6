/*
 * Reads the tab-separated yr, day, rain format, whose text may hold several runs, each opened by a
 * header line. own_piece joins pieces into lines, own_line splits them into fields or starts a new
 * run, and own_row checks the fields and places the rain in the store. A row that cannot be read
 * is held in unreadable until what follows decides its meaning: another row makes it an error, the
 * end of the run makes it a cut line that is dropped with a warning.
 */
#include "fit/observed/reader_state.h"

#include <string>

namespace ombrix {

using namespace observed_detail;

void ObservedReader::State::own_header_line() {
  if (settings.station || settings.station_column) {
    fail(0,
         "--station and --station-column choose the rows of a table; this is the program's own format "
         "(yr, day, rain), one record");
    return;
  }
  if (settings.date_column || settings.rain_column) {
    fail(0,
         "--date-column and --rain-column choose the columns of a table; this is the program's own "
         "format (yr, day, rain)");
    return;
  }
  run_header_line = line;
  columns = "yr, day, rain (this program's own format)";
}

// A piece of a line; the line is read when its end comes (or the text's).
void ObservedReader::State::own_piece(std::string_view text, bool ends_line) {
  // A line that arrives whole with nothing pending skips the buffer and is read in place.
  if (!ends_line || !own_line_text.empty()) {
    own_line_text.append(text);
    if (own_line_text.size() > max_row_bytes) {
      fail(line, "a line longer than " + std::to_string(max_row_bytes) + " bytes");
      return;
    }
    if (!ends_line) return;
    text = own_line_text;
  }
  text.remove_suffix(1);  // the line end
  own_line(text, false);
  // Cleared after own_line returns, because text may be a view into this buffer.
  own_line_text.clear();
}

// The field of the program's own format: blanks and quotes around it go.
std::string_view ObservedReader::State::unquote(std::string_view s) {
  s = trim(s);
  // Needs two characters, so a lone quote stays and fails to parse later. Blanks inside the quotes
  // go too: "\" 12 \"" becomes 12.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
  return s;
}

void ObservedReader::State::own_line(std::string_view text, bool without_line_end) {
  if (trim(text).empty()) return;
  row_line = line;
  if (trim(text) == own_header) {
    end_run();
    // The run is part of the key rows are placed under, so a year may come again in the next run
    // without being a duplicate.
    ++run;
    run_header_line = row_line;
    return;
  }
  std::array<std::string_view, 3> fields_of_line;
  std::size_t count = 0;
  for (std::size_t start = 0;; ++count) {
    const std::size_t tab = text.find('\t', start);
    if (count < fields_of_line.size())
      fields_of_line[count] = unquote(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // The loop breaks before counting the last field: two tabs leave count at 2, and this makes it
  // 3. Fields past the third are counted but not kept, so the message can give the true number.
  ++count;
  own_row(fields_of_line, count, without_line_end);
}

void ObservedReader::State::own_row(const std::array<std::string_view, 3>& field, std::size_t count,
                                    bool without_line_end) {
  if (unreadable) {
    // Not the last line of its run: the record is wrong there.
    fail(unreadable->first, unreadable->second);
    return;
  }
  // Tested before parsing, since a cut number can still look whole: 12.5 may have lost its end and
  // read as 1.
  if (without_line_end) {
    // The program ends every line it writes: this one was cut.
    cut(row_line);
    return;
  }
  std::string reason;
  long year = 0, day = 0;
  double rain = 0;
  Rain kind = Rain::bad;
  if (count != 3) {
    reason = "expected 3 tab-separated fields (yr, day, rain), found " + std::to_string(count);
  } else if (!parse_integer(field[0], year) || year < 0 || year > std::numeric_limits<int>::max()) {
    reason = "cannot read the year " + quoted(field[0]);
  } else if (!parse_integer(field[1], day) || day < 0 || day >= days_in_year) {
    reason = "cannot read the day " + quoted(field[1]) + " (0 to 364)";
  } else if ((kind = markers.parse(field[2], rain)) == Rain::bad) {
    reason = "cannot read the rain " + quoted(field[2]);
  }
  if (!reason.empty()) {
    // Held rather than failed, as this may be the last line of a stopped run.
    unreadable.emplace(row_line, std::move(reason));
    return;
  }
  store.note_line(year);
  if (!store.place({run, year}, static_cast<int>(day), kind, rain))
    fail(row_line, "this day was already given");
}

// A run's last line, cut short: left out, and with it the year in hand if
// that year is not whole.
void ObservedReader::State::cut(long at) {
  // Settled here, so the first row of the next run is not taken as proof of an error.
  unreadable.reset();
  if (const std::size_t days = store.unfinished_days(); days > 0) {
    warnings.push_back(name + ":" + std::to_string(at) +
                       ": the last line of a run is cut short (the run was stopped); it is left out, and "
                       "with it the " +
                       std::to_string(days) + (days == 1 ? " day" : " days") + " of year " +
                       std::to_string(store.unfinished_year()) + " before it");
    // Happens before store.end_run closes the run, so the partial year is already gone by then.
    store.drop_pending();
  } else {
    warnings.push_back(name + ":" + std::to_string(at) +
                       ": the last line of a run is cut short (the run was stopped); it is left out");
  }
}

// Also closes a GHCN-Daily record, hence the two wordings. A row still held in unreadable was the
// last of its run, so it is cut before the store is closed.
void ObservedReader::State::end_run() {
  if (unreadable) cut(unreadable->first);
  const std::string problem =
      store.end_run(format == Format::own ? "the run from line " + std::to_string(run_header_line) + " has"
                                          : std::string("the record has"));
  if (!problem.empty()) fail(0, problem);
}

}  // namespace ombrix
