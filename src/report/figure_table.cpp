/*
 * Builds the table that sets a series' figures beside the model's, and writes a whole report as
 * JSON or as tab-separated text. The row builder pairs two summaries of the same layout field by
 * field and marks each row with how the model's value was found. The two writers take finished
 * rows from a report document, so they compute no figures, and both write them in the order given.
 * In both, a value that is not finite counts as absent, and a row without a model value gets an
 * empty basis. The functions share no state and may be called in any order.
 */
#include "report/figure_table.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "model/record_text.h"

namespace ombrix {

namespace {

// The row id's piece for a group: "january", "days_0_30".
std::string group_id(const DayGroups& groups, std::size_t group) {
  std::string name = group_name(groups, group);
  // Only ASCII capitals, spaces and hyphens change, independent of the locale: "Days 0-30" would
  // become "days_0_30".
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '-') c = '_';
  }
  return name;
}

}  // namespace

std::string_view basis_name(Basis basis) {
  // There is no default case, so a compiler can warn when a new enumerator is left out; the return
  // after the switch covers a value outside the enumeration.
  switch (basis) {
    case Basis::none:
      return "";
    case Basis::closed_form:
      return "closed form";
    case Basis::simulation:
      return "simulation";
  }
  return "";
}

std::vector<FigureRow> validation_figure_rows(const SeriesSummary& series, const ModelFigures& model,
                                              bool with_group_means) {
  const SeriesSummary& s = series;
  const SeriesSummary& m = model.values;
  const ModelFigureSources& src = model.sources;
  // The model's sources say per family of figures whether a closed form was used, so one table can
  // mix both bases. Spell percentiles, longest spells, annual maxima and return levels are marked
  // as simulated whatever the flags say.
  const auto basis = [](bool closed) { return closed ? Basis::closed_form : Basis::simulation; };
  const Basis persistence = basis(src.persistence_closed);
  const Basis amounts = basis(src.amounts_closed);
  const Basis groups = basis(src.groups_closed);
  constexpr Basis simulated = Basis::simulation;
  // The order here is the order of the output. The row counting the years used for annual maxima
  // has NaN as its model value and leaves the basis at its default, none, since the count belongs
  // to the series alone.
  std::vector<FigureRow> rows = {
      {"wet_spell_mean", "wet spell, mean length (days)", "days", s.wet.mean, m.wet.mean, 2, false,
       persistence},
      {"wet_spell_p90", "wet spell, 90th percentile (days)", "days", s.wet.p90, m.wet.p90, 1, false,
       simulated},
      {"wet_spell_longest", "wet spell, longest (days)", "days", s.wet.longest, m.wet.longest, 1, false,
       simulated},
      {"dry_spell_mean", "dry spell, mean length (days)", "days", s.dry.mean, m.dry.mean, 2, false,
       persistence},
      {"dry_spell_p90", "dry spell, 90th percentile (days)", "days", s.dry.p90, m.dry.p90, 1, false,
       simulated},
      {"dry_spell_longest", "dry spell, longest (days)", "days", s.dry.longest, m.dry.longest, 1, false,
       simulated},
      {"p_wet_after_wet", "P(wet | previous day wet)", "", s.p_wet_after_wet, m.p_wet_after_wet, 3, false,
       persistence},
      {"p_wet_after_dry", "P(wet | previous day dry)", "", s.p_wet_after_dry, m.p_wet_after_dry, 3, false,
       persistence},
      {"occurrence_lag1_correlation", "lag-1 autocorrelation of occurrence", "", s.lag1_correlation,
       m.lag1_correlation, 3, false, persistence},
      {"wet_day_rain_p50", "wet-day rain, median (mm)", "mm", s.amount_p50, m.amount_p50, 2, false, amounts},
      {"wet_day_rain_p95", "wet-day rain, 95th percentile (mm)", "mm", s.amount_p95, m.amount_p95, 2, false,
       amounts},
      {"wet_day_rain_p99", "wet-day rain, 99th percentile (mm)", "mm", s.amount_p99, m.amount_p99, 2, false,
       amounts},
      {"wet_day_rain_cv", "wet-day rain, coefficient of variation", "", s.amount_cv, m.amount_cv, 3, false,
       amounts},
      {"annual_max_years", "annual maxima, years used (at most 36 days missing)", "years",
       static_cast<double>(s.maxima_years), quiet_nan, 0},
      {"annual_max_mean", "annual maximum daily rain, mean (mm)", "mm", s.annual_max_mean, m.annual_max_mean,
       2, false, simulated},
  };
  // The period is cut to a whole number for the id and label, so 10.0 gives
  // "return_level_10y_empirical". Two periods with the same whole part would share an id.
  for (std::size_t i = 0; i < return_periods.size(); ++i) {
    const std::string years = std::to_string(static_cast<int>(return_periods[i]));
    rows.push_back({"return_level_" + years + "y_empirical",
                    years + "-year return level, empirical, Gringorten (mm)", "mm", s.return_empirical[i],
                    m.return_empirical[i], 2, false, simulated});
  }
  // A second loop over the same periods keeps all the empirical rows together ahead of the GEV
  // ones.
  for (std::size_t i = 0; i < return_periods.size(); ++i) {
    const std::string years = std::to_string(static_cast<int>(return_periods[i]));
    rows.push_back({"return_level_" + years + "y_gev", years + "-year return level, GEV by L-moments (mm)",
                    "mm", s.return_gev[i], m.return_gev[i], 2, false, simulated});
  }
  // Ids and names come from the model's grouping, while the series' values are taken by the same
  // index, so both summaries must have been made with the same twelve groups.
  const DayGroups& g = model.plot.groups;
  for (std::size_t k = 0; k < 12; ++k) {
    const std::string id = group_id(g, k);
    const std::string name = group_name(g, k);
    if (with_group_means)
      rows.push_back({id + "_mean_total", name + ", mean total (mm)", "mm", s.group_mean[k], m.group_mean[k],
                      1, false, groups});
    rows.push_back({id + "_wet_days", name + ", wet days", "days", s.group_wet_days[k], m.group_wet_days[k],
                    1, false, groups});
    rows.push_back({id + "_total_sd", name + ", standard deviation of the total (mm)", "mm", s.group_sd[k],
                    m.group_sd[k], 1, false, groups});
  }
  return rows;
}

void write_report_json(std::ostream& out, const ReportDocument& r, std::string_view program_version) {
  using nlohmann::ordered_json;
  // JSON has no NaN or infinity, so an absent figure becomes null and its key stays in place.
  const auto number = [](double value) -> ordered_json {
    if (!std::isfinite(value)) return nullptr;
    return value;
  };
  // A float as the double of its shortest text, so that the JSON shows the
  // digits the command line takes and reads back to the same float.
  const auto single = [&number](float value) {
    // Widening 0.1f directly would show 0.10000000149011612; going through the text "0.1" gives
    // the double 0.1.
    const std::string text = shortest_text(value);
    double widened = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), widened);
    // A float that is not finite skips the parsed value and is widened as it is, which number()
    // then turns into null.
    return number(std::isfinite(value) ? widened : static_cast<double>(value));
  };
  static constexpr const char* parameter_ids[9] = {
      "probability_amplitude", "probability_location", "probability_width",
      "probability_shape",     "volume_amplitude",     "volume_location",
      "volume_width",          "volume_shape",         "factor"};
  // The ordered variant keeps keys in the order they are first assigned, so the order of the
  // statements below is the layout of the output.
  ordered_json doc;
  doc["schema_version"] = report_schema_version;
  doc["program"] = {{"name", "ombrix"}, {"version", std::string(program_version)}};
  doc["command"] = r.command;
  doc["seed"] = r.seed ? ordered_json(*r.seed) : ordered_json(nullptr);
  doc["years"] = r.years;
  ordered_json parameters = ordered_json::object();
  if (r.harmonics) {
    // Each series as the model file names it, with its number of harmonics
    // and its 2 K + 1 coefficients c0, a_1, b_1, ...
    const auto series = [&single](const HarmonicSeries& h) {
      // The count follows from the number of harmonics: 2 harmonics give 5 coefficients.
      ordered_json coefficients = ordered_json::array();
      for (int j = 0; j < coefficient_count(h.harmonics); ++j)
        coefficients.push_back(single(h.coefficients[static_cast<std::size_t>(j)]));
      return ordered_json{{"harmonics", h.harmonics}, {"coefficients", std::move(coefficients)}};
    };
    parameters["form"] = "harmonics";
    parameters["probability_logit"] = series(r.harmonics->probability);
    parameters["volume_log"] = series(r.harmonics->volume);
  } else {
    // Ids are matched to the record's fields by position alone, so parameter_ids must keep the
    // record's order.
    for (int i = 0; i < 9; ++i)
      parameters[parameter_ids[i]] = single(r.parameters[static_cast<std::size_t>(i)]);
  }
  doc["parameters"] = parameters;
  doc["profile"] = {{"persistence", single(r.profile.persistence)},
                    {"amounts", std::string(amount_family_name(r.profile.amounts))},
                    {"mix_weight", single(r.profile.mix_weight)},
                    {"mix_light", single(r.profile.mix_light)},
                    {"gamma_shape", single(r.profile.gamma_shape)}};
  // Only a run with dry memory names it, so other reports keep their layout.
  if (r.profile.dry_memory != no_dry_memory) doc["profile"]["dry_memory"] = single(r.profile.dry_memory);
  // Likewise a tail.
  if (has_tail(r.profile)) {
    doc["profile"]["tail_shape"] = single(r.profile.tail_shape);
    doc["profile"]["tail_quantile"] = single(r.profile.tail_quantile);
  }
  doc["reference_simulation"] = {{"years", r.simulated_years}, {"seed", reference_seed}};
  // Only a run under a scenario names one, so other reports keep their layout.
  if (!r.provenance.empty()) {
    ordered_json provenance = ordered_json::object();
    // A name that occurs twice keeps its first place but takes the later value.
    for (const auto& [name, value] : r.provenance) provenance[name] = value;
    doc["provenance"] = provenance;
  }
  // Two plain strings make a JSON array. It tells a reader which keys hold the two values in each
  // figure below.
  doc["columns"] = {r.first_heading, r.second_heading};
  ordered_json figures = ordered_json::array();
  for (const FigureRow& row : r.figures) {
    ordered_json f;
    f["id"] = row.id;
    f["label"] = row.label;
    f["unit"] = row.unit;
    // The headings serve as keys, so they must differ from each other and from the fixed keys of
    // this object, or one value would overwrite another.
    f[r.first_heading] = number(row.first);
    f[r.second_heading] = number(row.second);
    // The row's own basis is dropped when the model's value is not finite, so no method is named
    // for a null.
    f["basis"] = std::string(basis_name(std::isfinite(row.second) ? row.second_basis : Basis::none));
    // A hint for display only: the values above are written unrounded.
    f["decimals"] = row.decimals;
    f["at_least"] = row.first_at_least;
    figures.push_back(std::move(f));
  }
  doc["figures"] = std::move(figures);
  // The whole text is built before anything reaches the stream. By default dump() throws on a
  // string that is not valid UTF-8, in which case nothing is written.
  out << doc.dump(2) << '\n';
}

void write_report_tsv(std::ostream& out, const ReportDocument& r) {
  // An absent value becomes an empty cell, so each row keeps its six columns.
  const auto cell = [](double value) { return std::isfinite(value) ? shortest_text(value) : std::string(); };
  out << "id\tlabel\tunit\t" << r.first_heading << '\t' << r.second_heading << "\tbasis\n";
  for (const FigureRow& row : r.figures) {
    // Texts are written without escaping, so ids, labels and units must hold no tab or line end. A
    // lower bound shares the cell with its value, as in ">=12.5", so a reader must strip the mark
    // before parsing the number.
    out << row.id << '\t' << row.label << '\t' << row.unit << '\t' << (row.first_at_least ? ">=" : "")
        << cell(row.first) << '\t' << cell(row.second) << '\t'
        << basis_name(std::isfinite(row.second) ? row.second_basis : Basis::none) << '\n';
  }
}

}  // namespace ombrix
