// The records NOAA gives out, read as they come, their quality flags read as
// missing and counted:
// - GHCN-Daily `.dly` files: fixed-width month lines of PRCP in tenths of a
//   millimetre, -9999 missing, the days past a month's end no days, and one
//   station of a file of several. A .dly file reads as the same record as the
//   table of its days;
// - the CSV exports of NOAA's web service, with their attribute columns.
#include <gtest/gtest.h>

#include "support/param_name.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fit/observed.h"

namespace {

using ombrix::ReadResult;
using ombrix::ReadSettings;

bool leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// The days of a month; 31 for a month number that names none (the refusal
// cases write such lines too).
int days_of(long year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// One .dly line: `head` is columns 1 to 21 ("AAA00000001202004PRCP"), every
// day of the month `value` (with the source flag W), the days past its end
// -9999, and `groups` the 8 columns of the days they name, as written.
std::string month_line(const std::string& head, long value, const std::map<int, std::string>& groups = {}) {
  const long year = std::stol(head.substr(11, 4));
  const int month = std::stoi(head.substr(15, 2));
  std::string line = head;
  for (int d = 1; d <= 31; ++d) {
    if (const auto g = groups.find(d); g != groups.end()) {
      line += g->second;
      continue;
    }
    std::string v = std::to_string(d <= days_of(year, month) ? value : -9999);
    line += std::string(5 - v.size(), ' ') + v + (d <= days_of(year, month) ? "  W" : "   ");
  }
  return line;
}

// The fixture's rain, as the script that wrote it made it: tenths of a mm.
long fixture_tenths(long y, int m, int d) {
  const long x = ((y * 372 + long{m} * 31 + d) * 7919) % 100;
  return x >= 60 ? (x - 60) * 13 : 0;
}
constexpr const char* fixture = OMBRIX_TEST_DATA "/XXW00099001.dly";

// The fixture's days as a table of decimal millimetres: 2019 and 2020, a
// quality-flagged value on 2020-03-05 and a gap on 2020-06-10 to 12 (empty).
std::string fixture_as_table() {
  std::string text = "date,prcp\n";
  for (long y = 2019; y <= 2020; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= days_of(y, m); ++d) {
        char date[32];
        std::snprintf(date, sizeof date, "%04ld-%02d-%02d", y, m, d);
        const bool missing = (y == 2020 && m == 3 && d == 5) || (y == 2020 && m == 6 && d >= 10 && d <= 12);
        const long v = y == 2020 && m == 7 && d == 4 ? 0 : fixture_tenths(y, m, d);
        text += std::string(date) + "," +
                (missing ? "" : std::to_string(v / 10) + "." + std::to_string(v % 10)) + "\n";
      }
  return text;
}

// Everything the fit takes of a record but the columns and warnings, bit
// for bit.
void expect_same_days(const ReadResult& got, const ReadResult& want, const std::string& what) {
  ASSERT_TRUE(got.ok()) << what << ": " << got.error;
  ASSERT_TRUE(want.ok()) << what << ": " << want.error;
  const ombrix::ObservedSummary& g = got.record;
  const ombrix::ObservedSummary& w = want.record;
  EXPECT_EQ(g.usable_days, w.usable_days) << what;
  EXPECT_EQ(g.years, w.years) << what;
  EXPECT_EQ(g.totals.days, w.totals.days) << what;
  EXPECT_EQ(g.totals.wet_days, w.totals.wet_days) << what;
  EXPECT_EQ(g.totals.wet_rain, w.totals.wet_rain) << what;
  EXPECT_EQ(g.transitions.after_wet, w.transitions.after_wet) << what;
  EXPECT_EQ(g.transitions.wet_after_wet, w.transitions.wet_after_wet) << what;
  EXPECT_EQ(g.transitions.after_dry, w.transitions.after_dry) << what;
  EXPECT_EQ(g.complete_year_totals, w.complete_year_totals) << what;
  EXPECT_EQ(g.complete_calendar_year_totals, w.complete_calendar_year_totals) << what;
  EXPECT_EQ(g.complete_year_maxima, w.complete_year_maxima) << what;
  ASSERT_EQ(g.wet_amounts.size(), w.wet_amounts.size()) << what;
  for (std::size_t i = 0; i < g.wet_amounts.size(); ++i) {
    EXPECT_EQ(g.wet_amounts[i].day, w.wet_amounts[i].day) << what << " rainy day " << i;
    EXPECT_EQ(g.wet_amounts[i].rain, w.wet_amounts[i].rain) << what << " rainy day " << i;
  }
  ASSERT_EQ(g.daily.size(), w.daily.size()) << what;
  for (std::size_t i = 0; i < g.daily.size(); ++i) {
    EXPECT_EQ(g.daily[i].usable, w.daily[i].usable) << what << " year " << i;
    EXPECT_EQ(g.daily[i].values, w.daily[i].values) << what << " year " << i;
    EXPECT_EQ(g.daily[i].follows_previous, w.daily[i].follows_previous) << what << " year " << i;
  }
  EXPECT_EQ(g.dated, w.dated) << what;
  ASSERT_EQ(g.first_date.has_value(), w.first_date.has_value()) << what;
  if (g.first_date) {
    EXPECT_EQ(g.first_date->year, w.first_date->year) << what;
    EXPECT_EQ(g.first_date->month, w.first_date->month) << what;
    EXPECT_EQ(g.first_date->day, w.first_date->day) << what;
  }
}

TEST(GhcnDaily, ReadsAsTheTableOfItsDays) {
  for (const ombrix::MonthDay start : {ombrix::MonthDay{8, 1}, ombrix::MonthDay{1, 1}}) {
    ReadSettings settings;
    settings.year_start = start;
    settings.wet_threshold = 0.5;
    const std::string what = "from " + std::to_string(start.month) + "-" + std::to_string(start.day);
    expect_same_days(ombrix::read_observed_file(fixture, settings),
                     ombrix::read_observed(fixture_as_table(), "table.csv", settings), what);
  }
}

// What the fixture's flags and gaps come to, and what the reader says of them.
TEST(GhcnDaily, FlaggedAndMissingDays) {
  const ReadResult r = ombrix::read_observed_file(fixture, {});
  ASSERT_TRUE(r.ok()) << r.error;
  // 365 + 366 days, less 29 February, the flagged day and the 3 missing days.
  EXPECT_EQ(r.record.usable_days, 365 + 366 - 1 - 1 - 3);
  EXPECT_EQ(r.record.columns, "GHCN-Daily PRCP of the station \"XXW00099001\" (tenths of mm)");
  EXPECT_EQ(r.record.warnings, std::vector<std::string>{
                                   std::string(fixture) +
                                   ": 1 value with a quality flag (failed a quality check) read as missing; "
                                   "the first on line 17, 2020-03-05, flag \"I\""});
  EXPECT_TRUE(r.record.dated);
  ASSERT_TRUE(r.record.first_date.has_value());
  EXPECT_EQ(r.record.first_date->year, 2019);
  // From 1 January the years are the calendar years; 2020 has gaps.
  ReadSettings calendar;
  calendar.year_start = {1, 1};
  const ReadResult by_calendar = ombrix::read_observed_file(fixture, calendar);
  ASSERT_TRUE(by_calendar.ok()) << by_calendar.error;
  double tenths = 0;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= 31 && d <= days_of(2019, m); ++d)
      tenths += static_cast<double>(fixture_tenths(2019, m, d));
  ASSERT_EQ(by_calendar.record.complete_year_totals.size(), 1u);
  EXPECT_NEAR(by_calendar.record.complete_year_totals[0], tenths / 10, 1e-9);
}

TEST(GhcnDaily, PiecesOfAnySizeReadAsTheWhole) {
  const ReadResult whole = ombrix::read_observed_file(fixture, {});
  std::string text;
  {
    std::FILE* f = std::fopen(fixture, "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  for (const std::size_t size : {1U, 7U, 269U, 270U, 1000U}) {
    ombrix::ObservedReader reader(fixture, {});
    for (std::size_t at = 0; at < text.size(); at += size)
      ASSERT_TRUE(reader.feed(std::string_view(text).substr(at, size)));
    const ReadResult pieces = reader.finish();
    expect_same_days(pieces, whole, "pieces of " + std::to_string(size));
    EXPECT_EQ(pieces.record.warnings, whole.record.warnings);
  }
}

// Small files: what is read, or the one line of refusal.
struct DlyCase {
  const char* name;
  std::string text;
  std::string result;             // the columns read, or the error
  double usable_days = 0;         // when read
  double rain = 0;                // mm over all days, when read
  const char* station = nullptr;  // --station
  const char* file = "obs.dly";   // the file's name
  bool rain_column = false;       // --rain-column=PRCP
};
void PrintTo(const DlyCase& c, std::ostream* os) { *os << c.name; }
class DlyLines : public ::testing::TestWithParam<DlyCase> {};
TEST_P(DlyLines, ReadOrRefused) {
  const DlyCase& c = GetParam();
  ReadSettings settings;
  if (c.station != nullptr) settings.station = c.station;
  if (c.rain_column) settings.rain_column = ombrix::ColumnChoice{"PRCP", 0};
  const ReadResult r = ombrix::read_observed(c.text, c.file, settings);
  EXPECT_EQ(r.ok() ? r.record.columns : r.error, c.result);
  if (!r.ok()) return;
  double rain = 0;
  for (const double mm : r.record.totals.wet_rain) rain += mm;
  EXPECT_EQ(static_cast<double>(r.record.usable_days), c.usable_days);
  EXPECT_NEAR(rain, c.rain, 1e-9);
}

const std::string a_april = "AAA00000001202004PRCP";
const std::string b_april = "BBB00000002202004PRCP";
std::string of(const char* id) {
  return std::string("GHCN-Daily PRCP of the station \"") + id + "\" (tenths of mm)";
}
std::string without_trailing_blanks(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
const std::string full_month = month_line(a_april, 12) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Files, DlyLines,
    ::testing::Values(
        DlyCase{"AMonth", full_month, of("AAA00000001"), 30, 36.0},
        // Day 31 of April is no day, whatever the file gives it.
        DlyCase{"DaysPastTheMonthsEnd", month_line(a_april, 12, {{31, "   55  W"}}) + "\n", of("AAA00000001"),
                30, 36.0},
        DlyCase{"LeapDayLeftOut", month_line("AAA00000001202002PRCP", 10) + "\n", of("AAA00000001"), 28,
                28.0},
        DlyCase{"MissingNegativeAndTrace",
                month_line(a_april, 0, {{1, "-9999   "}, {2, "  -12  W"}, {3, "    0T W"}, {4, "  254  W"}}) +
                    "\n",
                of("AAA00000001"), 28, 25.4},
        DlyCase{"FlaggedValueMissing", month_line(a_april, 0, {{2, "  999 XW"}, {3, "-9999 X "}}) + "\n",
                of("AAA00000001"), 28, 0.0},
        DlyCase{"TrailingBlanksCut", without_trailing_blanks(month_line(a_april, 12)) + "\n",
                of("AAA00000001"), 30, 36.0},
        DlyCase{"CrlfAndBlankLines", "\r\n" + month_line(a_april, 12) + "\r\n\r\n", of("AAA00000001"), 30,
                36.0},
        DlyCase{"LastLineWithoutItsEnd", month_line(a_april, 12), of("AAA00000001"), 30, 36.0},
        DlyCase{"OtherElementsSkipped",
                month_line("AAA00000001202004TMAX", 250) + "\n" + full_month +
                    month_line("AAA00000001202004SNOW", 5) + "\n",
                of("AAA00000001"), 30, 36.0},
        DlyCase{"RecognisedByItsShape", full_month, of("AAA00000001"), 30, 36.0, nullptr, "USW.txt"},
        DlyCase{"OneStationOfTwo", full_month + month_line(b_april, 30) + "\n", of("BBB00000002"), 30, 90.0,
                " bbb00000002 "},
        DlyCase{"SecondStationRefused", full_month + month_line(b_april, 30) + "\n",
                "obs.dly:2: the file holds more than one station (\"AAA00000001\" and \"BBB00000002\"); "
                "choose one "
                "with --station=ID"},
        DlyCase{"StationNotInTheFile", full_month + month_line(b_april, 30) + "\n",
                "obs.dly: no lines of the station \"CCC\" in the file, which holds \"AAA00000001\", "
                "\"BBB00000002\"",
                0, 0, "CCC"},
        DlyCase{"NoPrcpLines", month_line("AAA00000001202004TMAX", 250) + "\n",
                "obs.dly: no PRCP lines of the station \"AAA00000001\": a GHCN-Daily file gives the day's "
                "rain in its "
                "PRCP lines"},
        DlyCase{"MonthTwice", full_month + full_month,
                "obs.dly:2: the PRCP of AAA00000001 for 2020-04 was already given"},
        DlyCase{"BadMonth", month_line("AAA00000001202013PRCP", 0) + "\n",
                "obs.dly:1: cannot read the month \"13\" (01 to 12)"},
        DlyCase{"ValueNotAlignedRight", month_line(a_april, 0, {{2, "12     W"}}) + "\n",
                "obs.dly:1: cannot read the value of day 2 \"12   \" (columns 30 to 34, an integer aligned "
                "to the "
                "right)"},
        DlyCase{"LineCutInAValue", month_line(a_april, 0).substr(0, 31) + "\n",
                "obs.dly:1: the line ends before the value of day 2 (columns 30 to 34)"},
        DlyCase{"LineTooLong", month_line(a_april, 0) + "X\n",
                "obs.dly:1: a line of 270 characters: a GHCN-Daily line has 269"},
        DlyCase{"NamedDlyButATable", "date,rain\n2000-01-01,1\n",
                "obs.dly:1: not a GHCN-Daily line: expected the station id (11 capitals or digits), the "
                "year, the "
                "month and the element in columns 1 to 21"},
        DlyCase{
            "ColumnsOfATableRefused", full_month,
            "obs.dly: --date-column, --date-format, --rain-column and --station-column read the columns of a "
            "table; this is a GHCN-Daily file (its PRCP lines are read)",
            0, 0, nullptr, "obs.dly", true}),
    ombrix_test::RowName());

// A line far longer than the archive's is refused at the same place and in
// the same words whether it comes whole or in pieces.
TEST(GhcnDaily, LongLineRefusedAlikeInPieces) {
  const std::string text = full_month + std::string(5000, '1') + "\n" + full_month;
  const ReadResult whole = ombrix::read_observed(text, "obs.dly", {});
  EXPECT_EQ(whole.error, "obs.dly:2: a line longer than 4096 bytes: a GHCN-Daily line has 269 characters");
  for (const std::size_t size : {1U, 61U, 4096U}) {
    ombrix::ObservedReader reader("obs.dly", {});
    for (std::size_t at = 0; at < text.size(); at += size)
      if (!reader.feed(std::string_view(text).substr(at, size))) break;
    EXPECT_EQ(reader.finish().error, whole.error) << "pieces of " << size;
  }
}

constexpr const char* export_file = OMBRIX_TEST_DATA "/noaa-export.csv";

// An export of two stations, as NOAA's web service gives it: quoted fields,
// names with commas, and each element's attributes "M,Q,S,TIME" in the
// column after it.
TEST(NoaaExport, OneStationWithItsQualityFlags) {
  ReadSettings settings;
  settings.station = "XXW00099001";
  const ReadResult r = ombrix::read_observed_file(export_file, settings);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(
      r.record.columns,
      "date \"DATE\" (column 3), rain \"PRCP\" (column 4), its quality flags \"PRCP_ATTRIBUTES\" (column 5), "
      "station \"XXW00099001\" of \"STATION\" (column 1), comma-separated");
  EXPECT_EQ(r.record.warnings, std::vector<std::string>{
                                   std::string(export_file) +
                                   ": 1 value with a quality flag (failed a quality check) read as missing; "
                                   "the first on line 5, 2020-03-04, flag \"I\""});
  // 132.1 mm failed a check and 5 March is empty; a trace (T) is 0 mm, and
  // the flag of another element (TMAX's G) is not the rain's.
  const ReadResult plain = ombrix::read_observed(
      "date,rain\n2020-03-01,0.0\n2020-03-02,4.6\n2020-03-03,0.0\n2020-03-04,\n"
      "2020-03-05,\n2020-03-06,12.7\n2020-03-07,0.3\n",
      "plain.csv", {});
  expect_same_days(r, plain, "XXW00099001");
  EXPECT_EQ(r.record.usable_days, 5);

  settings.station = "XXC00099002";
  const ReadResult other = ombrix::read_observed_file(export_file, settings);
  ASSERT_TRUE(other.ok()) << other.error;
  EXPECT_EQ(other.record.usable_days, 2);
  EXPECT_EQ(other.record.totals.wet_rain[212] + other.record.totals.wet_rain[213], 3.0);  // 1 and 2 March
  EXPECT_NE(other.record.warnings.at(0).find("line 11, 2020-03-03, flag \"K\""), std::string::npos);
}

TEST(NoaaExport, SeveralStationsWithoutAChoiceRefused) {
  EXPECT_EQ(ombrix::read_observed_file(export_file, {}).error,
            std::string(export_file) +
                ":9: the station column \"STATION\" (column 1) holds several stations (\"XXW00099001\", "
                "\"XXC00099002\"); choose one with --station=NAME");
}

// The quality flag is the second of the attributes' fields: a row's rain is
// read, or missing and counted.
struct AttributesCase {
  const char* name;
  const char* header;
  const char* attributes;  // the field as the file quotes it
  bool flagged;
};
void PrintTo(const AttributesCase& c, std::ostream* os) { *os << c.name; }
class Attributes : public ::testing::TestWithParam<AttributesCase> {};
TEST_P(Attributes, QualityFlagMakesTheRainMissing) {
  const AttributesCase& c = GetParam();
  const std::string text = std::string(c.header) + "\n2020-03-01,2.5," + c.attributes + "\n";
  const ReadResult r = ombrix::read_observed(text, "obs.csv", {});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.usable_days, c.flagged ? 0 : 1);
  EXPECT_EQ(r.record.warnings.size(), c.flagged ? 1U : 0U);
}
INSTANTIATE_TEST_SUITE_P(
    Flags, Attributes,
    ::testing::Values(AttributesCase{"None", "DATE,PRCP,PRCP_ATTRIBUTES", "\",,W,2400\"", false},
                      AttributesCase{"Empty", "DATE,PRCP,PRCP_ATTRIBUTES", "", false},
                      AttributesCase{"MeasurementFlagOnly", "DATE,PRCP,PRCP_ATTRIBUTES", "T", false},
                      AttributesCase{"TraceAndSource", "DATE,PRCP,PRCP_ATTRIBUTES", "\"T,,W,\"", false},
                      AttributesCase{"BlankFlag", "DATE,PRCP,PRCP_ATTRIBUTES", "\", ,W\"", false},
                      AttributesCase{"Flagged", "DATE,PRCP,PRCP_ATTRIBUTES", "\",I,W,2400\"", true},
                      AttributesCase{"FlaggedWithoutTheRest", "DATE,PRCP,PRCP_ATTRIBUTES", "\",X\"", true},
                      AttributesCase{"NameInAnyCase", "date,prcp,Prcp_Attributes", "\",I,W\"", true},
                      AttributesCase{"AnotherElementsFlag", "DATE,PRCP,TMAX_ATTRIBUTES", "\",I,W\"", false}),
    ombrix_test::RowName());

}  // namespace
