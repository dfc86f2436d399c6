/*
 * Turns one run's daily rain into its report and, with --plot, its page of plots. Years pass
 * through add_year into running statistics and, for plots, a second accumulator; deliver then sets
 * what the expected figures rest on, renders the report and only afterwards builds the page. Both
 * outputs read the same accumulated state, so every year has to be added before deliver is called.
 */
#include "driver/commands/series_report.h"

#include <sstream>
#include <string>
#include <vector>

#include "driver/commands/series_command.h"
#include "driver/model_setup.h"
#include "driver/plot_render.h"
#include "driver/report_output.h"
#include "model/calendar.h"
#include "model/expectations.h"
#include "model/record_text.h"
#include "report/plots.h"

namespace ombrix {

namespace {

// A dated run's groups are its calendar months, else the year's blocks.
DayGroups run_groups(const Options& options) {
  if (!options.start) return block_groups();
  return calendar_month_groups({static_cast<int>(static_cast<unsigned>(options.start->month())),
                                static_cast<int>(static_cast<unsigned>(options.start->day()))});
}

// The line under the text report of a run drawn under a change scenario.
std::string scenario_note(const RunScenario* scenario) {
  // Without a scenario the note is empty, so deliver can append to it and print it
  // unconditionally.
  if (scenario == nullptr) return {};
  return std::string("(expected: under the change scenario") +
         (scenario->provenance.transient || scenario->provenance.ramp ? ", the mean of the years drawn"
                                                                      : "") +
         ")\n";
}

}  // namespace

RunFigures::RunFigures(const Options& options, const RAINPARAMETERS& record, int simulated_years)
    : statistics_(record, options.profile, run_groups(options), simulated_years) {
  // Whether this optional is filled is the later test for plotting, in add_year and in deliver
  // alike.
  if (options.plot) plot_figures_.emplace();
}

void RunFigures::add_year(const DaySeries& rain) {
  statistics_.add_year(rain);
  if (plot_figures_) plot_figures_->add_year(rain);
}

Outcome RunFigures::deliver(const Options& options, const Entry& entry, std::uint32_t seed,
                            const RunDrawnUnder& under, std::ostream& console, std::ostream& err) {
  // The record must be present even for a harmonic model, as it is dereferenced before the model
  // is looked at.
  const RAINPARAMETERS& record = *entry.record;
  // The summary goes where "Finished" goes, never into a piped series, or
  // into its own file.
  const RunScenario* const scenario = under.scenario;
  std::vector<std::pair<std::string, std::string>> provenance;
  if (scenario != nullptr) {
    statistics_.set_expected(scenario->years.mean_day_curves());
    provenance = scenario->provenance.attributes();
  }
  // A harmonic model's run is drawn on its own curves, not the record's (a
  // stand-in): the expected figures are the closed forms of those curves.
  const bool harmonics = under.model != nullptr && under.model->model.form == CurveForm::harmonics;
  if (harmonics) statistics_.set_harmonics(under.model->model.harmonics);
  if (under.model != nullptr) {
    for (auto& attribute : model_attributes(*under.model)) provenance.push_back(std::move(attribute));
  }
  // The scenario's attributes come first, then the model file's; the list is moved away here, so
  // nothing below may read it.
  if (!provenance.empty()) statistics_.set_provenance(std::move(provenance));
  std::string note = scenario_note(scenario);
  if (under.model != nullptr)
    note += "(model file: " + under.model->file + ", SHA-256 " + under.model->sha256 + ")\n";
  if (harmonics)
    note +=
        "(expected: the closed forms of the model's harmonic curves; a figure without one has no expected "
        "value)\n";
  std::ostringstream report;
  statistics_.write(report, seed, options.report_format, std::string(program_version()));
  // The notes are loose sentences that would break the syntax of a JSON or TSV report, so only the
  // text format gets them.
  if (options.report_format == ReportFormat::text) report << note;
  const Outcome delivered = deliver_report(report.str(), options.report_file, options.force, console, err);
  // A report that could not be delivered ends the run with its own outcome, before any plot is
  // made.
  if (delivered != Outcome::completed || !plot_figures_) return delivered;
  // The page shows the text form whatever --report's format was, so the statistics are written a
  // second time, here always with the notes.
  std::ostringstream table;
  statistics_.write(table, seed);
  table << note;
  std::ostringstream parameters;
  if (harmonics)
    write_model_params(parameters, *under.model, options);
  else
    write_params(parameters, record, series_dating(options).calendar, options.profile,
                 entry.form == Form::eight_parameters || entry.form == Form::eight_parameters_with_factor);
  const std::vector<PageTable> tables = {
      figure_page_table("Simulated against expected", statistics_.document(seed)),
      {"The run's text report", table.str(), {}},
      {"Parameters", parameters.str(), {}}};
  // The report is already delivered at this point, so a failure from here on concerns the plots
  // alone. A run of 100 years with seed 7 is titled "Ombrix run: 100 years, seed 7".
  const bool plotted = publish_plots(
      *options.plot,
      "Ombrix run: " + std::to_string(statistics_.years()) + " years, seed " + std::to_string(seed), tables,
      harmonics ? report_plots(statistics_, *plot_figures_, day_curves(under.model->curves))
                : report_plots(statistics_, *plot_figures_, record),
      process_path(), err);
  return plotted ? Outcome::completed : Outcome::output_failed;
}

}  // namespace ombrix
