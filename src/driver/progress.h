// The progress line of a long run on a terminal: years done, rate, time left.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

namespace ombrix {

// One self-updating line on `err`, rewritten in place with a carriage return.
// Shown only once a run has taken half a second and looks like lasting more
// than one, at most five times a second; cleared at the end, so the terminal
// is left as the run found it. Without a clock (an empty function) or with no
// years it shows nothing, so scripts and tests that read the stream see none.
class Progress {
public:
  // `clock` gives seconds on a monotonic clock.
  Progress(std::ostream& err, std::function<double()> clock, int years);

  // `done` years of the run are written.
  void update(int done);
  // Removes the line, if one is shown.
  void clear();

private:
  std::ostream& err_;
  std::function<double()> clock_;
  int years_;
  bool enabled_ = false;
  double start_ = 0.0;
  double last_ = 0.0;
  std::size_t length_ = 0;  // characters of the widest line shown, 0 while none is
};

}  // namespace ombrix
