// The one table model of --report and --fit: every figure as a row with a
// stable id, its label and unit, the series' value (simulated or observed)
// and the model's (expected or fitted) beside it, and how the model's value
// was found; and the machine-readable forms of a whole report (JSON, tsv).
//
// Nothing here prints to the console or touches files: the writers take a
// stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/Ombrix.h"
#include "model/profile.h"
#include "model/seasonal_shape.h"
#include "report/series_figures.h"

namespace ombrix {

// How a report is written: --report-format=text|json|tsv.
enum class ReportFormat { text, json, tsv };

// How the model's value of a figure was found.
enum class Basis {
  none,         // the model has no value for this figure
  closed_form,  // exactly, from the model's curves
  simulation    // from the fixed-seed reference simulation (model_figures)
};

struct FigureRow {
  std::string id;               // stable machine name: lower-case letters, digits, underscores
  std::string label;            // the text table's figure, its unit in brackets
  std::string unit;             // "mm", "days", "years", "count"; empty for a share, ratio or correlation
  double first;                 // the series' value (simulated or observed); NaN: none
  double second;                // the model's value (expected or fitted); NaN: none
  int decimals;                 // digits after the point in the text table
  bool first_at_least = false;  // `first` is only a lower bound
  Basis second_basis = Basis::none;
};

// The validation rows shared by --report and --fit, from the series' figures
// and the model's: spells, persistence, wet-day amounts, annual maxima and
// return levels, the years they use, and per group (calendar month or block)
// the wet days and the standard deviation of the total, with the mean total
// too when `with_group_means` (the climate rows give the blocks' own).
std::vector<FigureRow> validation_figure_rows(const SeriesSummary& series, const ModelFigures& model,
                                              bool with_group_means);

// A whole report, as the machine-readable forms carry it.
struct ReportDocument {
  std::string command;                // "report" or "fit"
  std::string first_heading;          // "simulated" or "observed"
  std::string second_heading;         // "expected" or "fitted"
  std::optional<std::uint32_t> seed;  // the run's seed (--report)
  std::int64_t years = 0;             // years of the series
  std::array<float, 9> parameters{};  // the model's record (the run's or the fitted), fields 0 to 8
  // A run of the harmonic curve form: its two series, which the "parameters"
  // object then holds instead of the record (a stand-in such a run never
  // draws with).
  std::optional<HarmonicShape> harmonics;
  Profile profile;
  int simulated_years = 0;  // of the reference simulation
  std::vector<FigureRow> figures;
  // What else the series was drawn under, as (name, value) text pairs: a
  // change scenario's provenance (its file, SHA-256, factors and ramp).
  // Written as the object "provenance"; absent when empty.
  std::vector<std::pair<std::string, std::string>> provenance;
};

// The version of the JSON layout; documented in docs/validation.md. A reader checks it.
inline constexpr int report_schema_version = 1;

// The report as one JSON object (see docs/validation.md for its schema), and a line end.
void write_report_json(std::ostream& out, const ReportDocument& report, std::string_view program_version);
// A header line, then one tab-separated row per figure: id, label, unit, the
// two values (shortest round-trip text; empty for none) and the basis.
void write_report_tsv(std::ostream& out, const ReportDocument& report);

// The basis as the machine-readable forms name it: "", "closed form", "simulation".
std::string_view basis_name(Basis basis);

}  // namespace ombrix
