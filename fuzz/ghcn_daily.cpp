// Fuzz target: the record reader's GHCN-Daily `.dly` form, as --fit reads a
// file whose name ends in .dly (and, named otherwise, as the shape of its
// first line decides). The input is the file's text.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - the text in pieces (of 1 to 300 bytes, by the input's length, so pieces
//   end inside lines and across them) reads exactly as the whole text does;
// - an error or a warning is one line naming the file; the columns read are
//   one line;
// - the sums hold together: usable days are the days counted per day of the
//   year, no day has more rainy days than days, rain is never negative or
//   NaN, a day's rain is at most 9999.9 mm (5 digits of tenths), and a month
//   line gives at most 31 days;
// - a station chosen with --station reads no more days than the file has.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fit/observed.h"

namespace {

constexpr std::string_view dly_name = "record.dly";
constexpr std::string_view other_name = "record";

bool one_line_naming(const std::string& text, std::string_view name) {
  return text.starts_with(std::string(name) + ":") && text.find('\n') == std::string::npos &&
         text.find('\r') == std::string::npos;
}

void check(const ombrix::ReadResult& r, std::string_view name, std::size_t lines) {
  if (!r.ok()) {
    if (!one_line_naming(r.error, name)) __builtin_trap();
    return;
  }
  const ombrix::ObservedSummary& s = r.record;
  for (const std::string& warning : s.warnings)
    if (!one_line_naming(warning, name)) __builtin_trap();
  if (s.columns.empty() || s.columns.find('\n') != std::string::npos) __builtin_trap();
  double days = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double rain = s.totals.wet_rain[d];
    if (s.totals.wet_days[d] > s.totals.days[d] || std::isnan(rain) || rain < 0.0) __builtin_trap();
    if (rain > 10000.0 * s.totals.wet_days[d]) __builtin_trap();
    days += s.totals.days[d];
  }
  if (days != static_cast<double>(s.usable_days)) __builtin_trap();
  if (s.usable_days > static_cast<long>(lines) * 31) __builtin_trap();
  if (s.complete_year_totals.size() > static_cast<std::size_t>(s.years)) __builtin_trap();
  (void)ombrix::observed_figures(s);
}

bool same(const ombrix::ReadResult& a, const ombrix::ReadResult& b) {
  const ombrix::ObservedSummary& x = a.record;
  const ombrix::ObservedSummary& y = b.record;
  return a.error == b.error && x.usable_days == y.usable_days && x.years == y.years &&
         x.totals.days == y.totals.days && x.totals.wet_days == y.totals.wet_days &&
         x.totals.wet_rain == y.totals.wet_rain && x.complete_year_totals == y.complete_year_totals &&
         x.complete_calendar_year_totals == y.complete_calendar_year_totals && x.columns == y.columns &&
         x.warnings == y.warnings;
}

ombrix::ReadResult in_pieces(std::string_view text, std::string_view name,
                             const ombrix::ReadSettings& settings, std::size_t piece) {
  ombrix::ObservedReader reader{std::string(name), settings};
  for (std::size_t at = 0; at < text.size(); at += piece)
    if (!reader.feed(text.substr(at, piece))) break;
  return reader.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r' ? 1U : 0U;
  const std::size_t piece = 1 + size % 300;

  const ombrix::ReadSettings defaults;
  const ombrix::ReadResult whole = ombrix::read_observed(text, dly_name, defaults);
  check(whole, dly_name, lines);
  if (!same(in_pieces(text, dly_name, defaults, piece), whole)) __builtin_trap();

  // The same text under another name: read as .dly by its shape, or as the
  // other forms are.
  check(ombrix::read_observed(text, other_name, defaults), other_name, lines);

  // One station of several, the calendar year, a threshold.
  ombrix::ReadSettings one_station;
  one_station.station = size % 2 == 0 ? "AAA00000001" : "BBB00000002";
  one_station.year_start = {1, 1};
  one_station.wet_threshold = 0.2;
  const ombrix::ReadResult station = ombrix::read_observed(text, dly_name, one_station);
  check(station, dly_name, lines);
  if (!same(in_pieces(text, dly_name, one_station, piece), station)) __builtin_trap();
  return 0;
}
