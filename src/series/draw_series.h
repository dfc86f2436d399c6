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
// - A profile with exponential or mixture amounts draws the same 730
//   uniforms a year (and two per leap day), and its years are linked only by
//   the chain's state after the day before: wet or dry, and with dry memory
//   whether that dry day followed a dry one. A worker draws its block from
//   the jumped states after the first of these states, and again from each
//   other one up to the year where the chains meet (the same state after a
//   day: the same draws give the same days from there on), and a serial
//   stage, in block order, keeps the years the true state before picks.
// - A yearly factor (year_factor.h) comes from a stream of its own, one
//   normal a year in year order: the serial stage that hands out the blocks
//   draws their years' factors, so a worker's block needs no years before it
//   and the other streams keep their fixed draws a year. A monthly factor
//   (month_factor.h) likewise: twelve normals a year from its own stream,
//   drawn in the same serial stage.
// - Gamma amounts, whose draws vary in number, and a series with a
//   before_year hook (a change scenario) are drawn by one generator in year
//   order (the drawing stage is serial and in order); formatting and writing
//   still overlap it.
// - A writer that cannot format apart from writing (NetCDF: netCDF-C is not
//   thread-safe) gets each year through write_year in the serial stage.
// At most pipeline_most_blocks + pipeline_blocks_written_behind blocks, and
// the one being written, are in flight, so memory does not depend on the
// number of years.
//
// The caller's stop predicate (a stop signal, in the program) ends the run
// at a block's end: no block is started after it, none is written after it,
// and the target holds only the whole years written before. A writer's
// failure ends it the same way. The engine knows nothing of signals or
// terminals: it asks the predicate and reports the years done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "model/Ombrix.h"
#include "output/series_output.h"
#include "output/sink.h"
#include "series/source.h"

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
// jumped by a fixed number of draws per year: every profile but gamma
// amounts (the original model, and persistence with exponential or mixture
// amounts, stitched by the day before each block).
bool draws_apart(const Profile& profile);

// What the caller hears of a run, and how it stops one; each may be empty.
struct SeriesHooks {
  // Each year's rain (mm, the model's 365 days), on the calling thread, in
  // year order, once the year is written.
  std::function<void(const DaySeries&)> take_year{};
  // The years written so far, from the calling thread.
  std::function<void(int)> years_done{};
  // True once the run must stop; asked between years or blocks, from any
  // thread.
  std::function<bool()> stop{};
};

// Draws the series of `source` and hands its years to `sink` on `jobs`
// cores (no more than usable_threads(jobs); 1, or no more than one block of
// years: the plain loop, no threads, as a single block has nothing to
// overlap). Stops early, between years or blocks, when hooks.stop says so or
// the sink fails. Precondition: jobs >= 1.
SeriesRun draw_series(const SeriesSource& source, unsigned jobs, YearSink& sink,
                      const SeriesHooks& hooks = {});

}  // namespace ombrix
