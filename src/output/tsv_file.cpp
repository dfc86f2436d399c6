#include "output/tsv_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "output/rain_units.h"

namespace ombrix {

namespace {

// "0\t" to "365\t": the day column of every year (365 only in a Gregorian
// leap year), made once at compile time.
struct DayText {
  char text[4];
  std::size_t length;
};

constexpr int most_days = days_in_year + 1;

constexpr std::array<DayText, most_days> make_day_texts() {
  std::array<DayText, most_days> texts{};
  for (int d = 0; d < most_days; ++d) {
    DayText& t = texts[static_cast<std::size_t>(d)];
    std::size_t n = 0;
    if (d >= 100) t.text[n++] = static_cast<char>('0' + d / 100);
    if (d >= 10) t.text[n++] = static_cast<char>('0' + d / 10 % 10);
    t.text[n++] = static_cast<char>('0' + d % 10);
    t.text[n++] = '\t';
    t.length = n;
  }
  return texts;
}

constexpr std::array<DayText, most_days> day_texts = make_day_texts();

}  // namespace

char* format_year(char* first, int year, const DaySeries& rain) {
  // The year and the day are copied in fixed-size blocks and the pointer then
  // advanced by their true length: a constant-size copy is a few register
  // moves, a variable one a library call. The excess lands inside the line's
  // own room and is overwritten by what follows.
  constexpr std::size_t prefix_room = 12;  // "-2147483648\t"
  char prefix[prefix_room] = {};
  char* prefix_end = std::to_chars(prefix, prefix + prefix_room - 1, year).ptr;
  *prefix_end++ = '\t';
  const auto prefix_length = static_cast<std::size_t>(prefix_end - prefix);

  char* p = first;
  for (int d = 0; d < days_in_year; ++d) {
    const DayText& day = day_texts[static_cast<std::size_t>(d)];
    std::memcpy(p, prefix, prefix_room);
    p += prefix_length;
    std::memcpy(p, day.text, sizeof day.text);
    p += day.length;
    p = format_rain(p, rain[static_cast<std::size_t>(d)]);
    *p++ = '\n';
  }
  return p;
}

char* format_year(char* first, const YearOfRain& year) {
  if (!year.leap) return format_year(first, year.year, year.rain);
  // Rare (one year in four of a Gregorian series): a plain loop.
  char prefix[12] = {};
  char* prefix_end = std::to_chars(prefix, prefix + sizeof prefix - 1, year.year).ptr;
  *prefix_end++ = '\t';
  const auto prefix_length = static_cast<std::size_t>(prefix_end - prefix);
  const auto line = [&](char* p, int number, float rain) {
    const DayText& day = day_texts[static_cast<std::size_t>(number)];
    std::memcpy(p, prefix, prefix_length);
    p += prefix_length;
    std::memcpy(p, day.text, day.length);
    p += day.length;
    p = format_rain(p, rain);
    *p++ = '\n';
    return p;
  };
  char* p = first;
  int number = 0;
  for (int d = 0; d < days_in_year; ++d) {
    p = line(p, number++, year.rain[day_index(d)]);
    if (d == year.leap->after) p = line(p, number++, year.leap->rain);
  }
  return p;
}

char* format_year(char* first, const YearOfRain& year, RainUnits units) {
  if (units == RainUnits::mm) return format_year(first, year);
  std::optional<LeapDay> leap = year.leap;
  if (leap) leap->rain = rain_in_units(leap->rain, units);
  const DaySeries rain = rain_in_units(year.rain, units);
  return format_year(first, YearOfRain{year.year, rain, leap});
}

std::string tsv_header(RainUnits units) {
  if (units == RainUnits::mm) return std::string(series_header);
  return "yr\tday\train_" + std::string(units_name(units)) + "\n";
}

SeriesWriter::Opened SeriesWriter::open_file(const std::string& path) {
  // O_APPEND: every write lands at the end of the file as it is then, so
  // nothing already there is overwritten, whoever else appends.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    return {std::nullopt,
            "Error: cannot open \"" + path + "\" for appending: " + std::string(std::strerror(error))};
  }
  SeriesWriter writer(fd, path);
  writer.measure();
  return {std::move(writer), {}};
}

SeriesWriter::SeriesWriter(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), name_("\"" + path_ + "\""), buffer_(year_text_capacity) {}

SeriesWriter::SeriesWriter(std::ostream& stream, std::string name)
    : stream_(&stream), name_(std::move(name)), buffer_(year_text_capacity) {}

SeriesWriter::SeriesWriter(SeriesWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, -1)),
      stream_(std::exchange(other.stream_, nullptr)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      failure_(std::move(other.failure_)),
      header_(std::move(other.header_)),
      added_line_end_(other.added_line_end_),
      buffer_(std::move(other.buffer_)) {}

SeriesWriter::~SeriesWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool SeriesWriter::fail(const char* action, int error) {
  failure_ = "Error: cannot " + std::string(action) + " " + name_ + ": " +
             (error != 0 ? std::string(std::strerror(error)) : std::string("write error"));
  return false;
}

bool SeriesWriter::put(const char* data, std::size_t size, std::span<const std::size_t> ends) {
  if (!failure_.empty()) return false;
  if (fd_ >= 0) {
    // A regular file takes the whole write at once; a pipe or a device may
    // take part of it, and a signal may interrupt it: go on until all is out.
    std::size_t done = 0;
    while (done < size) {
      const ssize_t written = ::write(fd_, data + done, size - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written < 0 ? errno : EIO;
        drop_partial(done, ends);
        return fail("write to", error);
      }
      done += static_cast<std::size_t>(written);
    }
    if (size_ >= 0) size_ += static_cast<off_t>(size);
    return true;
  }
  if (stream_ == nullptr) return fail("write to", EBADF);
  errno = 0;
  stream_->write(data, static_cast<std::streamsize>(size));
  stream_->flush();
  if (!*stream_) return fail("write to", errno);
  return true;
}

void SeriesWriter::drop_partial(std::size_t partial, std::span<const std::size_t> ends) {
  // Any other length than ours plus the part just written means that someone
  // else appended meanwhile: their data stays, and so must ours.
  struct stat status {};
  if (size_ < 0 || partial == 0 || ::fstat(fd_, &status) != 0) return;
  if (status.st_size != size_ + static_cast<off_t>(partial)) return;
  // The pieces that reached the file whole stay.
  std::size_t kept = 0;
  for (const std::size_t end : ends)
    if (end <= partial) kept = end;
  if (kept < partial && ::ftruncate(fd_, size_ + static_cast<off_t>(kept)) != 0)
    return;  // the error in hand is the one to report
  size_ += static_cast<off_t>(kept);
}

void SeriesWriter::measure() {
  struct stat status {};
  size_ = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
}

SeriesWriter::Lock SeriesWriter::try_lock() {
  // Only a regular file: two runs into /dev/null or a pipe have nothing to
  // keep apart, and must not queue.
  if (fd_ < 0 || size_ < 0) return Lock::unavailable;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Lock::taken;
  return errno == EWOULDBLOCK || errno == EINTR ? Lock::busy : Lock::unavailable;
}

bool SeriesWriter::ends_midway_through_a_line() const {
  if (size_ <= 0) return false;
  // The file is open for appending only: its last byte is read through a
  // second descriptor, provided the path still names the same file. A file
  // this run may not read is left as it is.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat ours {};
  struct stat theirs {};
  char last = '\n';
  if (::fstat(fd_, &ours) != 0 || ::fstat(fd, &theirs) != 0 || ours.st_dev != theirs.st_dev ||
      ours.st_ino != theirs.st_ino || ::pread(fd, &last, 1, size_ - 1) != 1)
    last = '\n';
  ::close(fd);
  return last != '\n';
}

bool SeriesWriter::write_header() {
  if (!failure_.empty()) return false;
  // What other runs appended since the open (while this one waited for the
  // lock) is now part of what must stay.
  if (fd_ >= 0) measure();
  if (!ends_midway_through_a_line()) return put(header_.data(), header_.size());
  // One write, so a failure cuts the line end off again with the header.
  std::string text = "\n";
  text += header_;
  if (!put(text.data(), text.size())) return false;
  added_line_end_ = true;
  return true;
}

bool SeriesWriter::write_year(int year, const DaySeries& rain) {
  const char* end = format_year(buffer_.data(), year, rain);
  return put(buffer_.data(), static_cast<std::size_t>(end - buffer_.data()));
}

bool SeriesWriter::write_year(const YearOfRain& year) {
  const char* end = format_year(buffer_.data(), year);
  return put(buffer_.data(), static_cast<std::size_t>(end - buffer_.data()));
}

bool SeriesWriter::close() {
  if (fd_ >= 0) {
    const int fd = std::exchange(fd_, -1);
    // The descriptor is gone after close() whatever it returns; EINTR leaves
    // nothing to retry on Linux, and the data has already been handed over.
    if (::close(fd) != 0 && errno != EINTR && failure_.empty()) return fail("close", errno);
    return failure_.empty();
  }
  if (stream_ != nullptr && failure_.empty()) {
    errno = 0;
    stream_->flush();
    if (!*stream_) return fail("write to", errno);
  }
  return failure_.empty();
}

bool TsvYearSink::write_year(const YearOfRain& year) {
  if (units_ == RainUnits::mm) return writer_.write_year(year);
  std::optional<LeapDay> leap = year.leap;
  if (leap) leap->rain = rain_in_units(leap->rain, units_);
  const DaySeries rain = rain_in_units(year.rain, units_);
  return writer_.write_year(YearOfRain{year.year, rain, leap});
}

namespace {
// The bytes of tsv text a new file gathers before it writes them.
constexpr std::size_t new_tsv_buffer = std::size_t{1} << 20;
}  // namespace

std::unique_ptr<NewTsvSink> NewTsvSink::create(const std::string& path, bool replace, RainUnits units,
                                               std::string& failure, int folder) {
  std::optional<NewFile> file = NewFile::create_in(folder, path, replace, failure);
  if (!file) return nullptr;
  return std::unique_ptr<NewTsvSink>(new NewTsvSink(std::move(*file), units));
}

NewTsvSink::NewTsvSink(NewFile file, RainUnits units)
    : file_(std::move(file)),
      units_(units),
      buffer_(std::make_unique_for_overwrite<char[]>(new_tsv_buffer + year_text_capacity)) {
  const std::string header = tsv_header(units);
  filled_ = header.copy(buffer_.get(), header.size());
}

bool NewTsvSink::flush() {
  digest_.add(std::string_view(buffer_.get(), filled_));
  const bool ok = file_.write(buffer_.get(), filled_);
  filled_ = 0;
  return ok;
}

bool NewTsvSink::write_year(const YearOfRain& year) {
  char* const first = buffer_.get() + filled_;
  filled_ += static_cast<std::size_t>(ombrix::format_year(first, year, units_) - first);
  return filled_ < new_tsv_buffer || flush();
}

bool NewTsvSink::finish() {
  if (!flush() || !file_.finish()) return false;
  sha256_ = digest_.hex();
  return true;
}

}  // namespace ombrix
