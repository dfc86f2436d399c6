// The long options: which arguments are options, their values, their errors.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/param_name.h"

namespace {

using ombrix::parse_command_line;

// An argument counts as an option by its shape alone: two dashes and then a letter. The name need
// not be a known one, so "--x" passes here, and it is parse_command_line that reports a name it
// does not know, as the "--bogus" rows further down show.
TEST(IsOption, TwoDashesAndALetter) {
  // Capital letters count as letters, so "--Output" is taken as an option and ends as an unknown
  // one instead of slipping through as a value.
  for (const char* argument : {"--seed=1", "--x", "--Output", "--help"})
    EXPECT_TRUE(ombrix::is_option(argument)) << argument;
  // The negatives sit one step away from the rule: "--5" has a digit in third place, "---seed" a
  // dash, "--=1" an equals sign, and " --seed" starts with a blank. "-5" must stay out so that a
  // negative number can be given as a plain value.
  for (const char* argument : {"--", "-", "-5", "--5", "---seed", "-seed=1", "abc", "", "--=1", " --seed"})
    EXPECT_FALSE(ombrix::is_option(argument)) << argument;
}

// Options may stand before, between and after the values; taking them out must leave the values in
// the order they were given.
TEST(ParseCommandLine, OptionsAnywhereValuesInOrder) {
  // "--" is an ordinary value here and stays in the list. "--5" after it is a value by its own
  // shape, since a digit follows the dashes. The path holds a second '=' to show where the value
  // is cut.
  const std::vector<std::string> arguments = {"1",  "--seed=42", "abc", "-5", "--output=dir/a=b.txt",
                                              "--", "--5"};
  const auto parsed = parse_command_line(arguments);
  // An assertion, not an expectation: the lines below dereference command_line, which is undefined
  // behaviour on an empty optional. On failure the parser's own message is printed.
  ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
  // Seven arguments go in, two are options, and the other five must come out unchanged, still as
  // text.
  EXPECT_EQ(parsed.command_line->values, (std::vector<std::string>{"1", "abc", "-5", "--", "--5"}));
  EXPECT_EQ(parsed.command_line->options.seed, 42u);
  // The value is everything after the first '='.
  EXPECT_EQ(parsed.command_line->options.output, "dir/a=b.txt");
}

// Many options share one command line, so this also shows that setting one field leaves the others
// alone. --seed is repeated to show that a second value replaces the first without an error.
TEST(ParseCommandLine, EveryOptionIntoItsField) {
  // 4294967295 is 2^32 - 1, the top of the range --seed accepts; the next number up is refused in
  // the error table below.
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
  // The reference points into parsed, so parsed has to stay alive for as long as o is used.
  const ombrix::Options& o = parsed.command_line->options;
  // The lone "-" belongs to "--output=-" and must not turn up as a value of its own.
  EXPECT_TRUE(parsed.command_line->values.empty());
  EXPECT_EQ(o.seed, 4294967295u);  // the last one counts
  EXPECT_EQ(o.output, "-");
  EXPECT_TRUE(o.help && o.version && o.params && o.report);
  // Only the file name is stored. The test makes no station.csv, so parsing has to succeed without
  // that file being there.
  EXPECT_EQ(o.fit, "station.csv");
  // Checked first because the next two lines read through year_start, which would be undefined if
  // it were empty.
  ASSERT_TRUE(o.year_start.has_value());
  EXPECT_EQ(o.year_start->month, 2);
  EXPECT_EQ(o.year_start->day, 28);
  // 0.25 is a power of two and has an exact binary form, so plain equality is enough and no
  // tolerance is needed.
  EXPECT_EQ(o.wet_threshold, 0.25);
  // Both columns are dereferenced below, so both must be set. One is given by name and the other
  // by number, to cover the two ways of choosing a column.
  ASSERT_TRUE(o.rain_column && o.date_column);
  EXPECT_EQ(o.rain_column->name, "PRCP (mm)");
  // Number 0 marks a column chosen by name. It cannot clash with a real column, because columns
  // count from 1 and "--rain-column=0" is an error.
  EXPECT_EQ(o.rain_column->number, 0u);
  // The reverse case: "2" is read as a number, so the name stays empty and number carries the
  // choice.
  EXPECT_EQ(o.date_column->name, "");
  EXPECT_EQ(o.date_column->number, 2u);
  // The list ",NA,-99" starts with a comma, so its first marker is the empty text. "-99" is kept
  // as text and not turned into a number.
  EXPECT_EQ(o.missing, (std::vector<std::string>{"", "NA", "-99"}));
  // 1900 divides by 100 but not by 400, so it is a common year and 28 February is the last day of
  // its month.
  const std::chrono::year_month_day start{std::chrono::year{1900}, std::chrono::February,
                                          std::chrono::day{28}};
  EXPECT_EQ(o.start, start);
  EXPECT_EQ(o.calendar, ombrix::CalendarKind::gregorian);
}

// The calendar is noleap unless told otherwise, and the last one counts.
TEST(ParseCommandLine, CalendarDefaultsToNoleap) {
  // The rows are looped over inside one test, so each carries a name that the failure messages
  // print to tell which row went wrong.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    // The calendar expected once all the arguments are read. In the row that gives both, gregorian
    // comes first and noleap second, so a parser that kept the first value would fail.
    ombrix::CalendarKind calendar;
  } cases[] = {
      {"NotGiven", {"10", "500"}, ombrix::CalendarKind::noleap},
      {"Noleap", {"--calendar=noleap"}, ombrix::CalendarKind::noleap},
      {"GregorianThenNoleap", {"--calendar=gregorian", "--calendar=noleap"}, ombrix::CalendarKind::noleap},
      {"Gregorian", {"--calendar=gregorian"}, ombrix::CalendarKind::gregorian}};
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.arguments);
    // A failed assertion returns from the test, so the rows after the failing one are not run.
    ASSERT_TRUE(parsed.command_line.has_value()) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.command_line->options.calendar, c.calendar) << c.name;
  }
}

// --missing's list is split at every comma; "--missing=" is one empty marker.
TEST(ParseCommandLine, MissingMarkersSplitAtCommas) {
  // A list with n commas gives n + 1 markers: "M,,T" has two commas and gives "M", "" and "T". By
  // the same count "--missing=", with no comma, gives one empty marker and not an empty list.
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

// Checks both ends of the accepted range, 1 and 4294967295, and that leading zeros are allowed:
// "007" is 7. One below and one above the range, 0 and 4294967296, are among the error rows.
TEST(ParseCommandLine, JobsFromOneToTheLargestCount) {
  // The loop needs all the pairs to have one type, or the braced list cannot be deduced. The
  // string literals decay to const char*, and the u suffix keeps every count unsigned; a row
  // without the suffix would not compile.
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

// With values alone the parser must succeed and leave these fields unset, so that later code can
// tell "not given" from a value that was given.
TEST(ParseCommandLine, NoOptionsNoFields) {
  const auto parsed = parse_command_line(std::vector<std::string>{"10", "500"});
  ASSERT_TRUE(parsed.command_line.has_value());
  const ombrix::Options& o = parsed.command_line->options;
  // Fields such as output, missing and start are tested for being present, not for what they hold,
  // so an empty marker list entry from "--missing=" would still count as given. The calendar, jobs
  // and the profile are left out of this line: other tests check what they are when not given.
  EXPECT_FALSE(o.seed || o.output || o.help || o.version || o.params || o.report || o.fit || o.year_start ||
               o.wet_threshold || o.rain_column || o.date_column || o.missing || o.start);
}

// One row of the error table: a single argument and the full message it must produce. A mistake
// that takes two arguments to make does not fit here; ProfileErrorCase holds a list for that.
struct ErrorCase {
  const char* name;
  const char* argument;
  const char* error;
};

// Google Test finds this by argument-dependent lookup, so it must stay in the same namespace as
// ErrorCase. Without it a failing row would be printed as raw bytes, mostly pointer values.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name << " (" << c.argument << ")"; }

// Empty on purpose of its role: it only ties the parameter type to the TEST_P below.
class OptionError : public testing::TestWithParam<ErrorCase> {};

TEST_P(OptionError, OneLineNamingTheOption) {
  // The bad argument stands between two good values, so the parser has to notice it in the middle
  // of the line and give up the whole result, not just skip that argument.
  const auto parsed = parse_command_line(std::vector<std::string>{"1", GetParam().argument, "500"});
  EXPECT_FALSE(parsed.command_line.has_value());
  // The whole text is compared, so a change of wording in the parser must be made in the table as
  // well. The message carries no line break at its end.
  EXPECT_EQ(parsed.error, GetParam().error);
}

// The rows cluster around limits. 4294967296 is 2^32, which would wrap to 0 if it were cut to 32
// bits before the range check. 2000-02-29 is a real date and gets its own message, while
// 2001-02-29 does not exist and gets the general one. Unknown options are named only up to the
// '=', so "--bogus" and "--bogus=1" give the same text. The names must be unique, as Google Test
// refuses duplicates.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OptionError,
    testing::Values(
        ErrorCase{"UnknownOption", "--bogus", "Error: unknown option --bogus."},
        ErrorCase{"UnknownOptionWithValue", "--bogus=1", "Error: unknown option --bogus."},
        ErrorCase{"SeedCapitalised", "--Seed=1", "Error: unknown option --Seed."},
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

// Each option into its field; --mix and --gamma-shape set the family; without
// any the profile is the original model.
TEST(ProfileOptions, IntoTheProfile) {
  // Two plain values and no profile option: the starting point that the other cases here depart
  // from.
  const auto none = parse_command_line(std::vector<std::string>{"10", "500"});
  ASSERT_TRUE(none.command_line.has_value());
  EXPECT_TRUE(ombrix::is_original(none.command_line->options.profile));

  // The profile options are mixed with the values on purpose; 10 and 500 must still come out as
  // the only values, in order.
  const auto mix =
      parse_command_line(std::vector<std::string>{"--persistence=0.45", "10", "--mix=0.7,0.25", "500"});
  ASSERT_TRUE(mix.command_line.has_value()) << mix.error;
  const ombrix::Profile& m = mix.command_line->options.profile;
  // The literal needs its f suffix. 0.45 has no exact binary form, so the float and the double
  // differ, and comparing with 0.45 would fail.
  EXPECT_EQ(m.persistence, 0.45f);
  // No option names the family directly. Giving --mix selects the mixture and fills both numbers:
  // in "0.7,0.25" the first is the weight and the second the light mean.
  EXPECT_EQ(m.amounts, ombrix::AmountFamily::mixture);
  EXPECT_EQ(m.mix_weight, 0.7f);
  EXPECT_EQ(m.mix_light, 0.25f);
  EXPECT_EQ(mix.command_line->values, (std::vector<std::string>{"10", "500"}));

  // The ends of the ranges that are in them, and the last value counting.
  const auto gamma = parse_command_line(std::vector<std::string>{"--gamma-shape=3", "--gamma-shape=0.5",
                                                                 "--persistence=0", "--persistence=0.99"});
  ASSERT_TRUE(gamma.command_line.has_value()) << gamma.error;
  const ombrix::Profile& g = gamma.command_line->options.profile;
  // Giving --gamma-shape twice is accepted and the second value, 0.5, replaces 3. Only combining
  // it with --mix is an error.
  EXPECT_EQ(g.amounts, ombrix::AmountFamily::gamma);
  EXPECT_EQ(g.gamma_shape, 0.5f);
  EXPECT_EQ(g.persistence, 0.99f);
  // The two ranges are open at opposite ends: the weight may be 0 but not 1, and the light mean
  // may be 1 but not 0. "0,1" therefore takes the allowed limit of each.
  const auto ends = parse_command_line(std::vector<std::string>{"--mix=0,1"});
  ASSERT_TRUE(ends.command_line.has_value()) << ends.error;
  // The family is mixture even at these limits; the parser does not turn such a mix back into the
  // default family.
  EXPECT_EQ(ends.command_line->options.profile.amounts, ombrix::AmountFamily::mixture);

  // Persistence 0 alone keeps the original model's draws.
  const auto zero = parse_command_line(std::vector<std::string>{"--persistence=0"});
  ASSERT_TRUE(zero.command_line.has_value());
  // Giving the option explicitly makes no difference to is_original when its value is 0, so it
  // looks at the resulting profile and not at whether an option was used.
  EXPECT_TRUE(ombrix::is_original(zero.command_line->options.profile));
}

// Holds a whole argument list because some errors come from two options together, such as --mix
// followed by --gamma-shape.
struct ProfileErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;
};

// Only the name is printed; the arguments are a list and the parser's message already quotes the
// refused value.
void PrintTo(const ProfileErrorCase& c, std::ostream* os) { *os << c.name; }

// A fixture of its own, since a Google Test parameter fixture has one parameter type and these
// rows are not ErrorCase.
class ProfileOptionError : public testing::TestWithParam<ProfileErrorCase> {};

TEST_P(ProfileOptionError, OneLineNamingTheValue) {
  // The list is passed exactly as the row gives it, with no values added around it. Most rows hold
  // one option and nothing else, so the option's error must come without any complaint about
  // absent values.
  const auto parsed = parse_command_line(GetParam().arguments);
  EXPECT_FALSE(parsed.command_line.has_value());
  EXPECT_EQ(parsed.error, GetParam().error);
}

// Floats just below 1 are about 0.00000006 apart, so 0.99999999, only 0.00000001 away, rounds to
// 1; the limit has to hold for the stored float, not just for the typed text. NaN compares false
// with everything, so a check that only looks for values outside the range would let it in.
// Infinity is above 0 and still refused as a shape. The --mix and --gamma-shape clash is tried in
// both orders and must give the same message.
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
        ProfileErrorCase{"GammaShapeInfinite",
                         {"--gamma-shape=inf"},
                         "Error: option --gamma-shape: \"inf\" is not a shape above 0."},
        ProfileErrorCase{"GammaShapeWithoutValue",
                         {"--gamma-shape"},
                         "Error: option --gamma-shape needs a value: --gamma-shape=K, K above 0."},
        ProfileErrorCase{"MixThenGamma",
                         {"--mix=0.5,0.5", "--gamma-shape=2"},
                         "Error: options --mix and --gamma-shape do not go together: the amounts are one or "
                         "the other."},
        ProfileErrorCase{"GammaThenMix",
                         {"--gamma-shape=2", "10", "--mix=0.5,0.5"},
                         "Error: options --mix and --gamma-shape do not go together: the amounts are one or "
                         "the other."}),
    ombrix_test::RowName());

}  // namespace
