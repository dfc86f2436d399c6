// Drawing one series and handing its years to a writer, on one core or on
// several.
//
// On one core each year is drawn, handed over and counted in turn. On several
// (oneTBB's parallel_pipeline) the years go in blocks of series_block_years
// through three stages and a writer: a serial stage hands out the blocks in
// order, workers draw them, workers format them into text, and the calling
// thread writes the blocks in order, one write each, adds them to the run's
// statistics and moves the progress line. The bytes are those of one core, whatever the
// number of workers:
// - The original model draws exactly 2 * days_in_year uniforms a year, one
//   KISS step each, so the worker drawing year k starts from the run's seed
//   state jumped 730 k steps (TAV_RNG::RNG::discard), and the stream of 29
//   Februaries (two steps per leap day) likewise.
// - A profile whose years depend on each other or whose draws vary in number
//   (see is_original) is drawn by one generator in year order (the drawing
//   stage is serial and in order); formatting and writing still overlap it.
// - A writer that cannot format apart from writing (NetCDF: netCDF-C is not
//   thread-safe) gets each year through write_year in the serial stage.
// At most pipeline_most_blocks + pipeline_blocks_written_behind blocks, and
// the one being written, are in flight, so memory does not depend on the
// number of years.
//
// A stop signal (StopSignals) ends the run at a block's end: no block is
// started after it, none is written after it, and the target holds only the
// whole years written before. A writer's failure ends it the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "driver/progress.h"
#include "ensemble/parallel_units.h"  // available_cores: the workers a run takes without --jobs
#include "model/Ombrix.h"
#include "output/series_output.h"
#include "output/sink.h"

namespace ombrix {

// Years a worker draws and formats as one piece, and one write: about 70 KB
// of tsv text at a MAP of 500 mm.
inline constexpr int series_block_years = 16;
// Blocks in flight: two per worker (one being drawn or formatted, one waiting
// for its turn to be written), at most pipeline_most_blocks; and so no more
// than that many workers. Drawing and
// formatting a block takes about three times as long as writing it, so a few
// blocks keep the writer busy, and more would only take memory (about 110 KB
// each).
inline constexpr unsigned pipeline_blocks_per_worker = 2;
inline constexpr unsigned pipeline_most_blocks = 8;
// Blocks drawn and formatted that may wait for the writer besides those.
inline constexpr unsigned pipeline_blocks_written_behind = 4;

// What a series run did.
struct SeriesRun {
  int years_written = 0;        // years handed to the sink whole, from year 0
  bool written = true;          // false when the sink failed
  bool pipelined = false;       // whether the years went through the pipeline
  bool parallel_draws = false;  // whether workers drew from jumped states
};

// Whether years of `profile` can be drawn apart, each from the seed state
// jumped by a fixed number of draws per year: the original model only.
bool draws_apart(const Profile& profile);

// What draw_series draws from.
struct SeriesSource {
  // A generator that has drawn nothing, built on `record` with `seed`, as
  // Ombrix(record, seed, profile) builds it: the serial paths draw from it,
  // the workers draw from copies of its stream built the same way.
  Ombrix& generator;
  RAINPARAMETERS* record;
  std::uint32_t seed;
  int years;
  SeriesDating dating;  // a Gregorian calendar adds 29 February (leap_stream_for)
  // Called with the generator and the year before each year is drawn (a
  // change scenario sets the year's curves): a series with one is drawn by
  // one generator in year order, as a profile that links its years is.
  std::function<void(Ombrix&, int)> before_year{};
};

// Draws the series and hands its years to `sink` on `jobs` cores (1, or no
// more than one block of years: the plain loop, no threads: a single block
// has nothing to overlap), each year's rain (mm, the model's 365 days) to
// `take_year` (on the calling thread, in year order) when it is set, and the
// years done to `progress`. Stops
// early, between years or blocks, on a stop signal or the sink's failure.
// Precondition: jobs >= 1.
SeriesRun draw_series(const SeriesSource& source, unsigned jobs, YearSink& sink,
                      const std::function<void(const DaySeries&)>& take_year, Progress& progress);

}  // namespace ombrix
