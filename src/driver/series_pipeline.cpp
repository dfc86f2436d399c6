#include "driver/series_pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <oneapi/tbb/concurrent_queue.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "driver/series_files.h"
#include "driver/stop_signals.h"

namespace ombrix {

namespace {

// Ombrix::drawYear's uniforms: one per day for occurrence, one per day for
// volume, each one KISS step.
constexpr std::uint64_t draws_per_year = std::uint64_t{2} * days_in_year;
// leap_day_rain's: occurrence and volume.
constexpr std::uint64_t draws_per_leap_day = 2;

// One block of consecutive years on its way through the pipeline.
struct Block {
  int first = 0;  // the first year's number
  int count = 0;  // years, 1 to series_block_years
  // The streams at the block's first draw, when workers draw apart.
  std::optional<TAV_RNG::RNG> stream;
  std::optional<TAV_RNG::RNG> leap_stream;
  std::array<DaySeries, series_block_years> rain{};  // mm, as drawn
  std::array<std::optional<LeapDay>, series_block_years> leap{};
  // The block's text, when the sink formats apart; allocated once, at its
  // full size, and touched only as far as a block's text reaches.
  std::unique_ptr<char[]> text;
  std::array<std::size_t, series_block_years> year_ends{};  // in text

  YearOfRain year(int i) const {
    const auto k = static_cast<std::size_t>(i);
    return YearOfRain{first + i, rain[k], leap[k]};
  }
};

// The blocks not in flight, for the next ones to reuse: no more are ever made
// than can be in flight at once (see pipeline_most_blocks).
class BlockPool {
public:
  Block* take() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (free_.empty()) {
      all_.push_back(std::make_unique<Block>());
      return all_.back().get();
    }
    Block* block = free_.back();
    free_.pop_back();
    return block;
  }
  void give_back(Block* block) {
    const std::lock_guard<std::mutex> hold(mutex_);
    free_.push_back(block);
  }

private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> all_;
  std::vector<Block*> free_;
};

SeriesRun draw_serially(const SeriesSource& source, YearSink& sink,
                        const std::function<void(const DaySeries&)>& take_year, Progress& progress) {
  // A Gregorian series draws its 29 Februaries from a stream of their own
  // (see leap_stream_seed), so the other days keep the noleap series' bits.
  std::optional<TAV_RNG::RNG> leap_stream = leap_stream_for(source.dating, source.seed);
  SeriesRun run;
  for (int year = 0; run.written && year < source.years && !StopSignals::requested(); ++year) {
    if (source.before_year) source.before_year(source.generator, year);
    source.generator.drawYear();
    const DaySeries rain = year_rain(source.generator);
    const std::optional<LeapDay> leap =
        draw_leap_day(source.generator, source.dating, leap_stream ? &*leap_stream : nullptr, year);
    run.written = sink.write_year(YearOfRain{year, rain, leap});
    if (run.written) run.years_written = year + 1;
    // --report's figures are the model's 365 days of each year, in mm.
    if (take_year) take_year(rain);
    progress.update(year + 1);
  }
  return run;
}

SeriesRun draw_in_pipeline(const SeriesSource& source, unsigned jobs, YearSink& sink,
                           const std::function<void(const DaySeries&)>& take_year, Progress& progress) {
  SeriesRun run;
  run.pipelined = true;
  run.parallel_draws = draws_apart(source.generator.getProfile()) && !source.before_year;
  const bool format_apart = sink.formats_apart();
  const std::size_t text_capacity =
      format_apart ? sink.year_capacity() * static_cast<std::size_t>(series_block_years) : 0;
  const std::optional<SeriesCalendar>& calendar = source.dating.calendar;
  const bool gregorian = calendar && calendar->kind() == CalendarKind::gregorian;

  // The input stage's cursors: the next block's first year and, when
  // workers draw apart, the streams at its first draw.
  int next_year = 0;
  std::optional<TAV_RNG::RNG> stream;
  std::optional<TAV_RNG::RNG> leap_stream = leap_stream_for(source.dating, source.seed);
  if (run.parallel_draws) stream.emplace(source.seed);
  // The drawing stage's own leap stream, when one generator draws in order.
  std::optional<TAV_RNG::RNG> serial_leap_stream = leap_stream_for(source.dating, source.seed);
  std::atomic<bool> failed{false};
  BlockPool pool;

  const auto hand_out = [&](oneapi::tbb::flow_control& control) -> Block* {
    if (next_year >= source.years || failed.load() || StopSignals::requested()) {
      control.stop();
      return nullptr;
    }
    Block* block = pool.take();
    block->first = next_year;
    block->count = std::min(series_block_years, source.years - next_year);
    next_year += block->count;
    if (run.parallel_draws) {
      block->stream = *stream;
      stream->discard(draws_per_year * static_cast<std::uint64_t>(block->count));
      if (leap_stream) {
        block->leap_stream = *leap_stream;
        std::uint64_t leap_days = 0;
        for (int year = block->first; year < block->first + block->count; ++year)
          leap_days += calendar->leap_day_after(year) ? 1u : 0u;
        leap_stream->discard(draws_per_leap_day * leap_days);
      }
    }
    return block;
  };

  const auto draw_block = [&](Ombrix& generator, TAV_RNG::RNG* leaps, Block* block) {
    for (int i = 0; i < block->count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (source.before_year) source.before_year(generator, block->first + i);
      generator.drawYear();
      block->rain[k] = year_rain(generator);
      block->leap[k] = draw_leap_day(generator, source.dating, gregorian ? leaps : nullptr, block->first + i);
    }
  };

  const auto draw = [&](Block* block) -> Block* {
    if (run.parallel_draws) {
      Ombrix generator(source.record, *block->stream, source.generator.getProfile());
      draw_block(generator, block->leap_stream ? &*block->leap_stream : nullptr, block);
    } else {
      draw_block(source.generator, serial_leap_stream ? &*serial_leap_stream : nullptr, block);
    }
    return block;
  };

  const auto format = [&](Block* block) -> Block* {
    if (!format_apart) return block;
    if (!block->text) block->text = std::make_unique_for_overwrite<char[]>(text_capacity);
    char* p = block->text.get();
    for (int i = 0; i < block->count; ++i) {
      p = sink.format_year(p, block->year(i));
      block->year_ends[static_cast<std::size_t>(i)] = static_cast<std::size_t>(p - block->text.get());
    }
    return block;
  };

  const auto write = [&](Block* block) {
    // After a stop signal or a failure nothing more reaches the target.
    if (!run.written || StopSignals::requested()) return;
    if (format_apart) {
      const auto years = static_cast<std::size_t>(block->count);
      run.written = sink.write_text({block->text.get(), block->year_ends[years - 1]},
                                    std::span<const std::size_t>(block->year_ends.data(), years));
    } else {
      for (int i = 0; run.written && i < block->count; ++i) run.written = sink.write_year(block->year(i));
    }
    if (!run.written) return;
    run.years_written = block->first + block->count;
    for (int i = 0; i < block->count; ++i) {
      if (take_year) take_year(block->rain[static_cast<std::size_t>(i)]);
      progress.update(block->first + i + 1);
    }
  };

  // The blocks drawn and formatted, in year order, for the writer; the
  // pipeline stops handing on blocks while the writer is this many behind.
  oneapi::tbb::concurrent_bounded_queue<Block*> ready;
  ready.set_capacity(static_cast<std::ptrdiff_t>(pipeline_blocks_written_behind));
  std::exception_ptr pipeline_failure;

  // The pipeline runs on a thread of its own with jobs - 1 workers (no more
  // than blocks in flight), and this thread writes: every write then comes from one thread, so the kernel's
  // state of the file stays in one core's caches (a writing stage that
  // wanders from worker to worker made the writes half as fast), and the
  // writer that is not thread-safe (NetCDF) runs on the caller's thread.
  // The workers the cores allow (usable_threads): a request for more is met
  // with those, silently; on one core the pipeline still overlaps drawing
  // with writing, on its thread and this one.
  const unsigned workers = usable_threads(jobs);
  const unsigned tokens =
      std::min(workers, pipeline_most_blocks / pipeline_blocks_per_worker) * pipeline_blocks_per_worker;
  std::thread pipeline([&] {
    using oneapi::tbb::filter_mode;
    using oneapi::tbb::make_filter;
    const filter_mode draw_mode = run.parallel_draws ? filter_mode::parallel : filter_mode::serial_in_order;
    try {
      // No more workers than blocks in flight: one more would find nothing
      // to draw and only spin.
      oneapi::tbb::task_arena arena(static_cast<int>(std::clamp(workers - 1, 1u, tokens)));
      arena.execute([&] {
        oneapi::tbb::parallel_pipeline(
            tokens, make_filter<void, Block*>(filter_mode::serial_in_order, hand_out) &
                        make_filter<Block*, Block*>(draw_mode, draw) &
                        make_filter<Block*, Block*>(filter_mode::parallel, format) &
                        make_filter<Block*, void>(filter_mode::serial_in_order,
                                                  [&](Block* block) { ready.push(block); }));
      });
    } catch (...) {
      pipeline_failure = std::current_exception();
    }
    // The end. A push that cannot allocate (memory has run out) ends the
    // writer's wait as abort() does: pop() throws user_abort.
    try {
      ready.push(nullptr);
    } catch (...) {
      ready.abort();
    }
  });

  // Every block is taken up to the end, whatever happens here, so that the
  // pipeline is never left waiting for room.
  std::exception_ptr writer_failure;
  for (Block* block = nullptr;;) {
    try {
      ready.pop(block);
    } catch (const oneapi::tbb::user_abort&) {
      break;
    }
    if (block == nullptr) break;
    if (!writer_failure) {
      try {
        write(block);
      } catch (...) {
        writer_failure = std::current_exception();
      }
      if (!run.written || writer_failure) failed.store(true);
    }
    pool.give_back(block);
  }
  pipeline.join();
  if (pipeline_failure) std::rethrow_exception(pipeline_failure);
  if (writer_failure) std::rethrow_exception(writer_failure);
  return run;
}

}  // namespace

bool draws_apart(const Profile& profile) { return is_original(profile); }

SeriesRun draw_series(const SeriesSource& source, unsigned jobs, YearSink& sink,
                      const std::function<void(const DaySeries&)>& take_year, Progress& progress) {
  if (jobs <= 1 || source.years <= series_block_years)
    return draw_serially(source, sink, take_year, progress);
  return draw_in_pipeline(source, jobs, sink, take_year, progress);
}

}  // namespace ombrix
