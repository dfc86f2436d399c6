/*
 * Checks how CSV text becomes a twelve-month normals table, or a one-line refusal. Texts are built
 * in memory and handed to the parser with the label "n.csv", which comes back as the prefix of
 * each expected error. Two tests read good tables and compare cells; a parameterized one pairs a
 * bad text with its exact message, so rewording a message means changing its row here.
 */
#include "fit/normals_table.h"

#include <gtest/gtest.h>

#include <string>

#include "support/param_name.h"

namespace {

// Twelve rows "M,TOTAL" after `header`, December first, each with `extra`
// after it and each line ending in `end`.
std::string table(const std::string& header, const std::string& extra = "", const char* end = "\n") {
  std::string text = header + end;
  // Month 3 gives "3,30.5". `extra` goes on the rows only, so the header must name its columns in
  // the same order.
  for (int m = 12; m >= 1; --m) text += std::to_string(m) + "," + std::to_string(10 * m) + ".5" + extra + end;
  return text;
}

TEST(NormalsTable, ReadsEachMonthIntoItsPlace) {
  const ombrix::NormalsRead read = ombrix::parse_normals_table(table("month,total_mm"), "n.csv");
  ASSERT_TRUE(read.table) << read.error;
  EXPECT_EQ(read.error, "");
  for (int m = 0; m < 12; ++m) {
    const ombrix::NormalsRow& row = read.table->months[static_cast<std::size_t>(m)];
    // Exact comparison holds because tens plus a half have an exact binary form.
    EXPECT_EQ(row.total_mm, 10.0 * (m + 1) + 0.5) << "month " << m + 1;
    EXPECT_FALSE(row.wet_days || row.p_ww || row.p_wd || row.sd_total_mm);
  }
}

// A byte order mark, CRLF, a quoted cell, the columns in another order and
// a blank line: the same table.
TEST(NormalsTable, ReadsEveryColumnInAnyOrder) {
  // The escape \xBF ends at the "m", which is no hex digit; a first column starting with a to f
  // would be swallowed into it. The empty header leaves table() starting with a bare "\r\n", which
  // substr(2) cuts off.
  const std::string text = "\xEF\xBB\xBFmonth,total_mm,sd_total_mm,p_wd,p_ww,wet_days\r\n\r\n" +
                           table("", ",\"20\",0.2,0.6,8.25", "\r\n").substr(2);
  const ombrix::NormalsRead read = ombrix::parse_normals_table(text, "n.csv");
  ASSERT_TRUE(read.table) << read.error;
  const ombrix::NormalsRow& march = read.table->months[2];
  EXPECT_EQ(march.total_mm, 30.5);
  EXPECT_EQ(march.sd_total_mm, 20.0);
  EXPECT_EQ(march.p_wd, 0.2);
  EXPECT_EQ(march.p_ww, 0.6);
  EXPECT_EQ(march.wet_days, 8.25);
}

struct RefusalRow {
  const char* name;
  std::string text;
  const char* error;
};

class NormalsTableRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(NormalsTableRefusal, SaysWhyInOneLine) {
  const RefusalRow& row = GetParam();
  const ombrix::NormalsRead read = ombrix::parse_normals_table(row.text, "n.csv");
  EXPECT_FALSE(read.table);
  EXPECT_EQ(read.error, row.error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NormalsTableRefusal,
    ::testing::Values(
        RefusalRow{"empty", "", "n.csv: no header: the first line names the columns (month, total_mm, ...)"},
        RefusalRow{"unknown_column", table("month,total_mm,rain"),
                   "n.csv:1: unknown column \"rain\" (month, total_mm, wet_days, p_ww, p_wd, sd_total_mm)"},
        RefusalRow{"column_twice", table("month,total_mm,month"),
                   "n.csv:1: the column \"month\" is named twice"},
        RefusalRow{"no_total", "month\n1\n", "n.csv:1: no total_mm column"},
        RefusalRow{"short_row", "month,total_mm\n1\n", "n.csv:2: the row has 1 fields, the header 2"},
        RefusalRow{"not_a_number", "month,total_mm\n1,ten\n", "n.csv:2: total_mm: \"ten\" is not a number"},
        RefusalRow{"plus_sign", "month,total_mm\n1,+5\n", "n.csv:2: total_mm: \"+5\" is not a number"},
        RefusalRow{"month_13", "month,total_mm\n13,5\n", "n.csv:2: month: \"13\" is not 1 to 12"},
        RefusalRow{"month_twice", "month,total_mm\n1,5\n1,6\n", "n.csv:3: month 1 is given twice"},
        RefusalRow{"month_missing", "month,total_mm\n1,5\n", "n.csv: month 2 is missing"},
        RefusalRow{"thirteen_rows", table("month,total_mm") + "1,5\n", "n.csv:14: more than twelve months"},
        RefusalRow{"zero_total",
                   [] {
                     std::string text = table("month,total_mm");
                     // replace() returns a reference to the local `text`, but the lambda's deduced
                     // return type is a plain string, so a copy leaves it.
                     return text.replace(text.find("4,40.5"), 6, "4,0");
                   }(),
                   "n.csv: month 4: total_mm is not a number above 0"},
        RefusalRow{"every_day_wet", table("month,total_mm,wet_days", ",31"),
                   "n.csv: month 1: wet_days is not a number above 0 and below the month's days"},
        RefusalRow{"p_ww_alone", table("month,total_mm,p_ww", ",0.5"),
                   "n.csv: month 1: p_ww is given without p_wd, or p_wd without it"},
        RefusalRow{"open_quote", "month,total_mm\n1,\"5\n",
                   "n.csv:2: a quoted field is not closed (a \" is missing)"},
        RefusalRow{"too_large", std::string(ombrix::max_normals_table_bytes + 1, '\n'),
                   "n.csv: larger than 65536 bytes; a table of twelve months is far smaller"}),
    ombrix_test::RowName{});

}  // namespace
