#include "report/plots.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "model/record_text.h"
#include "output/file_kind.h"
#include "output/new_file.h"

namespace ombrix {

namespace {

// The shortest text that reads back to the same double; "NaN" for a value
// that is no number, which the scripts declare missing.
std::string number_text(double value) {
  if (!std::isfinite(value)) return "NaN";
  return shortest_text(value);
}

// A text in gnuplot's single quotes, where nothing is an escape but a doubled
// quote; a line end would end the command, so it becomes a blank.
std::string gp_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "''";
    else if (c == '\n' || c == '\r')
      quoted += ' ';
    else
      quoted += c;
  }
  return quoted + "'";
}

// A comment line of the data file: the text on one line.
std::string comment_text(std::string_view text) {
  std::string line(text);
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\r', ' ');
  return line;
}

// A point as the script draws it: x on the axis (the reduced variate on a
// Gumbel axis) and y, or none when the axes cannot show it.
std::optional<std::pair<double, double>> drawn_point(const Plot& plot, double x, double y) {
  const double axis_x = plot.gumbel_x ? gumbel_reduced_variate(x) : x;
  if (!std::isfinite(axis_x) || !std::isfinite(y)) return std::nullopt;
  if (plot.log_y && y <= 0.0) return std::nullopt;
  return std::pair{axis_x, y};
}

bool has_points(const Plot& plot, const PlotSeries& series) {
  for (std::size_t i = 0; i < series.x.size(); ++i)
    if (drawn_point(plot, series.x[i], series.y[i])) return true;
  return false;
}

// Return periods labelled on a Gumbel axis: those within the data's range
// are shown (gnuplot leaves out ticks beyond the axis).
constexpr std::array<double, 17> gumbel_ticks = {1.1, 1.5, 2,    3,    5,    10,  20,  50, 100,
                                                 200, 500, 1000, 2000, 5000, 1e4, 1e5, 1e6};

// A return period as its tick says it: "1.5", "100", "1000000".
std::string tick_label(double years) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, years, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// The same to two significant digits, for a tick at the data's own ends.
std::string rounded_tick_label(double years) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2g", years);
  double value = 0.0;
  std::from_chars(buffer, buffer + std::strlen(buffer), value);
  return tick_label(value);
}

struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void take(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  bool empty() const { return low > high; }
};

// "[low:high]" around a single value, where gnuplot would warn of an empty
// range and widen it itself.
std::string range_around(double v, bool logarithmic) {
  if (logarithmic) return "[" + number_text(v / 2.0) + ":" + number_text(v * 2.0) + "]";
  const double half = v == 0.0 ? 1.0 : std::abs(v) / 2.0;
  return "[" + number_text(v - half) + ":" + number_text(v + half) + "]";
}

}  // namespace

bool is_plot_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

double gumbel_reduced_variate(double years) {
  if (!(years > 1.0)) return quiet_nan;
  // log1p keeps the precision of 1 - 1/T for long return periods.
  return -std::log(-std::log1p(-1.0 / years));
}

ReturnPoints gringorten_points(std::vector<double> maxima) {
  std::erase_if(maxima, [](double v) { return std::isnan(v); });
  std::ranges::sort(maxima);
  ReturnPoints points;
  const double n = static_cast<double>(maxima.size());
  points.years.reserve(maxima.size());
  for (std::size_t k = 0; k < maxima.size(); ++k) {
    // The k-th smallest (from 0) is the (n - k)-th largest.
    const double rank_from_top = n - static_cast<double>(k);
    points.years.push_back((n + 0.12) / (rank_from_top - 0.44));
  }
  points.values = std::move(maxima);
  return points;
}

std::string plot_data_text(const Plot& plot) {
  std::string text = "# " + comment_text(plot.title) + "\n";
  const std::string x_name = plot.gumbel_x ? "return period T (years), Gumbel reduced variate -ln(-ln(1-1/T))"
                                           : comment_text(plot.x_label);
  text += "# columns: " + x_name + ", " + comment_text(plot.y_label) + "\n";
  text += "# one block per series, blocks separated by two blank lines (gnuplot's index from 0)\n";
  for (std::size_t s = 0; s < plot.series.size(); ++s) {
    const PlotSeries& series = plot.series[s];
    if (s > 0) text += "\n\n";
    text += "# index " + std::to_string(s) + ": " + comment_text(series.label) + "\n";
    // A series without points keeps its block, so that the blocks after it
    // keep their index.
    if (series.x.empty()) text += plot.gumbel_x ? "NaN NaN NaN\n" : "NaN NaN\n";
    for (std::size_t i = 0; i < series.x.size(); ++i) {
      text += number_text(series.x[i]);
      if (plot.gumbel_x) text += ' ' + number_text(gumbel_reduced_variate(series.x[i]));
      text += ' ' + number_text(series.y[i]) + '\n';
    }
  }
  return text;
}

namespace {

// The series a script draws (those with points: gnuplot warns of a block
// with none), their indexes in the data file, how many are bars, and the
// ranges their points span.
struct DrawnSeries {
  std::vector<const PlotSeries*> series;
  std::vector<std::size_t> indexes;
  std::size_t bars = 0;
  Range x_range, y_range;
};

DrawnSeries drawn_series(const Plot& plot) {
  DrawnSeries d;
  for (std::size_t s = 0; s < plot.series.size(); ++s) {
    const PlotSeries& series = plot.series[s];
    if (!has_points(plot, series)) continue;
    d.series.push_back(&series);
    d.indexes.push_back(s);
    if (series.style == PlotSeries::Style::bars) ++d.bars;
    for (std::size_t i = 0; i < series.x.size(); ++i) {
      if (const auto point = drawn_point(plot, series.x[i], series.y[i])) {
        d.x_range.take(point->first);
        d.y_range.take(point->second);
      }
    }
  }
  return d;
}

// The title, labels, key and grid.
std::string script_preamble(const Plot& plot) {
  std::string gp = "# " + comment_text(plot.title) + "\n";
  gp += "# Renders " + plot.name + ".svg and " + plot.name + ".png from " + plot.name + ".dat: gnuplot " +
        plot.name + ".gp\n";
  gp += "set datafile missing 'NaN'\n";
  // Texts are taken as they are: enhanced mode would read '_' and '^' in a
  // label as sub- and superscripts.
  gp += "set title " + gp_quoted(plot.title) + " noenhanced\n";
  gp += "set xlabel " + gp_quoted(plot.x_label) + " noenhanced\n";
  gp += "set ylabel " + gp_quoted(plot.y_label) + " noenhanced\n";
  gp += "set key outside below horizontal noenhanced\n";
  gp += "set grid\n";
  if (plot.log_y) gp += "set logscale y\nset format y '%g'\n";
  return gp;
}

// "set xtics (...)" from (position, label) pairs.
std::string xtics_text(const std::vector<std::pair<double, std::string>>& ticks) {
  std::string gp = "set xtics (";
  for (std::size_t t = 0; t < ticks.size(); ++t)
    gp += (t > 0 ? ", " : "") + gp_quoted(ticks[t].second) + " " + number_text(ticks[t].first);
  return gp + ")";
}

// The x axis of return periods on the Gumbel scale: the points' span with a
// margin, and only the ticks on it, as gnuplot would otherwise make room for
// the labels of all. Widens `x_range` by the margin.
std::string gumbel_axis(Range& x_range) {
  std::string gp;
  if (x_range.low < x_range.high) {
    const double margin = 0.03 * (x_range.high - x_range.low);
    x_range.low -= margin;
    x_range.high += margin;
    gp += "set xrange [" + number_text(x_range.low) + ":" + number_text(x_range.high) + "]\n";
  }
  std::vector<std::pair<double, std::string>> ticks;
  for (const double years : gumbel_ticks) {
    const double at = gumbel_reduced_variate(years);
    if (at >= x_range.low && at <= x_range.high) ticks.emplace_back(at, tick_label(years));
  }
  if (ticks.size() < 2) {
    // Too short a span for the round periods: the points' own ends.
    ticks.clear();
    for (const double at : {x_range.low, x_range.high}) {
      const double years = 1.0 / -std::expm1(-std::exp(-at));  // the inverse of the reduced variate
      ticks.emplace_back(at, rounded_tick_label(years));
    }
    if (ticks.front().second == ticks.back().second) ticks.pop_back();
  }
  return gp + xtics_text(ticks) + "\n";
}

// The bars' width and fill, and the ranges: an empty frame that says so when
// nothing is drawn (gnuplot refuses a plot without points), else a range
// around a single value where gnuplot would warn of an empty one.
std::string script_ranges(const Plot& plot, DrawnSeries& d, double bar_width) {
  std::string gp;
  if (d.bars > 0) {
    gp += "set boxwidth " + number_text(bar_width) + " absolute\n";
    gp += "set style fill solid 0.6 border -1\n";
    d.x_range.low -= 0.5;
    d.x_range.high += 0.5;
  }
  if (d.series.empty()) {
    gp += "set xrange [0:1]\nset yrange [" + std::string(plot.log_y ? "1:10" : "0:1") + "]\n";
    gp += "set label 1 'no data' at graph 0.5, graph 0.5 center\n";
    gp += "unset key\n";
    return gp;
  }
  if (d.x_range.low == d.x_range.high) gp += "set xrange " + range_around(d.x_range.low, false) + "\n";
  if (plot.y_range)
    gp += "set yrange [" + number_text(plot.y_range->first) + ":" + number_text(plot.y_range->second) + "]\n";
  else if (d.bars > 0 && !plot.log_y && d.y_range.low >= 0.0)
    gp += d.y_range.high > 0.0 ? "set yrange [0:*]\n" : "set yrange [0:1]\n";
  else if (d.y_range.low == d.y_range.high)
    gp += "set yrange " + range_around(d.y_range.low, plot.log_y) + "\n";
  return gp;
}

// The plot command: bars of several series side by side on each x.
std::string plot_command(const Plot& plot, const DrawnSeries& d, double bar_width) {
  std::string command = "plot ";
  if (d.series.empty()) command += "NaN notitle";
  const std::string data = gp_quoted(plot.name + ".dat");
  const std::string y_column = plot.gumbel_x ? "3" : "2";
  const std::string x_column = plot.gumbel_x ? "2" : "1";
  std::size_t bar = 0;
  for (std::size_t k = 0; k < d.series.size(); ++k) {
    const PlotSeries& series = *d.series[k];
    if (k > 0) command += ", \\\n     ";
    command += data + " index " + std::to_string(d.indexes[k]) + " using ";
    if (series.style == PlotSeries::Style::bars) {
      const double offset = (static_cast<double>(bar) - static_cast<double>(d.bars - 1) / 2.0) * bar_width;
      ++bar;
      command.append("($").append(x_column).append(" + ").append(number_text(offset)).append("):");
      command.append(y_column).append(" with boxes");
    } else {
      command.append(x_column).append(":").append(y_column);
      command.append(series.style == PlotSeries::Style::line ? " with lines lw 2"
                                                             : " with points pt 7 ps 0.6");
    }
    command += " title " + gp_quoted(series.label) + " noenhanced";
  }
  return command;
}

}  // namespace

std::string plot_script_text(const Plot& plot) {
  const std::string size = std::to_string(plot_width) + "," + std::to_string(plot_height);
  std::string gp = script_preamble(plot);
  DrawnSeries drawn = drawn_series(plot);
  if (plot.gumbel_x && !drawn.series.empty()) {
    gp += gumbel_axis(drawn.x_range);
  } else if (!plot.x_ticks.empty()) {
    gp += xtics_text(plot.x_ticks) + " rotate by -45\n";
  }
  // Bars of several series stand side by side on each x, together 0.8 of
  // the axis' unit wide.
  const double bar_width = drawn.bars > 0 ? 0.8 / static_cast<double>(drawn.bars) : 0.0;
  gp += script_ranges(plot, drawn, bar_width);
  const std::string command = plot_command(plot, drawn, bar_width);

  gp += "set terminal svg size " + size + " dynamic enhanced name " + gp_quoted(plot.name) + "\n";
  gp += "set output " + gp_quoted(plot.name + ".svg") + "\n";
  gp += command + "\n";
  gp += "set output\n";
  // pngcairo draws smoother lines; gnuplot builds without cairo have png.
  gp += "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n";
  gp += "  set terminal pngcairo size " + size + " enhanced\n";
  gp += "} else {\n";
  gp += "  set terminal png size " + size + " enhanced\n";
  gp += "}\n";
  gp += "set output " + gp_quoted(plot.name + ".png") + "\n";
  gp += "replot\n";
  gp += "set output\n";
  return gp;
}

namespace {

std::string write_whole_file(const std::string& path, const std::string& text) {
  if (std::string refusal = refuse_non_regular(path, "plot file"); !refusal.empty()) return refusal;
  std::string failure;
  std::optional<NewFile> file = NewFile::create(path, true, failure);
  if (!file) return failure;
  if (!file->write(text.data(), text.size()) || !file->finish()) return file->failure();
  return {};
}

std::string in_dir(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The whole of a file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::string write_plot_files(const std::string& dir, const std::vector<Plot>& plots) {
  for (const Plot& plot : plots) {
    if (std::string failure = write_whole_file(in_dir(dir, plot.name + ".dat"), plot_data_text(plot));
        !failure.empty())
      return failure;
    if (std::string failure = write_whole_file(in_dir(dir, plot.name + ".gp"), plot_script_text(plot));
        !failure.empty())
      return failure;
  }
  return {};
}

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string inline_svg(std::string_view svg, std::string_view prefix) {
  const std::size_t start = svg.find("<svg");
  if (start == std::string_view::npos) return {};
  svg.remove_prefix(start);
  // gnuplot's "dynamic" SVG has a viewBox and no size: the page gives it the
  // size it was drawn for.
  std::string text =
      "<svg width=\"" + std::to_string(plot_width) + "\" height=\"" + std::to_string(plot_height) + "\"";
  svg.remove_prefix(4);
  // The ids and the references to them, in the forms gnuplot writes them.
  static constexpr std::array<std::string_view, 5> markers = {"id=\"", "id='", "href=\"#", "href='#",
                                                              "url(#"};
  while (!svg.empty()) {
    std::size_t next = std::string_view::npos;
    std::string_view marker;
    for (const std::string_view m : markers) {
      const std::size_t at = svg.find(m);
      if (at < next) {
        next = at;
        marker = m;
      }
    }
    if (next == std::string_view::npos) break;
    // "id=" only as an attribute of its own, not the end of another name
    // ("grid=").
    const bool attribute = next == 0 || marker.front() != 'i' || svg[next - 1] == ' ' ||
                           svg[next - 1] == '\t' || svg[next - 1] == '\n';
    text.append(svg.substr(0, next + marker.size()));
    if (attribute) text.append(prefix).append("-");
    svg.remove_prefix(next + marker.size());
  }
  text.append(svg);
  return text;
}

std::string html_page_text(std::string_view title, const std::vector<PageTable>& tables,
                           const std::vector<Plot>& plots,
                           const std::function<std::string(const std::string& name)>& svg_of) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // The page runs nothing, and says so to the browser.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "img-src 'self' data:\">\n"
      "<title>" +
      html_escaped(title) +
      "</title>\n"
      "<style>\n"
      "body { font-family: sans-serif; margin: 2em auto; max-width: 60em; padding: 0 1em; color: #222; "
      "background: #fff; }\n"
      "pre { background: #f4f4f4; padding: 0.8em; overflow-x: auto; }\n"
      "table { border-collapse: collapse; }\n"
      "td, th { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }\n"
      "td:first-child, th:first-child { text-align: left; }\n"
      "figure { margin: 1.5em 0; }\n"
      "figcaption { font-weight: bold; margin-bottom: 0.4em; }\n"
      "</style>\n</head>\n<body>\n<h1>" +
      html_escaped(title) + "</h1>\n";
  for (const PageTable& table : tables) {
    page += "<section>\n<h2>" + html_escaped(table.title) + "</h2>\n";
    if (!table.text.empty()) page += "<pre>" + html_escaped(table.text) + "</pre>\n";
    if (!table.rows.empty()) {
      page += "<table>\n";
      for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const char* cell = r == 0 ? "th" : "td";
        page += "<tr>";
        for (const std::string& text : table.rows[r])
          page += std::string("<") + cell + ">" + html_escaped(text) + "</" + cell + ">";
        page += "</tr>\n";
      }
      page += "</table>\n";
    }
    page += "</section>\n";
  }
  if (!plots.empty()) page += "<h2>Plots</h2>\n";
  for (const Plot& plot : plots) {
    page += "<figure id=\"" + plot.name + "\">\n<figcaption>" + html_escaped(plot.title) + "</figcaption>\n";
    const std::string svg = inline_svg(svg_of(plot.name), plot.name);
    if (!svg.empty()) {
      page += svg;
      if (page.back() != '\n') page += '\n';
    } else {
      // Not rendered (yet): the file gnuplot will make beside the page.
      page += "<p>Not rendered: run <code>gnuplot " + plot.name +
              ".gp</code> in this folder, then open <a href=\"" + plot.name + ".svg\">" + plot.name +
              ".svg</a>.</p>\n";
    }
    page += "</figure>\n";
  }
  return page + "</body>\n</html>\n";
}

std::string write_html_page(const std::string& dir, std::string_view title,
                            const std::vector<PageTable>& tables, const std::vector<Plot>& plots) {
  const auto svg_of = [&dir](const std::string& name) {
    return read_whole_file(in_dir(dir, name + ".svg")).value_or(std::string());
  };
  return write_whole_file(in_dir(dir, "index.html"), html_page_text(title, tables, plots, svg_of));
}

}  // namespace ombrix
