// The tsv series, appended to a file or a stream, or made as a new file (a
// batch unit's).
//
// The series: a header line "yr\tday\train", then one line "year\tday\train"
// per day, rain in printf's "%.6g" text (zero always "0", never "-0").
// A Gregorian leap year (YearOfRain with a leap day) has 366 lines, days 0 to
// 365: 29 February is the line after 28 February's, and the days after it
// are numbered one higher than their model day. Every other year, and every
// year of a noleap series, dated or not, is written exactly as without dates:
// the text carries no dates.
//
// Each year's 365 lines are formatted into one buffer and handed over in one
// write, flushed before the next year is drawn, so a target always holds whole
// years: when a write to a regular file fails partway (a full disk, a file
// size limit), the part written is cut off again, provided the file is exactly
// as long as this writer alone made it, so another appender's data is never
// cut. Every open, write, flush and close is checked; the first failure stops
// the writer and is described in one line naming the target and the system's
// reason. Memory use does not depend on the number of years.
//
// A file whose last byte is not a line end (a run killed outright, by SIGKILL
// or a power loss, midway through a line) gets one line end in front of the
// header, so the header is never glued to the cut line; nothing already there
// changes. Concurrent runs on one file can queue through the file's advisory
// lock (try_lock()) rather than interleave their years.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "model/Ombrix.h"
#include "output/digest.h"
#include "output/new_file.h"
#include "output/rain_text.h"
#include "output/series_output.h"
#include "output/sink.h"

namespace ombrix {

inline constexpr std::string_view series_header = "yr\tday\train\n";

// The tsv header for `units`: "yr\tday\train\n" in millimetres (the file's
// header ever since), "yr\tday\train_in\n" or "yr\tday\train_cm\n" otherwise.
std::string tsv_header(RainUnits units);

// Room for the longest line: a 10-digit year or an 11-character negative one,
// a 3-digit day, the longest "%.6g" text of a float ("-1.17549e-38"), two tabs
// and a line end; a year has at most 366 lines (a Gregorian leap year).
inline constexpr std::size_t max_line_length = 32;
inline constexpr std::size_t year_text_capacity = max_line_length * (days_in_year + 1);

// Writes the 365 lines of `year` into `first`, which needs year_text_capacity
// characters. Returns the end.
char* format_year(char* first, int year, const DaySeries& rain);
// The same for a year that may hold 29 February: 365 lines, or 366 with the
// leap day after model day `leap->after` (see the top of this file).
char* format_year(char* first, const YearOfRain& year);
// The same with the rain (the leap day's too) converted from mm to `units`.
char* format_year(char* first, const YearOfRain& year, RainUnits units);

class SeriesWriter {
public:
  struct Opened;

  // Opens `path` for appending, creating it when missing (mode 0666 less the
  // umask). Existing content is never truncated or rewritten; a symbolic link
  // is followed.
  static Opened open_file(const std::string& path);

  // Writes to a stream (standard output for "--output=-"), flushed once a
  // year. `name` describes it in messages, e.g. "standard output".
  SeriesWriter(std::ostream& stream, std::string name);

  SeriesWriter(SeriesWriter&& other) noexcept;
  SeriesWriter& operator=(SeriesWriter&&) = delete;
  SeriesWriter(const SeriesWriter&) = delete;
  SeriesWriter& operator=(const SeriesWriter&) = delete;
  // Closes a file still open without reporting; call close() to learn of errors.
  ~SeriesWriter();

  // The file's advisory lock (flock, exclusive), held until close() or the
  // process ends.
  enum class Lock {
    taken,        // this writer holds it
    busy,         // another holds it
    unavailable,  // a stream or not a regular file, or the file system keeps no such locks
                  // (ENOLCK, EOPNOTSUPP, ...): the run goes on without
  };
  // Tries to take the lock, without waiting. (A caller that waits tries again
  // after a pause: a blocking flock() could not be stopped by a signal that
  // arrives just before it.)
  [[nodiscard]] Lock try_lock();

  // Each returns false after a failure (this one or an earlier one); then
  // failure() tells what went wrong. The header goes after whatever the file
  // holds by then, with a line end in front when its last byte is not one.
  [[nodiscard]] bool write_header();
  // The header write_header() writes, with its line end (series_header
  // unless set).
  void set_header(std::string header) { header_ = std::move(header); }
  [[nodiscard]] bool write_year(int year, const DaySeries& rain);
  [[nodiscard]] bool write_year(const YearOfRain& year);
  // Text of whole years as format_year makes it, in one write; `year_ends`
  // are the ends of its years in `text`. A failure partway cuts the file back
  // to the end of the last year that was written whole.
  [[nodiscard]] bool write_text(std::string_view text, std::span<const std::size_t> year_ends) {
    return put(text.data(), text.size(), year_ends);
  }
  // Closes a file (a stream is flushed). Call once, after the last year.
  [[nodiscard]] bool close();

  // "Error: cannot write to "NAME": REASON", empty while nothing failed.
  const std::string& failure() const { return failure_; }
  // The target as messages name it: "\"PATH\"", or the stream's name.
  const std::string& name() const { return name_; }
  // Whether write_header put a line end in front of the header: the file
  // ended midway through a line.
  bool added_line_end() const { return added_line_end_; }

private:
  SeriesWriter(int fd, std::string path);
  void measure();
  bool ends_midway_through_a_line() const;
  // `ends`: where in `data` a failure partway may cut instead of at 0.
  bool put(const char* data, std::size_t size, std::span<const std::size_t> ends = {});
  void drop_partial(std::size_t partial, std::span<const std::size_t> ends);
  bool fail(const char* action, int error);

  int fd_ = -1;                     // the file, or -1 for a stream
  off_t size_ = -1;                 // a regular file's length as this writer last left it, else -1
  std::ostream* stream_ = nullptr;  // the stream, when fd_ is -1
  std::string path_;                // a file's path, as given
  std::string name_;                // the target as messages name it
  std::string failure_;
  std::string header_ = std::string(series_header);
  bool added_line_end_ = false;
  std::vector<char> buffer_;  // one year's text
};

struct SeriesWriter::Opened {
  std::optional<SeriesWriter> writer;  // empty when the file could not be opened
  std::string failure;                 // then why, in one line
};

// The tsv file (or stream) a run appends to, as a YearSink: each year's rain
// converted from mm to `units` (the leap day too), formatted by format_year,
// apart from the writing. The caller opens, locks and closes the writer.
class TsvYearSink final : public YearSink {
public:
  TsvYearSink(SeriesWriter& writer, RainUnits units) : writer_(writer), units_(units) {}
  bool write_year(const YearOfRain& year) override;
  bool formats_apart() const override { return true; }
  std::size_t year_capacity() const override { return year_text_capacity; }
  char* format_year(char* first, const YearOfRain& year) const override {
    return ombrix::format_year(first, year, units_);
  }
  bool write_text(std::string_view text, std::span<const std::size_t> year_ends) override {
    return writer_.write_text(text, year_ends);
  }
  std::string failure() const override { return writer_.failure(); }

private:
  SeriesWriter& writer_;
  RainUnits units_;
};

// A new tsv file (a batch unit's) as a YearSink: the header, then the years,
// gathered into about a megabyte before each write (with many units at once,
// a write of each year made the kernel's side the larger part of the time),
// and the SHA-256 taken of the bytes as they are written, so the file need
// not be read again. The file appears whole at finish(), or not at all.
class NewTsvSink final : public YearSink {
public:
  // Makes the temporary file; none, with `failure` set, when it cannot be
  // made (see NewFile::create_in: `folder`, when not negative, is the
  // folder's descriptor the file is made in).
  static std::unique_ptr<NewTsvSink> create(const std::string& path, bool replace, RainUnits units,
                                            std::string& failure, int folder = -1);

  bool write_year(const YearOfRain& year) override;
  bool finish() override;
  void abandon() override { file_.abandon(); }
  std::string failure() const override { return file_.failure(); }
  std::string sha256() const override { return sha256_; }

private:
  NewTsvSink(NewFile file, RainUnits units);
  bool flush();

  NewFile file_;
  RainUnits units_;
  Sha256 digest_;
  // Left uninitialised: only the bytes written are read, and zero-filling a
  // megabyte for every unit of an ensemble was a seventh of a batch of small
  // units.
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::string sha256_;  // once finished
};

}  // namespace ombrix
