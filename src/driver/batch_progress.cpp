/*
 * Reports how far a batch has come on an error stream, either as one terminal line redrawn in
 * place or as one JSON object per line. Calls that add years or end a unit update shared counters
 * under one mutex, and the two terminal helpers rely on their caller holding it. length_ links the
 * terminal steps: it is nonzero only while a line is on screen, so a message or the finish wipes
 * just what was drawn.
 */
#include "driver/batch_progress.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string_view>
#include <utility>

namespace ombrix {

namespace {

const char* status_name(BatchProgress::UnitStatus status) {
  switch (status) {
    case BatchProgress::UnitStatus::written:
      return "written";
    case BatchProgress::UnitStatus::kept:
      return "kept";
    case BatchProgress::UnitStatus::failed:
      return "failed";
    case BatchProgress::UnitStatus::stopped:
      return "stopped";
  }
  return "failed";
}

}  // namespace

// The style is decided from `clock` before that is moved into clock_, which holds because style_
// is declared first. An empty clock turns progress off, so nothing calls it later. The unit noun
// is kept as a pointer and must outlive the object.
BatchProgress::BatchProgress(std::ostream& err, Style style, std::function<double()> clock, const Size& size)
    : err_(err),
      style_(clock ? style : Style::none),
      clock_(std::move(clock)),
      units_(size.units),
      unit_noun_(size.unit_noun),
      years_(size.years) {
  if (style_ == Style::none) return;
  start_ = clock_();
  if (style_ == Style::jsonl) {
    nlohmann::ordered_json line = {
        {"event", "start"}, {"units", units_}, {"years", years_}, {"jobs", size.jobs}, {"shard", size.shard}};
    err_ << line.dump() << '\n' << std::flush;
  }
}

void BatchProgress::add_years(std::uint64_t years) {
  if (style_ == Style::none) return;
  const std::scoped_lock lock(mutex_);
  years_done_ += years;
  if (style_ == Style::terminal) draw_terminal(clock_());
}

void BatchProgress::unit_ended(const std::string& site, std::uint64_t realization, const std::string& output,
                               UnitStatus status, std::uint64_t years_left) {
  if (style_ == Style::none) return;
  const std::scoped_lock lock(mutex_);
  ++units_done_;
  years_done_ += years_left;
  // The enum's order is the index (written 0, kept 1, failed 2, stopped 3), and finish() reads the
  // counts back by those numbers.
  ++counts_[static_cast<int>(status)];
  const double now = clock_();
  if (style_ == Style::terminal) {
    draw_terminal(now);
    return;
  }
  nlohmann::ordered_json line = {{"event", "unit"},
                                 {"site", site},
                                 {"realization", realization},
                                 {"output", output},
                                 {"status", status_name(status)},
                                 {"units_done", units_done_},
                                 {"units", units_},
                                 {"years_done", years_done_},
                                 {"years", years_},
                                 {"elapsed_s", now - start_}};
  err_ << line.dump() << '\n' << std::flush;
}

void BatchProgress::finish() {
  if (style_ == Style::none) return;
  const std::scoped_lock lock(mutex_);
  if (style_ == Style::terminal) {
    clear_terminal();
    return;
  }
  nlohmann::ordered_json line = {{"event", "end"},        {"written", counts_[0]},
                                 {"kept", counts_[1]},    {"failed", counts_[2]},
                                 {"stopped", counts_[3]}, {"elapsed_s", clock_() - start_}};
  err_ << line.dump() << '\n' << std::flush;
}

void BatchProgress::message(const std::string& text) {
  const std::scoped_lock lock(mutex_);
  clear_terminal();
  err_ << text << std::flush;
}

void BatchProgress::draw_terminal(double now) {
  const double elapsed = now - start_;
  if (elapsed < 0.5 || years_done_ == 0) return;
  // After message() has cleared the line, length_ is 0 and the next draw does not wait out the 0.2
  // s.
  if (length_ != 0 && now - last_ < 0.2) return;
  last_ = now;
  const double rate = static_cast<double>(years_done_) / elapsed;
  // 12000 of 64000 years after 0.6 s give 20000 years/s, so 52000 / 20000 = 2.6 s are left. The
  // subtraction is unsigned: years_done_ must not pass years_.
  const double left = static_cast<double>(years_ - years_done_) / rate;
  char line[160];
  const int n = std::snprintf(
      line, sizeof line, "%llu/%llu %s, %llu/%llu years, %.0f years/s, %.1f s left",
      static_cast<unsigned long long>(units_done_), static_cast<unsigned long long>(units_), unit_noun_,
      static_cast<unsigned long long>(years_done_), static_cast<unsigned long long>(years_), rate, left);
  if (n <= 0) return;
  // snprintf returns the length the whole text needs, which may exceed the buffer; at most 159
  // characters are there to show.
  const auto shown =
      static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  err_ << '\r' << std::string_view(line, shown);
  // Blanks cover the tail of a longer earlier line.
  if (shown < length_) err_ << std::string(length_ - shown, ' ');
  err_ << std::flush;
  length_ = shown > length_ ? shown : length_;
}

void BatchProgress::clear_terminal() {
  if (length_ == 0) return;
  err_ << '\r' << std::string(length_, ' ') << '\r' << std::flush;
  length_ = 0;
}

}  // namespace ombrix
