#include "series/draw_series.h"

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

#include "model/month_factor.h"
#include "model/year_factor.h"
#include "series/workers.h"

namespace ombrix {

namespace {

// Ombrix::drawYear's uniforms: one per day for occurrence, one per day for
// volume, each one KISS step; under the original model and under a profile
// with exponential or mixture amounts alike.
constexpr std::uint64_t draws_per_year = std::uint64_t{2} * days_in_year;
// leap_day_rain's: occurrence and volume, the same under those profiles.
constexpr std::uint64_t draws_per_leap_day = 2;

// Whether a profile's years are linked by the wet or dry state of the last
// day of the year before (persistence, or a profile's chain at all: every
// profile but the original keeps one).
bool links_years(const Profile& profile) { return !is_original(profile); }

// The states a linked chain can start a block from, as it tells them apart:
// dry and wet, and with dry memory a dry day after a dry one besides. The
// first is the one every block is drawn from in full.
struct ChainStarts {
  std::array<ChainState, 3> state{};
  std::size_t count = 0;
};
ChainStarts chain_starts(const Profile& profile) {
  if (profile.dry_memory == no_dry_memory) return {{ChainState::dry_after_wet, ChainState::wet}, 2};
  return {{ChainState::dry_after_dry, ChainState::wet, ChainState::dry_after_wet}, 3};
}

// The state after the last day a profile's generator drew.
ChainState end_state(const Ombrix& generator) {
  return generator.chainState().value_or(ChainState::dry_after_wet);
}

// Whether the pipeline's workers draw the blocks of `source` apart, each
// from its jumped states: a before_year hook may link its years in any way.
bool workers_draw_apart(const SeriesSource& source) {
  return draws_apart(source.profile) && !source.before_year;
}

// What scales a year's rain: its yearly factor (1 without) and its months'
// factors (none without).
struct YearScale {
  double year = 1.0;
  std::optional<MonthFactorArray> months;
};

void set_scale(Ombrix& generator, const YearScale& scale) {
  generator.setYearFactor(scale.year);
  if (scale.months)
    generator.setMonthFactors(*scale.months);
  else
    generator.clearMonthFactors();
}

// The scales of a series' years in year order: both factors' streams are
// stepped in order, a year at a time, by whoever hands out the years.
class SeriesScales {
public:
  explicit SeriesScales(const SeriesSource& source) {
    if (source.year_state && has_year_factor(source.profile))
      years_.emplace(source.profile, *source.year_state);
    if (source.month_state && has_month_factor(source.profile))
      months_.emplace(source.profile, *source.month_state);
  }
  YearScale next() {
    YearScale scale;
    if (years_) scale.year = years_->next();
    if (months_) scale.months = months_->next_year();
    return scale;
  }

private:
  std::optional<YearFactors> years_;
  std::optional<MonthFactorStream> months_;
};

// One block of consecutive years on its way through the pipeline.
struct Block {
  int first = 0;  // the first year's number
  int count = 0;  // years, 1 to series_block_years
  // The streams at the block's first draw, when workers draw apart.
  std::optional<TAV_RNG::RNG> stream;
  std::optional<TAV_RNG::RNG> leap_stream;
  std::array<DaySeries, series_block_years> rain{};  // mm, as drawn
  std::array<std::optional<LeapDay>, series_block_years> leap{};
  // Each year's factors (year_factor.h, month_factor.h), handed out in year
  // order.
  std::array<YearScale, series_block_years> factors{};
  // The chain's state after day 364 of each year above.
  std::array<ChainState, series_block_years> ends{};
  // When years are linked (links_years) and the block is not the first: the
  // years above are drawn from the first of the chain's starting states
  // (chain_starts) before the block, these from each of the others, up to
  // the year whose last day leaves the same state in both (the two chains
  // have met there, and draw the same days from then on; often within
  // days). The stitching stage keeps the ones the true state before picks.
  struct OtherStart {
    std::array<DaySeries, series_block_years> rain{};
    std::array<std::optional<LeapDay>, series_block_years> leap{};
    std::array<ChainState, series_block_years> ends{};
    int years = 0;
  };
  std::array<OtherStart, 2> others{};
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

bool stop_requested(const SeriesHooks& hooks) { return hooks.stop && hooks.stop(); }

// The 29 February of simulated year `year` in a Gregorian series, drawn from
// `leap_stream` with the curves of 28 February (see leap_day_rain), in mm;
// none in other years, in the noleap calendar and without a start. The one
// place a series' leap day is drawn.
std::optional<LeapDay> draw_leap_day(const Ombrix& generator, const SeriesDating& dating,
                                     TAV_RNG::RNG* leap_stream, int year) {
  if (leap_stream == nullptr || !dating.calendar) return std::nullopt;
  const std::optional<int> after = dating.calendar->leap_day_after(year);
  if (!after) return std::nullopt;
  return LeapDay{*after, leap_day_rain(generator, *after, *leap_stream)};
}

// The generator a series of `source` draws from `state` with. By value:
// each block of the pipeline makes one, and a heap object per block would be
// an allocation per block (held back for a while by allocators that keep
// freed memory, as AddressSanitizer's quarantine does).
Ombrix make_generator(const SeriesSource& source, const TAV_RNG::RNG& state) {
  Ombrix generator(source.record, state, source.profile);
  if (source.curves) generator.setCurves(source.curves->probability, source.curves->volume);
  return generator;
}

// Draws simulated year `year` with `generator` (its factors set by the
// caller, set_scale): the hook, the model's 365 days, then the
// leap day from `leap_stream` (null without one).
void draw_year(const SeriesSource& source, Ombrix& generator, TAV_RNG::RNG* leap_stream, int year,
               DaySeries& rain, std::optional<LeapDay>& leap) {
  if (source.before_year) source.before_year(generator, year);
  generator.drawYear();
  rain = year_rain(generator);
  leap = draw_leap_day(generator, source.dating, leap_stream, year);
}

SeriesRun draw_serially(const SeriesSource& source, YearSink& sink, const SeriesHooks& hooks) {
  Ombrix generator = make_generator(source, source.state);
  std::optional<TAV_RNG::RNG> leap_stream = source.leap_state;
  SeriesScales factors(source);
  SeriesRun run;
  DaySeries rain{};
  std::optional<LeapDay> leap;
  for (int year = 0; run.written && year < source.years && !stop_requested(hooks); ++year) {
    set_scale(generator, factors.next());
    draw_year(source, generator, leap_stream ? &*leap_stream : nullptr, year, rain, leap);
    run.written = sink.write_year(YearOfRain{year, rain, leap});
    if (run.written) run.years_written = year + 1;
    // --report's figures are the model's 365 days of each year, in mm.
    if (hooks.take_year) hooks.take_year(rain);
    if (hooks.years_done) hooks.years_done(year + 1);
  }
  return run;
}

// One series through oneTBB's pipeline: the stages are the methods below,
// run() starts them on a thread of their own and writes on the caller's.
class Pipeline {
public:
  Pipeline(const SeriesSource& source, unsigned jobs, YearSink& sink, const SeriesHooks& hooks);
  SeriesRun run();

private:
  Block* hand_out(oneapi::tbb::flow_control& control);
  void jump_streams(Block* block);
  void draw_block(Ombrix& generator, TAV_RNG::RNG* leaps, Block* block) const;
  void draw_other_start(Ombrix& generator, TAV_RNG::RNG* leaps, Block* block, std::size_t other) const;
  Block* draw(Block* block);
  Block* stitch(Block* block);
  Block* format(Block* block) const;
  void write(Block* block);
  void run_stages();
  void take_blocks();

  const SeriesSource& source_;
  unsigned jobs_;
  YearSink& sink_;
  const SeriesHooks& hooks_;
  SeriesRun run_;
  bool format_apart_;
  std::size_t text_capacity_;
  std::optional<SeriesCalendar> calendar_;
  // The one generator that draws in order, when workers do not draw apart.
  std::optional<Ombrix> generator_;
  // The input stage's cursors: the next block's first year and, when
  // workers draw apart, the streams at its first draw.
  int next_year_ = 0;
  std::optional<TAV_RNG::RNG> stream_;
  std::optional<TAV_RNG::RNG> leap_stream_;
  // The years' factors, handed out with the blocks in year order.
  SeriesScales factors_;
  // The drawing stage's own leap stream, when one generator draws in order.
  std::optional<TAV_RNG::RNG> serial_leap_stream_;
  // Whether the workers draw linked years (links_years) apart, the states
  // they draw each block from, and the stitching stage's cursor: the
  // chain's state after the last day before the next block.
  bool stitched_ = false;
  ChainStarts starts_;
  ChainState state_before_ = ChainState::dry_after_wet;
  std::atomic<bool> failed_{false};
  BlockPool pool_;
  // The blocks drawn and formatted, in year order, for the writer; the
  // pipeline stops handing on blocks while the writer is this many behind.
  oneapi::tbb::concurrent_bounded_queue<Block*> ready_;
  std::exception_ptr pipeline_failure_;
  std::exception_ptr writer_failure_;
};

Pipeline::Pipeline(const SeriesSource& source, unsigned jobs, YearSink& sink, const SeriesHooks& hooks)
    : source_(source),
      // The workers the cores allow: a request for more is met with those,
      // silently; on one core the pipeline still overlaps drawing with
      // writing, on its thread and the caller's.
      jobs_(usable_threads(jobs)),
      sink_(sink),
      hooks_(hooks),
      format_apart_(sink.formats_apart()),
      text_capacity_(format_apart_ ? sink.year_capacity() * static_cast<std::size_t>(series_block_years) : 0),
      calendar_(source.dating.calendar),
      leap_stream_(source.leap_state),
      factors_(source),
      serial_leap_stream_(source.leap_state),
      stitched_(workers_draw_apart(source) && links_years(source.profile)),
      starts_(chain_starts(source.profile)) {
  run_.pipelined = true;
  run_.parallel_draws = workers_draw_apart(source);
  if (run_.parallel_draws)
    stream_.emplace(source.state);
  else
    generator_.emplace(make_generator(source, source.state));
  ready_.set_capacity(static_cast<std::ptrdiff_t>(pipeline_blocks_written_behind));
}

Block* Pipeline::hand_out(oneapi::tbb::flow_control& control) {
  if (next_year_ >= source_.years || failed_.load() || stop_requested(hooks_)) {
    control.stop();
    return nullptr;
  }
  Block* block = pool_.take();
  block->first = next_year_;
  block->count = std::min(series_block_years, source_.years - next_year_);
  next_year_ += block->count;
  for (int i = 0; i < block->count; ++i) block->factors[static_cast<std::size_t>(i)] = factors_.next();
  if (run_.parallel_draws) jump_streams(block);
  return block;
}

// Gives the block the streams at its first draw, and moves them past it.
void Pipeline::jump_streams(Block* block) {
  block->stream = *stream_;
  stream_->discard(draws_per_year * static_cast<std::uint64_t>(block->count));
  if (!leap_stream_) return;
  block->leap_stream = *leap_stream_;
  std::uint64_t leap_days = 0;
  for (int year = block->first; year < block->first + block->count; ++year)
    leap_days += calendar_->leap_day_after(year) ? 1u : 0u;
  leap_stream_->discard(draws_per_leap_day * leap_days);
}

void Pipeline::draw_block(Ombrix& generator, TAV_RNG::RNG* leaps, Block* block) const {
  for (int i = 0; i < block->count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    set_scale(generator, block->factors[k]);
    draw_year(source_, generator, leaps, block->first + i, block->rain[k], block->leap[k]);
    block->ends[k] = end_state(generator);
  }
}

// The block's years from another starting state before it, up to the year
// that ends as the one drawn from the first state does: both chains take the
// same draws from the same streams, so once a day leaves the same state in
// both, every later day does too.
void Pipeline::draw_other_start(Ombrix& generator, TAV_RNG::RNG* leaps, Block* block,
                                std::size_t other) const {
  Block::OtherStart& chain = block->others[other];
  chain.years = 0;
  for (int i = 0; i < block->count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    set_scale(generator, block->factors[k]);
    draw_year(source_, generator, leaps, block->first + i, chain.rain[k], chain.leap[k]);
    chain.ends[k] = end_state(generator);
    chain.years = i + 1;
    if (chain.ends[k] == block->ends[k]) return;
  }
}

Block* Pipeline::draw(Block* block) {
  if (run_.parallel_draws) {
    Ombrix generator = make_generator(source_, *block->stream);
    TAV_RNG::RNG* leaps = block->leap_stream ? &*block->leap_stream : nullptr;
    if (!stitched_ || block->first == 0) {
      // The run's first day follows no day: the first block has one chain.
      draw_block(generator, leaps, block);
      return block;
    }
    // Every chain starts from the block's streams as they are now.
    const Ombrix fresh = generator;
    const std::optional<TAV_RNG::RNG> fresh_leaps = block->leap_stream;
    generator.setChainState(starts_.state[0]);
    draw_block(generator, leaps, block);
    for (std::size_t s = 1; s < starts_.count; ++s) {
      Ombrix other = fresh;
      std::optional<TAV_RNG::RNG> other_leaps = fresh_leaps;
      other.setChainState(starts_.state[s]);
      draw_other_start(other, other_leaps ? &*other_leaps : nullptr, block, s - 1);
    }
  } else {
    draw_block(*generator_, serial_leap_stream_ ? &*serial_leap_stream_ : nullptr, block);
  }
  return block;
}

// In block order: the years the true state before the block picks, and the
// state the block leaves for the next.
Block* Pipeline::stitch(Block* block) {
  for (std::size_t s = 1; block->first > 0 && s < starts_.count; ++s) {
    if (state_before_ != starts_.state[s]) continue;
    const Block::OtherStart& chain = block->others[s - 1];
    for (int i = 0; i < chain.years; ++i) {
      const auto k = static_cast<std::size_t>(i);
      block->rain[k] = chain.rain[k];
      block->leap[k] = chain.leap[k];
      block->ends[k] = chain.ends[k];
    }
  }
  state_before_ = block->ends[static_cast<std::size_t>(block->count - 1)];
  return block;
}

Block* Pipeline::format(Block* block) const {
  if (!format_apart_) return block;
  if (!block->text) block->text = std::make_unique_for_overwrite<char[]>(text_capacity_);
  char* p = block->text.get();
  for (int i = 0; i < block->count; ++i) {
    p = sink_.format_year(p, block->year(i));
    block->year_ends[static_cast<std::size_t>(i)] = static_cast<std::size_t>(p - block->text.get());
  }
  return block;
}

void Pipeline::write(Block* block) {
  // After a stop or a failure nothing more reaches the target.
  if (!run_.written || stop_requested(hooks_)) return;
  if (format_apart_) {
    const auto years = static_cast<std::size_t>(block->count);
    run_.written = sink_.write_text({block->text.get(), block->year_ends[years - 1]},
                                    std::span<const std::size_t>(block->year_ends.data(), years));
  } else {
    for (int i = 0; run_.written && i < block->count; ++i) run_.written = sink_.write_year(block->year(i));
  }
  if (!run_.written) return;
  run_.years_written = block->first + block->count;
  for (int i = 0; i < block->count; ++i) {
    if (hooks_.take_year) hooks_.take_year(block->rain[static_cast<std::size_t>(i)]);
    if (hooks_.years_done) hooks_.years_done(block->first + i + 1);
  }
}

// The pipeline runs on a thread of its own with jobs - 1 workers (no more
// than blocks in flight), and the caller's thread writes: every write then
// comes from one thread, so the kernel's state of the file stays in one
// core's caches (a writing stage that wanders from worker to worker made the
// writes half as fast), and the writer that is not thread-safe (NetCDF) runs
// on the caller's thread.
void Pipeline::run_stages() {
  using oneapi::tbb::filter_mode;
  using oneapi::tbb::make_filter;
  const unsigned tokens =
      std::min(jobs_, pipeline_most_blocks / pipeline_blocks_per_worker) * pipeline_blocks_per_worker;
  const filter_mode draw_mode = run_.parallel_draws ? filter_mode::parallel : filter_mode::serial_in_order;
  try {
    // No more workers than blocks in flight: one more would find nothing
    // to draw and only spin.
    oneapi::tbb::task_arena arena(static_cast<int>(std::clamp(jobs_ - 1, 1u, tokens)));
    const auto handing_out =
        make_filter<void, Block*>(filter_mode::serial_in_order,
                                  [this](oneapi::tbb::flow_control& control) { return hand_out(control); });
    auto drawing = make_filter<Block*, Block*>(draw_mode, [this](Block* block) { return draw(block); });
    if (stitched_)
      drawing = drawing & make_filter<Block*, Block*>(filter_mode::serial_in_order,
                                                      [this](Block* block) { return stitch(block); });
    const auto formatting =
        make_filter<Block*, Block*>(filter_mode::parallel, [this](Block* block) { return format(block); });
    const auto queueing =
        make_filter<Block*, void>(filter_mode::serial_in_order, [this](Block* block) { ready_.push(block); });
    arena.execute(
        [&] { oneapi::tbb::parallel_pipeline(tokens, handing_out & drawing & formatting & queueing); });
  } catch (...) {
    pipeline_failure_ = std::current_exception();
  }
  // The end. A push that cannot allocate (memory has run out) ends the
  // writer's wait as abort() does: pop() throws user_abort.
  try {
    ready_.push(nullptr);
  } catch (...) {
    ready_.abort();
  }
}

// Every block is taken up to the end, whatever happens here, so that the
// pipeline is never left waiting for room.
void Pipeline::take_blocks() {
  for (Block* block = nullptr;;) {
    try {
      ready_.pop(block);
    } catch (const oneapi::tbb::user_abort&) {
      break;
    }
    if (block == nullptr) break;
    if (!writer_failure_) {
      try {
        write(block);
      } catch (...) {
        writer_failure_ = std::current_exception();
      }
      if (!run_.written || writer_failure_) failed_.store(true);
    }
    pool_.give_back(block);
  }
}

SeriesRun Pipeline::run() {
  std::thread stages([this] { run_stages(); });
  take_blocks();
  stages.join();
  if (pipeline_failure_) std::rethrow_exception(pipeline_failure_);
  if (writer_failure_) std::rethrow_exception(writer_failure_);
  return run_;
}

}  // namespace

std::optional<TAV_RNG::RNG> leap_stream_for(const SeriesDating& dating, std::uint32_t seed) {
  if (!dating.calendar || dating.calendar->kind() != CalendarKind::gregorian) return std::nullopt;
  return TAV_RNG::RNG(leap_stream_seed(seed));
}

std::optional<TAV_RNG::RNG> year_stream_for(const Profile& profile, std::uint32_t seed) {
  if (!has_year_factor(profile)) return std::nullopt;
  return TAV_RNG::RNG(year_stream_seed(seed));
}

std::optional<TAV_RNG::RNG> month_stream_for(const Profile& profile, std::uint32_t seed) {
  if (!has_month_factor(profile)) return std::nullopt;
  return TAV_RNG::RNG(month_stream_seed(seed));
}

SeriesSource seeded_source(RAINPARAMETERS* record, const Profile& profile, std::uint32_t seed, int years,
                           const SeriesDating& dating) {
  SeriesSource source{record, profile, TAV_RNG::RNG(seed), years, dating, leap_stream_for(dating, seed)};
  source.year_state = year_stream_for(profile, seed);
  source.month_state = month_stream_for(profile, seed);
  return source;
}

bool draws_apart(const Profile& profile) { return profile.amounts != AmountFamily::gamma; }

SeriesRun draw_series(const SeriesSource& source, unsigned jobs, YearSink& sink, const SeriesHooks& hooks) {
  if (jobs <= 1 || source.years <= series_block_years) return draw_serially(source, sink, hooks);
  return Pipeline(source, jobs, sink, hooks).run();
}

}  // namespace ombrix
