/*
 * Splits the text of a delimited table into rows of fields, each row tagged with the line it
 * starts on. split_csv_rows feeds libcsv one line at a time and counts the lines itself, while the
 * callbacks gather fields and close rows in a shared Rows state. The other two functions work on
 * plain text without libcsv: the line first_content_line finds can be given to header_delimiter to
 * choose the delimiter for the split.
 */
#include "csv/csv_rows.h"

#include <csv.h>

#include <algorithm>
#include <memory>

namespace ombrix {

namespace {

// libcsv's callbacks fill the rows; a row's line is where its first
// non-blank piece was fed.
struct Rows {
  std::vector<CsvRow>& rows;
  std::vector<std::string> fields;
  long line = 1;
  long row_line = 0;
  bool row_open = false;

  static void on_field(void* text, std::size_t size, void* data) {
    static_cast<Rows*>(data)->fields.emplace_back(static_cast<const char*>(text), size);
  }
  static void on_row(int /*end*/, void* data) {
    auto& r = *static_cast<Rows*>(data);
    r.rows.emplace_back(r.row_line, std::move(r.fields));
    r.fields.clear();
    r.row_open = false;
  }
};

}  // namespace

char header_delimiter(std::string_view header) {
  std::size_t tabs = 0, commas = 0, semicolons = 0;
  bool in_quotes = false;
  for (const char c : header) {
    // A doubled quote inside a quoted field flips this twice, so the field still counts as quoted
    // after it.
    if (c == '"') in_quotes = !in_quotes;
    if (in_quotes) continue;
    tabs += c == '\t' ? 1U : 0U;
    commas += c == ',' ? 1U : 0U;
    semicolons += c == ';' ? 1U : 0U;
  }
  return tabs > 0 ? '\t' : semicolons > commas ? ';' : ',';
}

std::string_view first_content_line(std::string_view text, char comment) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    // The clamp covers a last line with no line end. After CR LF the LF is left behind, reads as
    // an empty line and is skipped.
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || (comment != '\0' && line[first] == comment)) continue;
    return line;
  }
  return {};
}

// Rows are appended: `rows` is not cleared first, and those completed before an error stay in it.
std::string split_csv_rows(std::string_view text, const std::string& name, std::vector<CsvRow>& rows,
                           char delimiter) {
  csv_parser parser{};
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) return name + ": cannot set up the CSV reader";
  csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
  // Freed on every return.
  const auto free_parser = [](csv_parser* p) { csv_free(p); };
  const std::unique_ptr<csv_parser, decltype(free_parser)> owner(&parser, free_parser);
  Rows state{rows, {}};
  // Fed a line at a time, so each row knows the line it starts on (a quoted
  // field may run over several).
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    if (end < text.size()) ++end;
    // CR LF stays in one piece, so "a\r\nb" feeds "a\r\n" and adds one line, not two.
    if (end < text.size() && text[end - 1] == '\r' && text[end] == '\n') ++end;
    const std::string_view piece = text.substr(0, end);
    if (!state.row_open &&
        std::ranges::any_of(piece, [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; })) {
      state.row_open = true;
      state.row_line = state.line;
    }
    if (csv_parse(&parser, piece.data(), piece.size(), Rows::on_field, Rows::on_row, &state) != piece.size())
      return name + ":" + std::to_string(state.row_line) + ": " + csv_strerror(csv_error(&parser));
    state.line += static_cast<long>(std::ranges::count(piece, '\n'));
    if (piece.back() == '\r') ++state.line;  // a CR alone ends a line too
    text.remove_prefix(end);
  }
  // A last row without a line end reaches on_row only through this call.
  if (csv_fini(&parser, Rows::on_field, Rows::on_row, &state) != 0)
    return name + ":" + std::to_string(state.row_line) + ": a quoted field is not closed (a \" is missing)";
  return {};
}

}  // namespace ombrix
