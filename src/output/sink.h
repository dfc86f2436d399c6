// Where the years of a series go, in order from year 0: the one interface
// every writer meets the series engine through (series/draw_series.h).
//
// A sink takes each year whole through write_year, or, when it formats apart
// from writing, as text the engine's workers made with format_year and hand
// over in order through write_text. After the last year the caller calls
// finish() (a new file goes to its name) or, to keep nothing, abandon().
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "output/series_output.h"

namespace ombrix {

class YearSink {
public:
  YearSink() = default;
  YearSink(const YearSink&) = delete;
  YearSink& operator=(const YearSink&) = delete;
  virtual ~YearSink() = default;

  // Writes one year (rain in mm). False after any failure.
  [[nodiscard]] virtual bool write_year(const YearOfRain& year) = 0;

  // Whether the three below may be used: format_year from several threads
  // at once while write_text runs on another; write_text of the text of
  // consecutive years then writes exactly what their write_year calls would.
  virtual bool formats_apart() const { return false; }
  // The most characters format_year writes for one year.
  virtual std::size_t year_capacity() const { return 0; }
  // Writes the text of `year` into `first` (year_capacity() characters);
  // returns its end.
  virtual char* format_year(char* first, const YearOfRain& /*year*/) const { return first; }
  // Writes text of whole years in one piece; `year_ends` are the ends of its
  // years in `text`, in order (the last is text.size()), so that a write cut
  // short can keep the years it wrote whole. False after any failure.
  [[nodiscard]] virtual bool write_text(std::string_view /*text*/,
                                        std::span<const std::size_t> /*year_ends*/) {
    return false;
  }

  // After the last year: writes what is held back and puts a new file at its
  // name. False after any failure. Call once.
  [[nodiscard]] virtual bool finish() { return true; }
  // Leaves nothing of a new file at its name (nor its temporary file).
  virtual void abandon() {}
  // The first failure in one line, empty while nothing failed.
  virtual std::string failure() const { return {}; }
  // The SHA-256 (lower-case hex) of every byte written, when the sink took it
  // as it wrote them; empty when it did not (read the finished file back).
  virtual std::string sha256() const { return {}; }
};

}  // namespace ombrix
