#include "fit/observed.h"

#include <csv.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

namespace ombrix {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

constexpr std::string_view own_header = "yr\tday\train";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A field's text as a message quotes it: on one line (control characters
// escaped) and short, whatever the file holds.
std::string shown(std::string_view s) {
  constexpr std::size_t longest = 40;
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < longest; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      constexpr const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4U];
      out += hex[c & 15U];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > longest) out += "...";
  return out;
}

std::string quoted(std::string_view s) { return "\"" + shown(s) + "\""; }

// A whole field as a decimal number, nothing left over.
bool parse_number(std::string_view s, double& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

bool parse_integer(std::string_view s, long& value) {
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

// YYYY-MM-DD, optionally followed by a time after 'T' or a blank.
bool parse_date(std::string_view s, RecordDate& date) {
  if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ')) s = s.substr(0, 10);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  long year = 0, month = 0, day = 0;
  if (!parse_integer(s.substr(0, 4), year) || !parse_integer(s.substr(5, 2), month) ||
      !parse_integer(s.substr(8, 2), day))
    return false;
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  if (day > month_length(static_cast<int>(month), is_leap(year))) return false;
  date = {year, static_cast<int>(month), static_cast<int>(day)};
  return true;
}

enum class Rain { value, missing, bad };

// The missing-value markers of the settings, split once into texts and numbers.
class MissingMarkers {
public:
  explicit MissingMarkers(const std::optional<std::vector<std::string>>& given) {
    static const std::vector<std::string> defaults = {"", "NA", "NaN"};
    for (const std::string& marker : given ? *given : defaults) {
      const std::string_view m = trim(marker);
      double value = 0;
      if (parse_number(m, value) && std::isfinite(value))
        numbers_.push_back(value);
      else
        texts_.emplace_back(m);
    }
  }

  // Rain in mm: a number 0 or more; a marker or a negative number is missing.
  Rain parse(std::string_view s, double& value) const {
    s = trim(s);
    for (const std::string& text : texts_)
      if (same_ignoring_case(s, text)) return Rain::missing;
    if (!parse_number(s, value) || !std::isfinite(value)) return Rain::bad;
    for (double number : numbers_)
      if (value == number) return Rain::missing;
    return value < 0.0 ? Rain::missing : Rain::value;
  }

private:
  std::vector<std::string> texts_;
  std::vector<double> numbers_;
};

// Rain columns by the words of their names: the words are the runs of ASCII
// letters and digits, lowercased ("PRCP (mm)" is "prcp", "mm").
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : name) {
    const char l = lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      word += l;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool one_of(const std::string& word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// How well a header names the day's rain: 3 the word alone ("PRCP"), 2 the
// word and units ("rain_mm", "precipitation (mm/day)"), 1 the word among
// others ("daily rain"), 0 not at all, nor for a column about the rain rather
// than of it (a flag, a quality code, a count of days, a duration).
int rain_name_score(std::string_view name) {
  const std::vector<std::string> words = words_of(name);
  const auto is_rain = [](const std::string& w) {
    return one_of(w, {"rain", "rainfall", "precip", "precipitation", "prcp"});
  };
  const auto is_unit = [](const std::string& w) {
    return one_of(w, {"mm", "cm", "in", "inch", "inches", "millimetre", "millimetres", "millimeter",
                      "millimeters", "day", "d", "24h"});
  };
  const auto is_about = [](const std::string& w) {
    return one_of(w, {"flag", "flags",       "attributes", "attribute", "attr",     "qc",   "quality",
                      "q",    "code",        "codes",      "source",    "src",      "id",   "count",
                      "days", "n",           "hours",      "hrs",       "duration", "type", "status",
                      "prob", "probability", "chance",     "intensity", "rate"});
  };
  if (std::none_of(words.begin(), words.end(), is_rain)) return 0;
  if (std::any_of(words.begin(), words.end(), is_about)) return 0;
  if (words.size() == 1) return 3;
  if (is_rain(words.front()) && std::all_of(words.begin() + 1, words.end(), is_unit)) return 2;
  return 1;
}

// The names a station column goes by, the most telling first: a table with
// "STATION" and "NAME" (as NOAA's exports have) is told apart by the first.
// Not "id": many tables number their rows in a column of that name.
constexpr std::array<std::string_view, 4> station_column_names = {"station", "station_id", "site", "name"};

// How many stations a message lists.
constexpr std::size_t stations_listed = 5;

bool earlier(const RecordDate& a, const RecordDate& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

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

}  // namespace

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
  MissingMarkers markers;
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
  Format format = Format::table;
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
  std::map<long, CalendarYear> calendar_years;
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
    YearKey key;
    std::map<YearKey, YearFigures>::iterator figures;
    std::bitset<days_in_year> given;
    std::bitset<days_in_year> usable;
    std::array<double, days_in_year> rain{};
  } pending;

  std::map<YearKey, YearFigures> years;
  DayTotals totals;
  long usable_days = 0;

  bool failed() const { return !error.empty(); }

  void fail(long at, const std::string& reason) {
    if (failed()) return;
    error = at > 0 ? name + ":" + std::to_string(at) + ": " + reason : name + ": " + reason;
  }

  // --- text to segments ---------------------------------------------------

  // One piece of a line, with its line end when `ends_line`.
  void segment(std::string_view text, bool ends_line) {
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
    else
      parse(text);
  }

  // The header line (without the byte order mark) decides the form.
  void begin(std::string_view header) {
    header_found = true;
    if (trim(header) == own_header) {
      // The program writes this form itself: plain tab-separated numbers, no
      // quoting, one line per day. It is split here directly, as fast as
      // the lines come.
      format = Format::own;
      return;
    }
    format = Format::table;
    // The delimiter the header has outside quotes: a tab, else the more
    // frequent of comma and semicolon (a comma on a tie).
    std::size_t tabs = 0, commas = 0, semicolons = 0;
    bool in_quotes = false;
    for (char c : header) {
      if (c == '"') in_quotes = !in_quotes;
      if (in_quotes) continue;
      tabs += c == '\t' ? 1U : 0U;
      commas += c == ',' ? 1U : 0U;
      semicolons += c == ';' ? 1U : 0U;
    }
    delimiter = tabs > 0 ? '\t' : semicolons > commas ? ';' : ',';
    // Not strict: a stray quote inside an unquoted field ("12\" gauge") is
    // kept as text, as most writers of such files mean it.
    csv_init(&parser, 0);
    csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    // The field buffer grows in steps of this (a row is at most max_row_bytes).
    csv_set_blk_size(&parser, std::size_t{1} << 14);
    parser_ready = true;
  }

  void parse(std::string_view text) {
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

  static void on_field(void* text, std::size_t size, void* data) {
    auto& s = *static_cast<State*>(data);
    if (s.field_count < s.keep) {
      if (s.fields.size() <= s.field_count) s.fields.emplace_back();
      s.fields[s.field_count].assign(static_cast<const char*>(text), size);
    }
    ++s.field_count;
  }

  static void on_row(int /*end*/, void* data) {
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

  std::string_view field(std::size_t i) const { return fields[i]; }

  // --- the header ---------------------------------------------------------

  std::optional<std::size_t> chosen_column(const ColumnChoice& choice, std::size_t count,
                                           const char* option) {
    if (choice.number > 0) {
      if (choice.number <= count) return choice.number - 1;
      fail(row_line, "no column " + std::to_string(choice.number) + " (" + option + "): the header has " +
                         std::to_string(count));
      return std::nullopt;
    }
    for (std::size_t c = 0; c < count; ++c)
      if (same_ignoring_case(trim(field(c)), trim(choice.name))) return c;
    fail(row_line,
         std::string("no column named ") + quoted(trim(choice.name)) + " (" + option + ") in the header");
    return std::nullopt;
  }

  std::string column_text(std::size_t c) const {
    return quoted(trim(field(c))) + " (column " + std::to_string(c + 1) + ")";
  }

  void read_header(std::size_t count) {
    if (count > max_columns) {
      fail(row_line, "a header of more than " + std::to_string(max_columns) + " columns");
      return;
    }
    if (settings.date_column) {
      const auto c = chosen_column(*settings.date_column, count, "--date-column");
      if (!c) return;
      date_column = *c;
    } else {
      date_column = count;
      for (std::size_t c = 0; c < count && date_column == count; ++c)
        if (same_ignoring_case(trim(field(c)), "date")) date_column = c;
      if (date_column == count) {
        fail(row_line,
             "no date column in the header (expected a column named \"date\" or --date-column=NAME|N, or the "
             "header \"yr\\tday\\train\")");
        return;
      }
    }
    if (settings.rain_column) {
      const auto c = chosen_column(*settings.rain_column, count, "--rain-column");
      if (!c) return;
      rain_column = *c;
    } else {
      int best = 0;
      std::vector<std::size_t> candidates;
      for (std::size_t c = 0; c < count; ++c) {
        if (c == date_column) continue;
        const int score = rain_name_score(field(c));
        if (score == 0 || score < best) continue;
        if (score > best) candidates.clear();
        best = score;
        candidates.push_back(c);
      }
      if (candidates.empty()) {
        fail(row_line,
             "no rain column in the header (a name such as rain, precip or prcp, with or without units: "
             "rain_mm, PRCP (mm)); choose one with --rain-column=NAME|N");
        return;
      }
      if (candidates.size() > 1) {
        fail(row_line, "more than one rain column in the header (" + column_text(candidates[0]) + " and " +
                           column_text(candidates[1]) + "); choose one with --rain-column=NAME|N");
        return;
      }
      rain_column = candidates.front();
    }
    if (rain_column == date_column) {
      fail(row_line, "the date and the rain are the same column (" + column_text(date_column) + ")");
      return;
    }
    if (!read_station_header(count)) return;
    columns = "date " + column_text(date_column) + ", rain " + column_text(rain_column) + ", ";
    if (settings.station && station_column)
      columns += "station " + quoted(trim(*settings.station)) + " of " + station_column_text + ", ";
    columns += std::string(delimiter == '\t'  ? "tab"
                           : delimiter == ';' ? "semicolon"
                                              : "comma") +
               "-separated";
    keep = std::max(date_column, rain_column) + 1;
    if (station_column) keep = std::max(keep, *station_column + 1);
  }

  // The station column, chosen or found by its name; false after an error.
  // A table may have none, unless a station is chosen.
  bool read_station_header(std::size_t count) {
    if (settings.station_column) {
      const auto c = chosen_column(*settings.station_column, count, "--station-column");
      if (!c) return false;
      station_column = *c;
    } else {
      std::size_t best = station_column_names.size();
      std::vector<std::size_t> candidates;
      for (std::size_t c = 0; c < count; ++c) {
        if (c == date_column || c == rain_column) continue;
        const auto* named =
            std::find_if(station_column_names.begin(), station_column_names.end(),
                         [&](std::string_view n) { return same_ignoring_case(trim(field(c)), n); });
        const auto rank = static_cast<std::size_t>(named - station_column_names.begin());
        if (rank > best || rank == station_column_names.size()) continue;
        if (rank < best) candidates.clear();
        best = rank;
        candidates.push_back(c);
      }
      // Two columns of the same name tell no station apart: without a
      // station chosen the table is read as before, one record.
      if (candidates.size() > 1 && settings.station) {
        fail(row_line, "more than one station column in the header (" + column_text(candidates[0]) + " and " +
                           column_text(candidates[1]) + "); choose one with --station-column=NAME|N");
        return false;
      }
      if (candidates.size() == 1) station_column = candidates.front();
    }
    if (station_column && (*station_column == date_column || *station_column == rain_column)) {
      fail(row_line, std::string("the station and the ") +
                         (*station_column == date_column ? "date" : "rain") + " are the same column (" +
                         column_text(*station_column) + ")");
      return false;
    }
    if (station_column) station_column_text = column_text(*station_column);
    if (settings.station && !station_column) {
      fail(row_line,
           "--station=NAME reads one station's rows, but the header has no station column (a column named "
           "station, station_id, site or name); choose it with --station-column=NAME|N");
      return false;
    }
    return true;
  }

  // --- the program's own format -------------------------------------------

  void own_header_line() {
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
  void own_piece(std::string_view text, bool ends_line) {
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
    own_line_text.clear();
  }

  // The field of the program's own format: blanks and quotes around it go.
  static std::string_view unquote(std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
    return s;
  }

  void own_line(std::string_view text, bool without_line_end) {
    if (trim(text).empty()) return;
    row_line = line;
    if (trim(text) == own_header) {
      end_run();
      ++run;
      run_header_line = row_line;
      return;
    }
    std::array<std::string_view, 3> fields_of_line;
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
      const std::size_t tab = text.find('\t', start);
      if (count < fields_of_line.size())
        fields_of_line[count] =
            unquote(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    ++count;
    own_row(fields_of_line, count, without_line_end);
  }

  void own_row(const std::array<std::string_view, 3>& field, std::size_t count, bool without_line_end) {
    if (unreadable) {
      // Not the last line of its run: the record is wrong there.
      fail(unreadable->first, unreadable->second);
      return;
    }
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
      unreadable.emplace(row_line, std::move(reason));
      return;
    }
    ++run_lines;
    note_year(year);
    if (!place({run, year}, static_cast<int>(day), kind, rain)) fail(row_line, "this day was already given");
  }

  // A run's last line, cut short: left out, and with it the year in hand if
  // that year is not whole.
  void cut(long at) {
    unreadable.reset();
    if (pending.active && pending.figures->second.given_count < days_in_year) {
      const std::size_t days = pending.given.count();
      warnings.push_back(name + ":" + std::to_string(at) +
                         ": the last line of a run is cut short (the run was stopped); it is left out, and "
                         "with it the " +
                         std::to_string(days) + (days == 1 ? " day" : " days") + " of year " +
                         std::to_string(pending.key.second) + " before it");
      drop_pending();
    } else {
      warnings.push_back(name + ":" + std::to_string(at) +
                         ": the last line of a run is cut short (the run was stopped); it is left out");
    }
  }

  void end_run() {
    if (unreadable) cut(unreadable->first);
    flush();
    check_span(format == Format::own ? "the run from line " + std::to_string(run_header_line) + " has"
                                     : std::string("the record has"));
    run_lines = 0;
    first_year = std::numeric_limits<long>::max();
    last_year = std::numeric_limits<long>::min();
  }

  // --- tables -------------------------------------------------------------

  void table_row(std::size_t count) {
    if (count < keep) {
      fail(row_line, "expected at least " + std::to_string(keep) + " fields, found " + std::to_string(count));
      return;
    }
    if (station_column && !station_row()) return;
    const std::string_view date_text = trim(field(date_column));
    RecordDate date{};
    if (!parse_date(date_text, date)) {
      fail(row_line, "cannot read the date " + quoted(date_text) + " (expected YYYY-MM-DD)");
      return;
    }
    double rain = 0;
    const Rain kind = markers.parse(field(rain_column), rain);
    if (kind == Rain::bad) {
      fail(row_line, "cannot read the rain " + quoted(trim(field(rain_column))));
      return;
    }
    ++run_lines;
    note_year(date.year);
    if (!first_date || earlier(date, *first_date)) first_date = date;
    // The model's year has 365 days.
    if (date.month == 2 && date.day == 29) return;
    const int start = day_of_common_year(settings.year_start);
    const int day_of_year = day_of_common_year({date.month, date.day});
    const long season = day_of_year >= start ? date.year : date.year - 1;
    const int day = (day_of_year - start + days_in_year) % days_in_year;
    if (!place({0, season}, day, kind, rain)) {
      fail(row_line, "the date " + shown(date_text) + " was already given");
      return;
    }
    if (kind == Rain::value) {
      CalendarYear& year = calendar_years[date.year];
      ++year.usable;
      if (rain > settings.wet_threshold) year.total += rain;
    }
  }

  // Whether a row is read: it is the chosen station's, or no station is
  // chosen and the table has held one station so far. Rows of other stations
  // are skipped unread beyond this field.
  bool station_row() {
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
  void note_station(std::string_view station) {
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

  std::string stations_text() const {
    std::string text;
    for (std::size_t i = 0; i < stations.size(); ++i) text += (i > 0 ? ", " : "") + quoted(stations[i]);
    return text + (more_stations ? ", ..." : "");
  }

  void several_stations() {
    fail(second_station_line, "the station column " + station_column_text + " holds several stations (" +
                                  stations_text() + "); choose one with --station=NAME");
  }

  // --- years and sums -----------------------------------------------------

  void note_year(long year) {
    first_year = std::min(first_year, year);
    last_year = std::max(last_year, year);
  }

  // A daily record has a line for every day of the years it covers, less its
  // gaps; years far more than its lines are no record (and a year number a
  // slip of the keyboard made).
  void check_span(const std::string& what) {
    if (failed() || run_lines == 0) return;
    const long span = last_year - first_year + 1;
    if (span > run_lines)
      fail(0, what + " years " + std::to_string(first_year) + " to " + std::to_string(last_year) + " in " +
                  std::to_string(run_lines) + (run_lines == 1 ? " line" : " lines") +
                  ": a daily record has at least as many lines as the years it spans");
  }

  // False for a day given before.
  bool place(const YearKey& key, int day, Rain kind, double value) {
    if (!pending.active || pending.key != key) {
      flush();
      pending.active = true;
      pending.key = key;
      pending.figures = years.try_emplace(key).first;
    }
    YearFigures& year = pending.figures->second;
    const auto d = static_cast<std::size_t>(day);
    if (year.given[d]) return false;
    year.given.set(d);
    ++year.given_count;
    pending.given.set(d);
    if (kind == Rain::value) {
      pending.usable.set(d);
      pending.rain[d] = value;
    }
    return true;
  }

  // Adds the year in hand to the sums, day by day in the order of the year.
  void flush() {
    if (!pending.active) return;
    YearFigures& year = pending.figures->second;
    const double threshold = settings.wet_threshold;
    double total = 0.0;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (!pending.usable[d]) continue;
      const double rain = pending.rain[d];
      totals.days[d] += 1.0;
      if (rain > threshold) {
        totals.wet_days[d] += 1.0;
        totals.wet_rain[d] += rain;
        total += rain;
        year.maximum = std::max(year.maximum, rain);
        year.wet_days.set(d);
        year.wet_amounts.push_back({static_cast<int>(d), rain});
      }
    }
    // The year's values in day order, merged with those of an earlier visit.
    std::vector<float> merged;
    merged.reserve((year.usable_days | pending.usable).count());
    std::size_t earlier = 0;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (pending.usable[d])
        merged.push_back(pending.rain[d] > threshold ? static_cast<float>(pending.rain[d]) : 0.0f);
      else if (year.usable_days[d])
        merged.push_back(year.values[earlier]);
      if (year.usable_days[d]) ++earlier;
    }
    year.values = std::move(merged);
    year.usable_days |= pending.usable;
    const auto usable = static_cast<int>(pending.usable.count());
    year.usable += usable;
    year.total += total;
    usable_days += usable;
    pending.active = false;
    pending.given.reset();
    pending.usable.reset();
  }

  void drop_pending() {
    YearFigures& year = pending.figures->second;
    year.given &= ~pending.given;
    year.given_count -= static_cast<int>(pending.given.count());
    if (year.given_count == 0) years.erase(pending.figures);
    pending.active = false;
    pending.given.reset();
    pending.usable.reset();
  }

  // The header line held in `head` (less a byte-order mark on the first line):
  // chooses the format and reads the header. False, with nothing read, for a
  // blank line, which is no header.
  bool take_header() {
    std::string_view first = head;
    if (line == 1 && first.starts_with(byte_order_mark)) first.remove_prefix(byte_order_mark.size());
    if (trim(first).empty()) return false;
    begin(first);
    if (format == Format::own)
      own_header_line();
    else
      parse(first);
    return true;
  }

  // --- the end ------------------------------------------------------------

  void finish() {
    if (failed()) return;
    if (!header_found) {
      if (!take_header()) {
        error = name + ": the file is empty (expected a header line)";
        return;
      }
      if (failed()) return;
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
};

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

ReadResult ObservedReader::finish() {
  State& s = *state_;
  s.finish();
  ReadResult result;
  if (s.failed()) {
    result.error = s.error;
    return result;
  }
  ObservedSummary& r = result.record;
  r.totals = s.totals;
  r.usable_days = s.usable_days;
  r.years = static_cast<long>(s.years.size());
  for (const auto& [key, year] : s.years)
    if (year.usable == days_in_year) {
      r.complete_year_totals.push_back(year.total);
      r.complete_year_maxima.push_back(year.maximum);
    }
  for (const auto& [year, figures] : s.calendar_years)
    if (figures.usable == days_in_year) r.complete_calendar_year_totals.push_back(figures.total);
  r.first_date = s.first_date;
  // The years in order: a year follows the one before it in the same run.
  const YearFigures* before = nullptr;
  YearKey before_key{-1, -1};
  for (const auto& [key, year] : s.years) {
    const bool follows =
        before != nullptr && key.first == before_key.first && key.second == before_key.second + 1;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (!year.usable_days[d]) continue;
      bool known = false, was_wet = false;
      if (d > 0) {
        known = year.usable_days[d - 1];
        was_wet = year.wet_days[d - 1];
      } else if (follows) {
        known = before->usable_days[days_in_year - 1];
        was_wet = before->wet_days[days_in_year - 1];
      }
      if (!known) continue;
      (was_wet ? r.transitions.after_wet : r.transitions.after_dry)[d] += 1.0;
      if (year.wet_days[d]) (was_wet ? r.transitions.wet_after_wet : r.transitions.wet_after_dry)[d] += 1.0;
    }
    std::vector<WetDay> days = year.wet_amounts;
    std::sort(days.begin(), days.end(), [](const WetDay& a, const WetDay& b) { return a.day < b.day; });
    r.wet_amounts.insert(r.wet_amounts.end(), days.begin(), days.end());
    before = &year;
    before_key = key;
  }
  const YearKey* previous = nullptr;
  for (const auto& [key, year] : s.years) {
    const bool follows =
        previous != nullptr && previous->first == key.first && previous->second + 1 == key.second;
    r.daily.push_back({year.usable_days, year.values, follows});
    previous = &key;
  }
  r.dated = s.format == Format::table;
  r.columns = s.columns;
  r.warnings = s.warnings;
  return result;
}

ReadResult read_observed(std::string_view text, std::string_view name, const ReadSettings& settings) {
  ObservedReader reader{std::string(name), settings};
  reader.feed(text);
  return reader.finish();
}

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// What a file is when it is neither a regular file nor a pipe, for the message.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return nullptr;  // the system's own reason: "Is a directory"
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string refusal(const std::string& path, mode_t mode) {
  const char* kind = kind_of(mode);
  if (kind == nullptr) return path + ": " + std::strerror(EISDIR);
  return path + ": " + kind + ", not a regular file or a pipe: a record is read from a file";
}

}  // namespace

ReadResult read_observed_file(const std::string& path, const ReadSettings& settings) {
  ReadResult result;
  // A device is refused before it is opened: opening one may have effects of
  // its own, and one like /dev/zero never ends.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    result.error = refusal(path, status.st_mode);
    return result;
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  // What was opened is what is read, whatever the path names by now.
  if (::fstat(file.get(), &status) != 0) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    result.error = refusal(path, status.st_mode);
    return result;
  }

  constexpr std::size_t chunk = std::size_t{1} << 17;
  std::vector<char> buffer(chunk);
  ObservedReader reader(path, settings);
  bool any_text = false, waited = false;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n > 0) {
      any_text = true;
      if (!reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A pipe whose writer has not written yet: wait for it, as any reader
      // of a pipe does.
      pollfd wait{file.get(), POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) {
        result.error = path + ": " + std::strerror(errno);
        return result;
      }
      continue;
    }
    if (n < 0) {
      result.error = path + ": " + std::strerror(errno);
      return result;
    }
    // The end of a file, or a pipe with no writer. A FIFO opened just as its
    // writer starts may have none yet: give one a moment to come.
    if (S_ISFIFO(status.st_mode) && !any_text && !waited) {
      waited = true;
      pollfd wait{file.get(), POLLIN, 0};
      const int ready = ::poll(&wait, 1, pipe_writer_wait_ms);
      if (ready == 0) {
        result.error = path + ": a pipe with no writer: nothing to read";
        return result;
      }
      if (ready > 0) continue;
    }
    break;
  }
  return reader.finish();
}

ClimateFigures observed_figures(const ObservedSummary& record) {
  const DayTotals& t = record.totals;
  ClimateFigures e{};
  e.wettest_day = -1;
  e.mean_dry_spell = nan;
  double wet = 0.0, rain = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    // A day of the year never observed leaves the sums without a value.
    const double mean = t.days[d] > 0.0 ? t.wet_rain[d] / t.days[d] : nan;
    const double share = t.days[d] > 0.0 ? t.wet_days[d] / t.days[d] : nan;
    e.annual_mean += mean;
    e.rainy_days += share;
    wet += t.wet_days[d];
    rain += t.wet_rain[d];
  }
  e.rain_per_rainy_day = wet > 0.0 ? rain / wet : nan;
  for (std::size_t k = 0; k < year_blocks.size(); ++k) {
    double total = 0.0;
    for (std::size_t d = day_index(year_blocks[k].first); d <= day_index(year_blocks[k].last); ++d)
      total += t.days[d] > 0.0 ? t.wet_rain[d] / t.days[d] : nan;
    e.block_means[k] = total;
  }
  // The spread of annual totals needs whole years.
  e.annual_sd = annual_spread(record.complete_year_totals).sd;
  return e;
}

AnnualSpread annual_spread(const std::vector<double>& totals) {
  AnnualSpread spread{nan, nan, totals.size()};
  if (totals.empty()) return spread;
  double mean = 0.0;
  for (double v : totals) mean += v;
  mean /= static_cast<double>(totals.size());
  spread.mean = mean;
  if (totals.size() < 2) return spread;
  double squares = 0.0;
  for (double v : totals) squares += (v - mean) * (v - mean);
  spread.sd = std::sqrt(squares / static_cast<double>(totals.size() - 1));
  return spread;
}

long fewest_values(const DayTotals& totals, int first, int last) {
  double fewest = std::numeric_limits<double>::infinity();
  for (std::size_t d = day_index(first); d <= day_index(last); ++d) fewest = std::min(fewest, totals.days[d]);
  return static_cast<long>(fewest);
}

DayTransitions day_transitions(const ObservedRecord& record, double wet_threshold) {
  DayTransitions t;
  double before = std::numeric_limits<double>::quiet_NaN();  // the day before's rain
  for (const auto& year : record.years) {
    for (std::size_t d = 0; d < year.size(); ++d) {
      const double rain = year[d];
      if (!std::isnan(rain) && !std::isnan(before)) {
        const bool was_wet = before > wet_threshold;
        (was_wet ? t.after_wet : t.after_dry)[d] += 1.0;
        if (rain > wet_threshold) (was_wet ? t.wet_after_wet : t.wet_after_dry)[d] += 1.0;
      }
      before = rain;
    }
  }
  return t;
}

std::vector<WetDay> wet_amounts(const ObservedRecord& record, double wet_threshold) {
  std::vector<WetDay> days;
  for (const auto& year : record.years)
    for (std::size_t d = 0; d < year.size(); ++d)
      if (year[d] > wet_threshold) days.push_back({static_cast<int>(d), year[d]});
  return days;
}

std::array<double, days_in_year> ObservedYearDays::rain() const {
  std::array<double, days_in_year> days{};
  std::size_t next = 0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    days[d] = usable[d] ? static_cast<double>(values[next++]) : std::numeric_limits<double>::quiet_NaN();
  return days;
}

DayTotals day_totals(const ObservedRecord& record, double wet_threshold) {
  DayTotals t;
  for (const auto& year : record.years) {
    for (std::size_t d = 0; d < year.size(); ++d) {
      const double rain = year[d];
      if (std::isnan(rain)) continue;
      t.days[d] += 1.0;
      if (rain > wet_threshold) {
        t.wet_days[d] += 1.0;
        t.wet_rain[d] += rain;
      }
    }
  }
  return t;
}

}  // namespace ombrix
