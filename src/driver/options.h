// The long options of the program, kept apart from the numbers of a run.
//
// An argument that begins with two dashes and a letter is an option wherever
// it stands; every other argument ("abc", "-5", "--", "--5") is a value and
// goes to the intake unchanged. An option takes its value after '='
// ("--seed=42"). When an option is given twice, the last one counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/observed.h"
#include "model/calendar.h"
#include "output/series_output.h"
#include "report/figure_table.h"

namespace ombrix {

// The file a run writes: tsv is the file runs append to; the others make a
// new file.
enum class SeriesFormat { tsv, csv, swatplus, swmm, netcdf };

struct Options {
  std::optional<std::uint32_t> seed;  // --seed=N, 1 to 4294967295
  std::optional<std::string> output;  // --output=PATH; "-" is standard output
  bool help = false;                  // --help
  bool version = false;               // --version
  bool params = false;                // --params
  bool report = false;                // --report
  // --report-format=text|json|tsv and --report-file=PATH (not empty): how and
  // where --report and --fit write their report.
  ReportFormat report_format = ReportFormat::text;
  std::optional<std::string> report_file;
  std::optional<std::string> fit;       // --fit=FILE
  std::optional<MonthDay> year_start;   // --year-start=MM-DD
  std::optional<double> wet_threshold;  // --wet-threshold=MM, finite, 0 or more (mm)
  // --rain-column=NAME|N and --date-column=NAME|N: all digits is a number
  // from 1, anything else a name (not empty).
  std::optional<ColumnChoice> rain_column;
  std::optional<ColumnChoice> date_column;
  // --missing=LIST: the markers of a missing value, the list split at commas
  // ("--missing=" is one empty marker).
  std::optional<std::vector<std::string>> missing;
  // --start=YYYY-MM-DD: the date of day 0 of simulated year 0; never 29 February.
  std::optional<std::chrono::year_month_day> start;
  CalendarKind calendar = CalendarKind::noleap;  // --calendar=noleap|gregorian
  SeriesFormat format = SeriesFormat::tsv;       // --format=tsv|csv|swatplus|swmm|netcdf
  RainUnits units = RainUnits::mm;               // --units=mm|in|cm
  bool force = false;                            // --force: a new-file format may replace a file
  std::optional<std::string> station;            // --station=ID (swmm): printable ASCII, no blanks
  std::optional<double> lat;                     // --lat=DEG (swatplus): -90 to 90
  std::optional<double> lon;                     // --lon=DEG (swatplus): -180 to 180
  std::optional<double> elev;                    // --elev=M (swatplus): finite
};

// The value after "--output=" that sends the series to standard output.
inline constexpr std::string_view standard_output_name = "-";

struct CommandLine {
  Options options;
  std::vector<std::string> values;  // the value arguments, in their order
};

struct ParsedCommandLine {
  std::optional<CommandLine> command_line;  // empty when an option was refused
  std::string error;                        // then one line, without its line end, naming it
};

// True for an argument that is an option: two dashes, then an ASCII letter.
bool is_option(std::string_view argument);

// Splits the arguments after the program name into options and values.
// Refuses an unknown option, a missing or unparsable value, and a value given
// to an option that takes none.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments);

// The short list of options that follows the help text for --help.
std::string_view options_help();

}  // namespace ombrix
