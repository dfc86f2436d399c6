// The progress of an ensemble: units and years done, as a terminal line or
// as JSON lines for an orchestrator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace ombrix {

// One object for a run, called from the units' threads.
//
// terminal: one line on `err`, rewritten in place ("12/64 units, 12000/64000
//   years, 85000 years/s, 3.1 s left"), shown only after half a second and at
//   most five times a second, cleared by finish().
// jsonl: one JSON object a line, each flushed:
//   {"event":"start","units":U,"years":Y,"jobs":J,"shard":"I/N"}
//   {"event":"unit","site":S,"realization":R,"output":NAME,
//    "status":"written"|"kept"|"failed"|"stopped","units_done":K,"units":U,
//    "years_done":D,"years":Y,"elapsed_s":T}         when a unit ends
//   {"event":"end","written":W,"kept":K,"failed":F,"stopped":X,"elapsed_s":T}
// Units and years count the shard's units, the kept ones included.
class BatchProgress {
public:
  enum class Style { none, terminal, jsonl };
  // What the start line says of the run.
  struct Size {
    std::uint64_t units;  // the shard's units
    std::uint64_t years;  // their years, in all
    unsigned jobs;        // the workers asked for
    std::string shard;    // "I/N"
    // What the terminal line calls a unit ("12/64 units"): a fit over a
    // station table counts stations.
    const char* unit_noun = "units";
  };
  BatchProgress(std::ostream& err, Style style, std::function<double()> clock, const Size& size);

  enum class UnitStatus { written, kept, failed, stopped };
  // `years` more years of some unit are written.
  void add_years(std::uint64_t years);
  // A unit has ended; its years not yet added (a kept unit's, a failed one's
  // remainder) count as done.
  void unit_ended(const std::string& site, std::uint64_t realization, const std::string& output,
                  UnitStatus status, std::uint64_t years_left);
  // The end line, or the terminal line cleared.
  void finish();

  // Writes `text` (whole lines) to the error stream, clearing the terminal
  // line first: the messages of units in flight go through here.
  void message(const std::string& text);

private:
  void draw_terminal(double now);
  void clear_terminal();

  std::ostream& err_;
  Style style_;
  std::function<double()> clock_;
  std::uint64_t units_;
  const char* unit_noun_;
  std::uint64_t years_;
  std::mutex mutex_;
  double start_ = 0.0;
  double last_ = 0.0;
  std::uint64_t units_done_ = 0;
  std::uint64_t years_done_ = 0;
  std::uint64_t counts_[4] = {0, 0, 0, 0};  // by UnitStatus
  std::size_t length_ = 0;                  // the terminal line's widest, 0 while none is shown
};

}  // namespace ombrix
