#include "driver/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "output/rain_units.h"

namespace ombrix {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> parse_seed(std::string_view text) {
  // Digits only: no sign, no blanks, no base prefix.
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<double> parse_threshold(std::string_view text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  return value;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A column by number (all digits, from 1) or by name (anything else).
std::optional<ColumnChoice> parse_column(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (!all_digits(text)) return ColumnChoice{std::string(text), 0};
  std::size_t number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || number == 0) return std::nullopt;
  return ColumnChoice{{}, number};
}

std::string column_needed(const std::string& option) {
  return "Error: option " + option + " needs a column: " + option + "=NAME, or " + option +
         "=N counting from 1.";
}

std::vector<std::string> split_at_commas(std::string_view text) {
  std::vector<std::string> items;
  for (;;) {
    const std::size_t comma = text.find(',');
    items.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

std::optional<SeriesFormat> parse_format(std::string_view text) {
  if (text == "tsv") return SeriesFormat::tsv;
  if (text == "csv") return SeriesFormat::csv;
  if (text == "swatplus") return SeriesFormat::swatplus;
  if (text == "swmm") return SeriesFormat::swmm;
  if (text == "netcdf") return SeriesFormat::netcdf;
  return std::nullopt;
}

// A number within [low, high] (both finite).
std::optional<double> parse_bounded(std::string_view text, double low, double high) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
  return value;
}

// A SWMM station id is the first field of a blank-separated line.
bool is_station_id(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c > ' ' && c < 127 && c != ';'; });
}

}  // namespace

bool is_option(std::string_view argument) {
  return argument.size() >= 3 && argument[0] == '-' && argument[1] == '-' && is_ascii_letter(argument[2]);
}

ParsedCommandLine parse_command_line(std::span<const std::string> arguments) {
  CommandLine line;
  Options& o = line.options;
  const auto refuse = [](std::string error) { return ParsedCommandLine{std::nullopt, std::move(error)}; };

  for (const std::string& argument : arguments) {
    if (!is_option(argument)) {
      line.values.push_back(argument);
      continue;
    }
    const std::string_view text = argument;
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view value = has_value ? text.substr(equals + 1) : std::string_view();

    // Options without a value.
    bool* flag = nullptr;
    if (name == "--help") flag = &o.help;
    if (name == "--version") flag = &o.version;
    if (name == "--params") flag = &o.params;
    if (name == "--report") flag = &o.report;
    if (name == "--force") flag = &o.force;
    if (flag != nullptr) {
      if (has_value) return refuse("Error: option " + std::string(name) + " takes no value.");
      *flag = true;
      continue;
    }

    if (name == "--seed") {
      if (!has_value) return refuse("Error: option --seed needs a value: --seed=N, N from 1 to 4294967295.");
      o.seed = parse_seed(value);
      if (!o.seed)
        return refuse("Error: option --seed: " + quoted(value) +
                      " is not a whole number from 1 to 4294967295.");
    } else if (name == "--output") {
      if (!has_value || value.empty())
        return refuse(
            "Error: option --output needs a file name: --output=PATH, or --output=- for standard output.");
      o.output = std::string(value);
    } else if (name == "--fit") {
      if (!has_value || value.empty()) return refuse("Error: option --fit needs a file name: --fit=FILE.");
      o.fit = std::string(value);
    } else if (name == "--year-start") {
      if (!has_value) return refuse("Error: option --year-start needs a value: --year-start=MM-DD.");
      o.year_start = parse_month_day(value);
      if (!o.year_start)
        return refuse("Error: option --year-start: " + quoted(value) +
                      " is not a day of a 365-day year written MM-DD.");
    } else if (name == "--start") {
      if (!has_value) return refuse("Error: option --start needs a date: --start=YYYY-MM-DD.");
      o.start = parse_iso_date(value);
      if (!o.start)
        return refuse("Error: option --start: " + quoted(value) +
                      " is not a date written YYYY-MM-DD, years 0001 to 9999.");
      // The model's year has no 29 February: no model day could be dated there.
      if (o.start->month() == std::chrono::February && o.start->day() == std::chrono::day{29})
        return refuse("Error: option --start: " + quoted(value) +
                      " is 29 February, which no model day falls on; start on 28 February or 1 March.");
    } else if (name == "--calendar") {
      if (value == "noleap") {
        o.calendar = CalendarKind::noleap;
      } else if (value == "gregorian") {
        o.calendar = CalendarKind::gregorian;
      } else {
        return refuse(has_value ? "Error: option --calendar: " + quoted(value) +
                                      " is not a calendar: --calendar=noleap or --calendar=gregorian."
                                : "Error: option --calendar needs a value: --calendar=noleap or "
                                  "--calendar=gregorian.");
      }
    } else if (name == "--wet-threshold") {
      if (!has_value) return refuse("Error: option --wet-threshold needs a value: --wet-threshold=MM.");
      o.wet_threshold = parse_threshold(value);
      if (!o.wet_threshold)
        return refuse("Error: option --wet-threshold: " + quoted(value) +
                      " is not a number of millimetres, 0 or more.");
    } else if (name == "--rain-column" || name == "--date-column") {
      const std::string option(name);
      if (!has_value || value.empty()) return refuse(column_needed(option));
      std::optional<ColumnChoice> column = parse_column(value);
      if (!column)
        return refuse("Error: option " + option + ": " + quoted(value) +
                      " is not a column number (columns count from 1).");
      (name == "--rain-column" ? o.rain_column : o.date_column) = std::move(column);
    } else if (name == "--missing") {
      if (!has_value)
        return refuse(
            "Error: option --missing needs a list: --missing=LIST, the markers separated by commas.");
      o.missing = split_at_commas(value);
    } else if (name == "--format") {
      const std::optional<SeriesFormat> format = has_value ? parse_format(value) : std::nullopt;
      if (!format)
        return refuse("Error: option --format needs one of tsv, csv, swatplus, swmm, netcdf: --format=NAME.");
      o.format = *format;
    } else if (name == "--report-format") {
      if (value == "text" && has_value) {
        o.report_format = ReportFormat::text;
      } else if (value == "json") {
        o.report_format = ReportFormat::json;
      } else if (value == "tsv") {
        o.report_format = ReportFormat::tsv;
      } else {
        return refuse("Error: option --report-format needs one of text, json, tsv: --report-format=NAME.");
      }
    } else if (name == "--report-file") {
      if (!has_value || value.empty())
        return refuse("Error: option --report-file needs a file name: --report-file=PATH.");
      o.report_file = std::string(value);
    } else if (name == "--units") {
      const std::optional<RainUnits> units = has_value ? parse_units(value) : std::nullopt;
      if (!units) return refuse("Error: option --units needs one of mm, in, cm: --units=NAME.");
      o.units = *units;
    } else if (name == "--station") {
      if (!has_value || !is_station_id(value))
        return refuse("Error: option --station needs an id without blanks or ';': --station=ID.");
      o.station = std::string(value);
    } else if (name == "--lat" || name == "--lon" || name == "--elev") {
      // Degrees north, degrees east, metres above sea level (a bound far
      // beyond any station, only to keep the header's columns).
      const bool lat = name == "--lat";
      const bool lon = name == "--lon";
      const double bound = lat ? 90.0 : lon ? 180.0 : 100000.0;
      const std::optional<double> number = has_value ? parse_bounded(value, -bound, bound) : std::nullopt;
      if (!number)
        return refuse(lat   ? "Error: option --lat needs degrees north from -90 to 90: --lat=DEG."
                      : lon ? "Error: option --lon needs degrees east from -180 to 180: --lon=DEG."
                            : "Error: option --elev needs metres from -100000 to 100000: --elev=M.");
      (lat ? o.lat : lon ? o.lon : o.elev) = number;
    } else {
      return refuse("Error: unknown option " + std::string(name) + ".");
    }
  }
  return {std::move(line), {}};
}

std::string_view options_help() {
  return "Options:\n"
         "  --seed=N       seed the generator with N (1 to 4294967295) instead of the clock;\n"
         "                 a clock-seeded run started in second N is replayed exactly\n"
         "  --output=PATH  append the series to PATH instead of \"Ombrix time series.txt\";\n"
         "                 --output=- writes it to standard output (\"Finished\" then goes\n"
         "                 to standard error)\n"
         "  --start=YYYY-MM-DD   the date of day 0 of the first simulated year (not\n"
         "                       29 February); a tsv series differs only if gregorian\n"
         "  --calendar=noleap|gregorian\n"
         "                       noleap (the default): 365-day years, as drawn; gregorian\n"
         "                       (needs --start): 29 February added in leap years, with\n"
         "                       rain of its own that leaves every other day unchanged\n"
         "  --params       print the parameters the numbers give and what they imply\n"
         "                 (expected annual total, rainy days, ...); draws nothing\n"
         "  --report       after the run, compare the series' climate with the model's\n"
         "                 expectations (standard output, or standard error with --output=-)\n"
         "  --report-format=text|json|tsv\n"
         "                 with --report or --fit: the report as the aligned table (text),\n"
         "                 one JSON object or one tab-separated row per figure\n"
         "  --report-file=PATH   with --report or --fit: write the report to a new file\n"
         "                 PATH (whole or not at all; --force replaces one), not to\n"
         "                 standard output\n"
         "  --fit=FILE     fit the eight parameters to an observed daily record (this\n"
         "                 program's output, or CSV/TSV with date and rain columns)\n"
         "                 and print them as a command line; takes no numbers\n"
         "  --year-start=MM-DD   with --fit: the calendar day of the model's day 0 (08-01)\n"
         "  --wet-threshold=MM   with --fit: rain above MM makes a day rainy (0)\n"
         "  --rain-column=NAME|N, --date-column=NAME|N\n"
         "                       with --fit: the rain or the date column of a table, by\n"
         "                       its name or its number from 1 (else the rain column is\n"
         "                       found by its name, and the date column is \"date\")\n"
         "  --missing=LIST       with --fit: the rain values that mark a gap, separated by\n"
         "                       commas (\",NA,NaN\": empty, NA, NaN); negative values\n"
         "                       always do\n"
         "  --format=NAME  the series file: tsv (the default: appended to, as above),\n"
         "                 csv, swatplus (a SWAT+ .pcp file), swmm (a SWMM rain file)\n"
         "                 or netcdf; all but tsv make a new file, --output=FILE\n"
         "  --units=mm|in|cm     the rain's units in any format (mm)\n"
         "  --force              let a new file replace an existing one\n"
         "  --station=ID         with --format=swmm: the station id (STA01)\n"
         "  --lat=DEG, --lon=DEG, --elev=M\n"
         "                       with --format=swatplus: the station's place (0)\n"
         "  --help         print this text and exit\n"
         "  --version      print the program's version and exit\n";
}

}  // namespace ombrix
