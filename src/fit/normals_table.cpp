/*
 * Turns CSV text into a NormalsTable in stages, the first failure ending the read with one
 * message. The text is split into rows that keep their line numbers, the header maps each known
 * column to its position, and each data row goes to the place its month number gives. The parser
 * owns the column map, the table and the flags of months seen, and hands them to the helpers to
 * fill. Helpers that return a string report success by an empty one. The months' completeness and
 * then check_normals come last, as both need the whole table.
 */
#include "fit/normals_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "csv/csv_rows.h"

namespace ombrix {

namespace {

// A cell as a message shows it: quoted, at most 40 bytes, a control
// character as '?', so the message stays one line.
std::string shown(std::string_view text) {
  std::string out(text.substr(0, 40));
  // Without the cast, bytes from 0x80 up are negative where char is signed, so the letters of
  // UTF-8 text would turn into '?' too.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "\"" + out + (text.size() > 40 ? "...\"" : "\"");
}

std::optional<double> number_of(std::string_view text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text, so "12mm" is refused although 12 parses;
  // from_chars also accepts "inf" and "nan", hence the finiteness test.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

// The enumerators index column_names, Fields and a row's values alike, so their order must stay
// that of column_names, with column_count last.
enum Column : std::size_t { month, total_mm, wet_days, p_ww, p_wd, sd_total_mm, column_count };
constexpr std::array<std::string_view, column_count> column_names = {"month", "total_mm", "wet_days",
                                                                     "p_ww",  "p_wd",     "sd_total_mm"};

// Each column's field in the header, or a reason.
using Fields = std::array<std::optional<std::size_t>, column_count>;
std::string header_fields(const std::vector<std::string>& header, Fields& fields) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    const auto* found = std::ranges::find(column_names, header[i]);
    if (found == column_names.end())
      return "unknown column " + shown(header[i]) + " (month, total_mm, wet_days, p_ww, p_wd, sd_total_mm)";
    // The place in column_names is the Column value: a header "total_mm,month" sets
    // fields[total_mm] to 0 and fields[month] to 1.
    auto& field = fields[static_cast<std::size_t>(found - column_names.begin())];
    if (field) return "the column " + shown(header[i]) + " is named twice";
    field = i;
  }
  if (!fields[month]) return "no month column";
  if (!fields[total_mm]) return "no total_mm column";
  return {};
}

bool blank(const std::vector<std::string>& row) {
  return std::ranges::all_of(row, [](const std::string& f) { return f.empty(); });
}

// One data row of `width` fields (the header's) into its month's place of
// `table`; `seen` marks the months read.
std::string read_row(const std::vector<std::string>& row, std::size_t width, const Fields& fields,
                     NormalsTable& table, std::array<bool, 12>& seen) {
  // Must precede the cell lookups: the positions in `fields` are below `width`, so an equal size
  // keeps them inside the row.
  if (row.size() != width)
    return "the row has " + std::to_string(row.size()) + " fields, the header " + std::to_string(width);
  std::array<std::optional<double>, column_count> values{};
  for (std::size_t c = 0; c < column_count; ++c) {
    // A column the header leaves out stays nullopt and reaches the table so; a named column with
    // an empty cell is refused below.
    if (!fields[c]) continue;
    const std::string& cell = row[*fields[c]];
    values[c] = number_of(cell);
    if (!values[c]) return std::string(column_names[c]) + ": " + shown(cell) + " is not a number";
  }
  const double m = *values[month];
  // Tested as a double before the cast, since converting a negative or too large value to an
  // integer is undefined; 2.5 fails the floor test.
  if (!(m >= 1.0 && m <= 12.0 && m == std::floor(m)))
    return "month: " + shown(row[*fields[month]]) + " is not 1 to 12";
  const auto index = static_cast<std::size_t>(m) - 1;
  if (seen[index]) return "month " + std::to_string(index + 1) + " is given twice";
  seen[index] = true;
  NormalsRow& out = table.months[index];
  out.total_mm = *values[total_mm];
  out.wet_days = values[wet_days];
  out.p_ww = values[p_ww];
  out.p_wd = values[p_wd];
  out.sd_total_mm = values[sd_total_mm];
  return {};
}

}  // namespace

NormalsRead parse_normals_table(std::string_view text, const std::string& name) {
  const auto refuse = [](std::string error) { return NormalsRead{std::nullopt, std::move(error)}; };
  const auto at = [&name](long line) { return name + ":" + std::to_string(line) + ": "; };
  if (text.size() > max_normals_table_bytes)
    return refuse(name + ": larger than " + std::to_string(max_normals_table_bytes) +
                  " bytes; a table of twelve months is far smaller");
  // Left in place, the mark would stick to the first column's name, which would then match no
  // known column.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<CsvRow> rows;
  if (std::string error = split_csv_rows(text, name, rows, header_delimiter(first_content_line(text)));
      !error.empty())
    return refuse(std::move(error));
  // Done after the split, so the remaining rows keep their line numbers in the text for messages.
  std::erase_if(rows, [](const auto& row) { return blank(row.second); });
  if (rows.empty())
    return refuse(name + ": no header: the first line names the columns (month, total_mm, ...)");
  Fields fields;
  if (std::string error = header_fields(rows.front().second, fields); !error.empty())
    return refuse(at(rows.front().first) + error);
  NormalsTable table;
  std::array<bool, 12> seen{};
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // Row 0 is the header, so r counts data rows and a thirteenth is refused before it is read.
    if (r > 12) return refuse(at(rows[r].first) + "more than twelve months");
    if (std::string error = read_row(rows[r].second, rows.front().second.size(), fields, table, seen);
        !error.empty())
      return refuse(at(rows[r].first) + error);
  }
  for (std::size_t m = 0; m < 12; ++m)
    if (!seen[m]) return refuse(name + ": month " + std::to_string(m + 1) + " is missing");
  if (const std::optional<NormalsProblem> problem = check_normals(table))
    return refuse(name + ": month " + std::to_string(problem->month + 1) + ": " + problem->column + " " +
                  problem->reason);
  return {table, {}};
}

}  // namespace ombrix
