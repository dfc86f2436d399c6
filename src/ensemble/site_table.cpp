#include "ensemble/site_table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>
#include <variant>

#include "csv/csv_rows.h"
#include "model/tail.h"

namespace ombrix {

namespace {

// The columns a header may name besides the eight parameters.
enum class Column {
  site_id,
  map,
  parameter,
  factor,
  persistence,
  mix_weight,
  mix_light,
  gamma_shape,
  lat,
  lon,
  elev,
  model,
  tail_shape,
  tail_quantile,
  dry_memory,
  year_sd,
  year_ar,
  month_sd,
  month_ar
};

std::optional<Column> column_of(std::string_view name) {
  static const std::map<std::string_view, Column> columns = {{"site_id", Column::site_id},
                                                             {"map", Column::map},
                                                             {"factor", Column::factor},
                                                             {"persistence", Column::persistence},
                                                             {"mix_weight", Column::mix_weight},
                                                             {"mix_light", Column::mix_light},
                                                             {"gamma_shape", Column::gamma_shape},
                                                             {"lat", Column::lat},
                                                             {"lon", Column::lon},
                                                             {"elev", Column::elev},
                                                             {"model", Column::model},
                                                             {"tail_shape", Column::tail_shape},
                                                             {"tail_quantile", Column::tail_quantile},
                                                             {"dry_memory", Column::dry_memory},
                                                             {"year_sd", Column::year_sd},
                                                             {"year_ar", Column::year_ar},
                                                             {"month_sd", Column::month_sd},
                                                             {"month_ar", Column::month_ar}};
  if (const auto found = columns.find(name); found != columns.end()) return found->second;
  if (std::ranges::find(parameter_columns, name) != parameter_columns.end()) return Column::parameter;
  return std::nullopt;
}

// A cell as a message shows it: in double quotes, a control character (a
// line end inside a quoted field, ...) as \xNN so the message stays one
// line, every byte beyond ASCII as \xNN too (a table's ids and column names
// are ASCII, and a byte order mark or a no-break space pasted into one would
// otherwise be shown as nothing at all), and a long cell cut after 60 bytes.
std::string quoted(std::string_view text) {
  constexpr std::size_t longest = 60;
  std::string shown = "\"";
  for (const char c : text.substr(0, longest)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      constexpr const char* digits = "0123456789ABCDEF";
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown + (text.size() > longest ? "...\"" : "\"");
}

// The whole cell a finite decimal number (from_chars: no sign prefix '+',
// no blanks, no hexadecimal).
std::optional<double> number_of(std::string_view text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "1.5mm" is caught by the pointer
  // test. It also accepts "inf" and "nan", hence the test for a finite value.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

// The numbers a column takes: [low, high], or (low, ...] when `open_low` and
// [..., high) when `open_high`.
struct CellRange {
  double low;
  double high;
  bool open_low = false;
  bool open_high = false;
};

// A cell within `range`; the reason names the column.
std::optional<double> bounded(std::string_view cell, std::string_view column, const CellRange& range,
                              std::string& reason) {
  const std::optional<double> value = number_of(cell);
  const bool fits = value && (range.open_low ? *value > range.low : *value >= range.low) &&
                    (range.open_high ? *value < range.high : *value <= range.high);
  if (fits) return value;
  std::ostringstream text;
  text << (range.open_low ? "above " : "from ") << range.low << (range.open_high ? " to below " : " to ")
       << range.high;
  reason = std::string(column) + ": " + quoted(cell) + " is not a number " + text.str();
  return std::nullopt;
}

// Where the header puts each column: the field of each column but the
// parameters, and the parameters' fields.
struct HeaderFields {
  std::map<Column, std::size_t> single;
  std::array<std::optional<std::size_t>, 8> eight;
};

// The header's columns, or the reason it is refused (after `at`, the line's
// "name:LINE: ").
std::variant<HeaderFields, std::string> read_header(const std::vector<std::string>& header) {
  HeaderFields h;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& column = header[i];
    if (!seen.insert(column).second) return "the column " + quoted(column) + " is named twice";
    const std::optional<Column> kind = column_of(column);
    if (!kind)
      return "unknown column " + quoted(column) +
             " (site_id, map or the eight parameters as --params names them, factor, persistence, "
             "mix_weight, mix_light, gamma_shape, lat, lon, elev, model, tail_shape, tail_quantile, "
             "dry_memory, year_sd, year_ar, month_sd, month_ar)";
    if (*kind == Column::parameter) {
      const auto p =
          static_cast<std::size_t>(std::ranges::find(parameter_columns, column) - parameter_columns.begin());
      h.eight[p] = i;
    } else {
      h.single[*kind] = i;
    }
  }
  const auto parameters_given =
      static_cast<std::size_t>(std::ranges::count_if(h.eight, [](const auto& f) { return f.has_value(); }));
  if (!h.single.contains(Column::site_id)) return std::string("no site_id column");
  if (h.single.contains(Column::map) && parameters_given > 0)
    return std::string("both map and parameter columns: give map or the eight parameters");
  if (!h.single.contains(Column::map) && parameters_given < h.eight.size()) {
    // A table whose every row names a model file needs neither.
    if (parameters_given == 0 && h.single.contains(Column::model)) return h;
    if (parameters_given == 0) return std::string("no map column and no parameter columns");
    for (std::size_t p = 0; p < h.eight.size(); ++p)
      if (!h.eight[p]) return "the parameter column " + quoted(parameter_columns[p]) + " is missing";
  }
  return h;
}

// One row's cells by column, as the header places them.
class RowCells {
public:
  RowCells(const HeaderFields& header, const std::vector<std::string>& fields)
      : header_(header), fields_(fields) {}
  const std::string& at(std::size_t field) const { return fields_[field]; }
  const std::string& of(Column c) const { return fields_[header_.single.at(c)]; }
  // The cell of an optional column, none when the column is absent or the
  // cell empty.
  std::optional<std::string> optional(Column c) const {
    const auto found = header_.single.find(c);
    if (found == header_.single.end() || fields_[found->second].empty()) return std::nullopt;
    return fields_[found->second];
  }
  const HeaderFields& header() const { return header_; }

private:
  const HeaderFields& header_;
  const std::vector<std::string>& fields_;
};

// The record's numbers, as written: whether they make a usable record is for
// the intake. Empty, or the reason the row is refused.
std::string read_record_cells(const RowCells& cells, SiteRow& site) {
  const HeaderFields& h = cells.header();
  std::vector<std::pair<std::size_t, std::string_view>> record_fields;
  if (h.single.contains(Column::map)) {
    record_fields.emplace_back(h.single.at(Column::map), "map");
  } else {
    for (std::size_t p = 0; p < h.eight.size(); ++p)
      record_fields.emplace_back(*h.eight[p], parameter_columns[p]);
  }
  if (cells.optional(Column::factor)) record_fields.emplace_back(h.single.at(Column::factor), "factor");
  for (const auto& [field, column] : record_fields) {
    const std::string& cell = cells.at(field);
    if (!number_of(cell))
      return std::string(column) + ": " +
             (cell.empty() ? std::string("the cell is empty") : quoted(cell) + " is not a number");
    site.numbers.push_back(cell);
  }
  return {};
}

// Empty, or why single precision cannot carry the row's amounts
// (check_precision), naming the cell.
std::string precision_reason(const RowCells& cells, const Profile& profile) {
  const std::optional<ProfileProblem> problem = check_precision(profile);
  if (!problem) return {};
  // The value may come from the run's own options rather than the row.
  const auto cell = [&](Column c) {
    const std::optional<std::string> text = cells.optional(c);
    return text ? quoted(*text) : std::to_string(problem->value);
  };
  switch (problem->field) {
    case ProfileProblem::Field::gamma_shape:
      return "gamma_shape: " + cell(Column::gamma_shape) +
             " is too small for single-precision rain: more than 1 rainy day in 10^6 would get 0 mm";
    case ProfileProblem::Field::mix_light:
      return "mix_light: " + cell(Column::mix_light) +
             " is below 2^-24 (6e-08): single precision loses its rain";
    case ProfileProblem::Field::tail_quantile:
      return "tail_quantile: " + cell(Column::tail_quantile) +
             " leaves too few draws above it for single precision: at most 1 - 2^-18";
    default:
      return "mix_weight: " + cell(Column::mix_weight) +
             " leaves a component too rare for a single-precision draw: each needs a weight of at least "
             "2^-18 (3.8e-06), or 0";
  }
}

// The row's tail (model/tail.h): tail_shape from -0.5 to below 0.5, and
// tail_quantile above 0 and below 1 (0.9 when only the shape is given; a
// quantile without a shape is refused). Empty, or the reason.
std::string read_tail_cells(const RowCells& cells, Profile& profile) {
  const auto shape = cells.optional(Column::tail_shape);
  const auto quantile = cells.optional(Column::tail_quantile);
  if (!shape && !quantile) return {};
  if (!shape) return "tail_quantile without tail_shape: a tail needs its shape";
  std::string reason;
  const auto xi = bounded(*shape, "tail_shape", {-0.5, 0.5, false, true}, reason);
  if (!xi) return reason;
  double q = default_tail_quantile;
  if (quantile) {
    const auto given = bounded(*quantile, "tail_quantile", {0.0, 1.0, true, true}, reason);
    if (!given || !(static_cast<float>(*given) > 0.0f && static_cast<float>(*given) < 1.0f))
      return reason.empty() ? "tail_quantile: " + quoted(*quantile) + " is not a number above 0 to below 1"
                            : reason;
    q = *given;
  }
  profile.tail_shape = static_cast<float>(*xi);
  profile.tail_quantile = static_cast<float>(q);
  // A shape that rounds to 0.5 in single precision is outside the model's range.
  if (check_profile(profile))
    return "tail_shape: " + quoted(*shape) + " is not a number from -0.5 to below 0.5";
  return {};
}

// The row's yearly and monthly factors (model/year_factor.h,
// model/month_factor.h): each sd from 0 to 1, each correlation above -1 and
// below 1 (read only with its sd). Empty, or the reason.
std::string read_factor_cells(const RowCells& cells, Profile& profile) {
  std::string reason;
  for (const auto& [column, label, target, open] :
       {std::tuple{Column::year_sd, "year_sd", &Profile::year_sd, false},
        std::tuple{Column::year_ar, "year_ar", &Profile::year_ar, true},
        std::tuple{Column::month_sd, "month_sd", &Profile::month_sd, false},
        std::tuple{Column::month_ar, "month_ar", &Profile::month_ar, true}}) {
    const auto cell = cells.optional(column);
    if (!cell) continue;
    const auto value = open ? bounded(*cell, label, {-1.0, 1.0, true, true}, reason)
                            : bounded(*cell, label, {0.0, 1.0}, reason);
    if (!value) return reason;
    profile.*target = static_cast<float>(*value);
    // A correlation that rounds to ±1 in single precision is outside.
    if (const std::optional<ProfileProblem> problem = check_profile(profile))
      return std::string(label) + ": " + quoted(*cell) +
             (open ? " is not a number above -1 and below 1" : " is not a number from 0 to 1");
  }
  return {};
}

// The row's profile: persistence and the amounts' family. Empty, or the
// reason the row is refused.
std::string read_profile_cells(const RowCells& cells, Profile& profile) {
  std::string reason;
  if (const auto persistence = cells.optional(Column::persistence)) {
    const auto r = bounded(*persistence, "persistence", {0.0, 1.0, false, true}, reason);
    if (!r) return reason;
    profile.persistence = static_cast<float>(*r);
  }
  const auto weight = cells.optional(Column::mix_weight);
  const auto light = cells.optional(Column::mix_light);
  const auto shape = cells.optional(Column::gamma_shape);
  if ((weight || light) && shape)
    return "mix_weight or mix_light with gamma_shape: a row's amounts are a mixture or a gamma, not both";
  if (weight || light) {
    profile.amounts = AmountFamily::mixture;
    if (weight) {
      const auto w = bounded(*weight, "mix_weight", {0.0, 1.0, false, true}, reason);
      if (!w) return reason;
      profile.mix_weight = static_cast<float>(*w);
    }
    if (light) {
      const auto a = bounded(*light, "mix_light", {0.0, 1.0, true, false}, reason);
      if (!a) return reason;
      profile.mix_light = static_cast<float>(*a);
    }
  }
  if (shape) {
    const std::optional<double> k = number_of(*shape);
    // Finite in single precision and above 0.
    if (!k || !(*k > 0.0) || !std::isfinite(static_cast<float>(*k)) || static_cast<float>(*k) <= 0.0f)
      return "gamma_shape: " + quoted(*shape) + " is not a finite number above 0";
    profile.amounts = AmountFamily::gamma;
    profile.gamma_shape = static_cast<float>(*k);
  }
  if (std::string tail = read_tail_cells(cells, profile); !tail.empty()) return tail;
  if (const auto memory = cells.optional(Column::dry_memory)) {
    // The ratio of the chances after two or more dry days and after one
    // (model/dry_memory.h).
    const auto m =
        bounded(*memory, "dry_memory",
                {static_cast<double>(min_dry_memory), static_cast<double>(max_dry_memory)}, reason);
    if (!m) return reason;
    profile.dry_memory = static_cast<float>(*m);
  }
  if (std::string factors = read_factor_cells(cells, profile); !factors.empty()) return factors;
  return precision_reason(cells, profile);
}

// The row's place. Empty, or the reason the row is refused.
std::string read_place_cells(const RowCells& cells, SiteRow& site) {
  std::string reason;
  for (const auto& [column, bound, target] :
       {std::tuple{Column::lat, 90.0, &site.lat}, std::tuple{Column::lon, 180.0, &site.lon},
        std::tuple{Column::elev, 100000.0, &site.elev}}) {
    const auto place = cells.optional(column);
    if (!place) continue;
    const char* label = column == Column::lat ? "lat" : column == Column::lon ? "lon" : "elev";
    const auto value = bounded(*place, label, {-bound, bound}, reason);
    if (!value) return reason;
    *target = value;
  }
  return {};
}

// A row's model file, when its cell names one: the file holds the record and
// the profile, so the row's cells of either must be empty. Empty, or the
// reason the row is refused.
std::string read_model_cell(const RowCells& cells, const std::string& model, SiteRow& site) {
  if (model.size() > max_model_path_bytes)
    return "model: the file name is longer than " + std::to_string(max_model_path_bytes) + " bytes";
  if (std::ranges::any_of(model, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return "model: " + quoted(model) + " holds a control character";
  const HeaderFields& h = cells.header();
  const bool numbers_given =
      std::ranges::any_of(h.eight, [&cells](const auto& f) { return f && !cells.at(*f).empty(); });
  for (Column c : {Column::map, Column::factor, Column::persistence, Column::mix_weight, Column::mix_light,
                   Column::gamma_shape, Column::tail_shape, Column::tail_quantile, Column::dry_memory,
                   Column::year_sd, Column::year_ar, Column::month_sd, Column::month_ar})
    if (numbers_given || cells.optional(c))
      return "model: the row names a model file and gives numbers or a profile too; the file holds them";
  site.model = model;
  return {};
}

// One row of sites. Empty, or the reason it is refused.
std::string read_site_row(const RowCells& cells, std::set<std::string>& ids, SiteRow& site) {
  site.id = cells.of(Column::site_id);
  if (!is_site_id(site.id))
    return "the site id " + quoted(site.id) +
           " is not 1 to 64 of A-Z a-z 0-9 . _ - starting with a letter or digit";
  if (!ids.insert(site.id).second) return "the site id " + quoted(site.id) + " is given twice";
  if (const std::optional<std::string> model = cells.optional(Column::model)) {
    if (std::string reason = read_model_cell(cells, *model, site); !reason.empty()) return reason;
    return read_place_cells(cells, site);
  }
  const HeaderFields& h = cells.header();
  if (!h.single.contains(Column::map) && !h.eight.front())
    return "model: the cell is empty, and the table has no map or parameter columns to give the row's "
           "record";
  if (std::string reason = read_record_cells(cells, site); !reason.empty()) return reason;
  if (std::string reason = read_profile_cells(cells, site.profile); !reason.empty()) return reason;
  return read_place_cells(cells, site);
}

}  // namespace

// The first character is limited further than the rest, so an id cannot begin with '.' or '-'. The
// test for an empty id has to come before front().
bool is_site_id(std::string_view id) {
  const auto letter_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  return !id.empty() && id.size() <= max_site_id_length && letter_or_digit(id.front()) &&
         std::ranges::all_of(id,
                             [&](char c) { return letter_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

SiteTableRead parse_site_table(std::string_view text, const std::string& name) {
  const auto refuse = [](std::string error) { return SiteTableRead{std::nullopt, std::move(error)}; };
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<CsvRow> rows;
  if (std::string error = split_csv_rows(text, name, rows, header_delimiter(first_content_line(text)));
      !error.empty())
    return refuse(std::move(error));
  if (rows.empty()) return refuse(name + ": no header: the first line names the columns (site_id, map, ...)");

  const auto& [header_line, header] = rows.front();
  const auto at = [&name](long line) { return name + ":" + std::to_string(line) + ": "; };
  std::variant<HeaderFields, std::string> columns = read_header(header);
  if (const std::string* reason = std::get_if<std::string>(&columns))
    return refuse(at(header_line) + *reason);
  const HeaderFields& fields_of = std::get<HeaderFields>(columns);

  SiteTable table;
  std::set<std::string> ids;
  for (auto row = std::next(rows.begin()); row != rows.end(); ++row) {
    const long line = row->first;
    const std::vector<std::string>& fields = row->second;
    if (fields.size() != header.size())
      return refuse(at(line) + std::to_string(fields.size()) + " fields where the header has " +
                    std::to_string(header.size()));
    SiteRow site;
    site.line = line;
    if (std::string reason = read_site_row(RowCells(fields_of, fields), ids, site); !reason.empty())
      return refuse(at(line) + reason);
    table.rows.push_back(std::move(site));
  }
  if (table.rows.empty()) return refuse(name + ": the table holds no site, only its header");
  return {std::move(table), {}};
}

// The path doubles as the table's name, so errors found while parsing begin with it too.
SiteTableRead read_site_table(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, path + ": cannot be opened: " + std::strerror(errno)};
  // Read in pieces up to a bound, so a device that never ends (/dev/zero)
  // is refused instead of filling the memory.
  std::string text;
  // Pieces of 65536 bytes. The bound is tested after each one, so the text exceeds it by at most
  // one piece.
  std::string piece(std::size_t{1} << 16, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes count: gcount()
    // tells how many arrived before the loop ends.
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_site_table_bytes)
      return {std::nullopt, path + ": larger than " + std::to_string(max_site_table_bytes >> 20) +
                                " MiB, more than any table of sites needs"};
  }
  // Reaching the end of the file also sets the fail bit, so only the bad bit tells a real read
  // error from a normal end.
  if (in.bad()) return {std::nullopt, path + ": cannot be read"};
  return parse_site_table(text, path);
}

}  // namespace ombrix
