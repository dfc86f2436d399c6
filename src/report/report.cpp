/*
 * Accumulates the daily rain of a simulated run, sets its climate figures beside those the model
 * leads one to expect, and writes the pair as a text table, JSON or TSV. Years go in one at a time
 * through add_year; document() then merges the simulated, expected and validation figures into one
 * ordered list of rows, which the write overloads print. The state behind it is the day counts and
 * sums, the curves with the figures derived from them, and a cached model simulation that must be
 * dropped when the curves change. The free functions build and align the rows, add the footnotes
 * they call for, and list a run's parameters. A row's figure that has no value is carried as NaN
 * and comes out as a dash in the table.
 */
#include "report/report.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "model/month_factor.h"
#include "model/record_text.h"
#include "model/tail.h"
#include "model/year_factor.h"

namespace ombrix {

namespace {

// NaN and infinity both become "-", so callers may pass the result of a division by zero or a
// figure left out on purpose without testing it first.
std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

// Rounds to the nearest whole day and wraps it into one year, so that any finite location names a
// day from 0 to days_in_year - 1. In a year of 365 days, 364.6 rounds to 365 and wraps to 0, and
// -3.2 rounds to -3 and becomes 362.
std::optional<int> nearest_model_day(float location) {
  if (!std::isfinite(location)) return std::nullopt;
  // fmod keeps the sign of its first argument, hence the correction for negative days on the next
  // line. Wrapping while still a double also keeps a huge location from overflowing the cast to
  // int.
  const double day = std::fmod(std::nearbyint(static_cast<double>(location)), double{days_in_year});
  return static_cast<int>(day < 0.0 ? day + days_in_year : day);
}

std::string probability_shape_note(const RAINPARAMETERS& p) {
  // The generator draws the probability curve as a Gaussian bell (shape 2)
  // and never reads the shape field; a user who gave another shape would
  // otherwise read a curve into the parameters that the run does not draw.
  const float shape = p[kProbabilityShape];
  // The comparison is exact, so even a shape next to 2 gets the note, and so does NaN, which
  // equals nothing.
  if (shape == 2.0f) return {};
  return "note: the rainy day probability curve is drawn with shape 2; the shape given (" +
         shortest_text(shape) + ") is not used";
}

namespace {

// Whether a tail's law has a largest rainy day's rain, and which.
std::string largest_rain_text(const TailSplice& splice) {
  return tail_has_largest(splice)
             ? fixed(largest_tail_share(splice), 4) + " times the volume (tail shape below 0)"
             : std::string("none (tail shape 0 or more: no upper end)");
}

}  // namespace

// Name and value pairs for the tail, in the order they are printed. A profile without a tail gives
// an empty list before any splice is computed, so write_params can append the result
// unconditionally.
std::vector<std::pair<std::string, std::string>> tail_param_lines(const DayCurves& curves,
                                                                  const Profile& profile) {
  if (!has_tail(profile)) return {};
  const TailSplice splice = tail_splice(profile);
  std::vector<std::pair<std::string, std::string>> lines;
  lines.emplace_back("tail shape", shortest_text(profile.tail_shape));
  lines.emplace_back("tail quantile", shortest_text(profile.tail_quantile));
  // The threshold and the scale are multiplied by mean_share to be stated as shares of the volume,
  // the same measure in which the largest rain is given below.
  lines.emplace_back("tail threshold share of the volume", fixed(splice.mean_share * splice.threshold, 4));
  lines.emplace_back("tail scale share of the volume", fixed(splice.mean_share * splice.scale, 4));
  lines.emplace_back("largest rainy day rain", largest_rain_text(splice));
  lines.emplace_back("expected annual maximum mean (mm)", fixed(annual_maximum_mean(curves, profile), 1));
  lines.emplace_back("expected 10-year return level (mm)",
                     fixed(annual_maximum_return_level(curves, profile, 10.0), 1));
  return lines;
}

// Collects every line before printing the first, because the column of values starts two blanks
// after the longest name and which names appear depends on the profile.
void write_params(std::ostream& out, const RAINPARAMETERS& p, const std::optional<SeriesCalendar>& dates,
                  const Profile& profile, bool shape_given) {
  // These figures take the days as independent. They stand for the original model only; the two
  // steps below replace or widen them for the other profiles.
  ClimateFigures e = expectations(p);
  const bool original = is_original(profile);
  ProfileFigures chain{};
  if (!original) {
    // The chain's own annual figures replace the independent days'.
    chain = profile_figures(p, profile);
    e.annual_mean = chain.annual_mean;
    e.annual_sd = chain.annual_sd;
    e.rainy_days = chain.wet_days;
    e.rain_per_rainy_day = chain.rain_per_rainy_day;
    e.wettest_day = chain.wettest_day;
  }
  // A yearly or monthly factor adds its share to the annual total's spread
  // (the chain's figures above already hold it).
  if (original && (has_year_factor(profile) || has_month_factor(profile)))
    e.annual_sd = expectations(day_curves(p), profile).annual_sd;
  struct Line {
    std::string name;
    std::string value;
  };
  std::vector<Line> lines;
  // The names are matched to the parameters by position alone: name i labels p[i], so the order of
  // parameter_names must stay that of the parameter indices.
  for (std::size_t i = 0; i < parameter_names.size(); ++i)
    lines.push_back({std::string(parameter_names[i]), shortest_text(p[static_cast<int>(i)])});
  lines.push_back({"factor", shortest_text(p[kFactor])});
  lines.push_back({"expected annual total (mm)", fixed(e.annual_mean, 1)});
  lines.push_back({"expected annual total standard deviation (mm)", fixed(e.annual_sd, 1)});
  lines.push_back({"expected rainy days a year", fixed(e.rainy_days, 1)});
  lines.push_back({"expected rain per rainy day (mm)", fixed(e.rain_per_rainy_day, 2)});
  // A negative day means that no day has the highest expected rain.
  lines.push_back(
      {"day with the highest expected rain", e.wettest_day < 0 ? "-" : std::to_string(e.wettest_day)});
  if (dates) {
    // The parameter is a position in the model's year; with a calendar it can be shown as a date
    // as well. A location that is not finite has no day and gives a dash.
    const auto date_of_maximum = [&dates](float location) -> std::string {
      const std::optional<int> day = nearest_model_day(location);
      if (!day) return "-";
      return iso_date_text(dates->date_of(0, *day)) + " (day " + std::to_string(*day) + ")";
    };
    lines.push_back({"probability maximum in year 0", date_of_maximum(p[kProbabilityLocation])});
    lines.push_back({"volume maximum in year 0", date_of_maximum(p[kVolumeLocation])});
  }
  if (!original) {
    lines.push_back({"persistence", shortest_text(profile.persistence)});
    // no_dry_memory marks the setting as absent, and an absent setting gets no line.
    if (profile.dry_memory != no_dry_memory)
      lines.push_back({"dry memory", shortest_text(profile.dry_memory)});
    lines.push_back({"rainy day amounts", amount_family_name(profile.amounts)});
    if (profile.amounts == AmountFamily::mixture) {
      const double w = profile.mix_weight;
      const double a = profile.mix_light;
      lines.push_back({"mixture light weight", shortest_text(profile.mix_weight)});
      lines.push_back({"mixture light mean share", shortest_text(profile.mix_light)});
      // The light and heavy mean shares, weighted, average to 1: w * a + (1 - w) * h = 1, solved
      // here for h. With w = 0.6 and a = 0.3 this is 0.82 / 0.4 = 2.05. At w = 1 there is no heavy
      // part, the division is not finite and fixed() prints a dash.
      lines.push_back({"mixture heavy mean share", fixed((1.0 - w * a) / (1.0 - w), 4)});
    }
    if (profile.amounts == AmountFamily::gamma)
      lines.push_back({"gamma shape", shortest_text(profile.gamma_shape)});
    lines.push_back({"expected P(wet | wet)", fixed(chain.wet_after_wet, 3)});
    lines.push_back({"expected P(wet | dry)", fixed(chain.wet_after_dry, 3)});
    lines.push_back({"expected mean wet spell (days)", fixed(chain.mean_wet_spell, 2)});
    lines.push_back({"expected mean dry spell (days)", fixed(chain.mean_dry_spell, 2)});
    lines.push_back({"expected lag-1 autocorrelation of rainy days", fixed(chain.lag1_correlation, 3)});
    lines.push_back({"expected rainy day rain cv", fixed(chain.wet_day_cv, 3)});
    lines.push_back({"expected rainy day rain 50th percentile (mm)", fixed(chain.wet_day_p50, 2)});
    lines.push_back({"expected rainy day rain 95th percentile (mm)", fixed(chain.wet_day_p95, 2)});
    lines.push_back({"expected rainy day rain 99th percentile (mm)", fixed(chain.wet_day_p99, 2)});
    for (auto& [name, value] : tail_param_lines(day_curves(p), profile)) lines.push_back({name, value});
  }
  // The yearly and monthly factors are listed outside the block above because an original profile
  // may carry them too.
  if (has_year_factor(profile)) {
    lines.push_back({"yearly factor log-sd", shortest_text(profile.year_sd)});
    lines.push_back({"yearly factor year-to-year correlation", shortest_text(profile.year_ar)});
  }
  if (has_month_factor(profile)) {
    lines.push_back({"monthly factor log-sd", shortest_text(profile.month_sd)});
    lines.push_back({"monthly factor month-to-month correlation", shortest_text(profile.month_ar)});
  }

  std::size_t width = 0;
  for (const Line& line : lines) width = std::max(width, line.name.size());
  // width is the longest name's length, so the subtraction of unsigned sizes cannot wrap and at
  // least two blanks always separate name and value.
  for (const Line& line : lines)
    out << line.name << std::string(width + 2 - line.name.size(), ' ') << line.value << '\n';
  if (shape_given)
    if (const std::string note = probability_shape_note(p); !note.empty()) out << note << '\n';
}

// Works in two passes: all cells are formatted first to learn the column widths, then the lines
// are put together from them. Figure names are left-aligned and both value columns right-aligned.
void write_comparison(std::ostream& out, std::string_view first_heading, std::string_view second_heading,
                      const std::vector<ComparisonRow>& rows) {
  // Values are right-aligned on their decimal point: each is padded on the
  // right to the largest number of decimals in the table.
  std::size_t figure_width = std::string_view("figure").size();
  int decimals = 0;
  for (const ComparisonRow& row : rows) {
    figure_width = std::max(figure_width, row.figure.size());
    decimals = std::max(decimals, row.decimals);
  }
  // With two decimals as the table's largest, 12.3 gets one blank and a whole 12 gets three, two
  // for the decimals and one for the point; a dash gets two and so lies under the points. The
  // padding is never negative, since decimals is the maximum over the rows.
  const auto cell = [decimals](double value, int own) {
    std::string text = fixed(value, own);
    // "-" and whole numbers stand where the point would be.
    const int pad = std::isfinite(value) ? decimals - own + (own == 0 && decimals > 0 ? 1 : 0) : decimals;
    return text + std::string(static_cast<std::size_t>(pad), ' ');
  };
  // Marks a value known only as a lower bound. A dash gets no mark, as there is nothing to bound.
  const auto bound_cell = [&cell](double value, int own, bool at_least) {
    return (at_least && std::isfinite(value) ? ">= " : "") + cell(value, own);
  };
  std::vector<std::string> firsts, seconds;
  // The headings take part in the widths, so a column of short values is still as wide as its
  // title.
  std::size_t first_width = first_heading.size();
  std::size_t second_width = second_heading.size();
  for (const ComparisonRow& row : rows) {
    firsts.push_back(bound_cell(row.first, row.decimals, row.first_at_least));
    seconds.push_back(cell(row.second, row.decimals));
    first_width = std::max(first_width, firsts.back().size());
    second_width = std::max(second_width, seconds.back().size());
  }
  const auto line = [&](std::string_view figure, std::string_view first, std::string_view second) {
    std::string text(figure);
    text.append(figure_width - figure.size() + 2 + first_width - first.size(), ' ').append(first);
    text.append(2 + second_width - second.size(), ' ').append(second);
    // The padding after a value leaves blanks at the end of the second column. For a line of
    // blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole line is emptied.
    text.erase(text.find_last_not_of(' ') + 1);  // no blanks at the end of a line
    out << text << '\n';
  };
  line("figure", first_heading, second_heading);
  for (std::size_t i = 0; i < rows.size(); ++i) line(rows[i].figure, firsts[i], seconds[i]);
}

// The four rows common to any two climates, then on request one row for each block of the year.
// RunStatistics::document inserts further rows by position among these, so their order and number
// may not change without changing its indices.
std::vector<FigureRow> climate_figure_rows(const ClimateFigures& first, const ClimateFigures& second,
                                           bool with_blocks) {
  std::vector<FigureRow> rows = {
      {"annual_total_mean", "annual total, mean (mm)", "mm", first.annual_mean, second.annual_mean, 1, false,
       Basis::closed_form},
      {"annual_total_sd", "annual total, standard deviation (mm)", "mm", first.annual_sd, second.annual_sd, 1,
       false, Basis::closed_form},
      {"rainy_days", "rainy days a year", "days", first.rainy_days, second.rainy_days, 1, false,
       Basis::closed_form},
      {"rain_per_rainy_day", "rain per rainy day (mm)", "mm", first.rain_per_rainy_day,
       second.rain_per_rainy_day, 2, false, Basis::closed_form},
  };
  if (!with_blocks) return rows;
  for (std::size_t k = 0; k < year_blocks.size(); ++k) {
    const std::string days = std::to_string(year_blocks[k].first) + "-" + std::to_string(year_blocks[k].last);
    std::string id = "days_" + days + "_mean_total";
    // Makes the id a plain identifier by replacing its one hyphen: a block of days 91 to 181 gives
    // days_91_181_mean_total, while the label keeps 91-181.
    id[id.find('-')] = '_';
    rows.push_back({id, "mean total of days " + days + " (mm)", "mm", first.block_means[k],
                    second.block_means[k], 1, false, Basis::closed_form});
  }
  return rows;
}

std::vector<ComparisonRow> comparison_rows(const std::vector<FigureRow>& rows) {
  std::vector<ComparisonRow> table;
  table.reserve(rows.size());
  for (const FigureRow& row : rows) {
    // The star points to the text of simulation_note, which uses the same test; the two must stay
    // alike, or a star would lack its note or a note its star. A dash came from no simulation and
    // gets no star.
    const bool marked = row.second_basis == Basis::simulation && std::isfinite(row.second);
    table.push_back(
        {marked ? row.label + " *" : row.label, row.first, row.second, row.decimals, row.first_at_least});
  }
  return table;
}

// One simulated value is enough for the note, so the first one found ends the search. Without any
// the result is empty, and the caller prints nothing.
std::string simulation_note(const std::vector<FigureRow>& rows, int simulated_years) {
  for (const FigureRow& row : rows) {
    if (row.second_basis == Basis::simulation && std::isfinite(row.second)) {
      return "* no closed form: the model's value is from a simulation of " +
             std::to_string(simulated_years) + " years (seed " + std::to_string(reference_seed) +
             "),\n  a longest spell the mean over windows as long as the series";
    }
  }
  return {};
}

// Picks the notes by the ids of the rows present, so a renamed id silently loses its note. The
// notes are joined by line breaks with none after the last, which the caller adds.
std::string validation_notes(const std::vector<FigureRow>& rows) {
  std::vector<std::string> notes;
  const auto has = [&rows](std::string_view id) {
    return std::any_of(rows.begin(), rows.end(), [id](const FigureRow& row) { return row.id == id; });
  };
  if (has("wet_day_rain_p50"))
    notes.emplace_back(
        "percentiles are Hyndman-Fan type 7 (linear between order statistics, R's and numpy's default):\n"
        "  an observed record's exact, a simulated series' from a histogram, within 0.025%");
  if (has("wet_spell_mean"))
    notes.emplace_back("spells cut by the start or the end of the series, or by a missing day, are left out");
  const auto years = std::find_if(rows.begin(), rows.end(),
                                  [](const FigureRow& row) { return row.id == "annual_max_years"; });
  // Here the value itself decides: the row's first figure is the number of annual maxima, and the
  // note explains the dashes only when that number is known and too small.
  if (years != rows.end() && std::isfinite(years->first) &&
      years->first < static_cast<double>(min_maxima_for_gev))
    notes.push_back("GEV return levels need " + std::to_string(min_maxima_for_gev) +
                    " annual maxima or more; the series has " + fixed(years->first, 0) + ": shown as -");
  std::string text;
  for (const std::string& note : notes) text += (text.empty() ? "" : "\n") + note;
  return text;
}

std::vector<ComparisonRow> climate_rows(const ClimateFigures& first, const ClimateFigures& second) {
  return comparison_rows(climate_figure_rows(first, second));
}

// expected_ is computed from the member curves_, not from p. Members are initialised in the order
// the class declares them, so curves_ has to be declared before expected_.
RunStatistics::RunStatistics(const RAINPARAMETERS& p, const Profile& profile, const DayGroups& groups,
                             int simulated_years)
    : parameters_(p),
      profile_(profile),
      simulated_years_(simulated_years),
      curves_(day_curves(p)),
      expected_(expectations(curves_, profile)),
      figures_(groups) {}

// Every added year changes the count that model() compares with its cache, so a model computed
// earlier is not reused for a longer run.
void RunStatistics::add_year(const DaySeries& year_rain) { figures_.add_year(year_rain); }

ClimateFigures RunStatistics::simulated() const {
  ClimateFigures s{};
  s.wettest_day = -1;
  const std::int64_t years = figures_.years();
  // With no years there is nothing to divide by; the figures become NaN rather than 0, which would
  // read as a climate without rain.
  if (years == 0) {
    s.annual_mean = s.annual_sd = s.rainy_days = s.rain_per_rainy_day = s.mean_dry_spell = quiet_nan;
    s.block_means.fill(quiet_nan);
    return s;
  }
  const double n = static_cast<double>(years);
  s.annual_mean = figures_.annual_mean();
  s.annual_sd = figures_.annual_sd();
  s.rainy_days = static_cast<double>(figures_.wet_days()) / n;
  // The mean is over rainy days only, so a run that stayed dry has none, although its annual total
  // is a true 0.
  s.rain_per_rainy_day =
      figures_.wet_days() > 0 ? figures_.rain_total() / static_cast<double>(figures_.wet_days()) : quiet_nan;
  // The sums run over all years; dividing by the number of years gives the mean total of the block
  // in one year.
  for (std::size_t k = 0; k < year_blocks.size(); ++k) s.block_means[k] = figures_.block_rain_sums()[k] / n;
  s.mean_dry_spell = mean_dry_spell();
  return s;
}

double RunStatistics::annual_cv() const {
  const ClimateFigures s = simulated();
  return s.annual_sd / s.annual_mean;
}

double RunStatistics::annual_min() const { return figures_.annual_min(); }
double RunStatistics::annual_max() const { return figures_.annual_max(); }

double RunStatistics::mean_dry_spell() const { return figures_.mean_spell(false); }

std::int64_t RunStatistics::longest_dry_spell() const { return figures_.longest_spell(false); }

// The k-th day, counted from 0, of all days sorted by rain, found without keeping such a list.
// With 200 dry days, k = 199 gives 0 and k = 200 gives the smallest wet amount, whose rank is 1
// because ranks count from 1.
double RunStatistics::daily_day_at(std::uint64_t k) const {
  // The dry days come first, all 0; then the wet ones as the histogram knows them.
  const std::uint64_t dry = figures_.dry_days();
  return k < dry ? 0.0 : figures_.wet_amount_at_rank(k - dry + 1);
}

// Interpolates linearly between the two sorted days around the percentile. For two years of 365
// days and q = 0.95 the position is 729 * 0.95 = 692.55, so day 692 plus 0.55 of the step to day
// 693. No years, a q outside 0 to below 1, or a NaN q gives NaN.
double RunStatistics::daily_percentile(double q) const {
  if (figures_.years() == 0 || !(q >= 0.0 && q < 1.0)) return quiet_nan;
  const auto days = static_cast<std::uint64_t>(figures_.years()) * days_in_year;
  const Type7Position at = type7_position(q, days);
  const double lower = daily_day_at(at.lower);
  return lower + at.weight * (daily_day_at(at.upper) - lower);
}

bool RunStatistics::daily_percentile_is_bound(double q) const {
  // A percentile that reaches the ceiling is exact only when no rain lay above it.
  if (figures_.years() == 0 || !(q >= 0.0 && q < 1.0)) return false;
  const auto days = static_cast<std::uint64_t>(figures_.years()) * days_in_year;
  // Only the upper of the two days is tested: it is the larger, so when it lies below the ceiling
  // the lower one does too.
  return daily_max() > daily_percentile_ceiling &&
         daily_day_at(type7_position(q, days).upper) == daily_percentile_ceiling;
}

void RunStatistics::set_expected(const DayCurves& curves) {
  // Curves the same as the record's (a scenario of factors 1) change nothing.
  if (curves.rain_probability == curves_.rain_probability && curves.mean_rain == curves_.mean_rain) return;
  curves_ = curves;
  expected_ = expectations(curves_, profile_);
  perturbed_ = true;
  // The cache is checked by the number of years alone, which would not show that the curves have
  // changed, so it has to be emptied here.
  model_cache_.reset();
}

// The shape is recorded even when its curves equal those already held and set_expected returns
// early, so that the document still names it.
void RunStatistics::set_harmonics(const HarmonicShape& shape) {
  set_expected(day_curves(harmonic_curves(shape)));
  harmonics_ = shape;
}

// Although const, this writes the cache, so calls on one object from several threads need a lock
// around them.
ModelFigures RunStatistics::model() const {
  // The reference simulation is the report's one large cost: the text, the
  // machine-readable form and the plots of one run share it.
  if (model_cache_ && model_cache_years_ == figures_.years()) return *model_cache_;
  // Called for changed curves as well: the values are then replaced, but the sources, with the
  // number of simulated years, are kept from this result.
  ModelFigures model =
      model_figures(parameters_, profile_, figures_.groups(), figures_.years(), simulated_years_);
  if (perturbed_) {
    // The reference simulation draws the record's own curves, not the
    // scenario's: its figures would be compared with the wrong climate. Only
    // the original model's closed forms follow the set curves; the rest is
    // left without an expected value.
    const SeriesSummary closed = closed_form_figures(curves_, figures_.groups());
    const bool original = is_original(profile_);
    SeriesSummary values = closed;
    // closed_form_figures speaks for the original model. Under another profile the figures cleared
    // here would come from the wrong model, so they become NaN and show as a dash.
    if (!original) {
      // closed_form_figures leaves every other field NaN already.
      values.p_wet_after_wet = values.p_wet_after_dry = values.lag1_correlation = quiet_nan;
      values.wet.mean = values.dry.mean = quiet_nan;
      values.amount_p50 = values.amount_p95 = values.amount_p99 = values.amount_cv = quiet_nan;
      values.annual_sd = quiet_nan;
      values.group_mean.fill(quiet_nan);
      values.group_wet_days.fill(quiet_nan);
      values.group_sd.fill(quiet_nan);
    }
    model.values = values;
    const bool keep = original;
    // These flags can only be turned off here: a figure just cleared must not be credited to a
    // closed form, and one that had no closed form before does not gain one.
    model.sources.persistence_closed = keep && model.sources.persistence_closed;
    model.sources.amounts_closed = keep && model.sources.amounts_closed;
    model.sources.groups_closed = keep && model.sources.groups_closed;
  }
  model_cache_ = model;
  model_cache_years_ = figures_.years();
  return model;
}

ReportDocument RunStatistics::document(std::uint32_t seed) const { return document(seed, model()); }

// Takes the model's figures from the caller, so that one already in hand serves several outputs;
// the shorter overload gets them from model().
ReportDocument RunStatistics::document(std::uint32_t seed, const ModelFigures& model) const {
  const std::int64_t years = figures_.years();
  const ClimateFigures s = simulated();
  const ClimateFigures& e = expected_;
  const bool months = figures_.groups().calendar_months;
  const SeriesSummary series = figures_.summary();

  ReportDocument doc;
  doc.command = "report";
  doc.provenance = provenance_;
  doc.first_heading = "simulated";
  doc.second_heading = "expected";
  doc.seed = seed;
  doc.years = years;
  for (std::size_t i = 0; i < doc.parameters.size(); ++i)
    doc.parameters[i] = parameters_[static_cast<int>(i)];
  doc.harmonics = harmonics_;
  doc.profile = profile_;
  doc.simulated_years = model.sources.simulated_years;

  // A dated run's calendar months stand where the blocks would.
  std::vector<FigureRow> rows = climate_figure_rows(s, e, !months);
  // Looks up rows.begin() anew at each call, because an insertion may move the vector's storage
  // and leave an iterator taken earlier invalid.
  const auto at = [&rows](std::size_t i) { return rows.begin() + static_cast<std::ptrdiff_t>(i); };
  // Figures that only a simulated run has, in among the shared ones.
  const std::vector<FigureRow> annual_extra = {
      {"annual_total_cv", "annual total, coefficient of variation", "", annual_cv(),
       e.annual_sd / e.annual_mean, 3, false, Basis::closed_form},
      {"annual_total_min", "annual total, minimum (mm)", "mm", years > 0 ? annual_min() : quiet_nan,
       quiet_nan, 1},
      {"annual_total_max", "annual total, maximum (mm)", "mm", years > 0 ? annual_max() : quiet_nan,
       quiet_nan, 1},
  };
  // Index 2 is just after the annual mean and standard deviation, which keeps all the annual
  // total's rows together.
  rows.insert(at(2), annual_extra.begin(), annual_extra.end());
  const std::vector<FigureRow> daily_extra = {
      {"daily_rain_p95_all_days", "daily rain, 95th percentile of all days, dry ones included (mm)", "mm",
       daily_percentile(0.95), expected_percentile(0.95), 2, daily_percentile_is_bound(0.95),
       Basis::closed_form},
      {"daily_rain_p99_all_days", "daily rain, 99th percentile of all days, dry ones included (mm)", "mm",
       daily_percentile(0.99), expected_percentile(0.99), 2, daily_percentile_is_bound(0.99),
       Basis::closed_form},
      {"daily_rain_max", "daily rain, maximum (mm)", "mm", years > 0 ? daily_max() : quiet_nan, quiet_nan, 2},
  };
  // Index 7 counts the three rows just inserted: two annual ones, those three, then rainy days and
  // rain per rainy day. This insertion must therefore come second. The blocks, if present, move
  // behind the daily rows.
  rows.insert(at(7), daily_extra.begin(), daily_extra.end());
  std::vector<FigureRow> validation = validation_figure_rows(series, model, months);
  // The wet-day percentiles are the amount figures' own rows; a bound among
  // rain above the histogram's ceiling is marked as for the daily ones.
  for (FigureRow& row : validation) {
    // A percentile equal to the ceiling is a bound only if some day's rain exceeded it; otherwise
    // the value is the amount itself.
    if (row.id == "wet_day_rain_p50" || row.id == "wet_day_rain_p95" || row.id == "wet_day_rain_p99")
      row.first_at_least = daily_max() > daily_percentile_ceiling && row.first == daily_percentile_ceiling;
  }
  rows.insert(rows.end(), validation.begin(), validation.end());
  doc.figures = std::move(rows);
  return doc;
}

void RunStatistics::write(std::ostream& out, std::uint32_t seed) const {
  // --seed takes 1 and up: state 0 (all four words 0) leaves three of the
  // four generators stuck at 0, and only a clock in second 0 gives it.
  out << "seed " << seed;
  if (seed == 0)
    out << " (cannot be replayed with --seed), ";
  else
    out << " (--seed=" << seed << " replays this run), ";
  const std::int64_t years = figures_.years();
  out << years << (years == 1 ? " year\n" : " years\n");
  if (has_tail(profile_))
    out << "rainy day amounts with a generalized Pareto tail of shape " << shortest_text(profile_.tail_shape)
        << " above their " << shortest_text(profile_.tail_quantile)
        << " quantile; largest rainy day rain: " << largest_rain_text(tail_splice(profile_)) << '\n';
  // Built once, so that the table and both notes describe the same rows.
  const ReportDocument doc = document(seed);
  write_comparison(out, "simulated", "expected", comparison_rows(doc.figures));
  if (const std::string note = simulation_note(doc.figures, doc.simulated_years); !note.empty())
    out << note << '\n';
  if (const std::string notes = validation_notes(doc.figures); !notes.empty()) out << notes << '\n';
}

// The text form goes to the overload above, which builds its own document; a format that is
// neither text nor JSON is written as TSV. Only the JSON form receives the program's version.
void RunStatistics::write(std::ostream& out, std::uint32_t seed, ReportFormat format,
                          std::string_view program_version) const {
  if (format == ReportFormat::text) {
    write(out, seed);
    return;
  }
  const ReportDocument doc = document(seed);
  if (format == ReportFormat::json)
    write_report_json(out, doc, program_version);
  else
    write_report_tsv(out, doc);
}

}  // namespace ombrix
