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

// A count of workers: digits only, 1 or more, within unsigned.
std::optional<unsigned> parse_jobs(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// A whole number from `low` to `high`: digits only, as for the seed.
std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t low, std::uint64_t high) {
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The most realizations of a site: far beyond any study, and small enough
// that units counted over a large table stay in 64 bits.
constexpr std::uint64_t max_realizations = 1'000'000'000;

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

std::optional<SeriesFormat> parse_format(std::string_view text) { return format_named(text); }

// A number within [low, high] (both finite).
std::optional<double> parse_bounded(std::string_view text, double low, double high) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
  return value;
}

// A scenario factor: a finite number above 0.
std::optional<double> parse_factor(std::string_view text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  if (!std::isfinite(value) || value <= 0.0) return std::nullopt;
  return value;
}

// "Y0:Y1", whole years from 0 (at most nine digits each), Y0 < Y1.
std::optional<std::pair<int, int>> parse_ramp(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto year = [](std::string_view digits) -> std::optional<int> {
    if (digits.empty() || digits.size() > 9 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  const std::optional<int> from = year(text.substr(0, colon));
  const std::optional<int> to = year(text.substr(colon + 1));
  if (!from || !to || *from >= *to) return std::nullopt;
  return std::pair{*from, *to};
}

// A SWMM station id is the first field of a blank-separated line.
bool is_station_id(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c > ' ' && c < 127 && c != ';'; });
}

// The model profile's options: --persistence=R, --mix=W,A, --gamma-shape=K.
// Each value is read as a float (the profile's type) and checked by the
// model's own check_profile, so the options accept exactly what the
// generator can draw. Returns the refusal, or empty.
bool is_profile_option(std::string_view name) {
  return name == "--persistence" || name == "--mix" || name == "--gamma-shape";
}

std::optional<float> parse_profile_number(std::string_view text) {
  float value = 0.0f;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::string parse_profile_option(std::string_view name, bool has_value, std::string_view value,
                                 Profile& profile) {
  using Field = ProfileProblem::Field;
  Profile candidate = profile;
  if (name == "--persistence") {
    const std::optional<float> r = has_value ? parse_profile_number(value) : std::nullopt;
    if (r) candidate.persistence = *r;
    if (!r || check_profile(candidate))
      return has_value ? "Error: option --persistence: " + quoted(value) +
                             " is not a persistence from 0 to below 1."
                       : "Error: option --persistence needs a value: --persistence=R, R from 0 to below 1.";
  } else if (name == "--mix") {
    if (profile.amounts == AmountFamily::gamma)
      return "Error: options --mix and --gamma-shape do not go together: the amounts are one or the other.";
    const std::size_t comma = value.find(',');
    const std::optional<float> w = has_value && comma != std::string_view::npos
                                       ? parse_profile_number(value.substr(0, comma))
                                       : std::nullopt;
    const std::optional<float> a = has_value && comma != std::string_view::npos
                                       ? parse_profile_number(value.substr(comma + 1))
                                       : std::nullopt;
    if (!has_value || !w || !a)
      return has_value
                 ? "Error: option --mix: " + quoted(value) +
                       " is not two numbers W,A: the light share W from 0 to below 1, its mean A above 0 "
                       "and at most 1."
                 : "Error: option --mix needs a value: --mix=W,A, W from 0 to below 1, A above 0 and at "
                   "most 1.";
    candidate.amounts = AmountFamily::mixture;
    candidate.mix_weight = *w;
    candidate.mix_light = *a;
    if (const std::optional<ProfileProblem> problem = check_profile(candidate)) {
      if (problem->field == Field::mix_weight)
        return "Error: option --mix: the weight " + quoted(value.substr(0, comma)) +
               " is not from 0 to below 1.";
      return "Error: option --mix: the light mean " + quoted(value.substr(comma + 1)) +
             " is not above 0 and at most 1.";
    }
  } else {
    if (profile.amounts == AmountFamily::mixture)
      return "Error: options --mix and --gamma-shape do not go together: the amounts are one or the other.";
    const std::optional<float> k = has_value ? parse_profile_number(value) : std::nullopt;
    if (k) {
      candidate.amounts = AmountFamily::gamma;
      candidate.gamma_shape = *k;
    }
    if (!k || check_profile(candidate))
      return has_value ? "Error: option --gamma-shape: " + quoted(value) + " is not a shape above 0."
                       : "Error: option --gamma-shape needs a value: --gamma-shape=K, K above 0.";
  }
  profile = candidate;
  return {};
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
    if (name == "--skip-existing") flag = &o.skip_existing;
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
    } else if (name == "--plot") {
      if (!has_value || value.empty())
        return refuse("Error: option --plot needs a folder: --plot=DIR (with --report or --fit=FILE).");
      o.plot = std::string(value);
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
    } else if (name == "--rain-column" || name == "--date-column" || name == "--station-column") {
      const std::string option(name);
      if (!has_value || value.empty()) return refuse(column_needed(option));
      std::optional<ColumnChoice> column = parse_column(value);
      if (!column)
        return refuse("Error: option " + option + ": " + quoted(value) +
                      " is not a column number (columns count from 1).");
      (name == "--rain-column"   ? o.rain_column
       : name == "--date-column" ? o.date_column
                                 : o.station_column) = std::move(column);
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
      // What a name may hold depends on its use, known once every option is
      // read (below).
      if (!has_value || value.empty()) return refuse("Error: option --station needs a name: --station=NAME.");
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
    } else if (is_profile_option(name)) {
      if (std::string refusal = parse_profile_option(name, has_value, value, o.profile); !refusal.empty())
        return refuse(std::move(refusal));
    } else if (name == "--change") {
      if (!has_value || value.empty())
        return refuse(
            "Error: option --change needs a file name: --change=FILE (a scenario of monthly factors).");
      o.change = std::string(value);
    } else if (name == "--scale-rain" || name == "--scale-wetdays") {
      const std::optional<double> factor = has_value ? parse_factor(value) : std::nullopt;
      if (!factor)
        return refuse("Error: option " + std::string(name) +
                      " needs a factor, a finite number above 0: " + std::string(name) + "=F.");
      (name == "--scale-rain" ? o.scale_rain : o.scale_wetdays) = factor;
    } else if (name == "--ramp") {
      o.ramp = has_value ? parse_ramp(value) : std::nullopt;
      if (!o.ramp)
        return refuse(
            "Error: option --ramp needs two simulated years, the first smaller: --ramp=Y0:Y1 (e.g. "
            "--ramp=0:30).");
    } else if (name == "--jobs") {
      o.jobs = has_value ? parse_jobs(value) : std::nullopt;
      if (!o.jobs)
        return refuse("Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N.");
    } else if (name == "--sites") {
      if (!has_value || value.empty())
        return refuse("Error: option --sites needs a file name: --sites=FILE.");
      o.sites = std::string(value);
    } else if (name == "--realizations") {
      const std::optional<std::uint64_t> count =
          has_value ? parse_count(value, 1, max_realizations) : std::nullopt;
      if (!count)
        return refuse(
            "Error: option --realizations needs a whole number from 1 to 1000000000: --realizations=N.");
      o.realizations = count;
    } else if (name == "--shard") {
      if (!has_value || value.empty())
        return refuse("Error: option --shard needs a value: --shard=I/N, --shard=slurm or --shard=k8s.");
      o.shard = std::string(value);
    } else if (name == "--name-template") {
      if (!has_value || value.empty())
        return refuse("Error: option --name-template needs a template: --name-template=TEMPLATE.");
      o.name_template = std::string(value);
    } else if (name == "--progress") {
      if (value == "auto") {
        o.progress = ProgressStyle::automatic;
      } else if (value == "none") {
        o.progress = ProgressStyle::none;
      } else if (value == "jsonl") {
        o.progress = ProgressStyle::jsonl;
      } else {
        return refuse("Error: option --progress needs one of auto, none, jsonl: --progress=NAME.");
      }
    } else {
      return refuse("Error: unknown option " + std::string(name) + ".");
    }
  }
  // A SWMM station id is the first field of a blank-separated line; the
  // name of a station in a record may hold blanks ("SEATTLE TACOMA AIRPORT").
  if (o.station && !o.fit && o.format == SeriesFormat::swmm && !is_station_id(*o.station))
    return refuse("Error: option --station needs an id without blanks or ';': --station=ID.");
  if (o.station_column && !o.fit) return refuse("Error: option --station-column goes with --fit=FILE.");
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
         "  --plot=DIR     with --report or --fit: write each figure's data and gnuplot\n"
         "                 script into DIR (made if missing), render them to SVG and\n"
         "                 PNG when gnuplot is on PATH, and DIR/index.html showing all\n"
         "  --year-start=MM-DD   with --fit: the calendar day of the model's day 0 (08-01)\n"
         "  --wet-threshold=MM   with --fit: rain above MM makes a day rainy (0)\n"
         "  --rain-column=NAME|N, --date-column=NAME|N\n"
         "                       with --fit: the rain or the date column of a table, by\n"
         "                       its name or its number from 1 (else the rain column is\n"
         "                       found by its name, and the date column is \"date\")\n"
         "  --missing=LIST       with --fit: the rain values that mark a gap, separated by\n"
         "                       commas (\",NA,NaN\": empty, NA, NaN); negative values\n"
         "                       always do\n"
         "  --station=NAME       with --fit: read the rows of this station from a table of\n"
         "                       several (station,date,rain); with --format=swmm: the\n"
         "                       station id (STA01)\n"
         "  --station-column=NAME|N\n"
         "                       with --fit: the station column (else one named station,\n"
         "                       station_id, site or name)\n"
         "  --format=NAME  the series file: tsv (the default: appended to, as above),\n"
         "                 csv, swatplus (a SWAT+ .pcp file), swmm (a SWMM rain file)\n"
         "                 or netcdf; all but tsv make a new file, --output=FILE\n"
         "  --units=mm|in|cm     the rain's units in any format (mm)\n"
         "  --force              let a new file replace an existing one\n"
         "  --lat=DEG, --lon=DEG, --elev=M\n"
         "                       with --format=swatplus: the station's place (0)\n"
         "  --persistence=R      rainy days come in spells: after a rainy day the chance\n"
         "                       of rain is p + R(1 - p), after a dry one p(1 - R), p the\n"
         "                       day's probability; R from 0 (the default) to below 1\n"
         "  --mix=W,A            a rainy day's rain mixes two exponentials: mean A times\n"
         "                       the volume with weight W, the rest heavier so the mean is\n"
         "                       kept; W from 0 to below 1, A above 0 and at most 1\n"
         "  --gamma-shape=K      a rainy day's rain is gamma with shape K (above 0) and\n"
         "                       the volume as its mean; not with --mix\n"
         "  --change=FILE  a change scenario: a CSV of monthly (or seasonal) factors on\n"
         "                 each month's expected rain total and wet days, optionally\n"
         "                 with a year column (a transient scenario)\n"
         "  --scale-rain=F, --scale-wetdays=F\n"
         "                       every month's rain total or wet days times F (on top\n"
         "                       of --change)\n"
         "  --ramp=Y0:Y1         the scenario's factors from none in simulated year Y0\n"
         "                       to the full factors in year Y1, linearly\n"
         "  --jobs=N       draw and write on N cores (the available ones); the series\n"
         "                 is byte for byte what one core writes; in an ensemble, the\n"
         "                 units drawn at once\n"
         "Ensembles (one file per unit, a unit being a site's realization):\n"
         "  --sites=FILE         the sites, a CSV table (site_id, then map or the eight\n"
         "                       parameters, ...); the numbers are then YEARS alone\n"
         "  --realizations=N     N series of each site (1), each from its own state\n"
         "                       derived from --seed, the site id and its number\n"
         "  --output=DIR         with --sites or --realizations: the folder of the files\n"
         "                       and of the manifest (made when missing)\n"
         "  --name-template=T    the files' names ({site}_r{realization}.{ext})\n"
         "  --shard=I/N|slurm|k8s  only shard I of N of the units, in table order\n"
         "  --skip-existing      keep a unit whose file and manifest line match\n"
         "  --progress=auto|none|jsonl\n"
         "                       jsonl: progress as JSON lines on standard error\n"
         "  --help         print this text and exit\n"
         "  --version      print the program's version and exit\n";
}

}  // namespace ombrix
