// The observed-record reader: its forms (the program's own output, RFC 4180
// CSV, TSV), the columns it chooses, the values it takes as missing, the cut
// last line of a run, and one line of error for everything it cannot read.
#include "fit/observed.h"

#include <gtest/gtest.h>

#include "support/param_name.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using ombrix::ReadResult;
using ombrix::ReadSettings;

ReadResult read(std::string_view text, const ReadSettings& settings = {}) {
  return ombrix::read_observed(text, "obs.csv", settings);
}

// The own format: a header and one line per day of `years` whole years, the
// rain of day d of year y being `rain(y, d)`.
template <typename Rain>
std::string own_years(int first, int years, Rain rain) {
  std::string text;
  for (int y = first; y < first + years; ++y)
    for (int d = 0; d < 365; ++d)
      text += std::to_string(y) + "\t" + std::to_string(d) + "\t" + rain(y, d) + "\n";
  return text;
}
std::string zero(int, int) { return "0"; }

void expect_same_record(const ReadResult& got, const ReadResult& want, const std::string& what) {
  EXPECT_EQ(got.error, want.error) << what;
  const ombrix::ObservedSummary& g = got.record;
  const ombrix::ObservedSummary& w = want.record;
  EXPECT_EQ(g.usable_days, w.usable_days) << what;
  EXPECT_EQ(g.years, w.years) << what;
  EXPECT_EQ(g.totals.days, w.totals.days) << what;
  EXPECT_EQ(g.totals.wet_days, w.totals.wet_days) << what;
  EXPECT_EQ(g.totals.wet_rain, w.totals.wet_rain) << what;
  EXPECT_EQ(g.complete_year_totals, w.complete_year_totals) << what;
  EXPECT_EQ(g.complete_calendar_year_totals, w.complete_calendar_year_totals) << what;
  EXPECT_EQ(g.complete_year_maxima, w.complete_year_maxima) << what;
  EXPECT_EQ(g.columns, w.columns) << what;
  EXPECT_EQ(g.warnings, w.warnings) << what;
}

// A station export: quoted station names, a temperature column, a leap year,
// empty, NA and negative (-9999) values, and partial first and last years.
TEST(ObservedReader, StationCsv) {
  const ReadResult read = ombrix::read_observed_file(OMBRIX_TEST_DATA "/station.csv", {});
  ASSERT_TRUE(read.ok()) << read.error;
  const ombrix::ObservedSummary& r = read.record;
  // 894 dated lines from 2018-10-03 to 2021-03-14, less 29 February 2020 and 25 gaps.
  EXPECT_EQ(r.usable_days, 894 - 1 - 25);
  EXPECT_EQ(r.years, 3);  // the years from 1 August 2018, 2019 and 2020
  EXPECT_EQ(r.columns, "date \"DATE\" (column 2), rain \"PRCP\" (column 3), comma-separated");
  EXPECT_TRUE(r.warnings.empty());
  // 2018-10-03 is day 63 from 1 August: the record's first year has no day 62.
  EXPECT_EQ(r.totals.days[62], 2.0);
  EXPECT_EQ(r.totals.days[63], 3.0);
  // 28 February is day 211 in every year, 1 March day 212; 29 February 2020 is left out.
  EXPECT_EQ(r.totals.days[211], 3.0);
  EXPECT_EQ(r.totals.wet_rain[211], 21.0);
  EXPECT_EQ(r.totals.wet_rain[212], 9.3);
  // Each year has gaps or is partial: no spread of annual totals.
  EXPECT_TRUE(r.complete_year_totals.empty());

  // With the calendar year instead, 2018 is the first year and 2019 and 2020
  // are whole, 2019 with gaps.
  ReadSettings calendar;
  calendar.year_start = {1, 1};
  const ReadResult by_calendar = ombrix::read_observed_file(OMBRIX_TEST_DATA "/station.csv", calendar);
  ASSERT_TRUE(by_calendar.ok()) << by_calendar.error;
  EXPECT_EQ(by_calendar.record.years, 4);
  EXPECT_EQ(by_calendar.record.usable_days, r.usable_days);
  EXPECT_TRUE(by_calendar.record.complete_year_totals.empty());  // 2020 has 3 gaps
}

TEST(ObservedReader, OwnFormatWithSeveralRuns) {
  std::string text = "yr\tday\train\n" + own_years(0, 1, [](int, int d) { return d == 10 ? "4.5" : "0"; });
  text += "yr\tday\train\n0\t0\t1.25\n0\t1\tNA\n";
  const ReadResult r = read(text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.years, 2);  // the second run's year 0 is a year of its own
  EXPECT_EQ(r.record.usable_days, 366);
  EXPECT_EQ(r.record.totals.days[0], 2.0);
  EXPECT_EQ(r.record.totals.wet_rain[0], 1.25);
  EXPECT_EQ(r.record.totals.days[1], 1.0);  // NA is a gap
  EXPECT_EQ(r.record.totals.wet_rain[10], 4.5);
  EXPECT_EQ(r.record.complete_year_totals, std::vector<double>{4.5});
  EXPECT_EQ(r.record.complete_year_maxima, std::vector<double>{4.5});  // the second run's year is not whole
  EXPECT_EQ(r.record.columns, "yr, day, rain (this program's own format)");
}

// The sums are taken with the wet threshold (rain at or below it is a dry
// day of 0 mm) and the spread of annual totals and the annual maxima over
// whole years alone.
TEST(ObservedReader, FiguresOfWholeYears) {
  const std::string text = "yr\tday\train\n" +
                           own_years(0, 2, [](int y, int) { return y == 0 ? "1" : "2"; }) +
                           "2\t0\t5\n";  // a third year, not whole
  ReadSettings settings;
  settings.wet_threshold = 1.0;
  const ReadResult r = read(text, settings);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.complete_year_totals, (std::vector<double>{0.0, 730.0}));
  EXPECT_EQ(r.record.complete_year_maxima, (std::vector<double>{0.0, 2.0}));  // not the third year's 5
  const ombrix::ClimateFigures f = ombrix::observed_figures(r.record);
  EXPECT_DOUBLE_EQ(f.annual_sd, 730.0 / std::sqrt(2.0));
  // Day 0: (0 + 2 + 5) / 3 mm; every other day (0 + 2) / 2 mm.
  EXPECT_DOUBLE_EQ(f.annual_mean, 7.0 / 3.0 + 364.0);
  EXPECT_DOUBLE_EQ(f.rainy_days, 2.0 / 3.0 + 364.0 / 2.0);
}

// Lines, dates and years in any order give the same record, as do blank
// lines (exact sums: the values are sums of powers of two).
// The days in order, for spells and maxima: lines in any order land on their
// days, rain at or below the threshold is kept as 0 (a dry day), and a year
// after a missing one does not follow on.
TEST(ObservedReader, DaysInTheOrderOfTheYears) {
  ReadSettings settings;
  settings.wet_threshold = 0.5;
  const ReadResult r = read(
      "date,rain\n2003-08-03,2.5\n2000-08-02,0.25\n2000-08-01,7\n2003-08-01,NA\n"
      "2001-08-01,1\n2000-08-03,3\n",
      settings);
  ASSERT_TRUE(r.ok()) << r.error;
  const std::vector<ombrix::ObservedYearDays>& daily = r.record.daily;
  ASSERT_EQ(daily.size(), 3u);
  const std::array<double, days_in_year> first = daily[0].rain();
  EXPECT_EQ(first[0], 7.0);
  EXPECT_EQ(first[1], 0.0);  // 0.25 mm is below the threshold: dry
  EXPECT_EQ(first[2], 3.0);
  EXPECT_TRUE(std::isnan(first[3]));
  EXPECT_FALSE(daily[0].follows_previous);
  EXPECT_TRUE(daily[1].follows_previous);   // 2001 after 2000
  EXPECT_FALSE(daily[2].follows_previous);  // 2003 after 2001: 2002 is missing
  const std::array<double, days_in_year> last = daily[2].rain();
  EXPECT_TRUE(std::isnan(last[0]));  // NA
  EXPECT_EQ(last[2], 2.5);
  EXPECT_TRUE(r.record.dated);
}

TEST(ObservedReader, OrderOfTheLinesDoesNotMatter) {
  const ReadResult in_order = read("date,rain\n2000-07-31,0.5\n2000-08-01,1.25\n2001-08-01,2\n");
  const ReadResult shuffled = read("date,rain\n\n2001-08-01,2\n2000-07-31,0.5\n  \n2000-08-01,1.25\n");
  ASSERT_TRUE(in_order.ok()) << in_order.error;
  expect_same_record(shuffled, in_order, "shuffled");
  EXPECT_EQ(in_order.record.years, 3);
  EXPECT_EQ(in_order.record.totals.wet_rain[0], 3.25);
}

// Twenty dated years of rain with many decimals, whose lines come sorted,
// reversed and shuffled: every sum is the same to the last bit, so the fit
// (a function of these sums) depends on the record, not the order of its
// lines. Floating-point sums in line order differ in their last digits.
TEST(ObservedReader, EveryOrderOfTheLinesGivesTheSameSumsToTheBit) {
  std::vector<std::string> lines;
  std::uint32_t state = 12345u;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 2000; year < 2020; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= month_days[month - 1]; ++day) {
        const std::uint32_t draw = next();
        // About a third of the days rainy, with rain of three decimals.
        const std::string rain =
            draw % 3 == 0 ? std::to_string(1 + (draw >> 8) % 40000) + "e-3" : std::string("0");
        char date[40];  // room for any three ints, as the compiler counts them
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        lines.push_back(std::string(date) + "," + rain);
      }
  const auto text_of = [](const std::vector<std::string>& rows) {
    std::string text = "date,rain\n";
    for (const std::string& row : rows) text += row + "\n";
    return text;
  };
  std::vector<std::string> reversed(lines.rbegin(), lines.rend());
  std::vector<std::string> shuffled = lines;
  for (std::size_t i = shuffled.size() - 1; i > 0; --i) std::swap(shuffled[i], shuffled[next() % (i + 1)]);
  ReadSettings settings;
  settings.year_start = {7, 1};  // model years across calendar years
  const ReadResult sorted = read(text_of(lines), settings);
  ASSERT_TRUE(sorted.ok()) << sorted.error;
  ASSERT_EQ(sorted.record.complete_calendar_year_totals.size(), 20U);
  expect_same_record(read(text_of(reversed), settings), sorted, "reversed");
  expect_same_record(read(text_of(shuffled), settings), sorted, "shuffled");
}

// The reader takes its text in pieces that may end anywhere (in a quoted
// field, between CR and LF, inside the byte order mark): every way of cutting
// reads as the whole text does.
TEST(ObservedReader, PiecesOfAnySizeReadAsTheWhole) {
  const std::string own_cut =
      "yr\tday\train\n" + own_years(0, 1, zero) + "1\t0\t0.5\n1\t1\t2\nyr\tday\train\n0\t4\t1\n1\t5";
  const std::string quoted_crlf = std::string("\xEF\xBB\xBF\"STATION\",\"DATE\",\"NAME\",\"PRCP\"\r\n") +
                                  "\"X1\",\"2000-01-01\",\"PARK, NY \"\"CENTRAL\"\"\",\"15.0\"\r\n" +
                                  "\"X1\",\"2000-01-02\",\"two\r\nlines\",\"\"\r\n\r\n" +
                                  R"("X1","2000-01-03","","0.25")";
  const std::string texts[] = {
      quoted_crlf,
      "station,date,rain\nA,2000-01-01,1\nB,2000-01-01,2\nC,2000-01-01,3\n",  // several stations
      "date;name;rain\n2000-01-01;\"a;b\";1\n2000-01-02;x;NA\n",
      own_cut,
      "date,rain\n2000-01-01,1\n2000-01-02,\"x\ny\"\n",                    // an error on line 3
      "date,note,rain\n2001-01-01,\"a\rb\r\n\n\rc\",1\r2001-01-02,c,x\n",  // CRs alone, an error on line 7
  };
  for (const std::string& text : texts) {
    const ReadResult whole = read(text);
    for (std::size_t size = 1; size <= 9; ++size) {
      ombrix::ObservedReader reader("obs.csv", {});
      for (std::size_t at = 0; at < text.size(); at += size)
        if (!reader.feed(std::string_view(text).substr(at, size))) break;
      expect_same_record(reader.finish(), whole,
                         text.substr(0, 20) + "... in pieces of " + std::to_string(size));
    }
  }
}

// What a table's rows hold, RFC 4180 style.
struct TableCase {
  const char* name;
  const char* text;
  int day;  // of the model's year (from 1 August)
  double rain;
  const char* columns;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
class Tables : public ::testing::TestWithParam<TableCase> {};
TEST_P(Tables, ReadTheRainOfTheDay) {
  const ReadResult r = read(GetParam().text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.totals.wet_rain[static_cast<std::size_t>(GetParam().day)], GetParam().rain);
  EXPECT_EQ(r.record.usable_days, 1);
  EXPECT_EQ(r.record.columns, GetParam().columns);
}
INSTANTIATE_TEST_SUITE_P(
    Forms, Tables,
    ::testing::Values(
        // 1 January is day 153 from 1 August.
        TableCase{"NoaaQuotedWithACommaInTheName",
                  "\"STATION\",\"DATE\",\"NAME\",\"PRCP\"\n"
                  "\"USW00094728\",\"2000-01-01\",\"NY CITY CENTRAL PARK, NY US\",\"15.0\"\n",
                  153, 15.0, "date \"DATE\" (column 2), rain \"PRCP\" (column 4), comma-separated"},
        TableCase{"DoubledQuotesAndALineEndInAField",
                  "date,note,rain\n2000-01-01,\"the \"\"big\"\" one,\nover two lines\",2.5\n", 153, 2.5,
                  "date \"date\" (column 1), rain \"rain\" (column 3), comma-separated"},
        TableCase{"ByteOrderMarkAndCrlf",
                  "\xEF\xBB\xBF"
                  "date,rain\r\n2000-01-01,1.5\r\n",
                  153, 1.5, "date \"date\" (column 1), rain \"rain\" (column 2), comma-separated"},
        TableCase{"SemicolonsWithCommasInQuotes", "\"Station, place\";Date;Rain\n\"A, B\";2000-01-01;1.5\n",
                  153, 1.5, "date \"Date\" (column 2), rain \"Rain\" (column 3), semicolon-separated"},
        TableCase{"TabsAndATime", "tmax\tPrecipitation\tDATE\n30\t2.5\t2000-08-01T00:00\n", 0, 2.5,
                  "date \"DATE\" (column 3), rain \"Precipitation\" (column 2), tab-separated"},
        TableCase{"NoLineEndAtTheEnd", "date,rain\n2000-01-01,1.5", 153, 1.5,
                  "date \"date\" (column 1), rain \"rain\" (column 2), comma-separated"}),
    ombrix_test::RowName());

// Which column a header names the rain in, or one line saying none does.
struct HeaderCase {
  const char* name;
  const char* header;
  const char* rain;  // the chosen column as the report names it, or the error
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
class RainColumn : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(RainColumn, ChosenByItsName) {
  const std::string text = std::string(GetParam().header) + "\n2000-01-01,1,2,3\n";
  const ReadResult r = read(text);
  const std::string got = r.ok() ? r.record.columns : r.error;
  EXPECT_NE(got.find(GetParam().rain), std::string::npos) << got;
}
constexpr const char* no_rain_column =
    "obs.csv:1: no rain column in the header (a name such as rain, precip or prcp, with or without units: "
    "rain_mm, PRCP (mm)); choose one with --rain-column=NAME|N";
INSTANTIATE_TEST_SUITE_P(
    Headers, RainColumn,
    ::testing::Values(
        HeaderCase{"WithUnitAfterUnderscore", "date,tmax,rain_mm", "rain \"rain_mm\" (column 3)"},
        HeaderCase{"PrecipitationMm", "date,tmax,precipitation_mm", "rain \"precipitation_mm\" (column 3)"},
        HeaderCase{"UnitInBrackets", "date,TMAX (C),PRCP (mm)", "rain \"PRCP (mm)\" (column 3)"},
        HeaderCase{"UnitPerDay", "date,Rain [mm/day],tmin", "rain \"Rain [mm/day]\" (column 2)"},
        HeaderCase{"WordAloneBeatsWordWithUnits", "date,rain_mm,PRCP", "rain \"PRCP\" (column 3)"},
        HeaderCase{"GhcnAttributesAreNotRain", "DATE,PRCP_ATTRIBUTES,PRCP", "rain \"PRCP\" (column 3)"},
        HeaderCase{"WordAmongOthers", "date,tmax,daily rain total", "rain \"daily rain total\" (column 3)"},
        HeaderCase{"TemperatureIsNeverGuessed", "date,tmax,amount", no_rain_column},
        HeaderCase{"RainInsideAnotherWord", "date,drainage,tmax", no_rain_column},
        HeaderCase{"CountOfRainyDays", "date,rain_days,tmax", no_rain_column},
        HeaderCase{
            "TwoEquallyGood", "date,rain_mm,rain_in",
            "obs.csv:1: more than one rain column in the header (\"rain_mm\" (column 2) and \"rain_in\" "
            "(column 3)); choose one with --rain-column=NAME|N"}),
    ombrix_test::RowName());

// --date-column and --rain-column: by name (any case) or number from 1.
struct ChoiceCase {
  const char* name;
  ombrix::ColumnChoice date;
  ombrix::ColumnChoice rain;
  const char* text;
  const char* result;  // the columns read, or the error
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
class ColumnOptions : public ::testing::TestWithParam<ChoiceCase> {};
TEST_P(ColumnOptions, ChooseTheColumns) {
  ReadSettings settings;
  if (!GetParam().date.name.empty() || GetParam().date.number > 0) settings.date_column = GetParam().date;
  if (!GetParam().rain.name.empty() || GetParam().rain.number > 0) settings.rain_column = GetParam().rain;
  const ReadResult r = read(GetParam().text, settings);
  EXPECT_EQ(r.ok() ? r.record.columns : r.error, GetParam().result);
  if (r.ok()) {
    EXPECT_EQ(r.record.totals.wet_rain[153], 3.5);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Choices, ColumnOptions,
    ::testing::Values(
        ChoiceCase{"RainByName",
                   {},
                   {" AMOUNT ", 0},
                   "date,tmax,amount\n2000-01-01,30,3.5\n",
                   "date \"date\" (column 1), rain \"amount\" (column 3), comma-separated"},
        ChoiceCase{"BothByNumber",
                   {"", 2},
                   {"", 1},
                   "a,b\n3.5,2000-01-01\n",
                   "date \"b\" (column 2), rain \"a\" (column 1), comma-separated"},
        ChoiceCase{"RainOverTheNamedOne",
                   {},
                   {"", 3},
                   "date,rain,gauge2\n2000-01-01,9,3.5\n",
                   "date \"date\" (column 1), rain \"gauge2\" (column 3), comma-separated"},
        ChoiceCase{"DateByName",
                   {"Day", 0},
                   {},
                   "Day,rain\n2000-01-01,3.5\n",
                   "date \"Day\" (column 1), rain \"rain\" (column 2), comma-separated"},
        ChoiceCase{"NumberBeyondTheHeader",
                   {},
                   {"", 4},
                   "date,rain\n2000-01-01,3.5\n",
                   "obs.csv:1: no column 4 (--rain-column): the header has 2"},
        ChoiceCase{"NameNotInTheHeader",
                   {"when", 0},
                   {},
                   "date,rain\n2000-01-01,3.5\n",
                   "obs.csv:1: no column named \"when\" (--date-column) in the header"},
        ChoiceCase{"SameColumnTwice",
                   {},
                   {"DATE", 0},
                   "date,rain\n2000-01-01,3.5\n",
                   "obs.csv:1: the date and the rain are the same column (\"date\" (column 1))"},
        ChoiceCase{"OwnFormatHasFixedColumns",
                   {},
                   {"rain", 0},
                   "yr\tday\train\n0\t0\t1\n",
                   "obs.csv: --date-column and --rain-column choose the columns of a table; this is the "
                   "program's own format (yr, day, rain)"}),
    ombrix_test::RowName());

// Missing values: by default empty, NA, NaN and negative numbers; --missing
// replaces the markers, and a negative number stays missing.
TEST(ObservedReader, MissingMarkers) {
  const std::string text =
      "date,rain\n2000-01-01,\n2000-01-02,na\n2000-01-03,NaN\n2000-01-04,-99\n"
      "2000-01-05,-9999\n2000-01-06,\" 1.5 \"\n";
  ReadResult r = read(text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.usable_days, 1);

  ReadSettings settings;
  settings.missing = std::vector<std::string>{"M", " 99.99"};
  r = read("date,rain\n2000-01-01,m\n2000-01-02,99.990\n2000-01-03,-1\n2000-01-04,99.9\n", settings);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.usable_days, 1);
  EXPECT_EQ(r.record.totals.wet_rain[156], 99.9);
  // The defaults are replaced: NA and an empty value are now unreadable.
  EXPECT_EQ(read("date,rain\n2000-01-01,NA\n", settings).error, "obs.csv:2: cannot read the rain \"NA\"");
  EXPECT_EQ(read("date,rain\n2000-01-01,\n", settings).error, "obs.csv:2: cannot read the rain \"\"");
  // The same markers in the program's own format.
  r = read("yr\tday\train\n0\t0\tM\n0\t1\t2\n", settings);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.usable_days, 1);
}

// A run stopped by a signal no program can catch leaves its last line cut
// short: that line, and the rest of its year when the year is not whole, are
// left out with a warning naming the line; the other runs are read.
struct CutCase {
  const char* name;
  std::string tail;  // after a whole year 0 and days 0 to 99 of year 1
  long usable_days;
  long years;
  const char* warning;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
class CutLastLine : public ::testing::TestWithParam<CutCase> {};
TEST_P(CutLastLine, IsLeftOutWithItsPartialYear) {
  std::string text = "yr\tday\train\n" + own_years(0, 1, zero);
  for (int d = 0; d < 100; ++d) text += "1\t" + std::to_string(d) + "\t0\n";
  text += GetParam().tail;
  const ReadResult r = read(text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.usable_days, GetParam().usable_days);
  EXPECT_EQ(r.record.years, GetParam().years);
  EXPECT_EQ(r.record.warnings, std::vector<std::string>{GetParam().warning});
}
constexpr const char* cut_in_year_1 =
    "obs.csv:467: the last line of a run is cut short (the run was stopped); it is left out, and with it the "
    "100 days of year 1 before it";
INSTANTIATE_TEST_SUITE_P(
    Runs, CutLastLine,
    ::testing::Values(
        CutCase{"WithinAFieldAtTheEnd", "1\t10", 365, 1, cut_in_year_1},
        CutCase{"WholeLookingLineWithoutItsEnd", "1\t100\t0", 365, 1, cut_in_year_1},
        // The next run added a line end before its header.
        CutCase{"BeforeTheNextRunsHeader", "1\t1\nyr\tday\train\n0\t0\t3\n", 366, 2, cut_in_year_1},
        CutCase{"BeforeAHeaderAfterABlankLine", "1\n\nyr\tday\train\n0\t0\t3\n", 366, 2, cut_in_year_1},
        // The rest of year 1, then a cut first line of year 2: year 1 is whole.
        CutCase{"AtTheStartOfAYear",
                [] {
                  std::string rest;
                  for (int d = 100; d < 365; ++d) rest += "1\t" + std::to_string(d) + "\t0\n";
                  return rest + "2\t0\t0.";
                }(),
                730, 2,
                "obs.csv:732: the last line of a run is cut short (the run was stopped); it is left out"}),
    ombrix_test::RowName());

struct BadInput {
  const char* name;
  std::string text;
  const char* message;
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
class ReadError : public ::testing::TestWithParam<BadInput> {};
TEST_P(ReadError, OneLineNamingFileAndLine) { EXPECT_EQ(read(GetParam().text).error, GetParam().message); }
INSTANTIATE_TEST_SUITE_P(
    Messages, ReadError,
    ::testing::Values(
        BadInput{"EmptyFile", "", "obs.csv: the file is empty (expected a header line)"},
        BadInput{"BlankLinesAndAByteOrderMark", "\xEF\xBB\xBF \r\n\n",
                 "obs.csv: the file is empty (expected a header line)"},
        BadInput{"NoDateColumn", "time,rain\n",
                 "obs.csv:1: no date column in the header (expected a column named \"date\" or "
                 "--date-column=NAME|N, or the header \"yr\\tday\\train\")"},
        BadInput{"NoRainColumn", "date,station\n2001-01-01,x\n", no_rain_column},
        BadInput{"ImpossibleDate", "date,rain\n2001-01-01,1\n\n2001-02-30,1\n",
                 "obs.csv:4: cannot read the date \"2001-02-30\" (expected YYYY-MM-DD)"},
        BadInput{"LeapDayInACommonYear", "date,rain\n2001-02-29,1\n",
                 "obs.csv:2: cannot read the date \"2001-02-29\" (expected YYYY-MM-DD)"},
        BadInput{"DateNotYearMonthDay", "date,rain\n01/02/2001,1\n",
                 "obs.csv:2: cannot read the date \"01/02/2001\" (expected YYYY-MM-DD)"},
        BadInput{"RainWithAUnit", "date,rain\n2001-01-01,1.5mm\n",
                 "obs.csv:2: cannot read the rain \"1.5mm\""},
        BadInput{"RainInfinite", "date,rain\n2001-01-01,inf\n", "obs.csv:2: cannot read the rain \"inf\""},
        BadInput{"TooFewFields", "date,rain\n2001-01-01\n", "obs.csv:2: expected at least 2 fields, found 1"},
        BadInput{"RepeatedDate", "date,rain\n2001-01-01,1\n2001-01-01,2\n",
                 "obs.csv:3: the date 2001-01-01 was already given"},
        // A quoted line end counts as a line: the row after it is on line 4.
        BadInput{"LineAfterAQuotedLineEnd", "date,note,rain\n2001-01-01,\"a\nb\",1\n2001-01-02,c,x\n",
                 "obs.csv:4: cannot read the rain \"x\""},
        // A CR alone ends a line too; only the LF right after a CR does not.
        BadInput{"LoneCrInAQuotedField", "date,note,rain\n2001-01-01,\"a\rb\nc\",1\n2001-01-02,c,x\n",
                 "obs.csv:5: cannot read the rain \"x\""},
        // Quoted text stays on the message's one line, and short.
        BadInput{"ControlCharactersInAField", "date,rain\n2001-01-01,\"a\r\nb\tc\x01\"\n",
                 "obs.csv:2: cannot read the rain \"a\\r\\nb\\tc\\x01\""},
        BadInput{"LongField", "date,rain\n2001-01-01," + std::string(100, '7') + "x\n",
                 "obs.csv:2: cannot read the rain \"7777777777777777777777777777777777777777...\""},
        BadInput{"QuoteNotClosed", "date,rain\n2001-01-01,1\n2001-01-02,\"2\n2001-01-03,3\n",
                 "obs.csv:3: a quoted field is not closed (a \" is missing)"},
        BadInput{"RowLongerThanALimit", "date,rain\n2001-01-01," + std::string(1 << 20, ' ') + "1\n",
                 "obs.csv:2: a row longer than 1048576 bytes (a long line, or a quoted field that is not "
                 "closed)"},
        BadInput{"HeaderLongerThanALimit", std::string(1 << 20, 'x') + "y\n",
                 "obs.csv:1: a line longer than 1048576 bytes"},
        // Years far more than the lines: no daily record.
        BadInput{"OwnFormatYearsFarApart", "yr\tday\train\n0\t0\t0\n1000000000\t0\t0\n",
                 "obs.csv: the run from line 1 has years 0 to 1000000000 in 2 lines: a daily record has at "
                 "least as many lines as the years it spans"},
        BadInput{"DatesFarApart", "date,rain\n0001-01-01,0\n9999-12-31,0\n",
                 "obs.csv: the record has years 1 to 9999 in 2 lines: a daily record has at least as many "
                 "lines as the years it spans"},
        BadInput{"OwnFormatDayOutOfRange", "yr\tday\train\n0\t365\t1\n",
                 "obs.csv:2: cannot read the day \"365\" (0 to 364)"},
        BadInput{"OwnFormatTooFewFields", "yr\tday\train\n0\t1\n",
                 "obs.csv:2: expected 3 tab-separated fields (yr, day, rain), found 2"},
        // A line that cannot be read, not the last of its run, is not a cut one.
        BadInput{"OwnFormatUnreadableLineWithinARun", "yr\tday\train\n0\t0\t0\n0\t1\n0\t2\t0\n",
                 "obs.csv:3: expected 3 tab-separated fields (yr, day, rain), found 2"},
        BadInput{"OwnFormatUnreadableYear", "yr\tday\train\nx\t1\t0\n",
                 "obs.csv:2: cannot read the year \"x\""},
        BadInput{"OwnFormatYearBeyondAnInt", "yr\tday\train\n2147483648\t1\t0\n",
                 "obs.csv:2: cannot read the year \"2147483648\""},
        BadInput{"OwnFormatRepeatedDay", "yr\tday\train\n0\t1\t0\n0\t1\t0\n",
                 "obs.csv:3: this day was already given"}),
    ombrix_test::RowName());

// Calendar years beside the model's: a record of whole calendar years read on
// years from 1 August has a complete year less, and the calendar figures
// start from its earliest date, whatever the order of its lines.
TEST(ObservedReader, CalendarYearsOfADatedRecord) {
  std::string text = "date,rain\n";
  for (int year = 2003; year >= 2001; --year)  // the latest year first
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= ombrix::month_length(month, false); ++day) {
        if (year == 2003 && month == 6 && day == 10) continue;  // a gap
        char date[40];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        // 1 mm every day, 2 mm on 1 January; 0.25 mm on 1 July, under the threshold.
        text += std::string(date) + "," +
                (month == 1 && day == 1   ? "2"
                 : month == 7 && day == 1 ? "0.25"
                                          : "1") +
                "\n";
      }
  ReadSettings settings;
  settings.wet_threshold = 0.5;
  const ReadResult r = read(text, settings);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.complete_calendar_year_totals, (std::vector<double>{365.0, 365.0}));
  // 2001-08-01 to 2002-07-31 is the only whole year from 1 August; 2002-08
  // to 2003-07 has the gap.
  EXPECT_EQ(r.record.complete_year_totals, std::vector<double>{365.0});
  ASSERT_TRUE(r.record.first_date.has_value());
  EXPECT_EQ(r.record.first_date->year, 2001);
  EXPECT_EQ(r.record.first_date->month, 1);
  EXPECT_EQ(r.record.first_date->day, 1);
  // Each day of the year has three values but 10 June, which has two.
  EXPECT_EQ(ombrix::fewest_values(r.record.totals, 0, 364), 2);
  const int june_10 = (ombrix::day_of_common_year({6, 10}) - ombrix::day_of_common_year({8, 1}) + 365) % 365;
  EXPECT_EQ(ombrix::fewest_values(r.record.totals, june_10 + 1, 364), 3);
  EXPECT_EQ(ombrix::fewest_values(r.record.totals, june_10, june_10), 2);
  // The program's own format has no dates.
  EXPECT_FALSE(read("yr\tday\train\n0\t0\t1\n").record.first_date.has_value());
}

// The mean and spread of annual totals, and what too few years give.
TEST(ObservedReader, AnnualSpread) {
  const struct {
    const char* name;
    std::vector<double> totals;
    double mean, sd;
  } cases[] = {
      {"None", {}, NAN, NAN},
      {"One", {800.0}, 800.0, NAN},
      {"Two", {800.0, 1000.0}, 900.0, 100.0 * std::sqrt(2.0)},
      {"Four", {1, 2, 3, 4}, 2.5, std::sqrt(5.0 / 3.0)},
  };
  for (const auto& c : cases) {
    const ombrix::AnnualSpread s = ombrix::annual_spread(c.totals);
    EXPECT_EQ(s.years, c.totals.size()) << c.name;
    if (std::isnan(c.mean)) {
      EXPECT_TRUE(std::isnan(s.mean)) << c.name << ": " << s.mean;
    } else {
      EXPECT_DOUBLE_EQ(s.mean, c.mean) << c.name;
    }
    if (std::isnan(c.sd)) {
      EXPECT_TRUE(std::isnan(s.sd)) << c.name << ": " << s.sd;
    } else {
      EXPECT_DOUBLE_EQ(s.sd, c.sd) << c.name;
    }
  }
}

// Tables of several stations (station,date,rain): one station's rows read,
// or one line naming the station column and the stations it holds.
struct StationCase {
  const char* name;
  const char* station;          // --station, or nullptr
  ombrix::ColumnChoice column;  // --station-column when named or numbered
  const char* text;
  const char* result;  // the columns read, or the error
  double rain = 0.0;   // on 1 January (day 153 from 1 August) when read
};
void PrintTo(const StationCase& c, std::ostream* os) { *os << c.name; }
class Stations : public ::testing::TestWithParam<StationCase> {};
TEST_P(Stations, OneStationOrARefusal) {
  const StationCase& c = GetParam();
  ReadSettings settings;
  if (c.station != nullptr) settings.station = c.station;
  if (!c.column.name.empty() || c.column.number > 0) settings.station_column = c.column;
  const ReadResult r = read(c.text, settings);
  EXPECT_EQ(r.ok() ? r.record.columns : r.error, c.result);
  if (r.ok()) {
    EXPECT_EQ(r.record.totals.wet_rain[153], c.rain);
    EXPECT_EQ(r.record.totals.days[153], 1.0);
  }
}
constexpr const char* two_stations = "station,date,rain\nA,2001-01-01,1\nA,2001-01-02,2\nB,2001-01-01,5\n";
INSTANTIATE_TEST_SUITE_P(
    LongFormat, Stations,
    ::testing::Values(
        StationCase{
            "TheSecondOfTwo",
            "B",
            {},
            two_stations,
            "date \"date\" (column 2), rain \"rain\" (column 3), station \"B\" of \"station\" (column 1), "
            "comma-separated",
            5.0},
        StationCase{
            "TheFirstOfTwo",
            "A",
            {},
            two_stations,
            "date \"date\" (column 2), rain \"rain\" (column 3), station \"A\" of \"station\" (column 1), "
            "comma-separated",
            1.0},
        StationCase{
            "NameIgnoringCaseAndBlanks",
            " b ",
            {},
            two_stations,
            "date \"date\" (column 2), rain \"rain\" (column 3), station \"b\" of \"station\" (column 1), "
            "comma-separated",
            5.0},
        StationCase{
            "SeveralWithoutAChoice",
            nullptr,
            {},
            two_stations,
            "obs.csv:4: the station column \"station\" (column 1) holds several stations (\"A\", \"B\"); "
            "choose one with --station=NAME"},
        StationCase{
            "InterleavedByDate",
            nullptr,
            {},
            "Site;Date;Rain\nA;2001-01-01;1\nB;2001-01-01;5\nA;2001-01-02;1\nC;2001-01-02;1\n",
            "obs.csv:3: the station column \"Site\" (column 1) holds several stations (\"A\", \"B\", \"C\"); "
            "choose one with --station=NAME"},
        StationCase{
            "TheFirstFewNamed",
            nullptr,
            {},
            "site,date,rain\n1,2001-01-01,1\n2,2001-01-01,1\n3,2001-01-01,1\n4,2001-01-01,1\n"
            "5,2001-01-01,1\n6,2001-01-01,1\n7,2001-01-01,1\n",
            "obs.csv:3: the station column \"site\" (column 1) holds several stations (\"1\", \"2\", \"3\", "
            "\"4\", \"5\", ...); choose one with --station=NAME"},
        // NOAA's exports name a station twice: its id is the column read.
        StationCase{
            "NoaaIdBeforeName",
            "USW2",
            {},
            "\"STATION\",\"NAME\",\"DATE\",\"PRCP\"\n\"USW1\",\"SEATTLE, WA US\",\"2001-01-01\",\"3\"\n"
            "\"USW2\",\"SEATTLE, WA US\",\"2001-01-01\",\"4.5\"\n",
            "date \"DATE\" (column 3), rain \"PRCP\" (column 4), station \"USW2\" of \"STATION\" (column 1), "
            "comma-separated",
            4.5},
        StationCase{
            "ByNameWhenNoIdColumn",
            "Seattle Tacoma",
            {},
            "date\tName\tprcp\n2001-01-01\tSeattle Tacoma\t2\n2001-01-01\tPortland\t7\n",
            "date \"date\" (column 1), rain \"prcp\" (column 3), station \"Seattle Tacoma\" of \"Name\" "
            "(column 2), tab-separated",
            2.0},
        StationCase{
            "ColumnChosenByNumber",
            "g2",
            {"", 3},
            "date,rain,gauge\n2001-01-01,1,g1\n2001-01-01,6,g2\n",
            "date \"date\" (column 1), rain \"rain\" (column 2), station \"g2\" of \"gauge\" (column 3), "
            "comma-separated",
            6.0},
        StationCase{
            "ColumnChosenWithoutAStation",
            nullptr,
            {"GAUGE", 0},
            "date,rain,gauge\n2001-01-01,1,g1\n2001-01-01,6,g2\n",
            "obs.csv:3: the station column \"gauge\" (column 3) holds several stations (\"g1\", \"g2\"); "
            "choose one with --station=NAME"},
        // Rows of other stations are not read beyond their station.
        StationCase{
            "OtherRowsUnread",
            "A",
            {},
            "station,date,rain\nB,yesterday,lots\nA,2001-01-01,2.5\nB,2001-01-01,x\n",
            "date \"date\" (column 2), rain \"rain\" (column 3), station \"A\" of \"station\" (column 1), "
            "comma-separated",
            2.5},
        StationCase{"OneStationThroughout",
                    nullptr,
                    {},
                    "station_id,date,rain\nA,2001-01-01,1\n A ,2001-01-02,2\na,2001-01-03,3\n,2001-01-04,0\n",
                    "date \"date\" (column 2), rain \"rain\" (column 3), comma-separated",
                    1.0},
        StationCase{"RepeatedDateWithinTheStation",
                    "A",
                    {},
                    "station,date,rain\nA,2001-01-01,1\nB,2001-01-01,1\nA,2001-01-01,2\n",
                    "obs.csv:4: the date 2001-01-01 was already given"},
        StationCase{
            "NoRowsOfTheStation",
            "C",
            {},
            two_stations,
            "obs.csv: no rows of the station \"C\" in the station column \"station\" (column 1), which holds "
            "\"A\", \"B\""},
        StationCase{
            "NoStationColumn",
            "A",
            {},
            "date,rain\n2001-01-01,1\n",
            "obs.csv:1: --station=NAME reads one station's rows, but the header has no station column (a "
            "column named station, station_id, site or name); choose it with --station-column=NAME|N"},
        StationCase{"ChosenColumnNotInTheHeader",
                    "A",
                    {"gauge", 0},
                    two_stations,
                    "obs.csv:1: no column named \"gauge\" (--station-column) in the header"},
        StationCase{"TwoColumnsOfOneName",
                    "A",
                    {},
                    "site,date,rain,SITE\nA,2001-01-01,1,A\n",
                    "obs.csv:1: more than one station column in the header (\"site\" (column 1) and \"SITE\" "
                    "(column 4)); choose one with --station-column=NAME|N"},
        StationCase{"StationIsTheDateColumn",
                    "A",
                    {"Date", 0},
                    two_stations,
                    "obs.csv:1: the station and the date are the same column (\"date\" (column 2))"},
        StationCase{
            "OwnFormatIsOneRecord",
            "A",
            {},
            "yr\tday\train\n0\t0\t1\n",
            "obs.csv: --station and --station-column choose the rows of a table; this is the program's own "
            "format (yr, day, rain), one record"}),
    ombrix_test::RowName());

// One line a year over many years: the span check lets a real record through.
TEST(ObservedReader, OneLineAYearIsARecord) {
  std::string text = "yr\tday\train\n";
  for (int y = 0; y < 1000; ++y) text += std::to_string(y) + "\t0\t1\n";
  const ReadResult r = read(text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.years, 1000);
  EXPECT_EQ(r.record.totals.wet_days[0], 1000.0);
}

}  // namespace

namespace {

// Dates in three columns, year, month and day (yr, mo, dy), found by their
// names when no column is named date: the same days as ISO dates give.
struct DatePartsCase {
  const char* name;
  const char* text;
  const char* result;  // the columns read, or the error
};
void PrintTo(const DatePartsCase& c, std::ostream* os) { *os << c.name; }
class DateParts : public ::testing::TestWithParam<DatePartsCase> {};
TEST_P(DateParts, ReadAsTheIsoDates) {
  const ReadResult r = read(GetParam().text);
  EXPECT_EQ(r.ok() ? r.record.columns : r.error, GetParam().result);
  if (!r.ok()) return;
  const ReadResult iso = read("date,rain\n2020-03-05,1.5\n2019-12-31,2\n2020-02-29,7\n2020-03-06,\n");
  ASSERT_TRUE(iso.ok()) << iso.error;
  EXPECT_EQ(r.record.usable_days, iso.record.usable_days);
  EXPECT_EQ(r.record.totals.days, iso.record.totals.days);
  EXPECT_EQ(r.record.totals.wet_rain, iso.record.totals.wet_rain);
  ASSERT_TRUE(r.record.first_date.has_value());
  EXPECT_EQ(r.record.first_date->year, 2019);
  EXPECT_TRUE(r.record.dated);
}
INSTANTIATE_TEST_SUITE_P(
    Columns, DateParts,
    ::testing::Values(
        DatePartsCase{
            "YearMonthDay", "Year,Month,Day,Rain\n2020,3,5,1.5\n2019,12,31,2\n2020,2,29,7\n2020,03,06,\n",
            "date from year \"Year\" (column 1), month \"Month\" (column 2), day \"Day\" (column 3), rain "
            "\"Rain\" (column 4), comma-separated"},
        DatePartsCase{
            "ShortNamesInAnyOrder", "prcp;dy;MO;yr\n1.5;5;3;2020\n2;31;12;2019\n7;29;2;2020\n;6;3;2020\n",
            "date from year \"yr\" (column 4), month \"MO\" (column 3), day \"dy\" (column 2), rain "
            "\"prcp\" (column 1), semicolon-separated"},
        DatePartsCase{
            "BadMonth", "year,month,day,rain\n2020,13,1,0\n",
            "obs.csv:2: cannot read the date \"2020-13-1\" (expected a year, a month 1 to 12 and a day of "
            "it)"},
        DatePartsCase{
            "NoSuchDay", "year,month,day,rain\n2019,2,29,0\n",
            "obs.csv:2: cannot read the date \"2019-2-29\" (expected a year, a month 1 to 12 and a day of "
            "it)"},
        DatePartsCase{"WithoutTheDay", "year,month,rain\n2020,1,0\n",
                      "obs.csv:1: no date column in the header (expected a column named \"date\" or "
                      "--date-column=NAME|N, or the header \"yr\\tday\\train\")"}),
    ombrix_test::RowName());

}  // namespace

namespace {

// Dates as a format says they are written (strftime's directives), the
// whole field.
struct DateFormatCase {
  const char* name;
  const char* format;
  const char* date;   // 5 March 2020, as the format writes it
  const char* error;  // or nullptr
};
void PrintTo(const DateFormatCase& c, std::ostream* os) { *os << c.name; }
class DateFormats : public ::testing::TestWithParam<DateFormatCase> {};
TEST_P(DateFormats, ReadTheDay) {
  const DateFormatCase& c = GetParam();
  ReadSettings settings;
  settings.date_format = c.format;
  const ReadResult r = read(std::string("date,rain\n") + c.date + ",2.5\n", settings);
  if (c.error != nullptr) {
    EXPECT_EQ(r.error, c.error);
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.totals.wet_rain[216], 2.5);  // 5 March is day 216 from 1 August
  EXPECT_EQ(r.record.first_date->year, 2020);
  EXPECT_EQ(r.record.first_date->month, 3);
  EXPECT_EQ(r.record.first_date->day, 5);
}
INSTANTIATE_TEST_SUITE_P(
    Formats, DateFormats,
    ::testing::Values(
        DateFormatCase{"DayMonthYear", "%d/%m/%Y", "05/03/2020", nullptr},
        DateFormatCase{"DayMonthYearWithoutZeros", "%d/%m/%Y", "5/3/2020", nullptr},
        DateFormatCase{"Compact", "%Y%m%d", "20200305", nullptr},
        DateFormatCase{"MonthDayYear", "%m/%d/%Y", "03/05/2020", nullptr},
        DateFormatCase{"NoSuchDay", "%d/%m/%Y", "31/02/2020",
                       "obs.csv:2: cannot read the date \"31/02/2020\" (expected \"%d/%m/%Y\")"},
        DateFormatCase{"MoreThanADate", "%Y%m%d", "20200305x",
                       "obs.csv:2: cannot read the date \"20200305x\" (expected \"%Y%m%d\")"},
        DateFormatCase{"IsoWithAnotherFormat", "%d/%m/%Y", "2020-03-05",
                       "obs.csv:2: cannot read the date \"2020-03-05\" (expected \"%d/%m/%Y\")"}),
    ombrix_test::RowName());

}  // namespace
