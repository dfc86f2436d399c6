// The rows of an RFC 4180 text, as libcsv splits them, each with the line of
// the text it starts on, for the readers of outside tables (the site table,
// the monthly normals) whose refusals name a line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

// One row: the line it starts on (from 1), and its fields as written, quotes
// taken off.
using CsvRow = std::pair<long, std::vector<std::string>>;

// Splits `text` into rows (libcsv, strict: a stray quote is an error; blank
// lines hold no row). Empty, or the reason it cannot be split, as
// "NAME:LINE: reason" with the line where the broken row starts. A quoted
// field may run over several lines; a CR alone ends a line too.
std::string split_csv_rows(std::string_view text, const std::string& name, std::vector<CsvRow>& rows);

}  // namespace ombrix
