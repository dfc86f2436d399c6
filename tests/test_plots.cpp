// The plots of --plot: the data files and gnuplot scripts (exact where the
// text is the contract, rendered by the real gnuplot where only gnuplot can
// tell), the figures a run gathers for them, the HTML page (escaped, looked at
// by a headless Chromium), and the program with --plot as a process, with
// and without gnuplot on its PATH.
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/plot_render.h"
#include "model/Ombrix.h"
#include "report/plots.h"
#include "report/report.h"
#include "report/report_plots.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ombrix::Plot;
using ombrix::PlotSeries;
using ombrix_test::read_file;

// NaN is unequal to everything, itself included, so results that should be NaN are checked with
// std::isnan or through the text written for them.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Takes its arguments by value and moves them on, so the tables below can build a series in place
// from braces.
PlotSeries series(std::string label, std::vector<double> x, std::vector<double> y,
                  PlotSeries::Style style = PlotSeries::Style::line) {
  return PlotSeries{std::move(label), std::move(x), std::move(y), style};
}

// Builds a plot with fixed axis labels and a title made from its name, so tests can work out the
// title they expect.
Plot plot_of(std::string name, std::vector<PlotSeries> all) {
  Plot plot;
  plot.name = std::move(name);
  // Reads plot.name and not name, which has been moved from by now.
  plot.title = "Title of " + plot.name;
  plot.x_label = "x axis (days)";
  plot.y_label = "y axis (mm)";
  plot.series = std::move(all);
  return plot;
}

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// --- Gumbel axis and Gringorten positions -----------------------------------

struct GumbelCase {
  // Used as the last part of the test's name, so it must be unique within the table.
  const char* name;
  double years;
  // NaN here means that the period has no place on the axis, which the test checks separately.
  double expected;  // -ln(-ln(1 - 1/T)), worked out apart
};

class GumbelAxis : public testing::TestWithParam<GumbelCase> {};

// The reduced variate is the x position of a return period on a Gumbel axis, where a Gumbel
// distribution plots as a straight line.
TEST_P(GumbelAxis, ReducedVariateOfTheReturnPeriod) {
  const GumbelCase& c = GetParam();
  const double got = ombrix::gumbel_reduced_variate(c.years);
  // EXPECT_NEAR fails whenever either side is NaN, so the expected NaN needs a branch of its own.
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    // The tolerance is relative above 1 and absolute below it: 4.6e-12 for a hundred years, 1e-12
    // for two years, whose value is 0.3665.
    EXPECT_NEAR(got, c.expected, 1e-12 * std::max(1.0, std::abs(c.expected))) << c.years;
  }
}

// For T = 2 the formula gives -ln(-ln(1/2)) = -ln(ln 2). For T = 1e17 and p = 1/T, -ln(1 - p) is
// about p(1 + p/2), so the variate is about ln(T) - p/2, which is the value in the table. Taking 1
// - p first would give ln(1) = 0 and an infinite variate.
INSTANTIATE_TEST_SUITE_P(
    Plots, GumbelAxis,
    testing::Values(GumbelCase{"TwoYears", 2.0, -std::log(std::log(2.0))},  // the median: 0.3665
                    GumbelCase{"TenYears", 10.0, 2.2503673273124454},
                    GumbelCase{"HundredYears", 100.0, 4.6001492267765790},
                    // 1 - 1/T rounds to 1 in double precision for T = 1e17: log1p keeps it.
                    GumbelCase{"FarBeyondDoublePrecisionOfOneMinusP", 1e17, std::log(1e17) - 0.5e-17},
                    GumbelCase{"OneYearIsNoReturnPeriod", 1.0, nan}, GumbelCase{"BelowOneYear", 0.5, nan},
                    GumbelCase{"NotANumber", nan, nan}),
    ombrix_test::RowName());

TEST(Gringorten, PositionsOfASmallSetByHand) {
  // n = 4: the i-th largest has T = (4 + 0.12) / (i - 0.44): 7.357, 2.641,
  // 1.608, 1.157; the NaN is no maximum and is left out.
  const ombrix::ReturnPoints points = ombrix::gringorten_points({12.5, nan, 40.0, 3.0, 20.0});
  // Values come back in ascending order, although they went in mixed, and years[i] belongs to
  // values[i]: the smallest, 3.0, gets 4.12 / 3.56 = 1.157 years and the largest, 40.0, gets
  // 7.357.
  EXPECT_EQ(points.values, (std::vector<double>{3.0, 12.5, 20.0, 40.0}));
  const std::vector<double> expected = {4.12 / 3.56, 4.12 / 2.56, 4.12 / 1.56, 4.12 / 0.56};
  // The size is asserted because the loop indexes points.years by the length of expected.
  ASSERT_EQ(points.years.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(points.years[i], expected[i]) << i;
}

// The formula's smallest inputs: with n = 1 it still gives a finite period, and an empty set gives
// empty results rather than a division or an error.
TEST(Gringorten, OneYearAndNone) {
  // A single maximum is the median year: T = 1.12 / 0.56 = 2 exactly.
  const ombrix::ReturnPoints one = ombrix::gringorten_points({7.0});
  ASSERT_EQ(one.years.size(), 1u);
  EXPECT_DOUBLE_EQ(one.years[0], 2.0);
  EXPECT_TRUE(ombrix::gringorten_points({}).years.empty());
}

// --- The data file and the script, as text ----------------------------------

TEST(PlotFiles, DataFileHasOneBlockPerSeriesAndKeepsTheIndexOfAnEmptyOne) {
  // The middle series has no points at all, and the third is addressed as index 2. A block that
  // vanished would shift it to index 1, so the empty series must still write a row.
  Plot plot = plot_of("curves", {series("first", {0, 1}, {0.5, nan}), series("empty", {}, {}),
                                 series("third", {2}, {1e-300}, PlotSeries::Style::points)});
  // The text is compared whole because the scripts depend on its layout. 1e-300 checks that a very
  // small value is neither rounded to 0 nor padded with digits.
  EXPECT_EQ(ombrix::plot_data_text(plot),
            "# Title of curves\n"
            "# columns: x axis (days), y axis (mm)\n"
            "# one block per series, blocks separated by two blank lines (gnuplot's index from 0)\n"
            "# index 0: first\n"
            "0 0.5\n"
            "1 NaN\n"
            "\n\n"
            "# index 1: empty\n"
            "NaN NaN\n"
            "\n\n"
            "# index 2: third\n"
            "2 1e-300\n");
}

// On a Gumbel axis each row has three columns: the period, its reduced variate and the value. The
// period stays readable in the file while the second column gives the position.
TEST(PlotFiles, GumbelDataCarriesTheReducedVariateBesideTheReturnPeriod) {
  Plot plot = plot_of("levels", {series("maxima", {2, 1}, {10, 5}, PlotSeries::Style::points)});
  plot.gumbel_x = true;
  const std::string text = ombrix::plot_data_text(plot);
  // The expected number goes through shortest_text, so its digits match those in the file. The
  // newline at both ends pins the match to a whole row, so "12 ..." could not pass for "2 ...".
  EXPECT_NE(text.find("\n2 " + ombrix::shortest_text(-std::log(std::log(2.0))) + " 10\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n1 NaN 5\n"), std::string::npos) << text;  // T = 1 has no place on the axis
}

TEST(PlotFiles, ScriptTakesTextsLiterallyAndLeavesOutSeriesWithoutPoints) {
  // The first label holds characters that gnuplot's enhanced text or its quoting would treat
  // specially. The second series has one point, but its y is NaN, so it counts as having none.
  Plot plot = plot_of("texts", {series("it's x_1 ^2 & <b>", {0, 1}, {1, 2}), series("nothing", {0}, {nan})});
  plot.title = "Rain's {title} @ 50%";
  const std::string gp = ombrix::plot_script_text(plot);
  // Single quotes with the quote doubled, and no enhanced-text markup.
  EXPECT_NE(gp.find("set title 'Rain''s {title} @ 50%' noenhanced\n"), std::string::npos) << gp;
  // Within gnuplot's single quotes a doubled quote stands for one quote, and noenhanced keeps _
  // and ^ from becoming subscripts and superscripts.
  EXPECT_NE(gp.find("title 'it''s x_1 ^2 & <b>' noenhanced"), std::string::npos) << gp;
  EXPECT_EQ(gp.find("nothing"), std::string::npos) << gp;  // its block has no point: gnuplot would warn
  // One script makes both pictures, so it must set an SVG and a PNG terminal, each with its own
  // output name derived from the plot's name.
  EXPECT_NE(gp.find("set terminal svg size 800,500 dynamic enhanced"), std::string::npos) << gp;
  EXPECT_NE(gp.find("set output 'texts.svg'"), std::string::npos) << gp;
  EXPECT_NE(gp.find("set output 'texts.png'"), std::string::npos) << gp;
  EXPECT_NE(gp.find("pngcairo"), std::string::npos) << gp;
}

// Two bar series with the same x values would hide each other if both were drawn centred on x.
TEST(PlotFiles, BarsOfTwoSeriesStandSideBySide) {
  const Plot plot = plot_of("bars", {series("a", {1, 2}, {3, 4}, PlotSeries::Style::bars),
                                     series("b", {1, 2}, {5, 6}, PlotSeries::Style::bars)});
  const std::string gp = ombrix::plot_script_text(plot);
  // Two bars of 0.4 shifted by -0.2 and +0.2 meet without overlapping: at x = 1 the first covers
  // 0.6 to 1.0 and the second 1.0 to 1.4. That leaves 0.2 free before the bars of x = 2 begin at
  // 1.6.
  EXPECT_NE(gp.find("set boxwidth 0.4 absolute"), std::string::npos) << gp;
  EXPECT_NE(gp.find("using ($1 + -0.2):2 with boxes"), std::string::npos) << gp;
  EXPECT_NE(gp.find("using ($1 + 0.2):2 with boxes"), std::string::npos) << gp;
  EXPECT_NE(gp.find("set yrange [0:*]"), std::string::npos) << gp;  // bars stand on 0
}

TEST(PlotFiles, GumbelTicksAreTheReturnPeriodsOnTheAxis) {
  Plot plot = plot_of("ticks", {series("maxima", {1.2, 30.0}, {1, 2}, PlotSeries::Style::points)});
  plot.gumbel_x = true;
  const std::string gp = ombrix::plot_script_text(plot);
  // The quotes are part of the searched text, so '2' cannot be satisfied by '20'.
  for (const char* shown : {"'1.5' ", "'2' ", "'5' ", "'10' ", "'20' "})
    EXPECT_NE(gp.find(shown), std::string::npos) << shown << "\n" << gp;
  // Ticks beyond the points are left out (gnuplot would make room for them).
  for (const char* beyond : {"'1.1' ", "'50' ", "'100' "})
    EXPECT_EQ(gp.find(beyond), std::string::npos) << beyond << "\n" << gp;
}

// --- Rendering by gnuplot ---------------------------------------------------

std::optional<std::string> gnuplot_path() { return ombrix::find_on_path("gnuplot", ombrix::process_path()); }

// Whether xmllint finds the file well-formed; its complaint otherwise.
std::string xml_problems(const fs::path& file, const fs::path& scratch) {
  // Runs xmllint in the scratch folder and returns an empty text when the file is well-formed.
  ombrix_test::ChildSpec child;
  child.argv = {"xmllint", "--noout", file.string()};
  child.directory = scratch;
  child.streams = scratch;
  const ombrix_test::ChildResult r = ombrix_test::run_child(child);
  // Messages are returned even with status 0, so a mere warning from xmllint also fails a test
  // that expects an empty text.
  return r.status == 0 ? r.err : "status " + std::to_string(r.status) + ": " + r.err;
}

// A plot that gnuplot must draw without complaint. The plot's own name is also the stem of the
// files it leaves in the scratch folder.
struct RenderCase {
  const char* name;
  Plot plot;
};

// Takes the plot by value and returns the changed copy, so it can wrap plot_of inside the table of
// cases.
Plot with_gumbel(Plot plot) {
  plot.gumbel_x = true;
  return plot;
}
// The same for a logarithmic y axis, on which zeros have no place.
Plot with_log(Plot plot) {
  plot.log_y = true;
  return plot;
}

// A hundred distinct, rising values from 20.0 at i = 0 to 20 + 10 ln(100) = 66.05 at i = 99, which
// fill the Gumbel axis as a long run would.
std::vector<double> hundred_maxima() {
  std::vector<double> maxima;
  for (int i = 0; i < 100; ++i) maxima.push_back(20.0 + 10.0 * std::log1p(i));
  return maxima;
}

// Plots at the edges of what a run or a record gives: one year, no rain, one
// day that rains, all one value. Each must render without a word from gnuplot.
const std::vector<RenderCase> render_cases = {
    {"LinesAndPoints", plot_of("lines_points", {series("curve", {0, 1, 2, 3}, {0, 0.3, 0.2, 0.1}),
                                                series("points", {0, 1, 2, 3}, {0.1, nan, 0.25, 0.05},
                                                       PlotSeries::Style::points)})},
    {"Bars", plot_of("bars", {series("a", {1, 2, 3}, {10, 20, 0}, PlotSeries::Style::bars),
                              series("b", {1, 2, 3}, {12, 18, 1}, PlotSeries::Style::bars)})},
    {"AllBarsZero", plot_of("zero_bars", {series("dry", {1, 2}, {0, 0}, PlotSeries::Style::bars)})},
    {"GumbelManyYears",
     with_gumbel(plot_of("gumbel_many", {series("maxima", ombrix::gringorten_points(hundred_maxima()).years,
                                                ombrix::gringorten_points(hundred_maxima()).values,
                                                PlotSeries::Style::points)}))},
    {"GumbelOneYear",
     with_gumbel(plot_of("gumbel_one", {series("maxima", {2.0}, {7.5}, PlotSeries::Style::points)}))},
    {"GumbelNarrowSpan", with_gumbel(plot_of("gumbel_narrow", {series("maxima", {1.2, 1.3}, {1, 2},
                                                                      PlotSeries::Style::points)}))},
    {"NoPointAtAll", plot_of("no_points", {series("none", {0, 1}, {nan, nan}), series("empty", {}, {})})},
    {"NoSeries", plot_of("no_series", {})},
    {"ConstantValue", plot_of("constant", {series("flat", {0, 1, 2}, {1, 1, 1})})},
    {"SinglePoint", plot_of("single", {series("one", {5}, {3}, PlotSeries::Style::points)})},
    {"LogAxisWithZeros", with_log(plot_of("log_zeros", {series("share", {1, 2, 3, 4}, {0.5, 0, 0.01, 1e-6},
                                                               PlotSeries::Style::points)}))},
    {"LogAxisOnlyZeros",
     with_log(plot_of("log_none", {series("share", {1, 2}, {0, 0}, PlotSeries::Style::points)}))},
};

// GoogleTest builds a new fixture object for each case.
class Rendering : public ombrix_test::ScratchDirTest, public testing::WithParamInterface<RenderCase> {
protected:
  Rendering() : ScratchDirTest("ombrix-plots") {}
};

// Goes the whole way for one plot: write the data and script, let the real gnuplot run the script,
// then inspect the pictures. The order is fixed, as rendering needs the files on disk.
TEST_P(Rendering, GnuplotDrawsTheScriptWithoutAWordAndTheSvgIsWellFormed) {
  const std::optional<std::string> gnuplot = gnuplot_path();
  // Skipped rather than failed without gnuplot, so the suite can run on a machine that lacks it.
  // The tests of the text above need no gnuplot.
  if (!gnuplot) GTEST_SKIP() << "gnuplot is not on PATH (tools/install-deps installs gnuplot-nox)";
  const Plot& plot = GetParam().plot;
  ASSERT_EQ(ombrix::write_plot_files(scratch().string(), {plot}), "");
  const std::vector<std::string> problems = ombrix::render_plots(*gnuplot, scratch().string(), {plot});
  // The streamed part is evaluated when the check fails, and then the list has an element, so
  // front() is not called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front() << "\n" << read_file(scratch() / (plot.name + ".gp"));
  const fs::path svg = scratch() / (plot.name + ".svg");
  // Asserted, because the checks below open this file.
  ASSERT_TRUE(fs::exists(svg));
  EXPECT_GT(fs::file_size(scratch() / (plot.name + ".png")), 0u);
  EXPECT_EQ(xml_problems(svg, scratch()), "");
  const std::string text = read_file(svg);
  // gnuplot writes the title as a text element. The comparison is with the raw title, which works
  // because the titles of these cases hold no character that XML escapes.
  EXPECT_NE(text.find("<text>" + plot.title + "</text>"), std::string::npos) << "no title in the SVG";
}

// The case names become part of the test names, so a failing plot can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Plots, Rendering, testing::ValuesIn(render_cases), ombrix_test::RowName());

class RenderProblems : public ombrix_test::ScratchDirTest {
protected:
  RenderProblems() : ScratchDirTest("ombrix-plots") {}
};

TEST_F(RenderProblems, AScriptGnuplotRefusesIsOneLineNamingIt) {
  const std::optional<std::string> gnuplot = gnuplot_path();
  if (!gnuplot) GTEST_SKIP() << "gnuplot is not on PATH";
  // The script is written by hand under the name the plot would give it. Calling write_plot_files
  // here would put a valid script in its place.
  ombrix_test::write_file(scratch() / "broken.gp", "plot 'missing.dat' using 1:2\n");
  const std::vector<std::string> problems =
      ombrix::render_plots(*gnuplot, scratch().string(), {plot_of("broken", {})});
  // The next lines index the first problem, so the count is asserted.
  ASSERT_EQ(problems.size(), 1u);
  // rfind with position 0 can match at the start only, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(problems[0].rfind("gnuplot broken.gp: failed (status 1): ", 0), 0u) << problems[0];
  // gnuplot's error output can span several lines, yet it must be folded into one so that each
  // problem is one warning.
  EXPECT_EQ(problems[0].find('\n'), std::string::npos) << problems[0];
}

// Pins the lookup rules: folders are tried from left to right, so /bin wins over /usr/bin; a
// folder that does not exist is passed over; the match must be an executable file and not a
// folder; and an empty path finds nothing.
TEST(FindOnPath, ExecutableFilesOnlyInTheOrderOfThePath) {
  EXPECT_EQ(ombrix::find_on_path("sh", "/nonexistent:/bin:/usr/bin"), "/bin/sh");
  EXPECT_EQ(ombrix::find_on_path("sh", "/nonexistent"), std::nullopt);
  EXPECT_EQ(ombrix::find_on_path("passwd", "/etc"), std::nullopt);  // a file, but not executable
  EXPECT_EQ(ombrix::find_on_path("bin", "/"), std::nullopt);        // a folder
  EXPECT_EQ(ombrix::find_on_path("sh", ""), std::nullopt);
}

// A raw text and the word that a POSIX shell would read back as exactly that text.
struct ShellCase {
  const char* name;
  const char* text;
  const char* word;
};

class ShellWord : public testing::TestWithParam<ShellCase> {};

TEST_P(ShellWord, IsOneWordForTheShell) { EXPECT_EQ(ombrix::shell_word(GetParam().text), GetParam().word); }

// A quote cannot stand inside single quotes, so it's becomes 'it', an escaped quote and 's' joined
// together. Dollar must be quoted or the shell would expand it, and an empty text needs '' or the
// word would disappear from the command. Plain text stays bare to keep the printed command
// readable.
INSTANTIATE_TEST_SUITE_P(Plots, ShellWord,
                         testing::Values(ShellCase{"Plain", "out/plots-1", "out/plots-1"},
                                         ShellCase{"Blank", "my plots", "'my plots'"},
                                         ShellCase{"Quote", "it's", "'it'\\''s'"},
                                         ShellCase{"Dollar", "$HOME", "'$HOME'"},
                                         ShellCase{"Empty", "", "''"}),
                         ombrix_test::RowName());

class PlotFolder : public ombrix_test::ScratchDirTest {
protected:
  PlotFolder() : ScratchDirTest("ombrix-plots") {}
};

// prepare_plot_folder returns an empty text on success and the full error line otherwise.
TEST_F(PlotFolder, IsMadeOrTakenAsItIsButNeedsItsParent) {
  const fs::path made = scratch() / "plots";
  EXPECT_EQ(ombrix::prepare_plot_folder(made.string()), "");
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(ombrix::prepare_plot_folder(made.string()), "");  // again: used as it is
  // Both "no" and "no/plots" are absent. One level is made and no more, so a mistyped path is
  // reported instead of creating a chain of folders.
  const fs::path orphan = scratch() / "no" / "plots";
  EXPECT_EQ(ombrix::prepare_plot_folder(orphan.string()), "Error: option --plot: cannot make the folder \"" +
                                                              orphan.string() +
                                                              "\": its parent folder does not exist.");
  // The path exists but is a file, which must be told apart from a folder that can be used again.
  ombrix_test::write_file(scratch() / "file", "x");
  EXPECT_EQ(ombrix::prepare_plot_folder((scratch() / "file").string()),
            "Error: option --plot: \"" + (scratch() / "file").string() + "\" is not a folder.");
}

// --- The HTML page ------------------------------------------------------------

TEST(HtmlPage, EscapesEveryText) {
  // The result also shows that nothing is escaped twice: if & were replaced after <, the &lt;
  // would turn into &amp;lt;.
  EXPECT_EQ(ombrix::html_escaped("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  // This plot has no series, since only its name and title matter for the page.
  Plot plot = plot_of("p", {});
  plot.title = "<script>alert(1)</script>";
  // The table's first row becomes header cells and the second data cells. The function passed last
  // supplies a plot's SVG text by name; returning an empty text stands for a plot that was not
  // rendered.
  const std::string page =
      ombrix::html_page_text("Run & <co>", {{"Table <1>", "x < y & z\n", {{"a<"}, {"b&"}}}}, {plot},
                             [](const std::string&) { return std::string(); });
  // The plot's title is the source of this tag, so finding it unescaped anywhere would mean that a
  // title can inject markup into the page.
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>Run &amp; &lt;co&gt;</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<pre>x &lt; y &amp; z\n</pre>"), std::string::npos) << page;
  EXPECT_NE(page.find("<th>a&lt;</th>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>b&amp;</td>"), std::string::npos) << page;
  // Not rendered: a link to the file that rendering makes beside the page.
  EXPECT_NE(page.find("<a href=\"p.svg\">"), std::string::npos) << page;
}

TEST(HtmlPage, InlineSvgGetsItsSizeAndIdsOfItsOwn) {
  // Covers the three ways in which ids occur: the attribute itself in either kind of quotes, an
  // href to #id, and url(#id). The grid attribute ends in the letters id= and must stay as it is.
  const std::string svg =
      "<?xml version=\"1.0\"?>\n<svg \n viewBox=\"0 0 800 500\">\n<g id=\"gnuplot_canvas\">"
      "<path id='gpPt0'/><use xlink:href='#gpPt0'/><rect clip-path=\"url(#gpClip)\" grid=\"x\"/></g></svg>\n";
  // The XML declaration is dropped, as it may not stand inside an HTML body, and 800 and 500 are
  // taken from the viewBox. The plot's name goes before each id because several SVGs share one
  // page, and gnuplot uses the same ids in each, so references would otherwise lead into another
  // plot.
  EXPECT_EQ(ombrix::inline_svg(svg, "rain"),
            "<svg width=\"800\" height=\"500\" \n viewBox=\"0 0 800 500\">\n<g id=\"rain-gnuplot_canvas\">"
            "<path id='rain-gpPt0'/><use xlink:href='#rain-gpPt0'/><rect clip-path=\"url(#rain-gpClip)\" "
            "grid=\"x\"/></g></svg>\n");
  // Text without an svg element gives an empty result instead of an error.
  EXPECT_EQ(ombrix::inline_svg("no svg here", "rain"), "");
}

// --- The figures a run gathers ------------------------------------------------

ombrix::DaySeries year_with_rain_on(const std::vector<int>& days, float rain = 2.0f) {
  // Builds one year in which the listed days get the same rain and the others stay at 0, that is,
  // dry.
  ombrix::DaySeries year{};
  for (int d : days) year[ombrix::day_index(d)] = rain;
  return year;
}

// The two years are added in order to one object, which must carry an unfinished dry spell from
// one year to the next.
TEST(RunPlotFigures, SpellsCrossYearsAndTheCutOnesAreLeftOut) {
  ombrix::RunPlotFigures figures;
  // Year 0: rain on days 0 and 10 (a spell of 9), then 354 dry days that go
  // on into year 1 up to its day 5 (359 days); year 1 then ends dry from day
  // 6 (359 days more, still running: cut by the end, left out).
  figures.add_year(year_with_rain_on({0, 10}, 3.0f));
  ombrix::DaySeries second = year_with_rain_on({5}, 8.0f);
  figures.add_year(second);
  // Days 11 to 364 make 354, and days 0 to 4 of the next year add 5, giving 359. The dry end of
  // the second year is also 359 days long, so counting that unfinished spell would show as {359,
  // 2}.
  EXPECT_EQ(figures.dry_spells(), (std::map<std::int64_t, std::int64_t>{{9, 1}, {359, 1}}));
  // A series that starts dry: the spell before the first rain is cut too.
  ombrix::RunPlotFigures late;
  late.add_year(year_with_rain_on({20, 30}));
  // Days 21 to 29 are the one complete spell. The 20 dry days before it and the 334 after it have
  // one end that is not known.
  EXPECT_EQ(late.dry_spells(), (std::map<std::int64_t, std::int64_t>{{9, 1}}));
  EXPECT_EQ(figures.annual_maxima(), (std::vector<double>{3.0, 8.0}));
  // Day 0 rained in one of the two years, hence 0.5; day 1 rained in neither.
  EXPECT_EQ(figures.rainy_frequency()[0], 0.5);
  EXPECT_EQ(figures.rainy_frequency()[1], 0.0);
  // The mean is over the years in which the day was rainy: 8.0, and not the 4.0 that dividing by
  // both years would give.
  EXPECT_EQ(figures.mean_rain()[5], 8.0);
  EXPECT_TRUE(std::isnan(figures.mean_rain()[1]));  // never rainy: no mean
}

// Feeds the same years to two accumulators that work separately and checks that they agree, so the
// plots cannot tell another story than the report.
TEST(RunPlotFigures, AgreeWithTheRunStatisticsOfTheSameYears) {
  RAINPARAMETERS p(600, 0.0f);
  // The fixed seed makes the forty years the same in each run of the test.
  Ombrix generator(&p, 31u);
  ombrix::RunStatistics statistics(p);
  ombrix::RunPlotFigures figures;
  for (int year = 0; year < 40; ++year) {
    generator.drawYear();
    // The year is taken from the generator once and handed to both, so neither can see different
    // rain.
    const ombrix::DaySeries rain = ombrix::year_rain(generator);
    statistics.add_year(rain);
    figures.add_year(rain);
  }
  double days = 0, spells = 0;
  // The histogram maps a spell's length to how often it occurred, so the mean is the sum of length
  // times count over the sum of counts: {9: 1, 359: 1} would give 368 / 2 = 184.
  for (const auto& [length, count] : figures.dry_spells()) {
    days += static_cast<double>(length * count);
    spells += static_cast<double>(count);
  }
  EXPECT_DOUBLE_EQ(days / spells, statistics.mean_dry_spell());
  // The map is ordered by length, so its last key is the longest spell.
  EXPECT_EQ(figures.dry_spells().rbegin()->first, statistics.longest_dry_spell());
  EXPECT_EQ(*std::ranges::max_element(figures.annual_maxima()), statistics.daily_max());
  double rainy = 0;
  // rainy_years counts, for each day of the year, the years in which it rained. Summed over the
  // days and divided by the 40 years of the loop above, this is the mean number of rainy days a
  // year.
  for (std::int64_t n : figures.rainy_years()) rainy += static_cast<double>(n);
  EXPECT_DOUBLE_EQ(rainy / 40.0, statistics.simulated().rainy_days);
}

// One year with two rainy days is enough here, as the test is about names, labels and a few known
// positions.
TEST(ReportPlots, NamesTitlesAndUnitsOfEachFigure) {
  RAINPARAMETERS p(600, 0.0f);
  ombrix::RunStatistics statistics(p);
  ombrix::RunPlotFigures figures;
  const ombrix::DaySeries rain = year_with_rain_on({100, 200});
  statistics.add_year(rain);
  figures.add_year(rain);
  const std::vector<Plot> plots = ombrix::report_plots(statistics, figures, p);
  std::vector<std::string> names;
  for (const Plot& plot : plots) {
    names.push_back(plot.name);
    // The names become file names and ids in the page, so they must pass the program's own check.
    EXPECT_TRUE(ombrix::is_plot_name(plot.name)) << plot.name;
    EXPECT_FALSE(plot.title.empty()) << plot.name;
    // Every axis names its quantity with its units in brackets.
    EXPECT_NE(plot.x_label.find('('), std::string::npos) << plot.name << ": " << plot.x_label;
    // x and y are parallel lists: a point is x[i] with y[i].
    for (const PlotSeries& s : plot.series) EXPECT_EQ(s.x.size(), s.y.size()) << plot.name;
  }
  // The order is checked too, and the indexes 2 and 3 used below rely on it.
  EXPECT_EQ(names, (std::vector<std::string>{"rain_probability", "rain_amount", "block_totals",
                                             "return_levels", "dry_spells", "wet_spells"}));
  EXPECT_TRUE(plots[3].gumbel_x);
  // With n = 1 the Gringorten formula gives 1.12 / 0.56 = 2 years.
  EXPECT_EQ(plots[3].series[0].x, (std::vector<double>{2.0}));  // one year: the median position
  // Exact equality is right, as the plot should pass the expected value on without recalculating
  // it.
  EXPECT_EQ(plots[2].series[1].y[0], statistics.expected().block_means[0]);
}

// The GEV line of a return-level plot: from 1.1 to 200 years, each point the
// distribution's own quantile at 1 - 1/T.
TEST(ReportPlots, GevCurveFollowsItsQuantiles) {
  const ombrix::Gev gev{40.0, 12.0, -0.1};
  const PlotSeries curve = ombrix::gev_curve(gev, "GEV");
  // Asserted first, because front() and back() must not be called on an empty curve.
  ASSERT_GE(curve.x.size(), 2u);
  // The ends are compared with a tolerance, since they need not be exact in binary.
  EXPECT_NEAR(curve.x.front(), 1.1, 1e-9);
  EXPECT_NEAR(curve.x.back(), 200.0, 1e-6);
  // The curve is checked at its own x values, whatever their spacing: T = 200 asks for the
  // quantile at 0.995, and T = 1.1 for the one at about 0.091.
  for (std::size_t i = 0; i < curve.x.size(); ++i)
    EXPECT_NEAR(curve.y[i], ombrix::gev_quantile(gev, 1.0 - 1.0 / curve.x[i]), 1e-9) << curve.x[i];
}

// --- The program with --plot ----------------------------------------------------

class PlotProgram : public ombrix_test::ScratchDirTest {
protected:
  // Shared by the tests that start the built program, including the parameterised fixtures derived
  // from it further down.
  PlotProgram() : ScratchDirTest("ombrix-plot-run") {}

  // Runs the program with the scratch folder as its working directory, so relative names in the
  // arguments land there. The environment entries have the form NAME=value.
  ombrix_test::ChildResult run(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment = {}) {
    ombrix_test::ChildSpec spec;
    spec.argv = {OMBRIX_EXE};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.directory = scratch();
    spec.streams = scratch();
    spec.environment = environment;
    return ombrix_test::run_child(spec);
  }
};

// In the order in which the report makes its plots. Tests that compare the warnings build the
// expected text in this order, so it matters here as well.
const std::vector<std::string> report_plot_names = {"rain_probability", "rain_amount", "block_totals",
                                                    "return_levels",    "dry_spells",  "wet_spells"};

// Two runs with the same seed, one of them with --plot, must give the same standard output and the
// same series file: plotting may not draw random numbers or print anything of its own.
TEST_F(PlotProgram, ReportWritesRendersAndLeavesTheTextAlone) {
  if (!gnuplot_path()) GTEST_SKIP() << "gnuplot is not on PATH";
  const ombrix_test::ChildResult plain = run({"--seed=9", "--report", "--output=plain.txt", "25", "600"});
  const ombrix_test::ChildResult r =
      run({"--seed=9", "--report", "--plot=plots", "--output=plotted.txt", "25", "600"});
  // Asserted, because without a successful run the file checks would only repeat the failure.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // gnuplot said nothing
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(read_file(scratch() / "plotted.txt"), read_file(scratch() / "plain.txt"));
  for (const std::string& name : report_plot_names) {
    for (const char* ending : {".dat", ".gp", ".svg", ".png"})
      EXPECT_TRUE(fs::exists(scratch() / "plots" / (name + ending))) << name << ending;
    EXPECT_EQ(xml_problems(scratch() / "plots" / (name + ".svg"), scratch()), "") << name;
  }
  const std::string page = read_file(scratch() / "plots" / "index.html");
  // The searched text is the start of the tag that inline_svg produces, so the count is the number
  // of plots drawn into the page itself rather than linked.
  EXPECT_EQ(count_of(page, "<svg width=\"800\" height=\"500\""), report_plot_names.size());
  EXPECT_NE(page.find("seed 9 (--seed=9 replays this run), 25 years"), std::string::npos);
}

// A dated run's totals are its calendar months, named on the axis.
TEST_F(PlotProgram, DatedRunPlotsItsCalendarMonths) {
  if (!gnuplot_path()) GTEST_SKIP() << "gnuplot is not on PATH";
  const ombrix_test::ChildResult r =
      run({"--seed=9", "--report", "--start=2001-03-01", "--plot=plots", "--output=s.txt", "25", "600"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // month_totals takes the place of block_totals in a dated run; the two are not written together.
  EXPECT_FALSE(fs::exists(scratch() / "plots" / "block_totals.dat"));
  EXPECT_EQ(xml_problems(scratch() / "plots" / "month_totals.svg", scratch()), "");
  const std::string script = read_file(scratch() / "plots" / "month_totals.gp");
  // A year that starts on 1 March runs from March to February, so the first and the last label are
  // looked for.
  EXPECT_NE(script.find("Mar"), std::string::npos) << script;
  EXPECT_NE(script.find("Feb"), std::string::npos) << script;
}

TEST_F(PlotProgram, WithoutGnuplotTheFilesAreWrittenAndOneLineSaysHowToRender) {
  // An empty folder as the whole PATH hides gnuplot even on a machine that has it, so this test
  // needs no skip.
  fs::create_directory(scratch() / "empty_bin");
  // A rendering of an earlier run is no picture of this one.
  fs::create_directory(scratch() / "my plots");
  // Left behind, the old picture would be taken for one of this run, as it has the name that the
  // page would look for.
  ombrix_test::write_file(scratch() / "my plots" / "rain_amount.svg", "<svg>stale</svg>");
  const ombrix_test::ChildResult r =
      run({"--seed=9", "--report", "--plot=my plots", "--output=s.txt", "3", "600"},
          {"PATH=" + (scratch() / "empty_bin").string()});
  // A missing gnuplot is not an error: the data and scripts are complete and can be rendered
  // later.
  ASSERT_EQ(r.status, 0) << r.err;
  // The blank in the folder's name shows both uses: plain in the sentence, and quoted in the
  // command, so that it can be pasted into a shell.
  EXPECT_EQ(
      r.err,
      "Note: gnuplot is not on PATH; the plots' data and scripts are in my plots; to render them: cd 'my "
      "plots' && gnuplot *.gp\n");
  for (const std::string& name : report_plot_names) {
    EXPECT_TRUE(fs::exists(scratch() / "my plots" / (name + ".dat"))) << name;
    EXPECT_TRUE(fs::exists(scratch() / "my plots" / (name + ".gp"))) << name;
    // For rain_amount this checks that the stale file was removed, for the others that none was
    // made.
    EXPECT_FALSE(fs::exists(scratch() / "my plots" / (name + ".svg"))) << name;
  }
  const std::string page = read_file(scratch() / "my plots" / "index.html");
  // Each plot gets its own note on the page in place of the picture.
  EXPECT_EQ(count_of(page, "Not rendered: run <code>gnuplot "), report_plot_names.size()) << page;
}

// A format that makes a new file takes its years the other way: the plots'
// numbers are the same.
TEST_F(PlotProgram, EveryFormatFeedsThePlotsTheSameYears) {
  // The folder is never created, so gnuplot is not found and the test compares just the data
  // files.
  const std::vector<std::string> environment = {"PATH=" + (scratch() / "none").string()};  // no rendering
  // Same seed, same years and same rain as the run below; only the output format and the names
  // differ.
  ASSERT_EQ(run({"--seed=3", "--report", "--plot=tsv", "--output=a.txt", "6", "600"}, environment).status, 0);
  ASSERT_EQ(
      run({"--seed=3", "--report", "--plot=csv", "--format=csv", "--output=a.csv", "6", "600"}, environment)
          .status,
      0);
  for (const std::string& name : report_plot_names) {
    const std::string tsv = read_file(scratch() / "tsv" / (name + ".dat"));
    // Without this check two empty texts would count as equal and prove nothing.
    EXPECT_FALSE(tsv.empty()) << name;
    // Equality to the byte, which also holds the number formatting independent of the series
    // format.
    EXPECT_EQ(read_file(scratch() / "csv" / (name + ".dat")), tsv) << name;
  }
}

// A gnuplot that complains and fails: one warning a script, the run's status
// and text as without plots, and the page still written (with links).
TEST_F(PlotProgram, WhatGnuplotSaysIsAWarningAndTheStatusStaysTheRuns) {
  const fs::path bin = scratch() / "bin";
  fs::create_directory(bin);
  ombrix_test::write_file(bin / "gnuplot",
                          "#!/bin/sh\necho \"  \" >&2\necho \"line 3: no $2 today\" >&2\nexit 7\n");
  // The file needs its execute permission, or the search along PATH would pass it by.
  fs::permissions(bin / "gnuplot", fs::perms::owner_all);
  const ombrix_test::ChildResult plain = run({"--seed=2", "--report", "--output=a.txt", "3", "600"});
  // The scratch bin folder comes first in PATH, so this script is found before an installed
  // gnuplot.
  const ombrix_test::ChildResult r = run({"--seed=2", "--report", "--plot=p", "--output=b.txt", "3", "600"},
                                         {"PATH=" + bin.string() + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, plain.out);
  // One line for each script, in plotting order: a failure of the first must not keep the later
  // ones from being tried.
  std::string expected;
  for (const std::string& name : report_plot_names)
    expected.append("Warning: gnuplot ")
        .append(name)
        .append(".gp: failed (status 7): line 3: no ")
        .append(name)
        .append(".gp today\n");
  EXPECT_EQ(r.err, expected);
  EXPECT_TRUE(fs::exists(scratch() / "p" / "index.html"));
}

// Whether the process `pid` has ended (gone, or a zombie nobody reaps yet).
bool process_ended(const std::string& pid) {
  // On Linux this file holds one line of the form "123 (sleep) S ...", with the state letter after
  // the name in brackets.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  // No line to read means that the process is gone.
  if (!std::getline(stat, text)) return true;
  // The name may itself contain blanks and brackets, so the last closing bracket is the reliable
  // mark. In "123 (sleep) Z" it is at index 10 and the state two further on, at 12.
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] == 'Z';
}

// A gnuplot that never ends, with a child of its own: the rendering's one
// bound (shortened here) stops it and its whole process group, one warning
// says so, the later scripts are not run, and the page is still written.
TEST_F(PlotProgram, AGnuplotThatHangsIsKilledWithItsGroupAtTheBound) {
  const fs::path bin = scratch() / "bin";
  fs::create_directory(bin);
  // The script starts a sleep in the background, notes its process id and waits for it. It runs
  // inside the plot folder, so ../sleepers lands in the scratch folder. Killing the shell alone
  // would leave the sleep running, which is what the end of the test looks for.
  ombrix_test::write_file(
      bin / "gnuplot", "#!/bin/sh\necho \"line 1: waiting\" >&2\nsleep 10 &\necho $! >> ../sleepers\nwait\n");
  fs::permissions(bin / "gnuplot", fs::perms::owner_all);
  // The limit is lowered to half a second through the environment, so the test need not wait for
  // the default.
  const ombrix_test::ChildResult r = run(
      {"--seed=2", "--report", "--plot=p", "--output=b.txt", "3", "600"},
      {"PATH=" + bin.string() + ":/usr/bin:/bin", std::string(ombrix::rendering_limit_variable) + "=0.5"});
  EXPECT_EQ(r.status, 0);
  // A single warning that names the first plot shows that the limit covers the rendering as a
  // whole: with a limit per script there would be one line for each. What the script had said
  // before it was stopped is still reported.
  EXPECT_EQ(r.err,
            "Warning: gnuplot rain_probability.gp: stopped after the plots' time limit of 0.5 s; it and "
            "the plots after it are not rendered: line 1: waiting\n");
  EXPECT_TRUE(fs::exists(scratch() / "p" / "index.html"));
  const std::string sleepers = ombrix_test::read_file(scratch() / "sleepers");
  // An empty file would give an empty process id, and looking that up under /proc would test
  // nothing.
  ASSERT_FALSE(sleepers.empty());
  const std::string pid = sleepers.substr(0, sleepers.find('\n'));
  // The kill is sent before the run ends; its delivery is the system's.
  for (int look = 0; look < 500 && !process_ended(pid); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop waits for about 5 seconds at most. The sleep lasts 10, so when it is found ended
  // within that time it was killed and did not simply run out.
  EXPECT_TRUE(process_ended(pid)) << pid;
}

// A link where the report or a plot's file goes is refused as what it is,
// and the file it points to is left as it was.
struct LinkedOutput {
  // Shows which kind of output the link replaces.
  const char* name;
  const char* link;  // in the scratch folder, to ../victim.txt or victim.txt
  std::vector<std::string> arguments;
  // The two rows differ here: 2 for the report file and 3 for the plot file.
  int status;
  // Without its newline, which the test adds.
  const char* error;
};

class LinkedOutputs : public PlotProgram, public testing::WithParamInterface<LinkedOutput> {};

// Plants a link at the output's name, runs the program and then checks the message and the file
// behind the link.
TEST_P(LinkedOutputs, AreRefusedAsWhatTheyAre) {
  const LinkedOutput& row = GetParam();
  ombrix_test::write_file(scratch() / "victim.txt", "keep\n");
  // Made beforehand, so that the link can be put inside it. An existing plot folder is accepted,
  // so this alone causes no refusal.
  fs::create_directory(scratch() / "p");
  const fs::path link = scratch() / row.link;
  // A relative target is resolved from the folder of the link, so the one in p has to go up a
  // level to reach the same victim.txt.
  fs::create_symlink(link.parent_path() == scratch() ? "victim.txt" : "../victim.txt", link);
  const ombrix_test::ChildResult r = run(row.arguments, {"PATH=" + (scratch() / "none").string()});
  EXPECT_EQ(r.status, row.status);
  // Exact equality also shows that the note about a missing gnuplot is not printed after such an
  // error.
  EXPECT_EQ(r.err, std::string(row.error) + "\n");
  // Read by its own name: had the program written through the link, this text would have changed.
  EXPECT_EQ(ombrix_test::read_file(scratch() / "victim.txt"), "keep\n");
}

INSTANTIATE_TEST_SUITE_P(
    Plots, LinkedOutputs,
    testing::Values(
        LinkedOutput{"ReportFile",
                     "r.txt",
                     {"--seed=2", "--report", "--report-file=r.txt", "--output=b.txt", "3", "600"},
                     2,
                     "Error: \"r.txt\" is a symbolic link; a new report file replaces regular files only."},
        LinkedOutput{
            "PlotFile",
            "p/rain_amount.dat",
            {"--seed=2", "--report", "--plot=p", "--output=b.txt", "3", "600"},
            3,
            "Error: \"p/rain_amount.dat\" is a symbolic link; a new plot file replaces regular files "
            "only."}),
    ombrix_test::RowName());

// A gnuplot that writes megabytes to standard error: only its first bytes are
// kept, and the warning says they were cut.
TEST_F(PlotProgram, WhatAGnuplotSaysIsKeptToItsFirstBytes) {
  const fs::path bin = scratch() / "bin";
  fs::create_directory(bin);
  // The flood is ten million zero bytes after one readable line. The program has to keep reading
  // past what it stores, or the script would block on a full pipe or be cut off. The script's
  // status is that of head, its last command.
  ombrix_test::write_file(bin / "gnuplot",
                          "#!/bin/sh\necho \"line 1: flood\" >&2\nhead -c 10000000 /dev/zero >&2\n");
  fs::permissions(bin / "gnuplot", fs::perms::owner_all);
  // The usual folders stay in PATH because the script needs head.
  const ombrix_test::ChildResult r = run({"--seed=2", "--report", "--plot=p", "--output=b.txt", "3", "600"},
                                         {"PATH=" + bin.string() + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0);
  // There is no "failed" in these lines: the script ended with status 0, and its output alone
  // makes a warning.
  std::string expected;
  for (const std::string& name : report_plot_names)
    expected.append("Warning: gnuplot ")
        .append(name)
        .append(".gp: line 1: flood (its messages cut at the first 4096 bytes)\n");
  EXPECT_EQ(r.err, expected);
}

// The bound's setting: seconds above 0 up to a day, anything else the default.
TEST(RenderingLimit, ReadsSecondsAndFallsBackToTheMinute) {
  using std::chrono::milliseconds;
  // A null pointer is what getenv returns for a variable that is not set.
  EXPECT_EQ(ombrix::rendering_limit(nullptr), milliseconds(60'000));
  EXPECT_EQ(ombrix::rendering_limit("0.5"), milliseconds(500));
  // The setting can raise the limit above the default as well as lower it.
  EXPECT_EQ(ombrix::rendering_limit("120"), milliseconds(120'000));
  // The bad values cover an empty text, zero, a negative number, not a number, more than the
  // 86,400 seconds of a day, and trailing letters. A bad setting falls back to the default and
  // never means "no limit".
  for (const char* bad : {"", "0", "-1", "nan", "1e9", "5s"})
    EXPECT_EQ(ombrix::rendering_limit(bad), milliseconds(60'000)) << bad;
}

TEST_F(PlotProgram, FitPlotsTheRecordAgainstTheFittedModel) {
  if (!gnuplot_path()) GTEST_SKIP() << "gnuplot is not on PATH";
  // The record is made by the program itself, so the fit reads exactly twelve years in the
  // program's own format.
  ASSERT_EQ(run({"--seed=4", "--output=record.txt", "12", "700"}).status, 0);
  const ombrix_test::ChildResult plain = run({"--fit=record.txt"});
  const ombrix_test::ChildResult r = run({"--fit=record.txt", "--plot=fit"});
  ASSERT_EQ(r.status, 0) << r.err;
  // As with --report, adding --plot must change neither what is printed nor the messages of the
  // fit.
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, plain.err);
  for (const char* name :
       {"rain_probability", "rain_amount", "block_totals", "return_levels", "wet_spells", "dry_spells"})
    EXPECT_TRUE(fs::exists(scratch() / "fit" / (std::string(name) + ".svg"))) << name;
  // Twelve whole years: twelve observed maxima on the return-level plot, its
  // first block (the GEV curve fitted to them follows after two blank lines).
  const std::string data = read_file(scratch() / "fit" / "return_levels.dat");
  // Cuts out the first block. The + 1 keeps the newline that ends its last row, so the newlines in
  // points equal its lines.
  const std::string points = data.substr(0, data.find("\n\n\n") + 1);
  // Lines minus comment lines leaves the data rows. This relies on each comment line holding a
  // single # sign.
  EXPECT_EQ(count_of(points, "\n") - count_of(points, "#"), 12u) << data;
  EXPECT_NE(data.find("\n\n\n"), std::string::npos) << data;
  // The page carries the text of the fit too; its first 20 characters are enough to recognise it.
  EXPECT_NE(read_file(scratch() / "fit" / "index.html").find(plain.out.substr(0, 20)), std::string::npos);
}

// A command line that asks for plots but cannot have them.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* err;
};

class PlotRefusals : public PlotProgram, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PlotRefusals, SaysWhyAndDrawsNothing) {
  // Created for each row, although one row alone names it as the plot folder.
  ombrix_test::write_file(scratch() / "a_file", "x");
  const RefusalCase& c = GetParam();
  const ombrix_test::ChildResult r = run(c.arguments);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  // The refused runs that simulate would write s.txt, so its absence shows that they stopped
  // before the output was made.
  EXPECT_FALSE(fs::exists(scratch() / "s.txt"));
}

// Status 2 marks options that are wrong in themselves, and status 3 a folder that cannot be used,
// which depends on the disk.
INSTANTIATE_TEST_SUITE_P(
    Plots, PlotRefusals,
    testing::Values(
        RefusalCase{"WithoutReport",
                    {"--plot=p", "--output=s.txt", "3", "600"},
                    2,
                    "Error: option --plot=DIR goes with --report or --fit=FILE.\n"},
        RefusalCase{"WithoutFolder",
                    {"--plot=", "--report", "--output=s.txt", "3", "600"},
                    2,
                    "Error: option --plot needs a folder: --plot=DIR (with --report or --fit=FILE).\n"},
        RefusalCase{
            "ParentMissing",
            {"--plot=no/such", "--report", "--output=s.txt", "3", "600"},
            3,
            "Error: option --plot: cannot make the folder \"no/such\": its parent folder does not exist.\n"},
        RefusalCase{"AFileInTheWay",
                    {"--plot=a_file", "--report", "--output=s.txt", "3", "600"},
                    3,
                    "Error: option --plot: \"a_file\" is not a folder.\n"}),
    ombrix_test::RowName());

// --- The page in a real browser -------------------------------------------------

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t colours = 0;       // distinct pixel values
  double share_not_first = 0.0;  // of pixels unlike the top-left one
  // Empty when the decoding succeeded. Otherwise the counts above have not been filled in and must
  // not be used.
  std::string problem;
};

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 04 B0 is 1200. The
// cast to unsigned char matters where char is signed, since a byte from 0x80 up would otherwise
// set the higher bits. The caller makes sure that four bytes are there.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Decodes an 8-bit RGB or RGBA PNG (what Chromium's screenshots are) far
// enough to count its colours: the IDAT stream inflated by zlib and its
// rows' filters undone (PNG specification, section 9).
Png decode_png(const std::string& file) {
  Png png;
  // 33 bytes are the 8 of the signature and the 25 of the header chunk: 4 for the length, 4 for
  // the type, 13 of data and 4 of checksum. The fixed offsets below stay inside that.
  if (file.size() < 33 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    png.problem = "not a PNG";
    return png;
  }
  std::string compressed;
  // Stays -1 when no header chunk is found, which then ends as an unsupported colour type.
  int colour_type = -1;
  // Walks the chunks. Each has a 4-byte length, a 4-byte type, the data and a 4-byte checksum,
  // hence the data at + 8 and the step of 12 + length. The checksums are not looked at.
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = big_endian(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      png.width = big_endian(file, at + 8);
      png.height = big_endian(file, at + 12);
      if (file[at + 16] != 8) png.problem = "bit depth is not 8";
      colour_type = static_cast<unsigned char>(file[at + 17]);
    } else if (type == "IDAT") {
      // The image data may be split over several IDAT chunks at arbitrary places. Together they
      // are one zlib stream, so they have to be joined before inflating.
      compressed += file.substr(at + 8, length);
    }
    at += 12 + length;
  }
  // Type 6 is RGBA and type 2 is RGB. Zero channels marks the other types, which are reported as a
  // problem.
  const std::size_t channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : 0;
  if (channels == 0) png.problem = "colour type " + std::to_string(colour_type);
  if (!png.problem.empty()) return png;
  const std::size_t stride = png.width * channels;
  // Each row is stored with one filter byte before its pixels, hence stride + 1. An RGB image of
  // 1200 by 2000 has a stride of 3600 and inflates to 3601 * 2000 = 7,202,000 bytes.
  std::string raw((stride + 1) * png.height, '\0');
  // zlib reads the room available from this variable and puts the number of bytes written back
  // into it. A shorter stream would succeed, so the size is compared as well.
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                 reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      size != raw.size()) {
    png.problem = "IDAT does not inflate to the image's size";
    return png;
  }
  std::vector<std::uint8_t> pixels(stride * png.height);
  // Rows go from top to bottom and bytes from left to right, because a filter predicts from
  // neighbours that must already be undone.
  for (std::size_t y = 0; y < png.height; ++y) {
    const auto filter = static_cast<std::uint8_t>(raw[y * (stride + 1)]);
    for (std::size_t x = 0; x < stride; ++x) {
      const auto byte = static_cast<std::uint8_t>(raw[y * (stride + 1) + 1 + x]);
      // a is the same channel of the pixel to the left, b of the one above and c of the one above
      // left. Neighbours outside the image count as 0.
      const int a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const int b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const int c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      // Filter 0 stores the bytes as they are, so the prediction stays 0.
      int predicted = 0;
      if (filter == 1) predicted = a;
      if (filter == 2) predicted = b;
      // Added as int, so 255 + 255 does not wrap before it is halved.
      if (filter == 3) predicted = (a + b) / 2;
      if (filter == 4) {
        // The Paeth filter picks the neighbour nearest to a + b - c. With a = 10, b = 20 and c =
        // 12, p is 18 and the distances are 8, 2 and 6, so b is taken. Ties go to a, then b, then
        // c; another order would decode some pixels wrongly and spoil those after them.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The sum is taken modulo 256, as the filter was: 250 + 10 gives 4.
      pixels[y * stride + x] = static_cast<std::uint8_t>(byte + predicted);
    }
  }
  std::set<std::uint32_t> colours;
  std::size_t unlike_first = 0;
  // One step per pixel. Up to four channels of 8 bits fit into the 32-bit value, so different
  // pixels give different values.
  for (std::size_t i = 0; i < pixels.size(); i += channels) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < channels; ++k) value = value << 8 | pixels[i + k];
    colours.insert(value);
    // Compares with the pixel at the top left, which in a page's screenshot is its background.
    if (!std::equal(pixels.begin() + static_cast<std::ptrdiff_t>(i),
                    pixels.begin() + static_cast<std::ptrdiff_t>(i + channels), pixels.begin()))
      ++unlike_first;
  }
  png.colours = colours.size();
  png.share_not_first = static_cast<double>(unlike_first) / static_cast<double>(png.width * png.height);
  return png;
}

// Looks at the page in two ways: the document as the browser parsed it, and a picture of the
// window. Each is a separate start of the browser.
TEST_F(PlotProgram, ThePageRendersInAHeadlessBrowser) {
  const std::optional<std::string> chromium = ombrix::find_on_path("chromium", ombrix::process_path());
  if (!chromium) GTEST_SKIP() << "chromium is not on PATH (tools/install-deps installs it)";
  if (!gnuplot_path()) GTEST_SKIP() << "gnuplot is not on PATH";
  ASSERT_EQ(run({"--seed=9", "--report", "--plot=plots", "--output=s.txt", "20", "600"}).status, 0);
  // The scratch path begins with a slash, so the address gets the three slashes of a local file.
  const std::string url = "file://" + (scratch() / "plots" / "index.html").string();
  // A profile of its own in the scratch folder: nothing of the user's is read or left.
  const std::vector<std::string> browser = {*chromium,
                                            "--headless=new",
                                            "--no-sandbox",
                                            "--disable-gpu",
                                            "--user-data-dir=" + (scratch() / "profile").string(),
                                            "--window-size=1200,2000"};
  ombrix_test::ChildSpec spec;
  spec.directory = scratch();
  spec.streams = scratch();
  // argv is set anew from the common options before each start, so that the arguments of one start
  // do not carry over to the next.
  spec.argv = browser;
  // --dump-dom prints the parsed document to standard output instead of showing it.
  spec.argv.insert(spec.argv.end(), {"--dump-dom", url});
  const ombrix_test::ChildResult dom = ombrix_test::run_child(spec);
  ASSERT_EQ(dom.status, 0) << dom.err;
  // The page loaded (its heading is there) with every plot inline at its size.
  EXPECT_NE(dom.out.find("<h1>Ombrix run: 20 years, seed 9</h1>"), std::string::npos)
      << dom.out.substr(0, 500);
  // The browser writes attributes with one blank between them, so the line break that gnuplot
  // leaves before viewBox is gone here. The match also shows that the SVG was parsed as an element
  // and not as text.
  EXPECT_EQ(count_of(dom.out, "<svg width=\"800\" height=\"500\" viewBox=\"0 0 800 500\""),
            report_plot_names.size());
  for (const std::string& name : report_plot_names)
    EXPECT_NE(dom.out.find("<figure id=\"" + name + "\">"), std::string::npos) << name;

  spec.argv = browser;
  const fs::path shot = scratch() / "shot.png";
  spec.argv.insert(spec.argv.end(), {"--screenshot=" + shot.string(), url});
  const ombrix_test::ChildResult screenshot = ombrix_test::run_child(spec);
  ASSERT_EQ(screenshot.status, 0) << screenshot.err;
  // The picture is decoded instead of compared with a stored one, because fonts and antialiasing
  // differ between machines.
  const Png png = decode_png(read_file(shot));
  ASSERT_EQ(png.problem, "");
  // The size given by --window-size; another one would mean that the shares below are taken of a
  // different area.
  EXPECT_EQ(png.width, 1200u);
  EXPECT_EQ(png.height, 2000u);
  // Text, tables and two plots in the window: many colours (antialiasing,
  // the curves'), and far more than a sliver of the page unlike its
  // background.
  EXPECT_GT(png.colours, 16u);
  // Of 1200 * 2000 = 2,400,000 pixels, more than 120,000 must differ from the background.
  EXPECT_GT(png.share_not_first, 0.05);

  // The same decoding of a blank page's screenshot finds one colour: the
  // counts above are the page's, not the decoder's.
  ombrix_test::write_file(scratch() / "blank.html", "<!DOCTYPE html><html><body></body></html>\n");
  spec.argv = browser;
  // Uses the same browser options and the same window, so the page is the one thing that differs
  // from the shot above.
  spec.argv.insert(spec.argv.end(), {"--screenshot=" + (scratch() / "blank.png").string(),
                                     "file://" + (scratch() / "blank.html").string()});
  ASSERT_EQ(ombrix_test::run_child(spec).status, 0);
  const Png blank = decode_png(read_file(scratch() / "blank.png"));
  ASSERT_EQ(blank.problem, "");
  // One colour means that the top-left pixel equals all the others, so the share must be exactly 0
  // and needs no tolerance.
  EXPECT_EQ(blank.colours, 1u);
  EXPECT_EQ(blank.share_not_first, 0.0);
}

}  // namespace
