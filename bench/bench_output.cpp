// The output path: one year's 365 lines ("year\tday\train\n", the rain as
// %.6g gives it) formatted and written. The values are 64 pre-drawn years
// for a mean annual precipitation of 500 mm, taken in turn, so that the mix of
// dry and rainy days is the model's own. The writing goes to /dev/null: what
// is measured is the formatting and the system calls, not the disk. The NetCDF
// row and its tsv peer write real files in the temporary folder (a NetCDF file
// is not a stream), so both include the page cache's copy.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "output/netcdf_writer.h"
#include "output/text_series.h"
#include "output/tsv_file.h"

namespace {

constexpr std::size_t sample_years = 64;

const std::vector<ombrix::DaySeries>& sample() {
  static const std::vector<ombrix::DaySeries> years = [] {
    RAINPARAMETERS parameters(500, 0.0f);
    Ombrix generator(&parameters, ombrix_bench::seed);
    std::vector<ombrix::DaySeries> out(sample_years);
    for (ombrix::DaySeries& year : out) {
      generator.drawYear();
      year = ombrix::year_rain(generator);
    }
    return out;
  }();
  return years;
}

// The program's own path: the year formatted into one buffer, one write.
void ombrix_series_writer(benchmark::State& state) {
  const auto& years = sample();
  auto opened = ombrix::SeriesWriter::open_file("/dev/null");
  if (!opened.writer) {
    state.SkipWithError(opened.failure.c_str());
    return;
  }
  ombrix::SeriesWriter& writer = *opened.writer;
  int y = 0;
  for (auto _ : state) {
    if (!writer.write_year(y, years[static_cast<std::size_t>(y) % sample_years])) {
      state.SkipWithError(writer.failure().c_str());
      break;
    }
    ++y;
  }
  if (!writer.close()) state.SkipWithError(writer.failure().c_str());
}

// The formatting alone, into memory.
void ombrix_format_year(benchmark::State& state) {
  const auto& years = sample();
  std::vector<char> text(ombrix::year_text_capacity);
  int y = 0;
  for (auto _ : state) {
    char* end = ombrix::format_year(text.data(), y, years[static_cast<std::size_t>(y) % sample_years]);
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
    ++y;
  }
}

// The same 365 lines through snprintf "%d\t%d\t%g\n" into memory.
void std_format_year(benchmark::State& state) {
  const auto& years = sample();
  std::vector<char> text(ombrix::year_text_capacity);
  int y = 0;
  for (auto _ : state) {
    const ombrix::DaySeries& rain = years[static_cast<std::size_t>(y) % sample_years];
    char* p = text.data();
    for (int d = 0; d < days_in_year; ++d)
      p += std::snprintf(p, ombrix::max_line_length, "%d\t%d\t%g\n", y, d,
                         static_cast<double>(rain[ombrix::day_index(d)]));
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    ++y;
  }
}

// The literal reading of the driver: a stream, flushed after every line.
void std_stream_flush(benchmark::State& state) {
  const auto& years = sample();
  std::ofstream out("/dev/null");
  int y = 0;
  for (auto _ : state) {
    const ombrix::DaySeries& rain = years[static_cast<std::size_t>(y) % sample_years];
    for (int d = 0; d < days_in_year; ++d)
      out << y << '\t' << d << '\t' << rain[ombrix::day_index(d)] << std::endl;
    ++y;
  }
}

// The same stream without the flushes.
void std_stream(benchmark::State& state) {
  const auto& years = sample();
  std::ofstream out("/dev/null");
  int y = 0;
  for (auto _ : state) {
    const ombrix::DaySeries& rain = years[static_cast<std::size_t>(y) % sample_years];
    for (int d = 0; d < days_in_year; ++d)
      out << y << '\t' << d << '\t' << rain[ombrix::day_index(d)] << '\n';
    ++y;
  }
  out.flush();
}

void std_fprintf(benchmark::State& state) {
  const auto& years = sample();
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  int y = 0;
  for (auto _ : state) {
    const ombrix::DaySeries& rain = years[static_cast<std::size_t>(y) % sample_years];
    for (int d = 0; d < days_in_year; ++d)
      std::fprintf(out, "%d\t%d\t%g\n", y, d, static_cast<double>(rain[ombrix::day_index(d)]));
    ++y;
  }
  std::fclose(out);
}

// A file name of this process's own in the temporary folder, for the writers
// that need a real file (a NetCDF file is not a stream). It is removed after.
std::filesystem::path scratch_file(const char* name) {
  return std::filesystem::temp_directory_path() / ("ombrix-bench-" + std::to_string(::getpid()) + "-" + name);
}

// 10,000 years drawn for MAP 500 mm with seed 42: the series whose file sizes
// docs/performance.md quotes. Each call of the two rows below writes all of it, from
// creating the file to closing it (the NetCDF file's last chunks are
// compressed and written only then), and counts 10,000 calls.
constexpr int file_years = 10000;

const std::vector<ombrix::DaySeries>& file_sample() {
  static const std::vector<ombrix::DaySeries> years = [] {
    RAINPARAMETERS parameters(500, 0.0f);
    Ombrix generator(&parameters, 42);
    std::vector<ombrix::DaySeries> out(static_cast<std::size_t>(file_years));
    for (ombrix::DaySeries& year : out) {
      generator.drawYear();
      year = ombrix::year_rain(generator);
    }
    return out;
  }();
  return years;
}

// bytes_per_year: the file's size over its years.
void record_file_size(benchmark::State& state, const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (!error) state.counters["bytes_per_year"] = benchmark::Counter(static_cast<double>(bytes) / file_years);
  std::filesystem::remove(path, error);
}

// The CF-NetCDF writer, noleap, so that the days are the tsv file's.
void ombrix_netcdf_years(benchmark::State& state) {
  using namespace std::chrono;
  const auto& years = file_sample();
  const std::filesystem::path path = scratch_file("series.nc");
  const ombrix::NetcdfSeriesInfo info{
      path.string(), ombrix::SeriesCalendar(2000y / August / 1, ombrix::CalendarKind::noleap),
      ombrix::RainUnits::mm, "ombrix bench"};
  for (auto _ : state) {
    std::string failure;
    std::optional<ombrix::NetcdfSeriesWriter> writer =
        ombrix::NetcdfSeriesWriter::create(info, true, failure);
    if (!writer) {
      state.SkipWithError(failure.c_str());
      return;
    }
    for (int y = 0; y < file_years; ++y)
      if (!writer->write_year({y, years[static_cast<std::size_t>(y)], std::nullopt})) break;
    if (!writer->finish()) {
      state.SkipWithError(writer->failure().c_str());
      return;
    }
  }
  ombrix_bench::set_calls_per_iteration(state, file_years);
  record_file_size(state, path);
}

// Its peer: the tsv writer into a file in the same folder.
void tsv_file_years(benchmark::State& state) {
  const auto& years = file_sample();
  const std::filesystem::path path = scratch_file("series.tsv");
  for (auto _ : state) {
    std::error_code error;
    std::filesystem::remove(path, error);
    auto opened = ombrix::SeriesWriter::open_file(path.string());
    if (!opened.writer) {
      state.SkipWithError(opened.failure.c_str());
      return;
    }
    ombrix::SeriesWriter& writer = *opened.writer;
    for (int y = 0; y < file_years; ++y)
      if (!writer.write_year(y, years[static_cast<std::size_t>(y)])) break;
    if (!writer.close()) {
      state.SkipWithError(writer.failure().c_str());
      return;
    }
  }
  ombrix_bench::set_calls_per_iteration(state, file_years);
  record_file_size(state, path);
}

}  // namespace

BENCHMARK(ombrix_format_year)->Name("format one year, 365 lines (peer: snprintf %g):ombrix");
BENCHMARK(std_format_year)->Name("format one year, 365 lines (peer: snprintf %g):std");
BENCHMARK(ombrix_series_writer)->Name("write one year, 365 lines (peer: stream, flush per line):ombrix");
BENCHMARK(std_stream_flush)->Name("write one year, 365 lines (peer: stream, flush per line):std");
BENCHMARK(ombrix_series_writer)->Name("write one year, 365 lines (peer: stream, no flush):ombrix");
BENCHMARK(std_stream)->Name("write one year, 365 lines (peer: stream, no flush):std");
BENCHMARK(ombrix_series_writer)->Name("write one year, 365 lines (peer: fprintf %g):ombrix");
BENCHMARK(std_fprintf)->Name("write one year, 365 lines (peer: fprintf %g):std");
BENCHMARK(ombrix_netcdf_years)->Name("write one year, NetCDF (peer: tsv):ombrix");
BENCHMARK(tsv_file_years)->Name("write one year, NetCDF (peer: tsv):std");

namespace {

// The other formats beside tsv: one year's rows formatted into memory (the
// write that follows is one system call in every format), dated from
// 2001-08-01 in the noleap calendar. The peer is tsv's own format_year.
const ombrix::SeriesCalendar bench_calendar(std::chrono::year_month_day{std::chrono::year{2001},
                                                                        std::chrono::August,
                                                                        std::chrono::day{1}},
                                            ombrix::CalendarKind::noleap);

void format_in(benchmark::State& state, ombrix::TextFormat format, bool dated) {
  const auto& years = sample();
  char folder[] = "/tmp/ombrix-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  ombrix::TextSeriesInfo info;
  info.path = std::string(folder) + "/series";
  info.format = format;
  if (dated) info.dating.calendar = bench_calendar;
  info.years = 10000;
  info.station = "STA01";
  info.title = "bench";
  std::string failure;
  std::optional<ombrix::TextSeriesWriter> writer = ombrix::TextSeriesWriter::create(info, false, failure);
  if (!writer) {
    state.SkipWithError(failure.c_str());
    ::rmdir(folder);
    return;
  }
  int y = 0;
  for (auto _ : state) {
    const ombrix::YearOfRain year{y % 10000, years[static_cast<std::size_t>(y) % sample_years], std::nullopt};
    std::string_view text = writer->format_year(year);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
    ++y;
  }
  writer->abandon();
  ::rmdir(folder);
}

// Ten thousand years into a new file (through its temporary name, synced and
// renamed) beside the tsv writer appending them to a file in the same folder.
void new_file_10000_years(benchmark::State& state, bool csv) {
  const auto& years = sample();
  char folder[] = "/tmp/ombrix-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  const std::string path = std::string(folder) + "/series";
  for (auto _ : state) {
    ::unlink(path.c_str());
    if (csv) {
      ombrix::TextSeriesInfo info;
      info.path = path;
      info.years = 10000;
      std::string failure;
      std::optional<ombrix::TextSeriesWriter> writer = ombrix::TextSeriesWriter::create(info, true, failure);
      bool ok = writer.has_value();
      for (int y = 0; ok && y < 10000; ++y)
        ok = writer->write_year({y, years[static_cast<std::size_t>(y) % sample_years], std::nullopt});
      if (!ok || !writer->finish()) state.SkipWithError("csv write failed");
    } else {
      auto opened = ombrix::SeriesWriter::open_file(path);
      bool ok = opened.writer && opened.writer->write_header();
      for (int y = 0; ok && y < 10000; ++y)
        ok = opened.writer->write_year(y, years[static_cast<std::size_t>(y) % sample_years]);
      if (!ok || !opened.writer->close()) state.SkipWithError("tsv write failed");
    }
  }
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace

BENCHMARK(ombrix_format_year)->Name("format one year as csv, year and day (peer: tsv):std");
BENCHMARK_CAPTURE(format_in, csv, ombrix::TextFormat::csv, false)
    ->Name("format one year as csv, year and day (peer: tsv):ombrix");
BENCHMARK(ombrix_format_year)->Name("format one year as csv, dates (peer: tsv):std");
BENCHMARK_CAPTURE(format_in, csv_dated, ombrix::TextFormat::csv, true)
    ->Name("format one year as csv, dates (peer: tsv):ombrix");
BENCHMARK(ombrix_format_year)->Name("format one year as swatplus (peer: tsv):std");
BENCHMARK_CAPTURE(format_in, swatplus, ombrix::TextFormat::swatplus, true)
    ->Name("format one year as swatplus (peer: tsv):ombrix");
BENCHMARK(ombrix_format_year)->Name("format one year as swmm (peer: tsv):std");
BENCHMARK_CAPTURE(format_in, swmm, ombrix::TextFormat::swmm, true)
    ->Name("format one year as swmm (peer: tsv):ombrix");
BENCHMARK_CAPTURE(new_file_10000_years, tsv, false)
    ->Name("write 10,000 years to a file as csv (peer: tsv):std")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(new_file_10000_years, csv, true)
    ->Name("write 10,000 years to a file as csv (peer: tsv):ombrix")
    ->Unit(benchmark::kMillisecond);
