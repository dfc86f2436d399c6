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

// The delimiter of a table whose header line is `header`, as spreadsheets
// save tables: a tab where the header has one outside quotes, else the more
// frequent of comma and semicolon there (European spreadsheets save ';', since
// their decimal separator is the comma), a comma on a tie.
char header_delimiter(std::string_view header);

// The first line of `text` that holds anything but blanks, a byte-order mark
// left off; empty when there is none. Lines whose first non-blank character
// is `comment` (when not NUL) are passed over.
std::string_view first_content_line(std::string_view text, char comment = '\0');

// Splits `text` into rows (libcsv, strict: a stray quote is an error; blank
// lines hold no row), fields ending at `delimiter`. Empty, or the reason it
// cannot be split, as "NAME:LINE: reason" with the line where the broken row
// starts. A quoted field may run over several lines; a CR alone ends a line
// too.
std::string split_csv_rows(std::string_view text, const std::string& name, std::vector<CsvRow>& rows,
                           char delimiter = ',');

}  // namespace ombrix
