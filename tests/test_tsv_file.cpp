// The series text and its writer: "%.6g" exactly, whole years per write,
// appending without loss, and every failure reported.
#include "output/tsv_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ombrix_test::read_file;

std::string printf_g6(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
  return text;
}

std::string format(float value) {
  char text[32];
  return std::string(text, ombrix::format_rain(text, value));
}

void expect_as_printf(float value) {
  // Zero of either sign is "0"; everything else as printf writes it.
  const std::string expected = value == 0.0f ? "0" : printf_g6(value);
  EXPECT_EQ(format(value), expected) << std::hexfloat << value;
}

TEST(FormatRain, BoundariesAsPrintf) {
  const float values[] = {
      0.0f, -0.0f, 1.0f, 12.5f, 0.1f, 1.0f / 3.0f, 100000.0f, 999999.0f,
      // Rounding ties and the carries that change the number of digits.
      999999.5f, 999999.4f, 99999.95f, 9.999995f, 1.0000005f, 0.5f, 2.5f, 12345.65f,
      // The switch to and from exponent notation.
      1e-4f, std::nextafter(1e-4f, 0.0f), 9.999995e-5f, 1e-5f, 1e6f, std::nextafter(1e6f, 0.0f), 123456789.0f,
      // Extremes.
      std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
      std::numeric_limits<float>::denorm_min(), -1.17549435e-38f, -273.15f, -0.000123456f};
  for (const float v : values) expect_as_printf(v);
  EXPECT_EQ(format(-0.0f), "0");
}

// A fixed-seed sweep over bit patterns: all over the float range, and dense
// where rain lies. (Every float in [5e-5, 2e6] was checked once the same way.)
TEST(FormatRain, BitPatternSweepAsPrintf) {
  std::uint32_t state = 2463534242u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const auto low = std::bit_cast<std::uint32_t>(1e-5f);
  const auto high = std::bit_cast<std::uint32_t>(2e6f);
  int mismatches = 0;
  for (int i = 0; i < 200000 && mismatches < 10; ++i) {
    const std::uint32_t any = next();
    const float wide = std::bit_cast<float>(any);
    const float rain = std::bit_cast<float>(low + next() % (high - low));
    for (const float v : {wide, rain, -rain}) {
      if (std::isnan(v)) continue;
      const std::string expected = v == 0.0f ? "0" : printf_g6(v);
      if (format(v) != expected) {
        ++mismatches;
        ADD_FAILURE() << std::hexfloat << v << ": " << format(v) << " vs " << expected;
      }
    }
  }
}

TEST(FormatYear, OneLinePerDayInDayOrder) {
  ombrix::DaySeries rain{};
  rain[0] = 12.5f;
  rain[7] = 0.000123f;
  rain[364] = 1234567.0f;
  for (const int year : {0, 7, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    std::string text(ombrix::year_text_capacity, '\0');
    text.resize(static_cast<std::size_t>(ombrix::format_year(text.data(), year, rain) - text.data()));
    std::string expected;
    for (int d = 0; d < days_in_year; ++d)
      expected += std::to_string(year) + "\t" + std::to_string(d) + "\t" +
                  format(rain[static_cast<std::size_t>(d)]) + "\n";
    EXPECT_EQ(text, expected) << "year " << year;
  }
}

// A Gregorian leap year: 29 February is its own line right after the day it
// follows, and the days after it count on, to 365; the rain of every model day
// is written unchanged. Without a leap day the text is the 365-day year's.
TEST(FormatYear, LeapDayIsALineOfItsOwnAfterTheDayItFollows) {
  ombrix::DaySeries rain{};
  for (int d = 0; d < days_in_year; ++d)
    rain[ombrix::day_index(d)] = d % 3 == 0 ? 0.5f + static_cast<float>(d) : 0.0f;
  const auto text_of = [](const ombrix::YearOfRain& year) {
    std::string text(ombrix::year_text_capacity, '\0');
    text.resize(static_cast<std::size_t>(ombrix::format_year(text.data(), year) - text.data()));
    return text;
  };
  std::string plain(ombrix::year_text_capacity, '\0');
  plain.resize(static_cast<std::size_t>(ombrix::format_year(plain.data(), 3, rain) - plain.data()));
  EXPECT_EQ(text_of({3, rain, std::nullopt}), plain);

  const struct {
    const char* name;
    int after;
    float leap_rain;
  } cases[] = {{"StartOn1August", 211, 7.25f},  // 28 February is day 211
               {"StartOn28February", 0, 0.0f},
               {"StartOn1March", 364, 1e-5f}};
  for (const auto& c : cases) {
    std::string expected;
    int number = 0;
    for (int d = 0; d < days_in_year; ++d) {
      expected += "3\t" + std::to_string(number++) + "\t" + format(rain[ombrix::day_index(d)]) + "\n";
      if (d == c.after) expected += "3\t" + std::to_string(number++) + "\t" + format(c.leap_rain) + "\n";
    }
    const std::string text = text_of({3, rain, ombrix::LeapDay{c.after, c.leap_rain}});
    EXPECT_EQ(text, expected) << c.name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), days_in_year + 1) << c.name;
  }

  // The writer writes the same text.
  std::ostringstream out;
  ombrix::SeriesWriter writer(out, "standard output");
  ASSERT_TRUE(writer.write_year(ombrix::YearOfRain{3, rain, ombrix::LeapDay{211, 7.25f}}));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(out.str(), text_of({3, rain, ombrix::LeapDay{211, 7.25f}}));
}

class SeriesFile : public ombrix_test::ScratchDirTest {
protected:
  SeriesFile() : ScratchDirTest("series-writer") {}

  static std::string year_text(int year, const ombrix::DaySeries& rain) {
    std::string text(ombrix::year_text_capacity, '\0');
    text.resize(static_cast<std::size_t>(ombrix::format_year(text.data(), year, rain) - text.data()));
    return text;
  }
};

TEST_F(SeriesFile, AppendsAfterExistingContentThroughASymbolicLink) {
  const fs::path target = scratch() / "elsewhere.txt";
  { std::ofstream(target) << "earlier run\n"; }
  const fs::path link = scratch() / "series.txt";
  fs::create_symlink(target, link);

  ombrix::DaySeries rain{};
  rain[3] = 4.25f;
  auto opened = ombrix::SeriesWriter::open_file(link.string());
  ASSERT_TRUE(opened.writer.has_value()) << opened.failure;
  ombrix::SeriesWriter& writer = *opened.writer;
  ASSERT_TRUE(writer.write_header());
  ASSERT_TRUE(writer.write_year(0, rain));
  // Each year is in the file once write_year returns.
  EXPECT_EQ(read_file(target), "earlier run\nyr\tday\train\n" + year_text(0, rain));
  ASSERT_TRUE(writer.write_year(1, rain));
  ASSERT_TRUE(writer.close());
  EXPECT_TRUE(writer.failure().empty());
  EXPECT_EQ(read_file(target), "earlier run\nyr\tday\train\n" + year_text(0, rain) + year_text(1, rain));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(SeriesFile, OpenFailuresNameTheFileAndTheReason) {
  fs::create_directory(scratch() / "a directory");
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {{scratch() / "a directory", "Is a directory"},
               {scratch() / "missing" / "x.txt", "No such file or directory"}};
  for (const auto& c : cases) {
    const auto opened = ombrix::SeriesWriter::open_file(c.path.string());
    EXPECT_FALSE(opened.writer.has_value());
    EXPECT_EQ(opened.failure, "Error: cannot open \"" + c.path.string() + "\" for appending: " + c.reason);
  }
  EXPECT_FALSE(fs::exists(scratch() / "missing"));
}

TEST_F(SeriesFile, FullDiskFailsTheFirstWriteAndEveryLaterCall) {
  const fs::path link = scratch() / "full.txt";
  fs::create_symlink("/dev/full", link);
  auto opened = ombrix::SeriesWriter::open_file(link.string());
  ASSERT_TRUE(opened.writer.has_value()) << opened.failure;
  ombrix::SeriesWriter& writer = *opened.writer;
  EXPECT_FALSE(writer.write_header());
  const std::string failure = "Error: cannot write to \"" + link.string() + "\": No space left on device";
  EXPECT_EQ(writer.failure(), failure);
  EXPECT_FALSE(writer.write_year(0, ombrix::DaySeries{}));
  EXPECT_FALSE(writer.close());
  EXPECT_EQ(writer.failure(), failure);  // the first failure is the one reported
}

// The lock is exclusive between writers on one regular file (flock locks
// belong to each open, even within one process) and lasts until close; a
// device or a stream is never locked, so runs into them never queue.
TEST_F(SeriesFile, LockIsExclusiveUntilCloseAndOnlyForRegularFiles) {
  using Lock = ombrix::SeriesWriter::Lock;
  const std::string path = (scratch() / "series.txt").string();
  auto first = ombrix::SeriesWriter::open_file(path);
  auto second = ombrix::SeriesWriter::open_file(path);
  ASSERT_TRUE(first.writer && second.writer) << first.failure << second.failure;
  EXPECT_EQ(first.writer->try_lock(), Lock::taken);
  EXPECT_EQ(second.writer->try_lock(), Lock::busy);
  ASSERT_TRUE(first.writer->close());
  EXPECT_EQ(second.writer->try_lock(), Lock::taken);

  auto device = ombrix::SeriesWriter::open_file("/dev/null");
  ASSERT_TRUE(device.writer) << device.failure;
  EXPECT_EQ(device.writer->try_lock(), Lock::unavailable);
  std::ostringstream text;
  ombrix::SeriesWriter stream(text, "standard output");
  EXPECT_EQ(stream.try_lock(), Lock::unavailable);
}

TEST(SeriesStream, WritesTheSameTextAndReportsAFailedStream) {
  ombrix::DaySeries rain{};
  rain[100] = 3.0f;
  std::ostringstream good;
  ombrix::SeriesWriter writer(good, "standard output");
  ASSERT_TRUE(writer.write_header());
  ASSERT_TRUE(writer.write_year(5, rain));
  ASSERT_TRUE(writer.close());
  std::string year(ombrix::year_text_capacity, '\0');
  year.resize(static_cast<std::size_t>(ombrix::format_year(year.data(), 5, rain) - year.data()));
  EXPECT_EQ(good.str(), "yr\tday\train\n" + year);

  std::ostream broken(nullptr);  // no buffer: every write fails
  ombrix::SeriesWriter failing(broken, "standard output");
  EXPECT_FALSE(failing.write_header());
  EXPECT_EQ(failing.failure().rfind("Error: cannot write to standard output: ", 0), 0u) << failing.failure();
  EXPECT_FALSE(failing.close());
}

}  // namespace
