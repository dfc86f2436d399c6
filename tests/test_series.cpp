// The series engine: one series on several cores against the plain loop on one: the same text
// and the same statistics for every profile, calendar and kind of writer,
// with every write on the calling thread, and a failing writer stopping the
// run at whole years.
#include "series/draw_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/Ombrix.h"
#include "model/profile.h"
#include "output/tsv_file.h"
#include "report/report.h"
#include "support/param_name.h"

namespace {

namespace chr = std::chrono;
using ombrix::Profile;
using ombrix::YearOfRain;

// The tsv text of every year it is given, kept in memory; formats apart or
// takes each year through write_year, and can fail at a given year, keeping
// the whole years before it as the tsv file does.
class MemorySink final : public ombrix::YearSink {
public:
  MemorySink(bool apart, int failing_year) : apart_(apart), failing_year_(failing_year) {}

  bool write_year(const YearOfRain& year) override {
    note_thread();
    if (year.year == failing_year_) return false;
    char buffer[ombrix::year_text_capacity];
    text.append(buffer, ombrix::format_year(buffer, year));
    return true;
  }
  bool formats_apart() const override { return apart_; }
  std::size_t year_capacity() const override { return ombrix::year_text_capacity; }
  char* format_year(char* first, const YearOfRain& year) const override {
    return ombrix::format_year(first, year);
  }
  bool write_text(std::string_view block, std::span<const std::size_t> year_ends) override {
    note_thread();
    EXPECT_FALSE(year_ends.empty());
    EXPECT_EQ(year_ends.back(), block.size());
    // The block's first year, from its first line.
    const int first = std::stoi(std::string(block.substr(0, block.find('\t'))));
    const int last = first + static_cast<int>(year_ends.size()) - 1;
    if (failing_year_ >= first && failing_year_ <= last) {
      const std::size_t kept =
          failing_year_ == first ? 0 : year_ends[static_cast<std::size_t>(failing_year_ - first - 1)];
      text.append(block.substr(0, kept));
      return false;
    }
    text.append(block);
    return true;
  }

  std::string text;
  bool written_elsewhere = false;  // a write came from a thread other than the one that made the sink

private:
  void note_thread() { written_elsewhere = written_elsewhere || std::this_thread::get_id() != owner_; }

  bool apart_;
  int failing_year_;
  std::thread::id owner_ = std::this_thread::get_id();
};

struct Drawn {
  ombrix::SeriesRun run;
  std::string text;
  bool written_elsewhere = false;
  std::int64_t statistics_years = 0;
  double statistics_annual_mean = 0.0;
  std::vector<int> years_done;  // as the run reported them
};

struct PipelineCase {
  const char* name;
  Profile profile;
  bool gregorian;  // dated from 1999-08-01 in the Gregorian calendar, else undated
  bool apart;      // the sink formats apart from writing
  int years;
  bool draws_apart;  // whether workers draw from jumped states
  // The probability curve at about 0.6 on every day, so no day is cut and
  // the day before a block decides its first days (else MAP 650's dry
  // season makes day 0 dry whatever came before).
  bool rain_all_year = false;
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

// `stop_after`: the run is asked to stop once that many years are reported
// done (never when negative).
Drawn draw(const PipelineCase& c, unsigned jobs, int failing_year = -1, int stop_after = -1) {
  RAINPARAMETERS record(650, 0.1f);
  if (c.rain_all_year) {
    record.values[ombrix::kProbabilityAmplitude] = 0.6f;
    record.values[ombrix::kProbabilityWidth] = 5000.0f;
  }
  constexpr std::uint32_t seed = 20261222u;
  ombrix::SeriesDating dating;
  if (c.gregorian)
    dating.calendar.emplace(chr::year_month_day{chr::year{1999}, chr::August, chr::day{1}},
                            ombrix::CalendarKind::gregorian);
  MemorySink sink(c.apart, failing_year);
  ombrix::RunStatistics statistics(record);
  Drawn d;
  // Asked from the pipeline's threads, set on the calling one.
  std::atomic<int> done{0};
  const ombrix::SeriesHooks hooks{
      [&statistics](const ombrix::DaySeries& rain) { statistics.add_year(rain); },
      [&d, &done](int years) {
        d.years_done.push_back(years);
        done.store(years);
      },
      [&done, stop_after] { return stop_after >= 0 && done.load() >= stop_after; }};
  d.run = ombrix::draw_series(ombrix::seeded_source(&record, c.profile, seed, c.years, dating), jobs, sink,
                              hooks);
  d.text = std::move(sink.text);
  d.written_elsewhere = sink.written_elsewhere;
  d.statistics_years = statistics.years();
  d.statistics_annual_mean = statistics.simulated().annual_mean;
  return d;
}

class Pipeline : public testing::TestWithParam<PipelineCase> {};

TEST_P(Pipeline, SeveralCoresGiveTheTextOfOne) {
  const PipelineCase& c = GetParam();
  EXPECT_EQ(ombrix::draws_apart(c.profile), c.draws_apart);
  const Drawn one = draw(c, 1);
  ASSERT_TRUE(one.run.written);
  EXPECT_EQ(one.run.years_written, c.years);
  EXPECT_FALSE(one.run.pipelined);
  EXPECT_FALSE(one.run.parallel_draws);
  // A single block has nothing to overlap: it is drawn by the plain loop.
  const bool pipelined = c.years > ombrix::series_block_years;
  // Up to the largest count --jobs takes: the machine's cores are the bound.
  for (const unsigned jobs : {2u, 4u, 8u, 4294967295u}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs");
    const Drawn several = draw(c, jobs);
    ASSERT_TRUE(several.run.written);
    EXPECT_EQ(several.run.years_written, c.years);
    EXPECT_EQ(several.run.pipelined, pipelined);
    EXPECT_EQ(several.run.parallel_draws, pipelined && c.draws_apart);
    EXPECT_EQ(several.text.size(), one.text.size());
    EXPECT_TRUE(several.text == one.text) << "the texts differ";
    // Every write on the calling thread: the NetCDF writer is not thread-safe.
    EXPECT_FALSE(several.written_elsewhere);
    EXPECT_EQ(several.statistics_years, c.years);
    // As bits: no years give NaN.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(several.statistics_annual_mean),
              std::bit_cast<std::uint64_t>(one.statistics_annual_mean))
        << several.statistics_annual_mean << " against " << one.statistics_annual_mean;
  }
}

Profile persistent() {
  Profile p;
  p.persistence = 0.4f;
  return p;
}

Profile persistent_mixture(float persistence) {
  Profile p;
  p.persistence = persistence;
  p.amounts = ombrix::AmountFamily::mixture;
  p.mix_weight = 0.7f;
  p.mix_light = 0.3f;
  return p;
}

Profile persistent_gamma() {
  Profile p;
  p.persistence = 0.5f;
  p.amounts = ombrix::AmountFamily::gamma;
  p.gamma_shape = 0.7f;
  return p;
}

Profile dry_memory(float persistence, float memory, ombrix::AmountFamily amounts) {
  Profile p = persistent_mixture(persistence);
  p.amounts = amounts;
  p.dry_memory = memory;
  return p;
}

Profile gamma_amounts() {
  Profile p;
  p.amounts = ombrix::AmountFamily::gamma;
  p.gamma_shape = 0.7f;
  return p;
}

// A profile with a yearly factor of log-sd 0.3 and year-to-year correlation
// `ar` on top of `base`.
Profile with_year_factor(Profile base, float ar) {
  base.year_sd = 0.3f;
  base.year_ar = ar;
  return base;
}

INSTANTIATE_TEST_SUITE_P(
    Series, Pipeline,
    testing::Values(
        PipelineCase{"original_undated", Profile{}, false, true, 203, true},
        PipelineCase{"original_gregorian", Profile{}, true, true, 203, true},
        // NetCDF's way: each year through write_year, on the calling thread.
        PipelineCase{"original_year_by_year", Profile{}, true, false, 75, true},
        PipelineCase{"fewer_years_than_a_block", Profile{}, true, true, 5, true},
        PipelineCase{"exactly_one_block", Profile{}, false, true, ombrix::series_block_years, true},
        PipelineCase{"one_more_than_a_block", Profile{}, false, true, ombrix::series_block_years + 1, true},
        PipelineCase{"no_years", Profile{}, false, true, 0, true},
        // Years linked by the day before: blocks drawn apart from both
        // possible days before, stitched in order.
        PipelineCase{"persistent_days", persistent(), true, true, 120, true},
        PipelineCase{"persistent_days_undated", persistent(), false, true, 203, true},
        PipelineCase{"persistent_mixture_gregorian", persistent_mixture(0.5f), true, true, 203, true},
        PipelineCase{"persistent_mixture_undated", persistent_mixture(0.5f), false, true, 203, true},
        PipelineCase{"persistent_mixture_year_by_year", persistent_mixture(0.5f), true, false, 75, true},
        // Rain all year: the day before a block matters; with long spells
        // the two chains meet within days, or only years later.
        PipelineCase{"rain_all_year", persistent_mixture(0.5f), true, true, 203, true, true},
        PipelineCase{"rain_all_year_exponential", persistent(), false, true, 203, true, true},
        PipelineCase{"long_spells", persistent_mixture(0.95f), true, true, 203, true, true},
        PipelineCase{"spells_of_years", persistent_mixture(0.9995f), true, true, 203, true, true},
        PipelineCase{"mixture_without_persistence", persistent_mixture(0.0f), false, true, 60, true},
        // Dry memory: three states before a block (wet, one dry day, more),
        // each chain drawn until it meets the one from two dry days; long
        // dry spells (m far below 1) keep them apart for years.
        PipelineCase{"dry_memory_short_spells", dry_memory(0.3f, 2.5f, ombrix::AmountFamily::mixture), true,
                     true, 203, true, true},
        PipelineCase{"dry_memory_long_spells", dry_memory(0.9f, 0.02f, ombrix::AmountFamily::exponential),
                     false, true, 203, true, true},
        PipelineCase{"dry_memory_seasonal", dry_memory(0.4f, 0.5f, ombrix::AmountFamily::mixture), true, true,
                     203, true},
        PipelineCase{"dry_memory_gamma", dry_memory(0.4f, 0.5f, ombrix::AmountFamily::gamma), true, true, 75,
                     false},
        // Draws that vary in number: one generator draws them in order.
        PipelineCase{"gamma_amounts_year_by_year", gamma_amounts(), false, false, 60, false},
        PipelineCase{"persistent_gamma", persistent_gamma(), true, true, 60, false},
        // A yearly factor: each block's factors come in year order from the
        // stage that hands out the blocks.
        PipelineCase{"year_factor_original", with_year_factor(Profile{}, 0.0f), true, true, 203, true},
        PipelineCase{"year_factor_ar_persistent_mixture", with_year_factor(persistent_mixture(0.5f), 0.6f),
                     true, true, 203, true, true},
        PipelineCase{"year_factor_ar_year_by_year", with_year_factor(persistent(), -0.4f), false, false, 75,
                     true},
        PipelineCase{"year_factor_gamma", with_year_factor(persistent_gamma(), 0.5f), true, true, 60, false}),
    ombrix_test::RowName());

// A writer that fails: the run stops and says so, and what was kept is whole
// years, the same text one core gives up to there.
TEST(Pipeline, FailingWriterStopsAtWholeYears) {
  const PipelineCase c{"original", Profile{}, false, true, 203, true};
  const std::string full = draw(c, 1).text;
  for (const int failing_year : {0, 16, 37, 202}) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "failing at year " << failing_year << ", " << jobs << " jobs");
      const Drawn d = draw(c, jobs, failing_year);
      EXPECT_FALSE(d.run.written);
      EXPECT_LE(d.run.years_written, failing_year);
      EXPECT_EQ(full.compare(0, d.text.size(), d.text), 0) << "not the start of the series";
      const auto lines = static_cast<std::size_t>(std::count(d.text.begin(), d.text.end(), '\n'));
      EXPECT_EQ(lines, static_cast<std::size_t>(failing_year) * 365u);
    }
  }
}

// The caller's stop predicate ends the run between years on one core and
// between blocks on several: the years kept are whole, the start of the
// series, and each was reported done, in order, once.
TEST(Pipeline, StopPredicateEndsTheRunAtWholeYears) {
  const PipelineCase c{"original", Profile{}, false, true, 203, true};
  const std::string full = draw(c, 1).text;
  for (const int stop_after : {0, 1, 40}) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "stop after " << stop_after << " years, " << jobs << " jobs");
      const Drawn d = draw(c, jobs, -1, stop_after);
      EXPECT_TRUE(d.run.written);
      // At most one block past the request: the block being written when it came.
      EXPECT_GE(d.run.years_written, stop_after);
      EXPECT_LT(d.run.years_written, stop_after + ombrix::series_block_years);
      if (!d.run.pipelined) {
        EXPECT_EQ(d.run.years_written, stop_after);
      }
      EXPECT_EQ(full.compare(0, d.text.size(), d.text), 0) << "not the start of the series";
      const auto lines = static_cast<std::size_t>(std::count(d.text.begin(), d.text.end(), '\n'));
      EXPECT_EQ(lines, static_cast<std::size_t>(d.run.years_written) * 365u);
      std::vector<int> expected(static_cast<std::size_t>(d.run.years_written));
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
      EXPECT_EQ(d.years_done, expected);
      EXPECT_EQ(d.statistics_years, d.run.years_written);
    }
  }
}

}  // namespace
