// The options of the program, kept apart from the numbers of a run: what the
// command line asked for (the table of options is driver/cli/option_table.h).
//
// An argument that begins with two dashes and a letter is an option wherever
// it stands, and so are the short "-h" (--help) and "-V" (--version); every
// other argument ("abc", "-5", "--5") is a value and goes to the intake
// unchanged. "--" ends the options: every argument after it is a value. An
// option takes its value after '=' ("--seed=42") or as the next argument
// ("--seed 42", "--lat -33.9"), unless that is an option or "--". When an
// option is given twice, the last one counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fit/observed.h"
#include "model/calendar.h"
#include "model/profile.h"
#include "output/formats.h"  // SeriesFormat
#include "output/series_output.h"
#include "report/figure_table.h"

namespace ombrix {

// Where the progress of an ensemble goes: `automatic` is the terminal line
// when standard error is a terminal, else nothing.
enum class ProgressStyle { automatic, none, jsonl };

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
  std::optional<std::string> fit;   // --fit=FILE
  std::optional<std::string> plot;  // --plot=DIR (with --report or --fit), not empty
  // --model=FILE: the run's model from a model file (model/model_file.h);
  // --model-out=FILE: the new model file --fit or --fit-normals writes;
  // --fit-normals=TABLE: fit a model to a monthly normals table
  // (fit/normals_table.h); --harmonics=K, 0 to 5, the harmonics of
  // --fit-normals (0: chosen). All not empty.
  std::optional<std::string> model;
  std::optional<std::string> model_out;
  std::optional<std::string> fit_normals;
  std::optional<int> harmonics;
  std::optional<MonthDay> year_start;   // --year-start=MM-DD
  std::optional<double> wet_threshold;  // --wet-threshold=MM, finite, 0 or more (mm)
  // --rain-column=NAME|N and --date-column=NAME|N: all digits is a number
  // from 1, anything else a name (not empty).
  std::optional<ColumnChoice> rain_column;
  std::optional<ColumnChoice> date_column;
  std::optional<std::string> date_format;  // --date-format=FORMAT (strftime style), with --fit; not empty
  // --missing=LIST: the markers of a missing value, the list split at commas
  // ("--missing=" is one empty marker).
  std::optional<std::vector<std::string>> missing;
  // --start=YYYY-MM-DD: the date of day 0 of simulated year 0; never 29 February.
  std::optional<std::chrono::year_month_day> start;
  CalendarKind calendar = CalendarKind::noleap;  // --calendar=noleap|gregorian
  SeriesFormat format = SeriesFormat::tsv;       // --format=tsv|csv|swatplus|swmm|netcdf
  RainUnits units = RainUnits::mm;               // --units=mm|in|cm
  bool force = false;                            // --force: a new-file format may replace a file
  // --station=NAME: the station's name, not empty; with --fit the station
  // whose rows a table of several is read for (with --sites-out a list of
  // them, A,B,...), with --format=swmm the id the rain file gives (printable
  // ASCII, no blanks or ';').
  std::optional<std::string> station;
  // --institution=TEXT, --references=TEXT: a NetCDF file's global attributes
  // of those names, each one line of printable text (cli::max_attribute_text).
  std::optional<std::string> institution;
  std::optional<std::string> references;
  std::optional<ColumnChoice> station_column;  // --station-column=NAME|N, with --fit
  std::optional<double> lat;                   // --lat=DEG (swatplus): -90 to 90
  std::optional<double> lon;                   // --lon=DEG (swatplus): -180 to 180
  std::optional<double> elev;                  // --elev=M (swatplus): finite
  // The model profile the generator draws with (the original model unless
  // given): --persistence=R (R in [0, 1)), --mix=W,A (mixed-exponential
  // amounts, W in [0, 1), A in (0, 1]) or --gamma-shape=K (gamma amounts, K
  // finite and above 0); --mix and --gamma-shape together are refused;
  // --tail=XI[,Q] a generalized Pareto tail (model/tail.h) on either.
  Profile profile;
  // A change scenario (scenario/change_file.h): --change=FILE, the factors
  // of all months --scale-rain=F and --scale-wetdays=F (finite, > 0), and
  // --ramp=Y0:Y1 (whole years, 0 <= Y0 < Y1).
  std::optional<std::string> change;
  std::optional<double> scale_rain;
  std::optional<double> scale_wetdays;
  std::optional<std::pair<int, int>> ramp;
  // Networks (driver/commands/network_command.h): --network=FILE, a network
  // model file to draw; --fit-network=TABLE, a record of several stations to
  // fit one to. Not empty.
  std::optional<std::string> network;
  std::optional<std::string> fit_network;
  // --sites-out=FILE, with --fit=TABLE: every station of a long-format table
  // fitted, their models written as a new site table (driver/commands/fit_sites_command.h).
  std::optional<std::string> sites_out;
  std::optional<unsigned> jobs;  // --jobs=N, 1 or more
  // Ensembles (driver/batch_command.h).
  std::optional<std::string> sites;                   // --sites=FILE: a site table (not empty)
  std::optional<std::uint64_t> realizations;          // --realizations=N, 1 to 1000000000
  std::optional<std::string> shard;                   // --shard=I/N|slurm|k8s, resolved by the batch
  bool skip_existing = false;                         // --skip-existing
  std::optional<std::string> name_template;           // --name-template=TEMPLATE (not empty)
  ProgressStyle progress = ProgressStyle::automatic;  // --progress=auto|none|jsonl
  // --year-variability=fit, with --fit: the yearly factor fitted beside the
  // profile (fit/year_factor_fit.h). Its numbers go to profile.year_sd and
  // profile.year_ar.
  bool fit_year_variability = false;
  // --month-variability=fit, with --fit: said outright, as --fit always
  // tries the monthly factor (fit/year_factor_fit.h). Its numbers go to
  // profile.month_sd and profile.month_ar.
  bool fit_month_variability = false;
};

// The value after "--output=" that sends the series to standard output.
inline constexpr std::string_view standard_output_name = "-";

struct CommandLine {
  Options options;
  std::vector<std::string> values;  // the value arguments, in their order
  // The long names of the options given, in their order, once for each time
  // (views of the option table's names, which live as long as the program).
  std::vector<std::string_view> given;
};

struct ParsedCommandLine {
  std::optional<CommandLine> command_line;  // empty when an option was refused
  std::string error;                        // then one line, without its line end, naming it
};

// True for an argument that is an option: two dashes, then an ASCII letter;
// or "-h" or "-V".
bool is_option(std::string_view argument);

// Splits the arguments after the program name into options and values.
// Refuses an unknown option (naming the nearest one when it is close), a
// missing or unparsable value, and a value given to an option that takes
// none. Which options go together is checked apart
// (driver/cli/combination_rules.h).
ParsedCommandLine parse_command_line(std::span<const std::string> arguments);

}  // namespace ombrix
