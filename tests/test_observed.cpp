#include "fit/observed.h"

#include <gtest/gtest.h>

#include "support/param_name.h"

#include <cmath>
#include <string>

namespace {

using ombrix::ObservedRecord;

// A station export: quoted station names, a temperature column, a leap year,
// empty, NA and negative (-9999) values, and partial first and last years.
TEST(FitInput, StationCsv) {
  const ombrix::ReadResult read = ombrix::read_observed_file(OMBRIX_TEST_DATA "/station.csv", {8, 1});
  ASSERT_TRUE(read.ok()) << read.error;
  const ObservedRecord& r = read.record;
  // 894 dated lines from 2018-10-03 to 2021-03-14, less 29 February 2020 and 25 gaps.
  EXPECT_EQ(r.usable_days, 894 - 1 - 25);
  ASSERT_EQ(r.years.size(), 3u);  // the years from 1 August 2018, 2019 and 2020
  // 2018-10-03 is day 63 from 1 August; the days before it are not in the record.
  EXPECT_TRUE(std::isnan(r.years[0][62]));
  EXPECT_EQ(r.years[0][63], 0.0);
  // Around the leap day: 2020-02-28 is day 211, 2020-03-01 day 212.
  EXPECT_EQ(r.years[1][211], 5.0);  // "ZA001",2020-02-28,5.0
  EXPECT_FALSE(std::isnan(r.years[1][212]));
  // The last year stops at 14 March 2021 (day 225).
  EXPECT_FALSE(std::isnan(r.years[2][225]));
  EXPECT_TRUE(std::isnan(r.years[2][226]));

  // With the calendar year instead, 2018 is the first year, 1 January day 0.
  const ombrix::ReadResult calendar = ombrix::read_observed_file(OMBRIX_TEST_DATA "/station.csv", {1, 1});
  ASSERT_TRUE(calendar.ok()) << calendar.error;
  EXPECT_EQ(calendar.record.years.size(), 4u);
  EXPECT_EQ(calendar.record.usable_days, r.usable_days);
}

TEST(FitInput, OwnFormatWithSeveralRuns) {
  std::string text = "yr\tday\train\n";
  for (int d = 0; d < 365; ++d) text += "0\t" + std::to_string(d) + "\t" + (d == 10 ? "4.5" : "0") + "\n";
  text += "yr\tday\train\n0\t0\t1.25\n0\t1\tNA\n";
  const ombrix::ReadResult read = ombrix::read_observed(text, "series.txt", {8, 1});
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.record.years.size(), 2u);  // the second run's year 0 is a year of its own
  EXPECT_EQ(read.record.usable_days, 366);
  EXPECT_EQ(read.record.years[0][10], 4.5);
  EXPECT_EQ(read.record.years[1][0], 1.25);
  EXPECT_TRUE(std::isnan(read.record.years[1][1]));
}

TEST(FitInput, ColumnChoice) {
  // No named rain column: the first numeric column after the date.
  const ombrix::ReadResult unnamed =
      ombrix::read_observed("Date;Station;Amount\n2001-01-05;X;3.5\n", "a.csv", {8, 1});
  ASSERT_TRUE(unnamed.ok()) << unnamed.error;
  EXPECT_EQ(unnamed.record.years[0][157], 3.5);  // 5 January is day 157 from 1 August
  // A named column wins wherever it stands; names are matched in any case, TSV too.
  const ombrix::ReadResult named =
      ombrix::read_observed("tmax\tPrecipitation\tDATE\n30\t2.5\t2001-08-01T00:00\n", "b.tsv", {8, 1});
  ASSERT_TRUE(named.ok()) << named.error;
  EXPECT_EQ(named.record.years[0][0], 2.5);
}

struct BadInput {
  const char* name;
  const char* text;
  const char* message;
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
class FitInputError : public ::testing::TestWithParam<BadInput> {};
TEST_P(FitInputError, NamesFileAndLine) {
  const ombrix::ReadResult read = ombrix::read_observed(GetParam().text, "obs.csv", {8, 1});
  EXPECT_EQ(read.error, GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(
    Messages, FitInputError,
    ::testing::Values(
        BadInput{"EmptyFile", "", "obs.csv: the file is empty (expected a header line)"},
        BadInput{"NoDateColumn", "time,rain\n",
                 "obs.csv:1: no date column in the header (expected a column named \"date\", or the "
                 "header \"yr\\tday\\train\")"},
        BadInput{
            "NoRainColumn", "date,station\n2001-01-01,x\n",
            "obs.csv:1: no rain column (named rain, precip, prcp or precipitation, or a numeric column after "
            "the date)"},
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
        BadInput{"OwnFormatDayOutOfRange", "yr\tday\train\n0\t365\t1\n",
                 "obs.csv:2: cannot read the day \"365\" (0 to 364)"},
        BadInput{"OwnFormatTooFewFields", "yr\tday\train\n0\t1\n",
                 "obs.csv:2: expected 3 tab-separated fields (yr, day, rain), found 2"},
        BadInput{"OwnFormatUnreadableYear", "yr\tday\train\nx\t1\t0\n",
                 "obs.csv:2: cannot read the year \"x\""},
        BadInput{"OwnFormatRepeatedDay", "yr\tday\train\n0\t1\t0\n0\t1\t0\n",
                 "obs.csv:3: this day was already given"}),
    ombrix_test::RowName());

}  // namespace
