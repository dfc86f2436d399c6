#include "fit/observed.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

namespace ombrix {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> split(std::string_view line, char delimiter) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(delimiter, start);
    fields.push_back(unquote(line.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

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

enum class Rain { value, missing, bad };

// Empty, NA, NaN and negative values are gaps in the record.
Rain parse_rain(std::string_view s, double& value) {
  const std::string l = lower(s);
  if (l.empty() || l == "na" || l == "nan") return Rain::missing;
  if (!parse_number(s, value) || !std::isfinite(value)) return Rain::bad;
  return value < 0.0 ? Rain::missing : Rain::value;
}

struct Date {
  long year;
  int month;
  int day;
};

// YYYY-MM-DD, optionally followed by a time after 'T' or a blank.
bool parse_date(std::string_view s, Date& date) {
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

class Reader {
public:
  Reader(std::string_view name) : name_(name) {}

  std::string error(long line, const std::string& reason) const {
    return std::string(name_) + ":" + std::to_string(line) + ": " + reason;
  }

  // Places one value; false (with `message`) for a day given twice.
  bool place(long key, int day, Rain kind, double value, std::string& message) {
    auto [it, fresh] = slots_.try_emplace(key, record_.years.size());
    if (fresh) {
      record_.years.emplace_back();
      record_.years.back().fill(nan);
      seen_.emplace_back();
    }
    const std::size_t slot = it->second;
    if (seen_[slot][static_cast<std::size_t>(day)]) {
      message = "this day was already given";
      return false;
    }
    seen_[slot][static_cast<std::size_t>(day)] = true;
    if (kind == Rain::value) {
      record_.years[slot][static_cast<std::size_t>(day)] = value;
      ++record_.usable_days;
    }
    return true;
  }

  ObservedRecord take() {
    // Years in the order of their keys, so a record listed out of order reads
    // as the one listed in order.
    ObservedRecord ordered;
    ordered.usable_days = record_.usable_days;
    for (const auto& [key, slot] : slots_) ordered.years.push_back(record_.years[slot]);
    return ordered;
  }

private:
  std::string_view name_;
  ObservedRecord record_;
  std::map<long, std::size_t> slots_;
  std::vector<std::array<bool, days_in_year>> seen_;
};

struct Line {
  long number;
  std::string_view text;
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  long number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number, line});
    start = end + 1;
  }
  return lines;
}

constexpr std::string_view own_header = "yr\tday\train";

ReadResult read_own_format(const std::vector<Line>& lines, std::size_t first, std::string_view name) {
  Reader reader(name);
  ReadResult result;
  // Each run's years follow those of the runs before it.
  long run = 0;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (trim(line.text).empty()) continue;
    if (trim(line.text) == own_header) {
      ++run;
      continue;
    }
    const std::vector<std::string_view> fields = split(line.text, '\t');
    if (fields.size() != 3) {
      result.error = reader.error(line.number, "expected 3 tab-separated fields (yr, day, rain), found " +
                                                   std::to_string(fields.size()));
      return result;
    }
    long year = 0, day = 0;
    if (!parse_integer(fields[0], year) || year < 0 || year > 100000000) {
      result.error = reader.error(line.number, "cannot read the year \"" + std::string(fields[0]) + "\"");
      return result;
    }
    if (!parse_integer(fields[1], day) || day < 0 || day >= days_in_year) {
      result.error =
          reader.error(line.number, "cannot read the day \"" + std::string(fields[1]) + "\" (0 to 364)");
      return result;
    }
    double rain = 0;
    const Rain kind = parse_rain(fields[2], rain);
    if (kind == Rain::bad) {
      result.error = reader.error(line.number, "cannot read the rain \"" + std::string(fields[2]) + "\"");
      return result;
    }
    std::string message;
    if (!reader.place(run * 1000000000L + year, static_cast<int>(day), kind, rain, message)) {
      result.error = reader.error(line.number, message);
      return result;
    }
  }
  result.record = reader.take();
  return result;
}

ReadResult read_table(const std::vector<Line>& lines, std::size_t first, std::string_view name,
                      MonthDay year_start) {
  Reader reader(name);
  ReadResult result;
  const std::string_view header = lines[first].text;
  const char delimiter = header.find('\t') != std::string_view::npos  ? '\t'
                         : header.find(',') != std::string_view::npos ? ','
                                                                      : ';';
  const std::vector<std::string_view> columns = split(header, delimiter);
  std::size_t date_column = columns.size();
  std::size_t rain_column = columns.size();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string l = lower(columns[c]);
    if (l == "date" && date_column == columns.size()) date_column = c;
    if ((l == "rain" || l == "precip" || l == "prcp" || l == "precipitation") &&
        rain_column == columns.size())
      rain_column = c;
  }
  if (date_column == columns.size()) {
    result.error = reader.error(lines[first].number,
                                "no date column in the header (expected a column named \"date\", or the "
                                "header \"yr\\tday\\train\")");
    return result;
  }
  if (rain_column == columns.size()) {
    // The first column after the date with a number on the first data line that has one.
    for (std::size_t i = first + 1; i < lines.size() && rain_column == columns.size(); ++i) {
      const std::vector<std::string_view> fields = split(lines[i].text, delimiter);
      for (std::size_t c = date_column + 1; c < fields.size() && c < columns.size(); ++c) {
        double value = 0;
        if (parse_number(fields[c], value)) {
          rain_column = c;
          break;
        }
      }
    }
    if (rain_column == columns.size()) {
      result.error = reader.error(lines[first].number,
                                  "no rain column (named rain, precip, prcp or precipitation, or a numeric "
                                  "column after the date)");
      return result;
    }
  }

  const int start = day_of_common_year(year_start);
  const std::size_t needed = std::max(date_column, rain_column) + 1;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (trim(line.text).empty()) continue;
    const std::vector<std::string_view> fields = split(line.text, delimiter);
    if (fields.size() < needed) {
      result.error = reader.error(line.number, "expected at least " + std::to_string(needed) +
                                                   " fields, found " + std::to_string(fields.size()));
      return result;
    }
    Date date{};
    if (!parse_date(fields[date_column], date)) {
      result.error = reader.error(line.number, "cannot read the date \"" + std::string(fields[date_column]) +
                                                   "\" (expected YYYY-MM-DD)");
      return result;
    }
    double rain = 0;
    const Rain kind = parse_rain(fields[rain_column], rain);
    if (kind == Rain::bad) {
      result.error =
          reader.error(line.number, "cannot read the rain \"" + std::string(fields[rain_column]) + "\"");
      return result;
    }
    // The model's year has 365 days.
    if (date.month == 2 && date.day == 29) continue;
    const int day_of_year = day_of_common_year({date.month, date.day});
    const long season = day_of_year >= start ? date.year : date.year - 1;
    const int day = (day_of_year - start + days_in_year) % days_in_year;
    std::string message;
    if (!reader.place(season, day, kind, rain, message)) {
      result.error =
          reader.error(line.number, "the date " + std::string(fields[date_column]) + " was already given");
      return result;
    }
  }
  result.record = reader.take();
  return result;
}

}  // namespace

ReadResult read_observed(std::string_view text, std::string_view name, MonthDay year_start) {
  ReadResult result;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::vector<Line> lines = lines_of(text);
  std::size_t first = 0;
  while (first < lines.size() && trim(lines[first].text).empty()) ++first;
  if (first == lines.size()) {
    result.error = std::string(name) + ": the file is empty (expected a header line)";
    return result;
  }
  if (trim(lines[first].text) == own_header) return read_own_format(lines, first, name);
  return read_table(lines, first, name, year_start);
}

ReadResult read_observed_file(const std::string& path, MonthDay year_start) {
  ReadResult result;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    result.error = path + ": " + std::strerror(error);
    return result;
  }
  return read_observed(text, path, year_start);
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

ClimateFigures observed_figures(const DayTotals& t, const ObservedRecord& record, double wet_threshold) {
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
  std::vector<double> totals;
  for (const auto& year : record.years) {
    double total = 0.0;
    bool complete = true;
    for (double r : year) {
      if (std::isnan(r)) {
        complete = false;
        break;
      }
      if (r > wet_threshold) total += r;
    }
    if (complete) totals.push_back(total);
  }
  if (totals.size() >= 2) {
    double mean = 0.0;
    for (double v : totals) mean += v;
    mean /= static_cast<double>(totals.size());
    double squares = 0.0;
    for (double v : totals) squares += (v - mean) * (v - mean);
    e.annual_sd = std::sqrt(squares / static_cast<double>(totals.size() - 1));
  } else {
    e.annual_sd = nan;
  }
  return e;
}

}  // namespace ombrix
