#include "driver/stop_signals.h"

#include <atomic>
#include <csignal>

namespace ombrix {

namespace {

// The signal that asked a run to stop, 0 while none did. Set by the handler
// below, read between years, by the units of a batch from several threads: a
// lock-free atomic is both safe in a handler and free of data races between
// threads, which a volatile sig_atomic_t is not.
std::atomic<int> stop_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_stop_signal(int signal_number) { stop_signal.store(signal_number); }

}  // namespace

StopSignals::StopSignals(bool enabled) {
  stop_signal.store(0);
  if (!enabled) return;
  for (Saved& s : saved_) {
    struct sigaction previous {};
    if (::sigaction(s.number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. a background job: stays ignored
    struct sigaction handler {};
    handler.sa_handler = note_stop_signal;
    sigemptyset(&handler.sa_mask);
    if (::sigaction(s.number, &handler, nullptr) != 0) continue;
    s.previous = previous;
    s.installed = true;
  }
}

StopSignals::~StopSignals() { restore(); }

bool StopSignals::requested() { return stop_signal.load(std::memory_order_relaxed) != 0; }

int StopSignals::finish() {
  restore();
  const int caught = stop_signal.load();
  if (caught != 0) std::raise(caught);
  return caught;
}

void StopSignals::restore() {
  for (Saved& s : saved_) {
    if (!s.installed) continue;
    ::sigaction(s.number, &s.previous, nullptr);
    s.installed = false;
  }
}

}  // namespace ombrix
