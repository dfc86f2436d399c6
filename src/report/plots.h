// Plots of a run or a fit as gnuplot input, and the HTML page that shows them.
//
// Each plot becomes two files in a folder: NAME.dat, the numbers in
// whitespace-separated columns under a comment header (one block per series,
// blocks separated by two blank lines, as gnuplot's `index` counts them), and
// NAME.gp, a gnuplot script that draws them into NAME.svg and NAME.png. The
// program itself draws nothing: gnuplot, run by the driver or by the user
// (`cd DIR && gnuplot *.gp`), does the rendering, so no plotting library is
// linked in.
//
// The page, DIR/index.html, is static (no scripts): the run's tables as text
// and each plot's SVG embedded inline, so that the one file shows the whole
// run in a browser.
//
// Nothing here prints or runs a process; failures come back as one line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

// How a series is drawn, so that the observed and the model are told apart
// by shape as well as colour (a greyscale print, a colour-blind reader):
// observations are open markers, the model's curves solid lines, a curve
// fitted to the observations a dashed line, and the spread of the model's
// simulated windows a pale band behind them.
struct PlotSeries {
  enum class Style { line, points, bars, dashed, band };
  std::string label;  // the legend's text
  // Pairs of coordinates, x.size() == y.size(); a value that is not a finite
  // number is no point (a gap in a line).
  std::vector<double> x;
  std::vector<double> y;
  Style style = Style::line;
  // A band's upper edge (y is its lower edge), y_high.size() == x.size();
  // empty for every other style.
  std::vector<double> y_high;
  // Markers drawn at every n-th point only (from the first), for a dense
  // series whose markers would run into a band of their own; the data file
  // keeps every point. 1: every point.
  int every = 1;
};

struct Plot {
  // The file stem: letters, digits, '_' and '-' only, not empty.
  std::string name;
  std::string title;
  std::string x_label;  // with units, e.g. "day of the model's year"
  std::string y_label;  // with units, e.g. "mean rain of a rainy day (mm)"
  // A return-level plot: x is the return period T in years (T > 1), drawn on
  // the Gumbel reduced variate -ln(-ln(1 - 1/T)) with its ticks labelled in
  // years; points at T of 1 or less are left out.
  bool gumbel_x = false;
  // A logarithmic y axis; points with y of 0 or less are left out.
  bool log_y = false;
  // A y axis of fixed extent, low < high (e.g. 0 to 1 for a chance); none:
  // the data's.
  std::optional<std::pair<double, double>> y_range;
  // An x axis of fixed extent, low < high; none: the data's.
  std::optional<std::pair<double, double>> x_range;
  // Ticks with text of their own at these x (e.g. the blocks of the year);
  // none: gnuplot's own ticks.
  std::vector<std::pair<double, std::string>> x_ticks;
  std::vector<PlotSeries> series;
};

// The size both renderings take (pixels).
inline constexpr int plot_width = 800;
inline constexpr int plot_height = 500;

// Whether `name` may be a plot's file stem.
bool is_plot_name(std::string_view name);

// The Gumbel reduced variate of the return period `years`: -ln(-ln(1 - 1/T)).
// NaN for T of 1 or less (no such return period).
double gumbel_reduced_variate(double years);

// Annual maxima placed by Gringorten's plotting positions: sorted ascending,
// the i-th largest of n has the exceedance probability (i - 0.44) / (n + 0.12)
// (Gringorten 1963, nearly unbiased for the Gumbel distribution) and so the
// return period T = (n + 0.12) / (i - 0.44) years. Values that are not
// numbers are left out; equal values get consecutive positions.
struct ReturnPoints {
  std::vector<double> years;   // T, ascending
  std::vector<double> values;  // the maxima, ascending
};
ReturnPoints gringorten_points(std::vector<double> maxima);

// The texts of the two files (exact, for tests). A band's block has its
// upper edge as a further column. Bands are drawn first, then bars, lines
// and points, so that nothing is hidden behind a band; the data file keeps
// the series' order. Precondition: is_plot_name(plot.name) and every
// series' x and y (and a band's y_high) are the same length.
std::string plot_data_text(const Plot& plot);
std::string plot_script_text(const Plot& plot);

// Writes DIR/NAME.dat and DIR/NAME.gp for every plot, each file appearing
// whole (replacing a regular file of that name). Returns empty, or one line
// naming the file that could not be written and why. Precondition: DIR is an
// existing folder; the plots' names are distinct plot names.
std::string write_plot_files(const std::string& dir, const std::vector<Plot>& plots);

// A part of the page: rows of cells whose first row is the heading (an HTML
// table), or preformatted text (the program's own text, folded away under
// its title so that it does not push the figures down), or with `command`
// a command line to paste, in a block that wraps and is selected whole by
// a click.
struct PageTable {
  std::string title;
  std::string text;
  std::vector<std::vector<std::string>> rows;
  bool command = false;
};

// The page's text: the title, the command lines, the figures, then the
// tables, then the folded texts, each group in the order given.
// `svg_of(name)` gives the rendered SVG of a plot, or empty when it was not
// rendered: such a plot is shown by a link to NAME.svg, so that rendering
// the scripts afterwards makes it appear. Every text is escaped for HTML;
// the SVGs' ids are made the plot's own, so that several in one page do not
// share their symbols.
std::string html_page_text(std::string_view title, const std::vector<PageTable>& tables,
                           const std::vector<Plot>& plots,
                           const std::function<std::string(const std::string& name)>& svg_of);

// Writes DIR/index.html, embedding each plot's DIR/NAME.svg where it exists.
// Returns empty, or one line saying what failed.
std::string write_html_page(const std::string& dir, std::string_view title,
                            const std::vector<PageTable>& tables, const std::vector<Plot>& plots);

// HTML with `<`, `>`, `&`, `"` and `'` written as references.
std::string html_escaped(std::string_view text);

// One SVG document as an element of a page: the XML declaration and anything
// before the <svg> element dropped, the plot's size set on it, and each id
// (and the references to it) prefixed with `prefix` and '-'.
std::string inline_svg(std::string_view svg, std::string_view prefix);

}  // namespace ombrix
