// The site table of an ensemble (--sites=FILE): one site a row, read whole
// and checked before any unit is drawn.
//
// An RFC 4180 CSV file (comma-separated, fields optionally in double quotes,
// CRLF or LF line ends, a UTF-8 byte order mark allowed) whose first line is
// a header naming its columns, in any order:
//   site_id                       required: 1 to 64 characters from A-Z a-z
//                                 0-9 . _ -, the first a letter or digit, each
//                                 id once in the table
//   map                           the mean annual precipitation (mm), or
//   the eight parameters          named as --params names them ("rainy day
//                                 probability amplitude", ...): all eight
//   factor                        optional, with either
//   persistence, mix_weight, mix_light, gamma_shape
//                                 optional: the model profile (model/profile.h);
//                                 mix_* give mixture amounts, gamma_shape gamma
//                                 amounts, not both in one row
//   tail_shape, tail_quantile     optional: a generalized Pareto tail (model/tail.h)
//   dry_memory                    optional: the dry-spell memory, from 0.01 to
//                                 100 (model/dry_memory.h)
//   year_sd, year_ar, month_sd, month_ar
//                                 optional: the yearly and the monthly factor
//                                 (model/year_factor.h, model/month_factor.h),
//                                 each sd from 0 to 1, each correlation above
//                                 -1 and below 1
//   lat, lon, elev                optional: the site's place (degrees north,
//                                 degrees east, metres), for the SWAT+ header
//   model                         optional: a model file (model/model_file.h)
//                                 giving the row's record and profile, its
//                                 name relative to the table's folder; a row
//                                 with one leaves map, the parameters, factor
//                                 and the profile's cells empty, a row without
//                                 one gives map or the parameters as above
//                                 (which a table whose every row names a model
//                                 needs no columns for)
// An empty cell of an optional column takes its default. Blank lines are
// skipped. Every failure names the file and the line: "FILE:LINE: reason".
//
// The model file is only named here: the caller reads and checks it.
// The numbers are checked here as numbers (the whole cell a decimal number,
// the profile and the place in their ranges); whether a MAP or eight
// parameters make a usable record is the intake's decision, made by the
// caller from the cells as written.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/profile.h"
#include "model/record_text.h"

namespace ombrix {

// The eight parameters' column names: their names as --params labels them.
inline constexpr const std::array<std::string_view, 8>& parameter_columns = parameter_names;

// The longest model file name a row takes: PATH_MAX's on Linux.
inline constexpr std::size_t max_model_path_bytes = 4096;

// The longest site id: a file name made from it stays far below NAME_MAX.
inline constexpr std::size_t max_site_id_length = 64;

// Whether `id` may name a site (see the top of this file): it then cannot
// name a folder, climb out of one or start a hidden or option-like name.
bool is_site_id(std::string_view id);

struct SiteRow {
  long line = 0;  // the row's first line in the file, from 1
  std::string id;
  // The record's numbers as written, in the intake's order: the MAP, or the
  // eight parameters, then the factor when the row gives one. Empty when the
  // row names a model file.
  std::vector<std::string> numbers;
  // The model file as written (relative to the table's folder unless
  // absolute), or empty; then the profile below is the default and unused.
  std::string model;
  Profile profile;
  std::optional<double> lat, lon, elev;
};

struct SiteTable {
  std::vector<SiteRow> rows;  // in the table's order
};

struct SiteTableRead {
  std::optional<SiteTable> table;  // none when the file is refused
  std::string error;               // then one line: "NAME:LINE: reason" (or "NAME: reason")
};

// Reads the table from `text`; `name` is the file's name in messages.
SiteTableRead parse_site_table(std::string_view text, const std::string& name);
// The largest table read_site_table takes: a hundred thousand sites of a
// few hundred bytes each fit many times over.
inline constexpr std::size_t max_site_table_bytes = std::size_t{64} << 20;

// Reads the file at `path`, refusing one larger than max_site_table_bytes.
SiteTableRead read_site_table(const std::string& path);

}  // namespace ombrix
