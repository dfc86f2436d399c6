/*
 * Turns the CSV text of a change scenario into a ChangeScenario and works out the factors that
 * hold in a given simulated year. read_change_file loads the bytes and hands them to
 * parse_change_text, which empties comment lines, splits the rows and feeds them in file order to
 * a ChangeTextReader. The reader gathers the rows of one year in a group and appends a step only
 * once that group is complete, so the steps end up in increasing year order, which factors_for and
 * final_factors rely on. The first problem met ends the reading and comes back as text in the
 * result's error, with no scenario.
 */
#include "scenario/change_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>

#include "csv/csv_rows.h"

namespace ombrix {

namespace {

// Lower case, because parse_month compares them with a lowered field; month_titles holds the same
// months as messages show them. In both the index is the month, 0 to 11.
constexpr std::array<std::string_view, 12> month_names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> month_titles = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The meteorological seasons, each with its three months (0 = January).
struct Season {
  std::string_view name;
  std::array<int, 3> months;
};
// Each month belongs to exactly one season, so four season rows fill all twelve months. The first
// month listed (11 for DJF) stands for its season when the reader looks for repeated or absent
// rows.
constexpr std::array<Season, 4> seasons = {
    {{"DJF", {11, 0, 1}}, {"MAM", {2, 3, 4}}, {"JJA", {5, 6, 7}}, {"SON", {8, 9, 10}}}};

// Changes ASCII letters only, whatever the locale; other bytes pass through and then simply match
// no name.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

// Strips blanks, then a pair of enclosing quotes, then by recursion whatever blanks or quotes lay
// inside: a field holding " jan " with its quotes gives jan. A lone quote character stays, as a
// pair needs two bytes. The result is a view into the argument's storage and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = trim(text.substr(1, text.size() - 2));
  return text;
}

// The text with every comment line (first non-blank character '#') emptied,
// its line end kept, so that the CSV reader sees no comment (whose quotes
// and delimiters are no fields) and still counts the file's lines.
std::string without_comment_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // With no line end left, find_first_of gives npos and the minimum makes the rest of the text
    // the last line.
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] != '#') out += line;
    text.remove_prefix(end);
    // The line's end as written: CRLF, CR or LF.
    const std::size_t ending = text.starts_with("\r\n") ? 2 : text.empty() ? 0 : 1;
    out += text.substr(0, ending);
    text.remove_prefix(ending);
  }
  return out;
}

// A field as it may be quoted in a message: at most 40 bytes, printable ASCII.
std::string shown(std::string_view field) {
  std::string out = "\"";
  // A byte above 127 becomes '?' whether char is signed (it is then negative, below the blank) or
  // unsigned.
  for (const char c : field.substr(0, 40)) out += c >= ' ' && c < 127 ? c : '?';
  if (field.size() > 40) out += "...";
  return out + "\"";
}

std::optional<int> parse_year(std::string_view text) {
  // Nine digits at most, so the largest value, 999999999, fits a 32-bit int and the conversion
  // below cannot overflow. Signs, blanks and decimal points are refused as non-digits.
  if (text.empty() || text.size() > 9 ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Month 1 to 12 (a leading zero allowed) or its English abbreviation; 0 to 11.
std::optional<int> parse_month(std::string_view text) {
  const std::string name = lower(text);
  for (std::size_t m = 0; m < month_names.size(); ++m)
    if (name == month_names[m]) return static_cast<int>(m);
  // Two digits at most, so 01 passes and 001 does not; 0 and 00 get as far as the range test
  // below.
  if (text.empty() || text.size() > 2 ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > 12) return std::nullopt;
  return value - 1;
}

std::optional<std::size_t> parse_season(std::string_view text) {
  const std::string name = lower(text);
  for (std::size_t s = 0; s < seasons.size(); ++s)
    if (name == lower(seasons[s].name)) return s;
  return std::nullopt;
}

std::string shortest_factor(double value) {
  char buffer[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 0.01 prints as 0.01 and 100.0 as 100. It adds no terminating zero, hence the string built up
  // to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A file descriptor closed when it goes.
class Descriptor {
public:
  // Takes ownership of `fd`; a negative value, from a failed open, is held but not closed.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, by when the number may belong to another
  // file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// Empty when `status` is a regular file, else why a scenario is not read from it.
std::string not_a_file(const std::string& path, const struct stat& status) {
  if (S_ISREG(status.st_mode)) return {};
  // Worded with the system's text for EISDIR, in the same form as the read failures of
  // read_change_file.
  if (S_ISDIR(status.st_mode)) return path + ": cannot be read: " + std::strerror(EISDIR);
  const char* kind = S_ISFIFO(status.st_mode)   ? "a FIFO"
                     : S_ISCHR(status.st_mode)  ? "a character device"
                     : S_ISBLK(status.st_mode)  ? "a block device"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "not a regular file";
  return path + ": " + kind + ", not a regular file: a scenario is read from a file";
}

// A factor, or the reason it is none.
std::optional<double> parse_factor(std::string_view text, std::string_view column, std::string& reason) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole field must be consumed: 1,30 stops at the comma and 1.2x at the x, and both are
  // refused here. A number too large for a double does match to its end, so it passes on to the
  // next test.
  if (text.empty() || result.ec == std::errc::invalid_argument || result.ptr != text.data() + text.size()) {
    reason = std::string(column) + " " + shown(text) + " is not a number";
    return std::nullopt;
  }
  // Has to come before the test against 0: on result_out_of_range `value` keeps its initial 0.0,
  // and 1e999 would be reported as 0. from_chars also accepts inf and nan, which isfinite catches.
  if (result.ec == std::errc::result_out_of_range || !std::isfinite(value)) {
    reason = std::string(column) + " " + shown(text) + " is not a finite number";
    return std::nullopt;
  }
  if (value <= 0.0) {
    reason = std::string(column) + " " + shown(text) + (value < 0.0 ? " is negative" : " is 0") +
             ": factors are greater than 0 (a month keeps some wet days and some rain)";
    return std::nullopt;
  }
  return value;
}

// The rows of one year (or of the whole file, without a year column) as they
// are read.
struct Group {
  int year = 0;
  // The line a refusal names when the group turns out to lack a month.
  int last_line = 0;
  // Its factors are filled row by row; its year and lines are set only when the group is closed.
  ScenarioStep step;
  std::array<int, 12> month_lines{};  // 0: no row yet
};

}  // namespace

// The comparison is exact because perturbed_curves returns the base curves untouched where this
// holds; a factor of 1.0000001 already counts as a change.
bool is_no_change(const MonthlyFactors& factors) {
  return std::ranges::all_of(factors,
                             [](const MonthFactors& f) { return f.rain == 1.0 && f.wetdays == 1.0; });
}

MonthlyFactors ChangeScenario::factors_for(int year) const {
  MonthlyFactors factors = no_change;
  // The last step at or before `year` wins, which is right only while the steps are in increasing
  // order. With steps at years 10 and 30, year 20 takes the factors of 10 and year 5 none.
  for (const ScenarioStep& step : steps)
    if (step.year <= year) factors = step.factors;
  if (!ramp || year >= ramp->to) return factors;
  if (year <= ramp->from) return no_change;
  // Here `year` lies strictly between the ramp's ends, so the divisor is at least 2. The ramp
  // blends whichever step is in force: from 10 to 20, year 15 gives t = 0.5, and a factor of 1.2
  // becomes 1.1.
  const double t = static_cast<double>(year - ramp->from) / static_cast<double>(ramp->to - ramp->from);
  for (MonthFactors& f : factors) {
    f.rain = 1.0 + t * (f.rain - 1.0);
    f.wetdays = 1.0 + t * (f.wetdays - 1.0);
  }
  return factors;
}

MonthlyFactors ChangeScenario::final_factors() const {
  // Leaves the ramp out; the empty case is tested first because back() needs an element.
  return steps.empty() ? no_change : steps.back().factors;
}

bool ChangeScenario::is_identity() const {
  // True for a scenario without steps. The ramp need not be looked at, since blending a factor of
  // 1 gives 1 for every t.
  return std::ranges::all_of(steps, [](const ScenarioStep& s) { return is_no_change(s.factors); });
}

// Precondition: `month` is 0 to 11; the index is not checked.
std::string_view month_abbreviation(int month) { return month_titles[static_cast<std::size_t>(month)]; }

namespace {

// Where a change text is refused: the line and the reason.
struct ChangeRefusal {
  int line;
  std::string reason;
};

// The reader of a change text, line by line: the header, then each row into
// the group (year) in hand.
class ChangeTextReader {
public:
  // One line of content (not blank, not a comment), its fields split.
  std::optional<ChangeRefusal> take(int line_number, const std::vector<std::string_view>& fields) {
    // The first line of content taken is the header, and the rows after it are read by what it
    // set.
    if (!header_read_) return read_header(line_number, fields);
    return read_row(line_number, fields);
  }
  // The scenario, once every line is taken; `last_content_line` for a file
  // without rows.
  std::optional<ChangeRefusal> finish(int last_content_line) {
    if (!header_read_)
      return ChangeRefusal{1, "no header: the file starts month,rain_factor,wetday_factor and has 12 rows"};
    if (!group_) return ChangeRefusal{last_content_line, "no rows after the header"};
    // No later year comes to close the last group, so it is closed here; without a year column
    // this is the only place where the file's single group is closed.
    if (std::string missing = close_group(*group_); !missing.empty())
      return ChangeRefusal{group_->last_line, std::move(missing)};
    return std::nullopt;
  }
  // Complete only after finish has returned no refusal, as the last group joins the steps there.
  ChangeScenario& scenario() { return scenario_; }

private:
  std::optional<ChangeRefusal> read_header(int line_number, const std::vector<std::string_view>& fields) {
    std::vector<std::string> names;
    for (const std::string_view f : fields) names.push_back(lower(f));
    has_year_ = !names.empty() && names[0] == "year";
    const std::size_t first = has_year_ ? 1 : 0;
    // The size is compared first, so the names after it are indexed only when they exist. With a
    // leading year, `first` is 1 and four columns are needed, otherwise three.
    const bool fits = names.size() == first + 3 && (names[first] == "month" || names[first] == "season") &&
                      names[first + 1] == "rain_factor" && names[first + 2] == "wetday_factor";
    if (!fits)
      return ChangeRefusal{
          line_number,
          "the header is not month,rain_factor,wetday_factor (or season for month, or with a "
          "leading year column)"};
    scenario_.seasonal = names[first] == "season";
    scenario_.transient = has_year_;
    // Either 3 or 4; read_row holds each row to it before indexing any field.
    columns_ = names.size();
    header_read_ = true;
    return std::nullopt;
  }

  // The row's year: a new one closes the group in hand, which must then
  // have all its months.
  std::optional<ChangeRefusal> enter_year(int line_number, const std::vector<std::string_view>& fields,
                                          std::size_t& at) {
    // Without a year column each row keeps year 0, so all rows fall into one group, whose step
    // holds from year 0 on.
    int year = 0;
    if (has_year_) {
      // Moves the caller's `at` past the year, to the month or season field.
      const std::optional<int> parsed = parse_year(fields[at++]);
      if (!parsed)
        return ChangeRefusal{line_number,
                             "year " + shown(fields[0]) + " is not a simulated year (a whole number, 0 on)"};
      year = *parsed;
    }
    if (group_ && group_->year != year) {
      // Rows of the year in hand do not get here, so a smaller year means the file goes back, be
      // it to a year already closed or to one never listed.
      if (year < group_->year)
        return ChangeRefusal{line_number, "year " + std::to_string(year) + " after year " +
                                              std::to_string(group_->year) +
                                              ": the years increase, each year's rows together"};
      // Must run before last_line is updated: the refusal then names the last row of the
      // incomplete year, not the row that starts the next one.
      if (std::string missing = close_group(*group_); !missing.empty())
        return ChangeRefusal{group_->last_line, std::move(missing)};
      // Emptied so that the next group starts with factors of 1 and no month lines; leftover lines
      // would make the new year's rows look repeated.
      group_.reset();
    }
    if (!group_) {
      group_.emplace();
      group_->year = year;
    }
    group_->last_line = line_number;
    return std::nullopt;
  }

  // The months a row's month (or season) field names, and its label.
  std::optional<ChangeRefusal> row_months(int line_number, std::string_view field, std::vector<int>& months,
                                          std::string& label) const {
    if (scenario_.seasonal) {
      const std::optional<std::size_t> season = parse_season(field);
      if (!season)
        return ChangeRefusal{line_number, "season " + shown(field) + " is not DJF, MAM, JJA or SON"};
      months.assign(seasons[*season].months.begin(), seasons[*season].months.end());
      label = "season " + std::string(field);
    } else {
      const std::optional<int> month = parse_month(field);
      if (!month)
        return ChangeRefusal{line_number, "month " + shown(field) + " is not 1 to 12 or jan to dec"};
      months.push_back(*month);
      label = "month " + std::string(field);
    }
    // One month is enough to test, as a season's row sets its three months together and a file
    // does not mix month and season rows. Rows for 1 and jan both give index 0, so the second is
    // refused.
    const int first_line = group_->month_lines[static_cast<std::size_t>(months[0])];
    if (first_line != 0)
      return ChangeRefusal{line_number, label + " is given twice" +
                                            (has_year_ ? " for year " + std::to_string(group_->year) : "") +
                                            " (first on line " + std::to_string(first_line) + ")"};
    return std::nullopt;
  }

  std::optional<ChangeRefusal> read_row(int line_number, const std::vector<std::string_view>& fields) {
    if (fields.size() != columns_)
      return ChangeRefusal{line_number, std::to_string(fields.size()) +
                                            (fields.size() == 1 ? " field" : " fields") +
                                            " where the header has " + std::to_string(columns_)};
    std::size_t at = 0;
    // Has to precede row_months, which reads the group that this call makes sure exists.
    if (auto refusal = enter_year(line_number, fields, at)) return refusal;
    std::vector<int> months;
    std::string label;
    if (auto refusal = row_months(line_number, fields[at], months, label)) return refusal;
    ++at;
    std::string reason;
    const std::optional<double> rain = parse_factor(fields[at], "rain_factor", reason);
    if (!rain) return ChangeRefusal{line_number, reason};
    const std::optional<double> wetdays = parse_factor(fields[at + 1], "wetday_factor", reason);
    if (!wetdays) return ChangeRefusal{line_number, reason};
    // Each tuple carries its field's index so that the message quotes the text as the file has it.
    // A factor of 250 passes parse_factor, being finite and positive, and is refused here.
    for (const auto& [value, column, field] :
         {std::tuple{*rain, "rain_factor", at}, std::tuple{*wetdays, "wetday_factor", at + 1}})
      if (!is_plausible_factor(value))
        return ChangeRefusal{line_number, std::string(column) + " " + shown(fields[field]) + " of " + label +
                                              " is outside " + shortest_factor(smallest_factor) + " to " +
                                              shortest_factor(largest_factor) +
                                              ", the factors a scenario may take"};
    for (const int m : months) {
      group_->step.factors[static_cast<std::size_t>(m)] = {*rain, *wetdays};
      group_->month_lines[static_cast<std::size_t>(m)] = line_number;
    }
    return std::nullopt;
  }

  // Closes the group in hand: every month (or season) must have had its row.
  std::string close_group(Group& g) {
    // Collects the absent months or seasons, such as "Mar, Apr". A non-empty return is the reason
    // for a refusal and leaves the steps as they were; an empty one means the step was added.
    std::string missing;
    if (scenario_.seasonal) {
      for (const Season& s : seasons)
        if (g.month_lines[static_cast<std::size_t>(s.months[0])] == 0)
          missing += (missing.empty() ? "" : ", ") + std::string(s.name);
    } else {
      for (std::size_t m = 0; m < 12; ++m)
        if (g.month_lines[m] == 0) missing += (missing.empty() ? "" : ", ") + std::string(month_titles[m]);
    }
    if (!missing.empty()) {
      std::string whose = has_year_ ? "year " + std::to_string(g.year) + " has" : "the file has";
      return whose + " no row for " + missing +
             (scenario_.seasonal ? " (seasons DJF, MAM, JJA, SON are needed)"
                                 : " (months 1 to 12 are needed)");
    }
    g.step.year = g.year;
    g.step.lines = g.month_lines;
    // enter_year admits only increasing years, so appending keeps the steps sorted.
    scenario_.steps.push_back(g.step);
    return {};
  }

  ChangeScenario scenario_;
  bool header_read_ = false;
  bool has_year_ = false;
  std::size_t columns_ = 0;
  // Empty until the first row after the header, which is how finish recognises a file with no
  // rows.
  std::optional<Group> group_;
};

}  // namespace

ChangeFileResult parse_change_text(std::string_view text, std::string_view name) {
  const auto refuse = [name](const ChangeRefusal& r) {
    return ChangeFileResult{std::nullopt, std::string(name) + ":" + std::to_string(r.line) + ": " + r.reason};
  };
  // The mark would otherwise stick to the first header name, which would then match neither year,
  // month nor season.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Split as RFC 4180 by libcsv, as every other table here, with the
  // header's delimiter: a spreadsheet saves ';' where the comma is the
  // decimal separator.
  const std::string content = without_comment_lines(text);
  std::vector<CsvRow> rows;
  // Taken from the text without its comments, so that a comment above the header has no say in the
  // delimiter.
  const char delimiter = header_delimiter(first_content_line(content));
  if (std::string error = split_csv_rows(content, std::string(name), rows, delimiter); !error.empty())
    return ChangeFileResult{std::nullopt, std::move(error)};
  ChangeTextReader reader;
  int last_content_line = 1;
  std::vector<std::string_view> fields;
  for (const auto& [line, row] : rows) {
    // A row of blank fields is a blank line.
    if (std::ranges::all_of(row, [](const std::string& f) { return trim(f).empty(); })) continue;
    last_content_line = static_cast<int>(line);
    fields.clear();
    // The views point into `rows`, which is left unchanged throughout the loop; the reader copies
    // what it keeps.
    for (const std::string& f : row) fields.push_back(trim(f));
    if (const std::optional<ChangeRefusal> refusal = reader.take(last_content_line, fields))
      return refuse(*refusal);
  }
  if (const std::optional<ChangeRefusal> refusal = reader.finish(last_content_line)) return refuse(*refusal);
  return {std::move(reader.scenario()), {}};
}

ChangeFileResult read_change_file(const std::string& path, std::string* content) {
  // Takes the error number by value, so that building the message cannot alter errno before it is
  // used.
  const auto failed = [&path](int error) {
    return ChangeFileResult{std::nullopt, path + ": cannot be read: " + std::strerror(error)};
  };
  // A device or a FIFO is refused before it is opened (opening one may wait
  // for a writer or have effects of its own), and again after: what was
  // opened is what is read, whatever the path names by now. O_NONBLOCK keeps
  // the open itself from waiting on a FIFO swapped in between.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return failed(errno);
  if (std::string refusal = not_a_file(path, status); !refusal.empty()) return {std::nullopt, refusal};
  // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps the
  // descriptor out of programs the process starts.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return failed(errno);
  if (::fstat(file.get(), &status) != 0) return failed(errno);
  if (std::string refusal = not_a_file(path, status); !refusal.empty()) return {std::nullopt, refusal};
  std::string text;
  char buffer[65536];
  for (;;) {
    // A read may give fewer bytes than asked for, so only a return of 0 ends the file; a call
    // interrupted by a signal is repeated.
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(errno);
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Counted on the bytes really read, as a file may grow meanwhile. Exactly 16 MiB still passes,
    // and the text never exceeds the limit by more than one buffer.
    if (text.size() > max_change_file_bytes)
      return {std::nullopt, path + ": larger than " + std::to_string(max_change_file_bytes >> 20) +
                                " MiB: not a scenario file"};
  }
  ChangeFileResult result = parse_change_text(text, path);
  // Moved only after the parse, which reads `text` through a view. The bytes are handed over also
  // when the parse refuses them, but `content` is left as it was when the reading itself fails.
  if (content != nullptr) *content = std::move(text);
  return result;
}

void keep_years_before(ChangeScenario& scenario, int years) {
  // Years count from 0, so a run of 30 years ends with year 29: a step at 29 stays and one at 30
  // goes. If none is left, the scenario means no change.
  std::erase_if(scenario.steps, [years](const ScenarioStep& step) { return step.year >= years; });
}

void scale_scenario(ChangeScenario& scenario, double rain, double wetdays) {
  // The added step starts from factors of 1 in year 0, so the products are the two given factors
  // themselves, in every month.
  if (scenario.steps.empty()) scenario.steps.push_back(ScenarioStep{});
  // Only listed steps are scaled: where the first is at year 10, years 0 to 9 keep no change.
  for (ScenarioStep& step : scenario.steps)
    for (MonthFactors& f : step.factors) {
      f.rain *= rain;
      f.wetdays *= wetdays;
    }
}

}  // namespace ombrix
