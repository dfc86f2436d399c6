// What --report and --plot make of a single run's series: the figures
// gathered year by year while it is drawn, then the report and the plots.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "driver/intake.h"
#include "driver/options.h"
#include "driver/outcome.h"
#include "driver/scenario_setup.h"
#include "model/Ombrix.h"
#include "report/report.h"
#include "report/report_plots.h"

namespace ombrix {

struct RunModel;

// What a run was drawn under besides its record: each null when not given.
struct RunDrawnUnder {
  const RunScenario* scenario = nullptr;
  const RunModel* model = nullptr;
};

class RunFigures {
public:
  // Gathers the figures of a run of `record` under options.profile; the
  // expected ones come from a simulation of `simulated_years`.
  RunFigures(const Options& options, const RAINPARAMETERS& record, int simulated_years);

  // A year's rain (mm, the model's 365 days), in year order.
  void add_year(const DaySeries& rain);

  // Writes the report where options.report_file says (else to `console`)
  // and the plots: completed, or the report's delivery failure, or
  // output_failed when a plot could not be written (said on `err`).
  // `entry` is the run's: its record and the form its numbers came in. A
  // model file's attributes are named in the provenance (a run of one is of
  // the peak form: its record is the run's).
  Outcome deliver(const Options& options, const Entry& entry, std::uint32_t seed, const RunDrawnUnder& under,
                  std::ostream& console, std::ostream& err);

private:
  RunStatistics statistics_;
  // What only the plots need (it grows with the years): kept for --plot alone.
  std::optional<RunPlotFigures> plot_figures_;
};

}  // namespace ombrix
