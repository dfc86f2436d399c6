// SIGINT, SIGTERM, SIGHUP and SIGQUIT while a series is written: the year in
// hand reaches the file whole before the process ends of the signal.
#pragma once

#include <signal.h>

namespace ombrix {

// While an object lives (and was made enabled), SIGINT (Ctrl-C), SIGTERM,
// SIGHUP (a closed terminal, a dropped ssh session) and SIGQUIT (Ctrl-\) only
// note that the run must stop: the year being written reaches the file whole
// (a fatal signal may cut a write to a regular file short between pages, and
// one to a pipe wherever the reader has not made room), the file is closed,
// and then finish() raises the signal again under the disposition the run
// found, so the process still ends of it (SIGQUIT with its core dump, where
// core files are allowed) and its parent sees why. A signal that was ignored
// when the object was made stays ignored. One object at a time: the note is
// process-wide.
class StopSignals {
public:
  explicit StopSignals(bool enabled);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // Whether a stop signal arrived since the object was made.
  static bool requested();

  // Puts the previous dispositions back, then delivers a signal that arrived
  // meanwhile. Returns it (0 for none) in case its disposition returns.
  int finish();

private:
  void restore();

  struct Saved {
    int number;
    bool installed = false;
    struct sigaction previous {};
  };
  Saved saved_[4] = {{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGQUIT}};
};

}  // namespace ombrix
