// Fuzz target: the observed-record reader that --fit uses, all its forms (the
// program's own output with its runs and cut lines, CSV with quotes, BOM and
// CRLF, semicolons, TSV). The input is the record's text, fed through
// ObservedReader, the entry read_observed_file feeds from the file.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - the text in pieces (of 1 to 61 bytes, by the input's length) reads
//   exactly as the whole text does;
// - an error or a warning is one line naming the file; the columns read are
//   one line;
// - the sums hold together: usable days are the days counted per day of the
//   year, no day has more rainy days than days, rain is never negative or NaN,
//   and no more years are whole than there are years.
// A second read with other settings (the calendar year, a wet threshold,
// --missing markers, a chosen rain column, a date format) is held to the same checks, and so
// is a third of one station's rows, whole and in pieces.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fit/observed.h"

namespace {

constexpr std::string_view name = "record";

bool one_line_naming_the_file(const std::string& text) {
  return text.starts_with(std::string(name) + ":") && text.find('\n') == std::string::npos &&
         text.find('\r') == std::string::npos;
}

void check(const ombrix::ReadResult& r) {
  if (!r.ok()) {
    if (!one_line_naming_the_file(r.error)) __builtin_trap();
    return;
  }
  const ombrix::ObservedSummary& s = r.record;
  for (const std::string& warning : s.warnings)
    if (!one_line_naming_the_file(warning)) __builtin_trap();
  if (s.columns.empty() || s.columns.find('\n') != std::string::npos) __builtin_trap();
  double days = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double rain = s.totals.wet_rain[d];
    if (s.totals.wet_days[d] > s.totals.days[d] || std::isnan(rain) || rain < 0.0) __builtin_trap();
    if (s.totals.wet_days[d] == 0.0 && rain != 0.0) __builtin_trap();
    days += s.totals.days[d];
  }
  if (days != static_cast<double>(s.usable_days) || s.years < 0) __builtin_trap();
  if (s.complete_year_totals.size() > static_cast<std::size_t>(s.years)) __builtin_trap();
  if (s.usable_days > s.years * days_in_year) __builtin_trap();
  (void)ombrix::observed_figures(s);
}

bool same(const ombrix::ReadResult& a, const ombrix::ReadResult& b) {
  const ombrix::ObservedSummary& x = a.record;
  const ombrix::ObservedSummary& y = b.record;
  // Sums compared bit for bit: the same text adds the same values in the same order.
  const auto same_doubles = [](const auto& p, const auto& q) {
    return p.size() == q.size() && std::equal(p.begin(), p.end(), q.begin(), [](double u, double v) {
             return u == v || (std::isnan(u) && std::isnan(v));
           });
  };
  return a.error == b.error && x.usable_days == y.usable_days && x.years == y.years &&
         same_doubles(x.totals.days, y.totals.days) && same_doubles(x.totals.wet_days, y.totals.wet_days) &&
         same_doubles(x.totals.wet_rain, y.totals.wet_rain) &&
         same_doubles(x.complete_year_totals, y.complete_year_totals) &&
         same_doubles(x.complete_calendar_year_totals, y.complete_calendar_year_totals) &&
         x.columns == y.columns && x.warnings == y.warnings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const ombrix::ReadSettings defaults;
  const ombrix::ReadResult whole = ombrix::read_observed(text, name, defaults);
  check(whole);

  ombrix::ObservedReader reader{std::string(name), defaults};
  const std::size_t piece = 1 + size % 61;
  for (std::size_t at = 0; at < text.size(); at += piece)
    if (!reader.feed(text.substr(at, piece))) break;
  if (!same(reader.finish(), whole)) __builtin_trap();

  ombrix::ReadSettings other;
  other.year_start = {1, 1};
  other.wet_threshold = 0.5;
  other.missing = std::vector<std::string>{"M", "99.99", ""};
  other.rain_column = size % 2 == 0 ? ombrix::ColumnChoice{"", 2} : ombrix::ColumnChoice{"precip", 0};
  if (size % 5 == 0) other.date_format = size % 2 == 0 ? "%d/%m/%Y" : "%Y%m%d";
  const ombrix::ReadResult calendar = ombrix::read_observed(text, name, other);
  check(calendar);
  // Years from 1 January are the calendar years.
  if (calendar.record.complete_calendar_year_totals.size() > calendar.record.complete_year_totals.size())
    __builtin_trap();

  // A table of several stations read for one, its station column found by
  // name or chosen by number; and the same in pieces.
  ombrix::ReadSettings one_station;
  one_station.station = "A";
  if (size % 3 == 0) one_station.station_column = ombrix::ColumnChoice{"", 1};
  const ombrix::ReadResult station = ombrix::read_observed(text, name, one_station);
  check(station);
  ombrix::ObservedReader station_reader{std::string(name), one_station};
  for (std::size_t at = 0; at < text.size(); at += piece)
    if (!station_reader.feed(text.substr(at, piece))) break;
  if (!same(station_reader.finish(), station)) __builtin_trap();
  return 0;
}
