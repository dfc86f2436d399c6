// The command line: which arguments are options, their values and their
// refusals, the rules of which options go together, the texts made from the
// options table (help, man page, completion, the README's list), and the exit
// status of each way a run ends.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/cli/combination_rules.h"
#include "driver/cli/documents.h"
#include "driver/cli/option_table.h"
#include "driver/dialogue.h"
#include "driver/run.h"
#include "output/rain_units.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

namespace {

using ombrix::parse_command_line;

// is_option judges only the shape of an argument, not whether the option exists: "--x" and
// "--Output" pass here although no row of the table takes them. parse_command_line can then refuse
// them as unknown options instead of reading them as values.
TEST(IsOption, TwoDashesAndALetter) {
  // "-h" and "-V" are the two single-dash forms accepted; everything else in this list is two
  // dashes followed directly by a letter, with or without a value behind an '='.
  for (const char* argument : {"--seed=1", "--x", "--Output", "--help", "-h", "-V"})
    EXPECT_TRUE(ombrix::is_option(argument)) << argument;
  // The near misses must stay values. "-5" and "--5" have a digit where the letter belongs, so
  // negative numbers can be given as parameters; " --seed" fails on its leading blank. The last
  // four show that the short options are matched whole and with their case: no "-v" for "-V", no
  // bundling as in "-hV", no value as in "-h=1".
  for (const char* argument : {"--", "-", "-5", "--5", "---seed", "-seed=1", "abc", "", "--=1", " --seed",
                               "-v", "-H", "-hV", "-h=1"})
    EXPECT_FALSE(ombrix::is_option(argument)) << argument;
}

// One command line mixes options, values and the end marker, so that taking an option out is seen
// not to disturb the order of the values around it.
TEST(ParseCommandLine, OptionsAnywhereValuesInOrder) {
  // Of these ten arguments three are consumed: --seed=42, --output=... and the first "--". The
  // other seven come back as values, the second "--" among them, because the marker has its
  // meaning only once.
  const std::vector<std::string> arguments = {"1",   "--seed=42", "abc",      "-5", "--output=dir/a=b.txt",
                                              "--5", "--",        "--seed=3", "-h", "--"};
  const auto parsed = parse_command_line(arguments);
  // An ASSERT and not an EXPECT: the checks below look inside the optional, which is undefined
  // when it is empty, so the test has to stop here. The parser's own message is printed as the
  // reason. The same guard stands before the other looks into a parsed command line where a
  // refusal is possible.
  ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
  // "--" ends the options: what follows it, options and "--" alike, is values.
  EXPECT_EQ(parsed.command_line->values,
            (std::vector<std::string>{"1", "abc", "-5", "--5", "--seed=3", "-h", "--"}));
  // Still 42, although a later option normally overrides an earlier one: the "--seed=3" behind
  // "--" went to the values and never reached the seed.
  EXPECT_EQ(parsed.command_line->options.seed, 42u);
  // The value is everything after the first '='.
  EXPECT_EQ(parsed.command_line->options.output, "dir/a=b.txt");
}

// The parser reads each option by itself and does not judge which go together. --fit with --report
// and --params is accepted here, while the same pairs are refused when run_program gets them (see
// the Refusal rows). A combination rule moved into the parser would break this test.
TEST(ParseCommandLine, EveryOptionIntoItsField) {
  // --seed is given twice on purpose: 1 first, then 4294967295, which is 2^32 - 1 and the largest
  // seed taken. The values also cover a blank and brackets inside a column name, and a list that
  // begins with a comma.
  const std::vector<std::string> arguments = {"--seed=1",
                                              "--seed=4294967295",
                                              "--output=-",
                                              "--help",
                                              "--version",
                                              "--params",
                                              "--report",
                                              "--fit=station.csv",
                                              "--year-start=02-28",
                                              "--wet-threshold=0.25",
                                              "--rain-column=PRCP (mm)",
                                              "--date-column=2",
                                              "--missing=,NA,-99",
                                              "--start=1900-02-28",
                                              "--calendar=gregorian"};
  const auto parsed = parse_command_line(arguments);
  ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
  // A reference into parsed, which must stay alive as long as o is used; binding it to the result
  // of a temporary parse would leave it dangling.
  const ombrix::Options& o = parsed.command_line->options;
  EXPECT_TRUE(parsed.command_line->values.empty());
  EXPECT_EQ(o.seed, 4294967295u);  // the last one counts
  EXPECT_EQ(o.output, "-");
  // The four flags are plain yes or no fields, so one joint check is enough; when it fails, the
  // message does not tell which of them was left unset.
  EXPECT_TRUE(o.help && o.version && o.params && o.report);
  EXPECT_EQ(o.fit, "station.csv");
  // year_start is an optional, and the two checks below use its arrow, so its presence is asserted
  // first. Comparisons such as the one of wet_threshold need no such guard: an empty optional
  // simply compares unequal to a value.
  ASSERT_TRUE(o.year_start.has_value());
  EXPECT_EQ(o.year_start->month, 2);
  EXPECT_EQ(o.year_start->day, 28);
  EXPECT_EQ(o.wet_threshold, 0.25);
  ASSERT_TRUE(o.rain_column && o.date_column);
  EXPECT_EQ(o.rain_column->name, "PRCP (mm)");
  // A column is kept either as a name or as a number, and the half not used stays at its empty
  // state. 0 can stand for "no number" because columns count from 1 and --rain-column=0 is
  // refused, so code that reads the field can tell the two forms apart by it.
  EXPECT_EQ(o.rain_column->number, 0u);
  // "2" is all digits, so it is taken as a column number and leaves the name empty. A column whose
  // heading is itself a bare number is therefore reached by its position.
  EXPECT_EQ(o.date_column->name, "");
  EXPECT_EQ(o.date_column->number, 2u);
  // The list ",NA,-99" begins with a comma, so its first marker is the empty string, meaning that
  // an empty cell counts as missing. "-99" stays text here and is not turned into a number.
  EXPECT_EQ(o.missing, (std::vector<std::string>{"", "NA", "-99"}));
  // Built from its three parts, so that the expected date does not depend on the date parser being
  // tested. o.start is an optional; comparing it with a plain date also fails if the option was
  // not stored.
  const std::chrono::year_month_day start{std::chrono::year{1900}, std::chrono::February,
                                          std::chrono::day{28}};
  EXPECT_EQ(o.start, start);
  EXPECT_EQ(o.calendar, ombrix::CalendarKind::gregorian);
}

// The calendar is noleap unless told otherwise, and the last one counts.
TEST(ParseCommandLine, CalendarDefaultsToNoleap) {
  // NotGiven shows the default with ordinary values on the line. GregorianThenNoleap shows that a
  // later noleap really overwrites, which --calendar=noleap alone cannot show, since it gives the
  // same result as no option at all.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    ombrix::CalendarKind calendar;
  } cases[] = {
      {"NotGiven", {"10", "500"}, ombrix::CalendarKind::noleap},
      {"Noleap", {"--calendar=noleap"}, ombrix::CalendarKind::noleap},
      {"GregorianThenNoleap", {"--calendar=gregorian", "--calendar=noleap"}, ombrix::CalendarKind::noleap},
      {"Gregorian", {"--calendar=gregorian"}, ombrix::CalendarKind::gregorian}};
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.arguments);
    // The row's name goes into the message because all rows share this one test: without it a
    // failure would not tell which command line was refused.
    ASSERT_TRUE(parsed.command_line.has_value()) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.command_line->options.calendar, c.calendar) << c.name;
  }
}

// --missing's list is split at every comma; "--missing=" is one empty marker.
TEST(ParseCommandLine, MissingMarkersSplitAtCommas) {
  // A list with n commas gives n + 1 markers: no comma gives one, and "M,,T" has two commas and
  // gives "M", "" and "T", the empty one kept in its place. "--missing" without an '=' is a
  // different case and is refused, as the row MissingWithoutList shows.
  const struct {
    const char* argument;
    std::vector<std::string> markers;
  } cases[] = {{"--missing=", {""}}, {"--missing=M", {"M"}}, {"--missing=M,,T", {"M", "", "T"}}};
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(std::vector<std::string>{c.argument});
    ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
    EXPECT_EQ(parsed.command_line->options.missing, c.markers) << c.argument;
  }
}

// A place given as -0 (or -0.0, -0e5) is the equator or the meridian, kept
// as +0 so that no file writes it "-0.000" or "-0.0"; other signs stay.
TEST(ParseCommandLine, NegativeZeroPlaceIsZero) {
  // Three spellings of negative zero, one for each of the three place options, then an ordinary
  // zero and a small negative number. The last one guards against a cure that drops the sign of
  // anything near zero.
  for (const char* argument : {"--lat=-0", "--lon=-0.0", "--elev=-0e5", "--lat=0", "--lat=-1e-3"}) {
    const auto parsed = parse_command_line(std::vector<std::string>{argument});
    ASSERT_TRUE(parsed.command_line.has_value()) << argument << ": " << parsed.error;
    const ombrix::Options& o = parsed.command_line->options;
    // Each argument sets one of the three optionals, and this picks the one that was set, so the
    // loop needs no separate code for latitude, longitude and elevation.
    const double value = o.lat ? *o.lat : o.lon ? *o.lon : o.elev.value_or(1.0);
    // Only -1e-3 may keep its minus sign; the other four arguments must come out with the sign bit
    // clear.
    const bool negative = std::string_view(argument).ends_with("-1e-3");
    // std::signbit is needed here because -0.0 == 0.0 is true in floating point: a comparison with
    // 0 would pass for the very value that prints as "-0.000".
    EXPECT_EQ(std::signbit(value), negative) << argument << " gives " << value;
  }
}

// The accepted side of --jobs; the refused side (0, negative, fractions, words and 4294967296) is
// in the table of OptionError. Together they fix the range as 1 to 2^32 - 1.
TEST(ParseCommandLine, JobsFromOneToTheLargestCount) {
  // std::pair's deduction turns literals of different lengths into const char*, so the four pairs
  // have one type, as a braced list in a range-for needs; for the same reason the counts carry the
  // suffix u. "007" shows that leading zeros are allowed and read as decimal.
  for (const auto& [argument, jobs] :
       {std::pair{"--jobs=1", 1u}, std::pair{"--jobs=8", 8u}, std::pair{"--jobs=007", 7u},
        std::pair{"--jobs=4294967295", 4294967295u}}) {
    const auto parsed = parse_command_line(std::vector<std::string>{argument});
    ASSERT_TRUE(parsed.command_line.has_value()) << argument << ": " << parsed.error;
    EXPECT_EQ(parsed.command_line->options.jobs, jobs) << argument;
  }
  // Without the option the run takes the cores it may use.
  EXPECT_FALSE(parse_command_line(std::vector<std::string>{"1", "500"}).command_line->options.jobs);
}

// With numbers alone, no optional field may be filled in by the parser. Later code tells "not
// given" from "given" by these fields, and the rules on which options go together depend on that
// difference.
TEST(ParseCommandLine, NoOptionsNoFields) {
  const auto parsed = parse_command_line(std::vector<std::string>{"10", "500"});
  ASSERT_TRUE(parsed.command_line.has_value());
  const ombrix::Options& o = parsed.command_line->options;
  // An optional tests true when it holds something, whatever that is, so a stored 0 or an empty
  // text would be caught as well. calendar and profile are not in the list because they have
  // defaults instead of an empty state; the tests CalendarDefaultsToNoleap and IntoTheProfile
  // check those.
  EXPECT_FALSE(o.seed || o.output || o.help || o.version || o.params || o.report || o.fit || o.year_start ||
               o.wet_threshold || o.rain_column || o.date_column || o.missing || o.start);
}

// One refused argument and the message it must give. A row holds a single argument, so the case of
// an option that finds its value in the next argument is tested elsewhere, in
// ValueAsTheNextArgument.
struct ErrorCase {
  const char* name;
  const char* argument;
  // The whole message, compared for equality and without a newline at its end; the Refusal rows,
  // which read what the program prints, have the newline. Some messages stand in both tables, so a
  // change of wording has to be made in both.
  const char* error;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failing row would be shown as the raw bytes of the struct, which are
// three pointers.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name << " (" << c.argument << ")"; }

// The fixture adds nothing of its own: it carries the row, which the test body gets from
// GetParam(), and the body runs once for each row of the table.
class OptionError : public testing::TestWithParam<ErrorCase> {};

// The option comes last, so that an option without '=' has no next argument
// to take as its value.
TEST_P(OptionError, OneLineNamingTheOption) {
  // "1" and "500" are values that would be accepted alone, so the refusal comes from the last
  // argument, and one bad option is seen to refuse the whole line.
  const auto parsed = parse_command_line(std::vector<std::string>{"1", "500", GetParam().argument});
  // A refusal leaves the command line empty and puts its reason in error, so there are no
  // half-read options that a caller could go on with.
  EXPECT_FALSE(parsed.command_line.has_value());
  EXPECT_EQ(parsed.error, GetParam().error);
}

// The rows go in groups by option. An unknown option is reported without its value, with a
// suggestion when a known name is near: other case, swapped or dropped letters, a name cut short.
// Bounds are tried one step outside, as 0 and 4294967296 for the seed. 2000-02-29 and 2001-02-29
// get different messages: the first is a real date that the model cannot start on, the second is
// no date. --jobs has one message for a missing and for a bad value, --seed has two.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OptionError,
    testing::Values(
        ErrorCase{"UnknownOption", "--bogus", "Error: unknown option --bogus."},
        ErrorCase{"UnknownOptionWithValue", "--bogus=1", "Error: unknown option --bogus."},
        ErrorCase{"SeedCapitalised", "--Seed=1", "Error: unknown option --Seed; did you mean --seed?"},
        ErrorCase{"SeedMisspelt", "--sed=1", "Error: unknown option --sed; did you mean --seed?"},
        ErrorCase{"RealizationsCutShort", "--real=5",
                  "Error: unknown option --real; did you mean --realizations?"},
        ErrorCase{"LongUnknownOption", "--seedseedseedseedseedseedseedseedseedseedseed",
                  "Error: unknown option --seedseedseedseedseedseedseedseedseedseedseed."},
        ErrorCase{"CalendarLettersSwapped", "--calnedar=noleap",
                  "Error: unknown option --calnedar; did you mean --calendar?"},
        ErrorCase{"SeedWithoutValue", "--seed",
                  "Error: option --seed needs a value: --seed=N, N from 1 to 4294967295."},
        // 0 would leave three of the generator's four parts at 0 for ever.
        ErrorCase{"SeedZero", "--seed=0",
                  "Error: option --seed: \"0\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedAboveTheRange", "--seed=4294967296",
                  "Error: option --seed: \"4294967296\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedNegative", "--seed=-1",
                  "Error: option --seed: \"-1\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedWithPlusSign", "--seed=+1",
                  "Error: option --seed: \"+1\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedWithTrailingText", "--seed=12x",
                  "Error: option --seed: \"12x\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedEmpty",
                  "--seed=", "Error: option --seed: \"\" is not a whole number from 1 to 4294967295."},
        ErrorCase{
            "OutputWithoutValue", "--output",
            "Error: option --output needs a file name: --output=PATH, or --output=- for standard output."},
        ErrorCase{
            "OutputEmpty", "--output=",
            "Error: option --output needs a file name: --output=PATH, or --output=- for standard output."},
        ErrorCase{"HelpWithValue", "--help=yes", "Error: option --help takes no value."},
        ErrorCase{"VersionWithEmptyValue", "--version=", "Error: option --version takes no value."},
        ErrorCase{"FitWithoutValue", "--fit", "Error: option --fit needs a file name: --fit=FILE."},
        ErrorCase{"YearStartLeapDay", "--year-start=02-29",
                  "Error: option --year-start: \"02-29\" is not a day of a 365-day year written MM-DD."},
        ErrorCase{"YearStartMonth13", "--year-start=13-01",
                  "Error: option --year-start: \"13-01\" is not a day of a 365-day year written MM-DD."},
        ErrorCase{"YearStartWithoutLeadingZeros", "--year-start=8-1",
                  "Error: option --year-start: \"8-1\" is not a day of a 365-day year written MM-DD."},
        ErrorCase{"YearStartWithoutValue", "--year-start",
                  "Error: option --year-start needs a value: --year-start=MM-DD."},
        ErrorCase{"WetThresholdNegative", "--wet-threshold=-1",
                  "Error: option --wet-threshold: \"-1\" is not a number of millimetres, 0 or more."},
        ErrorCase{"WetThresholdNan", "--wet-threshold=nan",
                  "Error: option --wet-threshold: \"nan\" is not a number of millimetres, 0 or more."},
        ErrorCase{"WetThresholdWithUnit", "--wet-threshold=1mm",
                  "Error: option --wet-threshold: \"1mm\" is not a number of millimetres, 0 or more."},
        ErrorCase{
            "RainColumnWithoutValue", "--rain-column",
            "Error: option --rain-column needs a column: --rain-column=NAME, or --rain-column=N counting "
            "from 1."},
        ErrorCase{
            "DateColumnEmpty", "--date-column=",
            "Error: option --date-column needs a column: --date-column=NAME, or --date-column=N counting "
            "from 1."},
        ErrorCase{"RainColumnZero", "--rain-column=0",
                  "Error: option --rain-column: \"0\" is not a column number (columns count from 1)."},
        ErrorCase{
            "DateColumnBeyondAnyNumber", "--date-column=99999999999999999999",
            "Error: option --date-column: \"99999999999999999999\" is not a column number (columns count "
            "from 1)."},
        ErrorCase{"StartLeapDay", "--start=2000-02-29",
                  "Error: option --start: \"2000-02-29\" is 29 February, which no model day falls on; start "
                  "on 28 February or 1 March."},
        ErrorCase{"StartFebruary29OfACommonYear", "--start=2001-02-29",
                  "Error: option --start: \"2001-02-29\" is not a date written YYYY-MM-DD, years 0001 to "
                  "9999."},
        ErrorCase{"StartYearZero", "--start=0000-08-01",
                  "Error: option --start: \"0000-08-01\" is not a date written YYYY-MM-DD, years 0001 to "
                  "9999."},
        ErrorCase{
            "StartWithoutLeadingZeros", "--start=2001-8-1",
            "Error: option --start: \"2001-8-1\" is not a date written YYYY-MM-DD, years 0001 to 9999."},
        ErrorCase{"StartMonthDayOnly", "--start=08-01",
                  "Error: option --start: \"08-01\" is not a date written YYYY-MM-DD, years 0001 to 9999."},
        ErrorCase{"StartWithoutValue", "--start", "Error: option --start needs a date: --start=YYYY-MM-DD."},
        ErrorCase{"CalendarUnknown", "--calendar=julian",
                  "Error: option --calendar: \"julian\" is not a calendar: --calendar=noleap or "
                  "--calendar=gregorian."},
        ErrorCase{"CalendarInCapitals", "--calendar=Gregorian",
                  "Error: option --calendar: \"Gregorian\" is not a calendar: --calendar=noleap or "
                  "--calendar=gregorian."},
        ErrorCase{"CalendarWithoutValue", "--calendar",
                  "Error: option --calendar needs a value: --calendar=noleap or --calendar=gregorian."},
        ErrorCase{"JobsZero", "--jobs=0",
                  "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        ErrorCase{"JobsNegative", "--jobs=-2",
                  "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        ErrorCase{"JobsFraction", "--jobs=1.5",
                  "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        ErrorCase{"JobsWord", "--jobs=all",
                  "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        ErrorCase{"JobsEmpty",
                  "--jobs=", "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        ErrorCase{"JobsWithoutValue", "--jobs",
                  "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        ErrorCase{"JobsBeyondUnsigned", "--jobs=4294967296",
                  "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        ErrorCase{"ReportFormatUnknown", "--report-format=xml",
                  "Error: option --report-format needs one of text, json, tsv: --report-format=NAME."},
        ErrorCase{"ReportFormatWithoutValue", "--report-format",
                  "Error: option --report-format needs one of text, json, tsv: --report-format=NAME."},
        ErrorCase{"ReportFileEmpty",
                  "--report-file=", "Error: option --report-file needs a file name: --report-file=PATH."},
        ErrorCase{"MissingWithoutList", "--missing",
                  "Error: option --missing needs a list: --missing=LIST, the markers separated by commas."}),
    ombrix_test::RowName());

// ---------------------------------------------------------------------------
// The model profile's options

// --year-variability: the sd alone (the correlation 0) or both; "fit" asks
// the fit for them and leaves the profile alone.
TEST(ProfileOptions, YearVariabilityIntoTheProfile) {
  // Here the correlation is left out: 0.25 alone sets year_sd, and year_ar must come out as 0
  // instead of making the option incomplete.
  const auto sd = parse_command_line(std::vector<std::string>{"--year-variability=0.25", "10", "500"});
  ASSERT_TRUE(sd.command_line.has_value()) << sd.error;
  EXPECT_EQ(sd.command_line->options.profile.year_sd, 0.25f);
  EXPECT_EQ(sd.command_line->options.profile.year_ar, 0.0f);
  // is_original still answers yes with a yearly sd of 0.25, so it does not take the yearly
  // variability into account. Code that relies on it must look at year_sd separately before it
  // assumes that years do not differ.
  EXPECT_TRUE(ombrix::is_original(sd.command_line->options.profile));
  // Shows the two ends that differ in kind: an sd of exactly 1 is inside its range, and the
  // correlation may be negative. A correlation of exactly 1 is outside, as the row YearArOne
  // shows. Both numbers are exact in binary, so plain equality is right.
  const auto both = parse_command_line(std::vector<std::string>{"--year-variability=1,-0.5", "10", "500"});
  ASSERT_TRUE(both.command_line.has_value()) << both.error;
  EXPECT_EQ(both.command_line->options.profile.year_sd, 1.0f);
  EXPECT_EQ(both.command_line->options.profile.year_ar, -0.5f);
  // Nothing here creates x.csv: the parser keeps the name and does not need the file. Whether a
  // fit was asked for at all is not its concern either; "--year-variability=fit" without --fit is
  // refused later, by run_program.
  const auto fit = parse_command_line(std::vector<std::string>{"--fit=x.csv", "--year-variability=fit"});
  ASSERT_TRUE(fit.command_line.has_value()) << fit.error;
  EXPECT_TRUE(fit.command_line->options.fit_year_variability);
  // The word "fit" sets a flag and no number, so the sd stays at 0 until a fit supplies one.
  // Reading the profile alone would not show that the yearly variability was asked for.
  EXPECT_EQ(fit.command_line->options.profile.year_sd, 0.0f);
}

// Each option into its field; --mix and --gamma-shape set the family; without
// any the profile is the original model.
TEST(ProfileOptions, IntoTheProfile) {
  // The base case for the others: numbers without options must give the original model, so
  // existing command lines keep their meaning when a profile option is added.
  const auto none = parse_command_line(std::vector<std::string>{"10", "500"});
  ASSERT_TRUE(none.command_line.has_value());
  EXPECT_TRUE(ombrix::is_original(none.command_line->options.profile));

  // The options stand before and between the numbers, to show that their place has no influence:
  // the values still come out as 10 and 500, in that order.
  const auto mix =
      parse_command_line(std::vector<std::string>{"--persistence=0.45", "10", "--mix=0.7,0.25", "500"});
  ASSERT_TRUE(mix.command_line.has_value()) << mix.error;
  const ombrix::Profile& m = mix.command_line->options.profile;
  // The expected numbers carry the suffix f because the profile works in single precision. 0.45
  // has no exact binary form, and its nearest float and nearest double differ, so a comparison
  // with the double 0.45 would fail.
  EXPECT_EQ(m.persistence, 0.45f);
  // No option names the family itself: giving --mix is what selects the mixture, in the same way
  // as --gamma-shape selects the gamma family below. That is why the two are refused together by
  // run_program, whichever comes first.
  EXPECT_EQ(m.amounts, ombrix::AmountFamily::mixture);
  EXPECT_EQ(m.mix_weight, 0.7f);
  EXPECT_EQ(m.mix_light, 0.25f);
  EXPECT_EQ(mix.command_line->values, (std::vector<std::string>{"10", "500"}));

  // The ends of the ranges that are in them, and the last value counting.
  const auto gamma = parse_command_line(std::vector<std::string>{"--gamma-shape=3", "--gamma-shape=0.5",
                                                                 "--persistence=0", "--persistence=0.99"});
  ASSERT_TRUE(gamma.command_line.has_value()) << gamma.error;
  const ombrix::Profile& g = gamma.command_line->options.profile;
  EXPECT_EQ(g.amounts, ombrix::AmountFamily::gamma);
  // The later 0.5 has replaced the 3, and the later persistence of 0.99 has replaced the 0. The
  // replaced values must be valid all the same, since each is read when its turn comes.
  EXPECT_EQ(g.gamma_shape, 0.5f);
  EXPECT_EQ(g.persistence, 0.99f);
  // Both ends that belong to the ranges of --mix: the weight may be 0 and the light mean may be 1.
  // The opposite ends, a weight of 1 and a mean of 0, are refused by the rows MixWeightOne and
  // MixLightZero.
  const auto ends = parse_command_line(std::vector<std::string>{"--mix=0,1"});
  ASSERT_TRUE(ends.command_line.has_value()) << ends.error;
  // The family is the mixture even with a light share of 0, which leaves no light days: what
  // counts is that the option was given, not whether its numbers change anything.
  EXPECT_EQ(ends.command_line->options.profile.amounts, ombrix::AmountFamily::mixture);

  // The ends of the dry memory's range, with any other profile option.
  for (const char* ratio : {"0.01", "100", "1"}) {
    // --gamma-shape is given as well so that the check of the family below has something to lose:
    // --dry-memory must neither reset it nor choose one of its own.
    const auto memory =
        parse_command_line(std::vector<std::string>{"--gamma-shape=2", std::string("--dry-memory=") + ratio});
    ASSERT_TRUE(memory.command_line.has_value()) << memory.error;
    // 0.01 is not exact in binary, so the expected value is made from the same text by strtof,
    // which gives the nearest float. Converting through a double and comparing without rounding to
    // float would not match.
    EXPECT_EQ(memory.command_line->options.profile.dry_memory, std::strtof(ratio, nullptr));
    EXPECT_EQ(memory.command_line->options.profile.amounts, ombrix::AmountFamily::gamma);
  }

  // Persistence 0 alone keeps the original model's draws.
  const auto zero = parse_command_line(std::vector<std::string>{"--persistence=0"});
  ASSERT_TRUE(zero.command_line.has_value());
  EXPECT_TRUE(ombrix::is_original(zero.command_line->options.profile));
}

// Like ErrorCase, but with a whole command line as a vector, so a row can hold more than one
// argument. No numbers are needed beside the option, because parse_command_line does not check how
// many values there are; that is done later in the run.
struct ProfileErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;
};

// Prints the name alone, which is enough to find the row; the message of the failed comparison
// shows the rest. It has to stand in the same namespace as the struct, or GoogleTest will not find
// it.
void PrintTo(const ProfileErrorCase& c, std::ostream* os) { *os << c.name; }

class ProfileOptionError : public testing::TestWithParam<ProfileErrorCase> {};

// The same contract as for OptionError: no command line and one exact message. What is new in
// these rows is that the message quotes the offending part as it was typed, "1e-7" for example,
// and not the number it was read as.
TEST_P(ProfileOptionError, OneLineNamingTheValue) {
  const auto parsed = parse_command_line(GetParam().arguments);
  EXPECT_FALSE(parsed.command_line.has_value());
  EXPECT_EQ(parsed.error, GetParam().error);
}

// Ranges hold for the float, not for the text. Floats just below 1 are 2^-24 (6e-08) apart, so
// 0.99999999, only 1e-08 below 1, rounds to 1 and must be refused; a check made before rounding
// would let it through. Others are inside the range but too fine for single-precision draws: a
// weight of 0.999999 leaves 1e-06 for the other component, less than 2^-18 (3.8e-06). In a pair
// the message names the half that is wrong; a list that is not two numbers is refused as a whole.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ProfileOptionError,
    testing::Values(
        ProfileErrorCase{"PersistenceOne",
                         {"--persistence=1"},
                         "Error: option --persistence: \"1\" is not a persistence from 0 to below 1."},
        // The float nearest 0.99999999 is 1.
        ProfileErrorCase{
            "PersistenceRoundingToOne",
            {"--persistence=0.99999999"},
            "Error: option --persistence: \"0.99999999\" is not a persistence from 0 to below 1."},
        ProfileErrorCase{"PersistenceNegative",
                         {"--persistence=-0.1"},
                         "Error: option --persistence: \"-0.1\" is not a persistence from 0 to below 1."},
        ProfileErrorCase{"PersistenceNan",
                         {"--persistence=nan"},
                         "Error: option --persistence: \"nan\" is not a persistence from 0 to below 1."},
        ProfileErrorCase{"PersistenceWithBlank",
                         {"--persistence= 0.5"},
                         "Error: option --persistence: \" 0.5\" is not a persistence from 0 to below 1."},
        ProfileErrorCase{"PersistenceWithoutValue",
                         {"--persistence"},
                         "Error: option --persistence needs a value: --persistence=R, R from 0 to below 1."},
        ProfileErrorCase{"MixWeightOne",
                         {"--mix=1,0.5"},
                         "Error: option --mix: the weight \"1\" is not from 0 to below 1."},
        ProfileErrorCase{"MixLightZero",
                         {"--mix=0.5,0"},
                         "Error: option --mix: the light mean \"0\" is not above 0 and at most 1."},
        ProfileErrorCase{"MixLightAboveOne",
                         {"--mix=0.5,1.5"},
                         "Error: option --mix: the light mean \"1.5\" is not above 0 and at most 1."},
        ProfileErrorCase{"DryMemoryZero",
                         {"--dry-memory=0"},
                         "Error: option --dry-memory: \"0\" is not a ratio from 0.01 to 100."},
        ProfileErrorCase{"DryMemoryBelowItsRange",
                         {"--dry-memory=0.009"},
                         "Error: option --dry-memory: \"0.009\" is not a ratio from 0.01 to 100."},
        ProfileErrorCase{"DryMemoryAboveItsRange",
                         {"--dry-memory=100.01"},
                         "Error: option --dry-memory: \"100.01\" is not a ratio from 0.01 to 100."},
        ProfileErrorCase{"DryMemoryNan",
                         {"--dry-memory=nan"},
                         "Error: option --dry-memory: \"nan\" is not a ratio from 0.01 to 100."},
        ProfileErrorCase{"DryMemoryWithoutValue",
                         {"--dry-memory"},
                         "Error: option --dry-memory needs a value: --dry-memory=M, M from 0.01 to 100."},
        ProfileErrorCase{"MixOneNumber",
                         {"--mix=0.5"},
                         "Error: option --mix: \"0.5\" is not two numbers W,A: the light share W from 0 to "
                         "below 1, its mean A above 0 and at most 1."},
        ProfileErrorCase{
            "MixThreeNumbers",
            {"--mix=0.5,0.2,0.1"},
            "Error: option --mix: \"0.5,0.2,0.1\" is not two numbers W,A: the light share W from 0 "
            "to below 1, its mean A above 0 and at most 1."},
        ProfileErrorCase{
            "MixWithoutValue",
            {"--mix"},
            "Error: option --mix needs a value: --mix=W,A, W from 0 to below 1, A above 0 and at "
            "most 1."},
        ProfileErrorCase{"GammaShapeZero",
                         {"--gamma-shape=0"},
                         "Error: option --gamma-shape: \"0\" is not a shape above 0."},
        // Single precision cannot carry these amounts (check_precision).
        ProfileErrorCase{"GammaShapeTooSmallForFloats",
                         {"--gamma-shape=1e-7"},
                         "Error: option --gamma-shape: the shape \"1e-7\" is too small for single-precision "
                         "rain: more than 1 rainy day in 10^6 would get 0 mm."},
        ProfileErrorCase{"MixHeavyComponentTooRare",
                         {"--mix=0.999999,1e-6"},
                         "Error: option --mix: the weight \"0.999999\" leaves a component too rare for a "
                         "single-precision draw: each needs a weight of at least 2^-18 (3.8e-06), or give a "
                         "weight of 0."},
        ProfileErrorCase{"MixLightTooSmallForFloats",
                         {"--mix=0.5,1e-9"},
                         "Error: option --mix: the light mean \"1e-9\" is below 2^-24 (6e-08): single "
                         "precision loses its rain."},
        ProfileErrorCase{"GammaShapeInfinite",
                         {"--gamma-shape=inf"},
                         "Error: option --gamma-shape: \"inf\" is not a shape above 0."},
        ProfileErrorCase{"GammaShapeWithoutValue",
                         {"--gamma-shape"},
                         "Error: option --gamma-shape needs a value: --gamma-shape=K, K above 0."},
        ProfileErrorCase{"YearSdAboveOne",
                         {"--year-variability=1.5"},
                         "Error: option --year-variability: the sd \"1.5\" is not from 0 to 1."},
        ProfileErrorCase{"YearSdNegative",
                         {"--year-variability=-0.1,0.5"},
                         "Error: option --year-variability: the sd \"-0.1\" is not from 0 to 1."},
        ProfileErrorCase{
            "YearArOne",
            {"--year-variability=0.2,1"},
            "Error: option --year-variability: the year-to-year correlation \"1\" is not above -1 "
            "and below 1."},
        ProfileErrorCase{
            "YearVariabilityNotNumbers",
            {"--year-variability=0.2,"},
            "Error: option --year-variability: \"0.2,\" is not SD or SD,AR: the sd from 0 to 1, the "
            "correlation above -1 and below 1."},
        ProfileErrorCase{
            "YearVariabilityWithoutValue",
            {"--year-variability"},
            "Error: option --year-variability needs a value: --year-variability=SD[,AR], SD from 0 "
            "to 1, AR above -1 and below 1."}),
    ombrix_test::RowName());

// ---------------------------------------------------------------------------
// Habits of other command-line tools

// "--opt value" reads as "--opt=value" for an option that takes a value,
// negative numbers included; a flag never takes the next argument, and an
// option or "--" is never taken as a value.
TEST(ParseCommandLine, ValueAsTheNextArgument) {
  // Read from the left: --seed takes 7, --lat takes -33.9 despite its minus sign, --output takes
  // "-", --report is a flag and takes nothing, --calendar takes 365_day. That leaves 10 and 500.
  // It works because is_option says no to "-33.9" and to "-", so neither is mistaken for another
  // option.
  const auto parsed = parse_command_line(std::vector<std::string>{
      "--seed", "7", "--lat", "-33.9", "--output", "-", "--report", "10", "--calendar", "365_day", "500"});
  ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
  const ombrix::Options& o = parsed.command_line->options;
  EXPECT_EQ(o.seed, 7u);
  EXPECT_EQ(o.lat, -33.9);
  EXPECT_EQ(o.output, "-");
  EXPECT_TRUE(o.report);
  EXPECT_EQ(o.calendar, ombrix::CalendarKind::noleap);
  // The 10 right after --report is the point of this check: if a flag took the next argument, the
  // number of years would be lost and 500 would move into its place.
  EXPECT_EQ(parsed.command_line->values, (std::vector<std::string>{"10", "500"}));

  // What an option that needs a value may not take: a long option, the end marker "--", or a short
  // option. It is then reported as having no value, with the same words as a bare "--seed". The
  // last row does find its value and is refused for the 0, so both ways of writing reach the same
  // range check.
  for (const auto& [arguments, error] :
       {std::pair{std::vector<std::string>{"--seed", "--report"},
                  "Error: option --seed needs a value: --seed=N, N from 1 to 4294967295."},
        std::pair{
            std::vector<std::string>{"--output", "--", "1", "500"},
            "Error: option --output needs a file name: --output=PATH, or --output=- for standard output."},
        std::pair{std::vector<std::string>{"--seed", "-h"},
                  "Error: option --seed needs a value: --seed=N, N from 1 to 4294967295."},
        std::pair{std::vector<std::string>{"--seed", "0"},
                  "Error: option --seed: \"0\" is not a whole number from 1 to 4294967295."}}) {
    const auto refused = parse_command_line(arguments);
    // arguments.front() is the option being tested in each row, so it is enough to tell the rows
    // apart; --seed comes three times, and the message compared next makes the difference clear.
    EXPECT_FALSE(refused.command_line.has_value()) << arguments.front();
    EXPECT_EQ(refused.error, error);
  }
}

// The short forms set the same fields as --help and --version, so the rest of the program needs to
// know only the long ones.
TEST(ParseCommandLine, ShortHelpAndVersion) {
  const auto help = parse_command_line(std::vector<std::string>{"-h"});
  ASSERT_TRUE(help.command_line.has_value()) << help.error;
  EXPECT_TRUE(help.command_line->options.help);
  EXPECT_TRUE(help.command_line->values.empty());
  // -V stands between two numbers to show that parsing goes on after it: the field is set, and
  // both numbers are still collected in order. Acting on the version request is left to the run.
  const auto version = parse_command_line(std::vector<std::string>{"1", "-V", "500"});
  ASSERT_TRUE(version.command_line.has_value()) << version.error;
  EXPECT_TRUE(version.command_line->options.version);
  EXPECT_EQ(version.command_line->values, (std::vector<std::string>{"1", "500"}));
}

// The CF conventions' calendar names.
TEST(ParseCommandLine, CalendarNamesOfTheCfConventions) {
  // Four accepted names for two calendars: the names of the conventions are folded into the two
  // kinds the model has, so nothing after the parser sees which spelling was used.
  for (const auto& [name, calendar] : {std::pair{"standard", ombrix::CalendarKind::gregorian},
                                       std::pair{"proleptic_gregorian", ombrix::CalendarKind::gregorian},
                                       std::pair{"365_day", ombrix::CalendarKind::noleap},
                                       std::pair{"noleap", ombrix::CalendarKind::noleap}}) {
    // The first option sets the calendar to gregorian so that the noleap names have something to
    // change. Since noleap is also the default, an ignored "365_day" would otherwise look correct.
    // The name itself is passed as a separate argument, the other way of giving a value.
    const auto parsed =
        parse_command_line(std::vector<std::string>{"--calendar=gregorian", "--calendar", name});
    ASSERT_TRUE(parsed.command_line.has_value()) << name << ": " << parsed.error;
    EXPECT_EQ(parsed.command_line->options.calendar, calendar) << name;
  }
  // Calendars the model cannot draw stay refused.
  for (const char* name : {"360_day", "julian", "all_leap", "366_day", "Standard"}) {
    // "Standard" is among the refused names because the match is exact in its case, as for
    // "Gregorian" in the table above. The others are calendars with a different set of days, or,
    // for julian, with a different leap year rule.
    const auto parsed = parse_command_line(std::vector<std::string>{std::string("--calendar=") + name});
    // The message offers only noleap and gregorian, not the further names that are accepted as
    // well, so adding another name for a calendar leaves this text as it is.
    EXPECT_EQ(parsed.error, "Error: option --calendar: \"" + std::string(name) +
                                "\" is not a calendar: --calendar=noleap or --calendar=gregorian.");
  }
}

// ---------------------------------------------------------------------------
// The table itself

TEST(OptionTable, NamesAreUniqueAndEveryChoiceIsTaken) {
  // Holds views and not copies, which is enough because the names belong to the table's rows and
  // stay in place while the test runs.
  std::set<std::string_view> names;
  for (const ombrix::cli::OptionRow& row : ombrix::cli::option_table()) {
    // insert returns false in second when the name was already there, so this one line both
    // collects the names and reports a duplicate. A second row of the same name could not be told
    // from the first when an option is looked up.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(ombrix::is_option(row.name)) << row.name;
    // Compares addresses, not contents: find_option has to return the row in the table itself, not
    // a copy, and looking up a row's own name has to lead back to that row. The short name below
    // must lead to the same address.
    EXPECT_EQ(ombrix::cli::find_option(row.name), &row);
    // Rows without a short name leave it empty, and looking up an empty text would say nothing
    // about them, so they are passed over.
    if (!row.short_name.empty()) {
      EXPECT_EQ(ombrix::cli::find_option(row.short_name), &row);
    }
    // A row that takes a value says what to say when it is missing.
    EXPECT_EQ(row.kind == ombrix::cli::ValueKind::none, row.needs.empty()) << row.name;
    // The two sides must agree in both directions: a row that completes from words needs choices
    // to offer, and a row with choices must be marked so that they are offered. A new row that
    // fills in only one of the two fails here.
    EXPECT_EQ(row.completion == ombrix::cli::Completion::words, !row.choices.empty()) << row.name;
    // Every name a shell offers is one the parser takes.
    for (const ombrix::cli::Choice& choice : row.choices) {
      // Puts together what a shell user would get by accepting the offered word, for example
      // "--calendar=noleap", and sends it through the real parser. A choice added to the table
      // without support in the parser is found this way.
      const std::string argument = std::string(row.name) + "=" + std::string(choice.name);
      const auto parsed = parse_command_line(std::vector<std::string>{argument});
      EXPECT_TRUE(parsed.command_line.has_value()) << argument << ": " << parsed.error;
    }
  }
  // The units the output names are the ones the option offers.
  for (const ombrix::RainUnits units : {ombrix::RainUnits::mm, ombrix::RainUnits::in, ombrix::RainUnits::cm})
    EXPECT_TRUE(std::ranges::any_of(
        ombrix::cli::find_option("--units")->choices,
        [&](const ombrix::cli::Choice& c) { return c.name == ombrix::units_name(units); }))
        << ombrix::units_name(units);
}

// ---------------------------------------------------------------------------
// The texts made from the table

std::string source_file(const std::string& path) {
  // The folder comes from the build as a macro, so the files compared are those of the source tree
  // and not installed copies of them.
  return ombrix_test::read_file(std::filesystem::path(OMBRIX_SOURCE_DIR) / path);
}

// Every "--name" a text holds.
std::set<std::string> long_names_in(const std::string& text) {
  // The last character must be a letter, so "--rain-column=N" gives "--rain-column" and a dash
  // after a name is not taken along. Capitals and digits end a match, and a name needs at least
  // two letters; an option named otherwise would not be found whole, and the comparisons with
  // table_names would fail. It is static because building a regex is slow and one is enough.
  static const std::regex name("--[a-z][a-z-]*[a-z]");
  std::set<std::string> names;
  // A default-made iterator is the end of any search, which is why end needs no arguments. The
  // iterator refers to text and does not copy it, so the matches are stored as strings of their
  // own. Names that occur many times count once in the set.
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) names.insert(it->str());
  return names;
}

// The long names alone, copied into strings so that the set has the same type as the one from
// long_names_in and the two can be compared directly. Short names such as "-h" are not in it, just
// as the regex does not find them.
std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const ombrix::cli::OptionRow& row : ombrix::cli::option_table()) names.insert(std::string(row.name));
  return names;
}

TEST(OptionTexts, HelpIsTheGoldenText) {
  std::ostringstream help;
  ombrix::write_help(help);
  // The golden file holds two parts in this order: the introduction from write_help, then the list
  // made from the option table. Any change to either, even of a blank, needs a matching change in
  // the file.
  EXPECT_EQ(help.str() + ombrix::cli::help_text(), source_file("tests/golden/help.txt"));
}

// The help names every option, and no option the table lacks.
TEST(OptionTexts, HelpNamesEveryOption) { EXPECT_EQ(long_names_in(ombrix::cli::help_text()), table_names()); }

// docs/ holds the texts the build makes and installs; after a change to the
// table, `build/default/src/driver/cli/ombrix_documents man docs/ombrix.1`
// (and `bash docs/completion/ombrix.bash`, `zsh docs/completion/_ombrix`)
// writes them again.
TEST(OptionTexts, CommittedManPageAndCompletionAreTheGeneratedOnes) {
  // The man page is made with the version text as an input, so a new version can make the
  // committed page differ even when the table has not changed. The two completion scripts take no
  // such input.
  EXPECT_EQ(source_file("docs/ombrix.1"), ombrix::cli::man_page(OMBRIX_VERSION_TEXT));
  EXPECT_EQ(source_file("docs/completion/ombrix.bash"), ombrix::cli::bash_completion());
  EXPECT_EQ(source_file("docs/completion/_ombrix"), ombrix::cli::zsh_completion());
  // Equality with the committed files does not prove that the texts are complete, since both sides
  // could lack the same option. The loop below therefore looks for each row of the table in the
  // generated texts.
  const std::string page = ombrix::cli::man_page(OMBRIX_VERSION_TEXT);
  const std::string completion = ombrix::cli::bash_completion();
  for (const ombrix::cli::OptionRow& row : ombrix::cli::option_table()) {
    std::string roff;
    // In roff a plain '-' may be set as a hyphen, and the escaped "\-" keeps the character that
    // can be copied into a shell. The expected name is escaped in the same way: "--dry-memory" is
    // searched for as "\-\-dry\-memory".
    for (const char c : row.name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    // The font marks on both sides make the match whole: "--fit" is not found inside
    // "--fit-normals", because after the name the end of the bold type must follow at once.
    EXPECT_NE(page.find("\\fB" + roff + "\\fR"), std::string::npos) << row.name;
    EXPECT_NE(completion.find(" " + std::string(row.name)), std::string::npos) << row.name;
  }
}

// The README's "## Options" section lists every option, and only options.
TEST(OptionTexts, ReadmeListsTheOptions) {
  const std::string readme = source_file("README.md");
  // The line breaks on both sides allow only a heading that fills its line, so the words "##
  // Options" within a sentence do not count. start is the position of the first line break, not of
  // the heading itself.
  const std::size_t start = readme.find("\n## Options\n");
  ASSERT_NE(start, std::string::npos) << "README.md has no \"## Options\" section";
  // The search begins one character later because start points at a line break followed by "## ",
  // which is the very text being looked for; from start itself it would find the same heading
  // again. A subheading "###" does not end the section, since its third character is not a blank.
  const std::size_t end = readme.find("\n## ", start + 1);
  // substr wants a length, hence end - start; npos, when this is the last section, means the rest
  // of the text. The sets are compared for equality, so mentioning some other program's "--option"
  // in this section fails just as a forgotten one does.
  EXPECT_EQ(long_names_in(readme.substr(start, end == std::string::npos ? std::string::npos : end - start)),
            table_names());
}

// ---------------------------------------------------------------------------
// Refusals of the command line, run as the program runs them

struct RefusalCase {
  const char* name;
  // The arguments as run_program takes them, without the program's name in front. ExitStatus below
  // starts a real process and has to add it.
  std::vector<std::string> arguments;
  std::string err;  // the whole of standard error
};

// Without this GoogleTest would have no readable form for the struct; the name is enough, as the
// failed comparison prints the texts. It must stay in the namespace of RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// ScratchDirTest is already a GoogleTest fixture, so the parameter is added through
// WithParamInterface. TestWithParam would bring in testing::Test a second time and make the class
// ambiguous.
class Refusal : public ombrix_test::ScratchDirTest, public testing::WithParamInterface<RefusalCase> {};

// One line on standard error, status 2, nothing on standard output, and no
// series file (standard input holds an entry that would run).
TEST_P(Refusal, OneLineAndStatusTwo) {
  // The series file's usual place is moved into the scratch folder. A run that wrongly went ahead
  // would then write there, where the last check looks for it, and not into the folder the tests
  // were started from.
  ombrix::RunEnvironment environment;
  environment.output_path = (scratch() / "series.txt").string();
  // Had the input been empty, a run that fell through to the dialogue could end without a series
  // and hide the mistake. With a usable entry waiting, it would write something and be noticed.
  std::istringstream in("1 500\n");
  std::ostringstream out, err;
  // Runs the program within the test process, with string streams in place of the real ones, so
  // the many rows need no child processes. The status is a return value here; that a shell sees
  // the same kind of number is checked by ExitStatus.
  const int status = ombrix::run_program(GetParam().arguments, in, out, err, environment);
  EXPECT_EQ(status, 2);
  // The whole text is compared, so an extra warning or a second error also fails. A row must
  // therefore expect everything that its command line causes, as the last row of the table does
  // with its warning and the usage text.
  EXPECT_EQ(err.str(), GetParam().err);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(environment.output_path));
}

// Shared by two rows, because a number before --fit and a number after "--" are the same mistake
// and must get the same words.
const std::string fit_alone = "Error: --fit takes no numbers: give the observed record alone, --fit=FILE.\n";

// The files named in these rows are not created, so a refusal must come before a file is opened.
// Each row expects a single rule's message; where two could apply, it fixes which comes first:
// --fit with the gregorian calendar is told about the missing --start. "--calendar standard" is
// reported as gregorian, the kind it was read as. Not all refusals come from the options alone:
// the overflow rows need the eight parameters, because the volume curve has to be computed before
// it is found too large.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Refusal,
    testing::Values(
        // Options of their own.
        RefusalCase{"UnknownOption", {"--bogus", "1", "500"}, "Error: unknown option --bogus.\n"},
        RefusalCase{"UnknownOptionNearAKnownOne",
                    {"1", "500", "--outptu=x"},
                    "Error: unknown option --outptu; did you mean --output?\n"},
        RefusalCase{"SeedZero",
                    {"1", "500", "--seed=0"},
                    "Error: option --seed: \"0\" is not a whole number from 1 to 4294967295.\n"},
        RefusalCase{"SeedWord",
                    {"--seed=abc"},
                    "Error: option --seed: \"abc\" is not a whole number from 1 to 4294967295.\n"},
        RefusalCase{"OutputEmpty",
                    {"--output=", "1", "500"},
                    "Error: option --output needs a file name: --output=PATH, or --output=- for standard "
                    "output.\n"},
        RefusalCase{"HelpWithValue", {"--help=1"}, "Error: option --help takes no value.\n"},
        RefusalCase{
            "StartOn29February",
            {"--start=2000-02-29", "2", "500"},
            "Error: option --start: \"2000-02-29\" is 29 February, which no model day falls on; start "
            "on 28 February or 1 March.\n"},
        RefusalCase{"StartUnreadable",
                    {"--start=2000/08/01", "2", "500"},
                    "Error: option --start: \"2000/08/01\" is not a date written YYYY-MM-DD, years 0001 to "
                    "9999.\n"},
        // The tenth year from 9990-08-01 ends on 31 July 10000.
        RefusalCase{
            "YearsPast9999",
            {"--start=9990-08-01", "10", "500"},
            "Error: option --start: 10 years from 9990-08-01 pass the year 9999; start earlier or run "
            "fewer years.\n"},
        // Options that go together, or not.
        RefusalCase{"MixThenGamma",
                    {"--mix=0.5,0.5", "--gamma-shape=2", "1", "500"},
                    "Error: options --mix and --gamma-shape do not go together: the amounts are one or the "
                    "other.\n"},
        RefusalCase{"TailShapeHalf",
                    {"--tail=0.5", "1", "500"},
                    "Error: option --tail: the shape \"0.5\" is not from -0.5 to below 0.5 (at 0.5 and above "
                    "the tail's variance is infinite).\n"},
        RefusalCase{
            "TailShapeBelowMinusHalf",
            {"--tail=-0.6,0.9", "1", "500"},
            "Error: option --tail: the shape \"-0.6\" is not from -0.5 to below 0.5 (at 0.5 and above "
            "the tail's variance is infinite).\n"},
        RefusalCase{"TailQuantileOne",
                    {"--tail=0.2,1", "1", "500"},
                    "Error: option --tail: the quantile \"1\" is not above 0 and below 1.\n"},
        RefusalCase{"TailQuantileZero",
                    {"--tail=0.2,0", "1", "500"},
                    "Error: option --tail: the quantile \"0\" is not above 0 and below 1.\n"},
        RefusalCase{"TailQuantileTooHigh",
                    {"--tail=0.2,0.99999994", "1", "500"},
                    "Error: option --tail: the quantile \"0.99999994\" leaves too few draws above it for "
                    "single precision: give one above 0 and at most 1 - 2^-18.\n"},
        RefusalCase{"TailWord",
                    {"--tail=heavy", "1", "500"},
                    "Error: option --tail: \"heavy\" is not a shape XI or XI,Q: XI from -0.5 to below 0.5, Q "
                    "above 0 and below 1.\n"},
        RefusalCase{"TailWithFit",
                    {"--tail=0.2", "--fit=record.csv"},
                    "Error: option --tail does not go with --fit=FILE.\n"},
        RefusalCase{"TailOverflowsTheVolume",
                    {"--tail=0.45", "1", "0.3", "150", "50", "2", "1e36", "180", "60", "2"},
                    "Error: the rainy day volume curve is too large on day 0 (1.1108995e+34 mm): the rain of "
                    "that day would overflow; check its amplitude or the tail (--tail).\n"},
        RefusalCase{"GammaThenMix",
                    {"--gamma-shape=2", "10", "--mix=0.5,0.5", "500"},
                    "Error: options --mix and --gamma-shape do not go together: the amounts are one or the "
                    "other.\n"},
        RefusalCase{
            "GregorianWithoutStart",
            {"--calendar=gregorian", "2", "500"},
            "Error: option --calendar=gregorian needs --start=YYYY-MM-DD: 29 February is placed by the "
            "date.\n"},
        RefusalCase{
            "StandardCalendarWithoutStart",
            {"--calendar", "standard", "2", "500"},
            "Error: option --calendar=gregorian needs --start=YYYY-MM-DD: 29 February is placed by the "
            "date.\n"},
        RefusalCase{
            "GregorianWithFit",
            {"--fit=record.csv", "--calendar=gregorian"},
            "Error: option --calendar=gregorian needs --start=YYYY-MM-DD: 29 February is placed by the "
            "date.\n"},
        RefusalCase{"ReportFormatWithoutReport",
                    {"1", "500", "--report-format=json"},
                    "Error: option --report-format goes with --report or --fit=FILE.\n"},
        RefusalCase{"ReportFileWithoutReport",
                    {"1", "500", "--report-file=x.txt"},
                    "Error: option --report-file goes with --report or --fit=FILE.\n"},
        RefusalCase{"ScenarioWithFit",
                    {"--fit=x.csv", "--scale-rain=1.1"},
                    "Error: the change scenario options (--change, --scale-rain, --scale-wetdays, --ramp) go "
                    "with a series run, not --fit.\n"},
        RefusalCase{"NumbersWithFit", {"10", "--fit=x.csv"}, fit_alone},
        RefusalCase{"NumbersAfterTheEndOfOptionsWithFit", {"--fit=x.csv", "--", "10"}, fit_alone},
        RefusalCase{"OutputWithFit",
                    {"--fit=x.csv", "--output=y.txt"},
                    "Error: option --output does not go with --fit=FILE.\n"},
        RefusalCase{"SeedWithFit",
                    {"--fit=x.csv", "--seed=5"},
                    "Error: option --seed does not go with --fit=FILE.\n"},
        RefusalCase{"ParamsWithFit",
                    {"--fit=x.csv", "--params"},
                    "Error: option --params does not go with --fit=FILE.\n"},
        RefusalCase{"ReportWithFit",
                    {"--fit=x.csv", "--report"},
                    "Error: option --report does not go with --fit=FILE.\n"},
        RefusalCase{"StartWithFit",
                    {"--fit=record.csv", "--start=2000-08-01"},
                    "Error: option --start does not go with --fit=FILE.\n"},
        RefusalCase{"PersistenceWithFit",
                    {"--fit=x.csv", "--persistence=0.5"},
                    "Error: option --persistence does not go with --fit=FILE.\n"},
        RefusalCase{"DryMemoryWithFit",
                    {"--fit=x.csv", "--dry-memory=0.5"},
                    "Error: option --dry-memory does not go with --fit=FILE.\n"},
        RefusalCase{"MixWithFit",
                    {"--fit=x.csv", "--mix=0.5,0.5"},
                    "Error: option --mix does not go with --fit=FILE.\n"},
        RefusalCase{"GammaShapeWithFit",
                    {"--fit=x.csv", "--gamma-shape=2"},
                    "Error: option --gamma-shape does not go with --fit=FILE.\n"},
        RefusalCase{"YearVariabilityNumbersWithFit",
                    {"--fit=x.csv", "--year-variability=0.2"},
                    "Error: option --year-variability=SD[,AR] does not go with --fit=FILE: give "
                    "--year-variability=fit.\n"},
        // A volume a factor of up to 526 would overflow (16.6 · 1e35 mm is
        // finite, times the factor not).
        RefusalCase{
            "YearFactorOverflowsTheVolume",
            {"--year-variability=1", "1", "0.5", "150", "60", "2", "1e35", "150", "60", "2"},
            "Error: the rainy day volume curve is too large on day 68 (3.9302232e+34 mm): the rain of "
            "that day would overflow; check its amplitude or the yearly factor (--year-variability).\n"},
        RefusalCase{
            "MonthFactorOverflowsTheVolume",
            {"--month-variability=1,0.5", "1", "0.5", "150", "60", "2", "1e35", "150", "60", "2"},
            "Error: the rainy day volume curve is too large on day 68 (3.9302232e+34 mm): the rain of "
            "that day would overflow; check its amplitude or the monthly factor (--month-variability).\n"},
        RefusalCase{"MonthVariabilityFitWithoutFit",
                    {"--month-variability=fit", "1", "500"},
                    "Error: option --month-variability=fit goes with --fit=FILE.\n"},
        RefusalCase{"MonthVariabilityBadCorrelation",
                    {"--month-variability=0.3,1", "1", "500"},
                    "Error: option --month-variability: the month-to-month correlation \"1\" is not above -1 "
                    "and below 1.\n"},
        RefusalCase{"MonthVariabilityBadSd",
                    {"--month-variability=1.5", "1", "500"},
                    "Error: option --month-variability: the sd \"1.5\" is not from 0 to 1.\n"},
        RefusalCase{"MonthVariabilityNumbersWithFit",
                    {"--fit=x.csv", "--month-variability=0.3"},
                    "Error: option --month-variability=SD[,AR] does not go with --fit=FILE: give "
                    "--month-variability=fit.\n"},
        RefusalCase{"YearVariabilityFitWithoutFit",
                    {"--year-variability=fit", "1", "500"},
                    "Error: option --year-variability=fit goes with --fit=FILE.\n"},
        RefusalCase{"YearStartWithoutFit",
                    {"1", "500", "--year-start=01-01"},
                    "Error: option --year-start goes with --fit=FILE.\n"},
        RefusalCase{"WetThresholdWithoutFit",
                    {"1", "500", "--wet-threshold=1"},
                    "Error: option --wet-threshold goes with --fit=FILE.\n"},
        RefusalCase{"RainColumnWithoutFit",
                    {"1", "500", "--rain-column=2"},
                    "Error: option --rain-column goes with --fit=FILE.\n"},
        RefusalCase{"DateColumnWithoutFit",
                    {"1", "500", "--date-column=day"},
                    "Error: option --date-column goes with --fit=FILE.\n"},
        RefusalCase{"MissingWithoutFit",
                    {"1", "500", "--missing=M"},
                    "Error: option --missing goes with --fit=FILE.\n"},
        RefusalCase{"StationColumnWithoutFit",
                    {"1", "500", "--station-column=site"},
                    "Error: option --station-column goes with --fit=FILE.\n"},
        RefusalCase{"PlotWithoutReport",
                    {"1", "500", "--plot=plots"},
                    "Error: option --plot=DIR goes with --report or --fit=FILE.\n"},
        RefusalCase{
            "ParamsInAnEnsemble",
            {"--realizations=2", "--seed=1", "--output=dir", "--params", "1", "500"},
            "Error: option --params goes with a single series, not with --sites or --realizations.\n"},
        RefusalCase{"EnsembleWithoutFolder",
                    {"--realizations=2", "--seed=1", "1", "500"},
                    "Error: --sites and --realizations write a file for each unit: name their folder with "
                    "--output=DIR.\n"},
        RefusalCase{"EnsembleWithoutSeed",
                    {"--realizations=2", "--output=dir", "1", "500"},
                    "Error: --sites and --realizations derive every unit's state from the master seed: give "
                    "it with --seed=N.\n"},
        RefusalCase{"ShardWithoutEnsemble",
                    {"1", "500", "--shard=1/2"},
                    "Error: option --shard goes with --sites=FILE or --realizations=N.\n"},
        RefusalCase{"SkipExistingWithoutEnsemble",
                    {"1", "500", "--skip-existing"},
                    "Error: option --skip-existing goes with --sites=FILE or --realizations=N.\n"},
        RefusalCase{"NameTemplateWithoutEnsemble",
                    {"1", "500", "--name-template={site}"},
                    "Error: option --name-template goes with --sites=FILE or --realizations=N.\n"},
        RefusalCase{"RampWithoutFactors",
                    {"1", "500", "--ramp=0:30"},
                    "Error: option --ramp goes with factors to ramp in: --change=FILE, --scale-rain=F or "
                    "--scale-wetdays=F.\n"},
        RefusalCase{"NewFileFormatWithoutFile",
                    {"1", "500", "--format=csv"},
                    "Error: --format=csv makes a new file: give it a name with --output=FILE.\n"},
        RefusalCase{
            "DatedFormatWithoutStart",
            {"1", "500", "--format=swmm", "--output=rain.dat"},
            "Error: --format=swmm writes calendar dates: give the first day with --start=YYYY-MM-DD.\n"},
        RefusalCase{"ForceOnTheFileAppendedTo",
                    {"1", "500", "--force"},
                    "Error: option --force goes with a format that makes a new file (--format=csv, ...).\n"},
        RefusalCase{"StationWithoutSwmm",
                    {"1", "500", "--station=A"},
                    "Error: option --station goes with --format=swmm or --format=netcdf.\n"},
        RefusalCase{
            "SwmmStationWithBlanks",
            {"1", "500", "--format=swmm", "--output=rain.dat", "--start=2001-08-01", "--station=STA 1"},
            "Error: option --station needs an id without blanks or ';': --station=ID.\n"},
        // Formats whose readers assume a calendar or units get them or a
        // refusal.
        RefusalCase{
            "SwatplusNoleap",
            {"1", "500", "--format=swatplus", "--output=s.pcp", "--start=2001-08-01", "--calendar=noleap"},
            "Error: --format=swatplus is Gregorian, as its readers simulate real leap years: leave "
            "out --calendar=noleap.\n"},
        RefusalCase{"SwatplusInInches",
                    {"1", "500", "--format=swatplus", "--output=s.pcp", "--start=2001-08-01", "--units=in"},
                    "Error: --format=swatplus takes --units=mm: its readers know no other units.\n"},
        RefusalCase{"SwatplusInCentimetres",
                    {"1", "500", "--format=swatplus", "--output=s.pcp", "--start=2001-08-01", "--units=cm"},
                    "Error: --format=swatplus takes --units=mm: its readers know no other units.\n"},
        RefusalCase{"SwmmInCentimetres",
                    {"1", "500", "--format=swmm", "--output=r.dat", "--start=2001-08-01", "--units=cm"},
                    "Error: --format=swmm takes --units=mm or --units=in: its readers know no other "
                    "units.\n"},
        RefusalCase{"SwatplusWithoutStartNeedsTheStart",
                    {"1", "500", "--format=swatplus", "--output=s.pcp"},
                    "Error: --format=swatplus writes calendar dates: give the first day with "
                    "--start=YYYY-MM-DD.\n"},
        RefusalCase{"PlaceWithoutSwatplus",
                    {"1", "500", "--lat", "-33.9"},
                    "Error: options --lat, --lon and --elev go with --format=swatplus or --format=netcdf.\n"},
        // A model file, its writing, and the fit from normals.
        RefusalCase{"ModelWithFit",
                    {"--fit=r.csv", "--model=m.json"},
                    "Error: option --model=FILE goes with a single series (ombrix --model=FILE YEARS).\n"},
        RefusalCase{"ModelOutWithASeries",
                    {"1", "500", "--model-out=m.json"},
                    "Error: option --model-out=FILE goes with --fit=RECORD or --fit-normals=TABLE.\n"},
        RefusalCase{"HarmonicsWithASeries",
                    {"1", "500", "--harmonics=2"},
                    "Error: option --harmonics=K goes with --fit=RECORD or --fit-normals=TABLE.\n"},
        RefusalCase{"HarmonicsOutOfRange",
                    {"--fit-normals=n.csv", "--harmonics=6"},
                    "Error: option --harmonics: \"6\" is not a number of harmonics from 0 (chosen) to 5.\n"},
        RefusalCase{"NormalsWithFit",
                    {"--fit-normals=n.csv", "--fit=r.csv"},
                    "Error: options --fit and --fit-normals do not go together: a model is fitted to one or "
                    "the other.\n"},
        RefusalCase{"NormalsWithNumbers",
                    {"--fit-normals=n.csv", "1"},
                    "Error: --fit-normals takes no numbers: give the table alone, --fit-normals=TABLE.\n"},
        RefusalCase{"NormalsWithASeriesOption",
                    {"--fit-normals=n.csv", "--seed=3"},
                    "Error: --fit-normals=TABLE goes with --model-out, --harmonics, --year-start and --force "
                    "alone.\n"},
        // Numbers after "--" are numbers, even those that look like options.
        RefusalCase{"OptionAfterTheEndOfOptionsIsANumber",
                    {"--", "1", "500", "--seed=3", "0.1"},
                    "Warning: the argument \"--seed=3\" is not wholly a number; it is read as 0.\n"
                    "Error: You supplied the wrong number of arguments.\n"
                    "Either supply the mean annual precipitation and optionally the\n"
                    "fractional change to the amplitdue of daily rain volume,\n"
                    "or all eight parameters and optionally the fractional change.\n\n"}),
    ombrix_test::RowName());

// The combination rules are all reached: each row above breaks one, and no
// rule is left that no command line can break.
TEST(CombinationRules, EachRuleHasItsMessage) {
  // Collects the messages already seen, as views into the rules, to find a repeated one. A message
  // shared by two rules would not tell which of them refused a command line.
  std::set<std::string_view> messages;
  for (const ombrix::cli::CombinationRule& rule : ombrix::cli::combination_rules()) {
    EXPECT_TRUE(messages.insert(rule.message).second) << rule.message;
    // The rules hold their messages complete, with the same beginning as the parser's refusals, so
    // whoever reads standard error can recognise both kinds by it.
    EXPECT_TRUE(rule.message.starts_with("Error: ")) << rule.message;
    // A rule with no route set would belong to no kind of run, so no command line could break it
    // and its message would never be seen.
    EXPECT_NE(rule.routes, 0u) << rule.message;
  }
}

// ---------------------------------------------------------------------------
// One child process for each exit status, as a shell sees it

class ExitStatus : public ombrix_test::ScratchDirTest {};

// Starts the built program itself, which the in-process tests cannot do: here main, the real
// streams and the status given back to the system take part. A few rows are enough, one or more
// for each status, since the messages are checked above.
TEST_F(ExitStatus, OneForEachWayARunEnds) {
  // The statuses are 0 for a run that did its work, 1 for leaving the dialogue with q, 2 for a
  // refused command line and 3 for a series file that cannot be opened. A wrong count of numbers
  // is not the same in both places: as arguments it ends the run with 2, while the dialogue row
  // gives four numbers, then q, and ends with 1.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out;  // the start of standard output
  } cases[] = {
      {"VersionShort", {"-V"}, "", 0, "ombrix " OMBRIX_VERSION_TEXT "\n"},
      {"HelpShort", {"-h"}, "", 0, "This program generates stochastic time series of precipitation.\n"},
      {"ValueAfterItsOption", {"--seed", "7", "--output", "-", "1", "500"}, "", 0, "yr\tday\train\n0\t0\t"},
      {"QuitInTheDialogue", {}, "1 2 3 4\nq\n", 1, "This program generates"},
      {"WrongCountOnTheCommandLine", {"1"}, "", 2, ""},
      {"UnknownOption", {"--sed=7", "1", "500"}, "", 2, ""},
      {"SeriesCannotBeOpened", {"--output=missing/x.txt", "1", "500"}, "", 3, ""},
  };
  for (const auto& c : cases) {
    ombrix_test::ChildSpec setup;
    // The first entry of argv is the program itself, by convention; the row's arguments are added
    // behind it.
    setup.argv = {OMBRIX_EXE};
    setup.argv.insert(setup.argv.end(), c.arguments.begin(), c.arguments.end());
    // Only the dialogue row has text to read. The other rows give an empty input, which must do
    // for them because they are settled by their arguments.
    setup.input = c.input;
    // The child starts in the scratch folder, so relative paths are resolved there:
    // "missing/x.txt" fails because no folder "missing" has been made in it, and a series written
    // to a default relative name would stay in it too.
    setup.directory = scratch();
    setup.streams = scratch();
    const ombrix_test::ChildResult r = ombrix_test::run_child(setup);
    // The child's standard error is added to the message, since a status that differs from the
    // expected one says little about the reason.
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    // rfind with position 0 can match only at the very start, so this tests for a beginning
    // without searching the rest of the output. An empty c.out matches whatever was printed; those
    // rows are about the status.
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.name << ": " << r.out;
  }
}

}  // namespace
