#include "driver/run.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "driver/dialogue.h"
#include "driver/intake.h"
#include "driver/options.h"
#include "driver/series_writer.h"
#include "fit/fit.h"
#include "model/Ombrix.h"
#include "report/report.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must be defined by the build"
#endif

namespace ombrix {

namespace {

// The intake's verdict: an entry to run, or how the program ends without one.
struct Intake {
  std::optional<Entry> entry;
  Outcome outcome = Outcome::completed;  // meaningful only without an entry
};

Intake ended(Outcome outcome) { return {std::nullopt, outcome}; }

// Arguments on the command line: one entry, no dialogue.
Intake intake_from_arguments(std::span<const std::string> values, std::ostream& err) {
  const std::vector<float> numbers = values_from_arguments(values);
  Dispatch d = dispatch(numbers);
  switch (d.status) {
    case Dispatch::Status::accepted:
      return {std::move(d.entry), Outcome::completed};
    case Dispatch::Status::wrong_count:
      // There is nobody to ask: the message alone, and a refusal.
      write_wrong_count_message(err);
      return ended(Outcome::refused);
    case Dispatch::Status::refused:
      break;
  }
  err << d.reason << '\n' << std::flush;
  return ended(Outcome::refused);
}

// The console: help text, prompt, one line; on a wrong or refused entry the
// dialogue, until an entry fits, the user quits or the input ends.
Intake intake_from_console(std::istream& in, std::ostream& console, std::ostream& err) {
  for (;;) {
    write_help(console);
    write_prompt(console);
    const std::optional<std::string> line = read_console_line(in);
    if (!line) return ended(Outcome::quit);
    Dispatch d = dispatch(values_from_line(*line));
    if (d.status == Dispatch::Status::accepted) return {std::move(d.entry), Outcome::completed};
    if (d.status == Dispatch::Status::wrong_count)
      write_wrong_count_message(err);
    else
      err << d.reason << '\n' << std::flush;
    if (ask_quit_or_manual(in, err) != Answer::manual) return ended(Outcome::quit);
  }
}

// One self-updating line on a terminal: years done, rate, time left. Shown only
// once a run has taken half a second and looks like lasting more than one;
// cleared at the end, so the terminal is left as the run found it.
class Progress {
public:
  Progress(std::ostream& err, const RunEnvironment& environment, int years)
      : err_(err),
        clock_(environment.monotonic_seconds),
        years_(years),
        enabled_(environment.progress && clock_ && years > 0) {
    if (enabled_) start_ = clock_();
  }

  void update(int done) {
    if (!enabled_) return;
    const double now = clock_();
    const double elapsed = now - start_;
    if (elapsed < 0.5 || done <= 0) return;
    const double rate = done / elapsed;
    const double left = (years_ - done) / rate;
    if (length_ == 0 && elapsed + left < 1.0) return;
    if (length_ != 0 && now - last_ < 0.2) return;
    last_ = now;
    char line[128];
    const int n =
        std::snprintf(line, sizeof line, "%d/%d years, %.0f years/s, %.1f s left", done, years_, rate, left);
    if (n <= 0) return;
    const auto shown =
        static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    err_ << '\r' << std::string_view(line, shown);
    if (shown < length_) err_ << std::string(length_ - shown, ' ');
    err_ << std::flush;
    length_ = shown > length_ ? shown : length_;
  }

  void clear() {
    if (length_ == 0) return;
    err_ << '\r' << std::string(length_, ' ') << '\r' << std::flush;
    length_ = 0;
  }

private:
  std::ostream& err_;
  const std::function<double()>& clock_;
  int years_;
  bool enabled_ = false;
  double start_ = 0.0;
  double last_ = 0.0;
  std::size_t length_ = 0;  // characters of the widest line shown, 0 while none is
};

// The signal that asked a run to stop, 0 while none did. Set by the handler
// below, read between years.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal_number) { stop_signal = signal_number; }

// While a series is written, SIGINT and SIGTERM only note that the run must
// stop: the year being written reaches the file whole (a fatal signal may cut
// a write to a regular file short between pages), the file is closed, and
// then the signal is raised again under the disposition the run found, so the
// process still ends of it and its parent sees why.
class StopSignals {
public:
  explicit StopSignals(bool enabled) {
    stop_signal = 0;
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
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() { restore(); }

  static bool requested() { return stop_signal != 0; }

  // Puts the previous dispositions back, then delivers a signal that arrived
  // meanwhile. Returns it (0 for none) in case its disposition returns.
  int finish() {
    restore();
    const int caught = stop_signal;
    if (caught != 0) std::raise(caught);
    return caught;
  }

private:
  void restore() {
    for (Saved& s : saved_) {
      if (!s.installed) continue;
      ::sigaction(s.number, &s.previous, nullptr);
      s.installed = false;
    }
  }

  struct Saved {
    int number;
    bool installed = false;
    struct sigaction previous {};
  };
  Saved saved_[2] = {{SIGINT}, {SIGTERM}};
};

// Draws and writes the series of an accepted entry; `stopped_by` is set to a
// signal that ended it early.
Outcome run_series(Entry entry, const Options& options, std::ostream& out, std::ostream& console,
                   std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  // The clock is read once, here, so a clock-seeded run knows its seed and
  // --seed=N replays it.
  const std::uint32_t seed =
      options.seed ? *options.seed : (environment.clock_seed ? environment.clock_seed() : wall_clock_seed());
  auto generator = std::make_unique<Ombrix>(entry.record.get(), seed);

  const bool to_standard_output = options.output && *options.output == standard_output_name;
  std::optional<SeriesWriter> writer;
  if (to_standard_output) {
    writer.emplace(out, "standard output");
  } else {
    SeriesWriter::Opened opened = SeriesWriter::open_file(options.output.value_or(environment.output_path));
    if (!opened.writer) {
      err << opened.failure << '\n' << std::flush;
      return Outcome::output_failed;
    }
    writer.emplace(std::move(*opened.writer));
  }

  std::optional<RunStatistics> statistics;
  if (options.report) statistics.emplace(*entry.record);

  const int years = std::min(entry.years, environment.max_years);
  StopSignals stop(environment.finish_year_on_signal);
  bool written = writer->write_header();
  Progress progress(err, environment, years);
  DaySeries rain;
  for (int year = 0; written && year < years && !StopSignals::requested(); ++year) {
    generator->drawYear();
    for (int d = 0; d < days_in_year; ++d) rain[static_cast<std::size_t>(d)] = generator->getRain(d);
    written = writer->write_year(year, rain);
    if (statistics) statistics->add_year(*generator);
    progress.update(year + 1);
  }
  progress.clear();
  written = writer->close() && written;
  if (!written) {
    err << writer->failure() << '\n' << std::flush;
    stop.finish();
    return Outcome::output_failed;
  }
  stopped_by = stop.finish();
  if (stopped_by != 0) return Outcome::quit;  // the status is 128 + stopped_by; no "Finished"

  // The summary goes where "Finished" goes: never into a piped series.
  if (statistics) statistics->write(console, seed);

  // The generator borrows the record: it goes first.
  generator.reset();
  entry.record.reset();
  console << "Finished\n" << std::flush;
  return Outcome::completed;
}

}  // namespace

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::completed:
      return 0;
    case Outcome::quit:
      return 1;
    case Outcome::refused:
      return 2;
    case Outcome::output_failed:
      return 3;
  }
  return 2;
}

std::uint32_t wall_clock_seed() { return static_cast<std::uint32_t>(std::time(nullptr)); }

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

Outcome run_outcome(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
                    std::ostream& err, const RunEnvironment& environment, int& stopped_by) {
  const ParsedCommandLine parsed = parse_command_line(arguments);
  if (!parsed.command_line) {
    err << parsed.error << '\n' << std::flush;
    return Outcome::refused;
  }
  const Options& options = parsed.command_line->options;
  const std::vector<std::string>& values = parsed.command_line->values;

  if (options.help) {
    write_help(out);
    out << options_help() << std::flush;
    return Outcome::completed;
  }
  if (options.version) {
    out << "ombrix " OMBRIX_VERSION "\n" << std::flush;
    return Outcome::completed;
  }
  if (options.fit) {
    if (!values.empty()) {
      err << "Error: --fit takes no numbers: give the observed record alone, --fit=FILE.\n" << std::flush;
      return Outcome::refused;
    }
    FitSettings settings;
    settings.path = *options.fit;
    if (options.year_start) {
      settings.year_start_month = options.year_start->month;
      settings.year_start_day = options.year_start->day;
    }
    if (options.wet_threshold) settings.wet_threshold = *options.wet_threshold;
    return run_fit(settings, out, err) == 0 ? Outcome::completed : Outcome::refused;
  }
  for (const auto& [given, name] : {std::pair{options.year_start.has_value(), "--year-start"},
                                    std::pair{options.wet_threshold.has_value(), "--wet-threshold"}}) {
    if (given) {
      err << "Error: option " << name << " goes with --fit=FILE.\n" << std::flush;
      return Outcome::refused;
    }
  }

  // With the series on standard output, everything else leaves it alone.
  const bool to_standard_output = options.output && *options.output == standard_output_name;
  std::ostream& console = to_standard_output ? err : out;

  Intake intake = values.empty() ? intake_from_console(in, console, err) : intake_from_arguments(values, err);
  if (!intake.entry) return intake.outcome;
  if (options.params) {
    // What the run would use, without drawing a number or touching the file.
    write_params(out, *intake.entry->record);
    out << std::flush;
    return Outcome::completed;
  }
  return run_series(std::move(*intake.entry), options, out, console, err, environment, stopped_by);
}

}  // namespace

int run_program(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
                std::ostream& err, const RunEnvironment& environment) {
  int stopped_by = 0;
  const Outcome outcome = run_outcome(arguments, in, out, err, environment, stopped_by);
  return stopped_by != 0 ? 128 + stopped_by : exit_status(outcome);
}

}  // namespace ombrix
