#include "report/fit_validation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "model/record_text.h"
#include "report/report.h"

namespace ombrix {

namespace {

struct GaugeStep {
  double step;  // mm
  const char* name;
};
// The steps gauges record in, coarsest first: whole and half millimetres,
// hundredths of an inch (the US standard gauge's), fifths and tenths of a
// millimetre (tipping buckets and metric observers' tables), thousandths of
// an inch and hundredths of a millimetre (weighing gauges). A coarser step
// that divides every amount is the one recorded in; 0.254 mm comes before
// the tenth of a millimetre because its amounts written in tenths (0.3, 0.5,
// 0.8, 1.0) are tenths too, while a record in tenths has amounts (0.1, 0.4)
// no hundredth of an inch rounds to.
constexpr std::array<GaugeStep, 7> gauge_steps = {{{1.0, "1 mm"},
                                                   {0.5, "0.5 mm"},
                                                   {0.254, "0.254 mm (0.01 in)"},
                                                   {0.2, "0.2 mm"},
                                                   {0.1, "0.1 mm"},
                                                   {0.0254, "0.0254 mm (0.001 in)"},
                                                   {0.01, "0.01 mm"}}};
constexpr int most_decimals = 3;

// Whether two amounts are the same written number: within the rounding of a
// single-precision value (a record's amounts are read into floats) with a
// margin.
bool same_amount(double a, double b) { return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b)); }

// `amount` written to `decimals` places and read back, as a table of the
// record's writer has it: the exact binary value rounded, so that 25
// hundredths of an inch (6.35 mm, a little less in binary) is 6.3.
double round_to(double amount, int decimals) {
  std::array<char, 400> text{};
  const auto written =
      std::to_chars(text.data(), text.data() + text.size(), amount, std::chars_format::fixed, decimals);
  double read = amount;
  if (written.ec == std::errc{}) std::from_chars(text.data(), written.ptr, read);
  return read;
}

// The fewest decimals (0 to most_decimals) that write every amount; -1 for
// none.
int fewest_decimals(std::span<const double> amounts) {
  for (int d = 0; d <= most_decimals; ++d) {
    if (std::all_of(amounts.begin(), amounts.end(), [d](double v) { return same_amount(round_to(v, d), v); }))
      return d;
  }
  return -1;
}

// Whether `amount` is a whole multiple (1 or more) of the gauge's step as
// written to its decimals: within half the last decimal of it, either way, as
// a multiple that ends in a half (25 hundredths of an inch, 6.35 mm) is
// written 6.3 by one table and 6.4 by another.
bool on_grid(double amount, const GaugeResolution& gauge) {
  const double multiple = std::round(amount / gauge.step);
  const double half_decimal = 0.5 * std::pow(10.0, -gauge.decimals);
  return multiple >= 1.0 &&
         std::abs(multiple * gauge.step - amount) <= half_decimal + 1e-6 * std::max(1.0, amount);
}

}  // namespace

GaugeResolution record_resolution(std::span<const double> amounts) {
  const int decimals = amounts.empty() ? -1 : fewest_decimals(amounts);
  if (decimals < 0) return {};
  for (const GaugeStep& candidate : gauge_steps) {
    GaugeResolution gauge{candidate.step, decimals, candidate.name};
    if (std::all_of(amounts.begin(), amounts.end(), [&gauge](double v) { return on_grid(v, gauge); }))
      return gauge;
  }
  return {};
}

double recorded(double amount, const GaugeResolution& gauge) {
  if (gauge.step == 0.0) return amount;
  return round_to(std::round(amount / gauge.step) * gauge.step, gauge.decimals);
}

std::vector<double> recorded_wet_amounts(const RAINPARAMETERS& p, const Profile& profile, int years,
                                         std::uint32_t seed, const GaugeResolution& gauge) {
  std::vector<double> amounts = simulated_wet_amounts(p, profile, years, seed);
  std::size_t kept = 0;
  // In single precision, as a record's amounts are read: the test compares
  // values for equality, and a draw recorded as 0.3 must tie with the
  // record's 0.3.
  for (const double amount : amounts)
    if (const double r = recorded(amount, gauge); r > 0.0) amounts[kept++] = static_cast<float>(r);
  amounts.resize(kept);
  return amounts;
}

namespace {

// Each year of the reference simulation: its largest daily rain and its
// groups' totals (mm).
struct ReferenceYears {
  std::vector<double> maxima;
  std::vector<std::array<double, 12>> group_totals;
};

ReferenceYears reference_years_of(const RAINPARAMETERS& p, const Profile& profile, const DayGroups& groups,
                                  int simulated_years) {
  RAINPARAMETERS record = p;
  Ombrix generator(&record, reference_seed, profile);
  ReferenceYears years;
  for (int year = 0; year < simulated_years; ++year) {
    generator.drawYear();
    const DaySeries rain = year_rain(generator);
    double maximum = 0.0;
    std::array<double, 12> totals{};
    for (std::size_t d = 0; d < rain.size(); ++d) {
      maximum = std::max(maximum, static_cast<double>(rain[d]));
      totals[groups.of_day[d]] += rain[d];
    }
    years.maxima.push_back(maximum);
    years.group_totals.push_back(totals);
  }
  return years;
}

// The 5 and 95 % points of `values` (sorted here).
std::pair<double, double> band_of(std::vector<double> values) {
  std::ranges::sort(values);
  return {type7_quantile(values, 0.05), type7_quantile(values, 0.95)};
}

// Band edges per rank of the windows' sorted maxima.
void return_level_band(WindowBands& bands, const std::vector<double>& maxima, std::size_t n) {
  const std::size_t windows = n < 2 ? 0 : maxima.size() / n;
  if (windows < static_cast<std::size_t>(min_band_windows)) return;
  std::vector<std::vector<double>> by_rank(n);
  for (std::size_t w = 0; w < windows; ++w) {
    std::vector<double> window(maxima.begin() + static_cast<std::ptrdiff_t>(w * n),
                               maxima.begin() + static_cast<std::ptrdiff_t>((w + 1) * n));
    std::ranges::sort(window);
    for (std::size_t k = 0; k < n; ++k) by_rank[k].push_back(window[k]);
  }
  const double count = static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto [low, high] = band_of(std::move(by_rank[k]));
    bands.return_years.push_back((count + 0.12) / (count - static_cast<double>(k) - 0.44));
    bands.return_low.push_back(low);
    bands.return_high.push_back(high);
  }
  bands.return_windows = static_cast<int>(windows);
}

void group_band(WindowBands& bands, const std::vector<std::array<double, 12>>& totals, std::size_t n) {
  const std::size_t windows = n == 0 ? 0 : totals.size() / n;
  if (windows < static_cast<std::size_t>(min_band_windows)) return;
  for (std::size_t g = 0; g < 12; ++g) {
    std::vector<double> means;
    for (std::size_t w = 0; w < windows; ++w) {
      double sum = 0.0;
      for (std::size_t y = w * n; y < (w + 1) * n; ++y) sum += totals[y][g];
      means.push_back(sum / static_cast<double>(n));
    }
    std::tie(bands.group_low[g], bands.group_high[g]) = band_of(std::move(means));
  }
  bands.group_windows = static_cast<int>(windows);
}

}  // namespace

WindowBands window_bands(const ObservedSummary& record, const DayGroups& groups, const RAINPARAMETERS& fitted,
                         const Profile& profile, int simulated_years) {
  const ReferenceYears years = reference_years_of(fitted, profile, groups, std::max(simulated_years, 1));
  WindowBands bands;
  return_level_band(bands, years.maxima, record.complete_year_maxima.size());
  group_band(bands, years.group_totals, record.complete_year_totals.size());
  return bands;
}

AmountQuantiles amount_quantiles(std::vector<double> observed, std::vector<double> model) {
  AmountQuantiles q;
  if (observed.empty() || model.empty()) return q;
  std::ranges::sort(observed);
  std::ranges::sort(model);
  for (int percent = 1; percent <= 99; ++percent) {
    const double level = percent / 100.0;
    q.observed.push_back(type7_quantile(observed, level));
    q.model.push_back(type7_quantile(model, level));
  }
  return q;
}

FitValidation fit_validation(const ObservedSummary& record, const MonthDay& year_start,
                             const RAINPARAMETERS& fitted, const Profile& profile, int simulated_years) {
  // A dated record's model days are calendar days: its groups are the months.
  const DayGroups groups = record.dated ? calendar_month_groups(year_start) : block_groups();
  SeriesFigures observed(groups);
  std::vector<double> wet_amounts;
  for (const ObservedYearDays& year : record.daily) {
    observed.add_year(year.rain(), year.follows_previous);
    for (const float value : year.values)
      if (value > 0.0f) wet_amounts.push_back(value);
  }
  const ModelFigures model = model_figures(fitted, profile, groups, record.years, simulated_years);
  std::vector<FigureRow> rows = validation_figure_rows(observed.summary(), model, groups.calendar_months);
  // Against continuous draws a record's smallest step alone (8 % of the wet
  // days of a record in hundredths of an inch) rejects the model: the draws
  // are recorded as the record's gauge records its rain first.
  GaugeResolution gauge = record_resolution(wet_amounts);
  std::vector<double> drawn = recorded_wet_amounts(fitted, profile, simulated_years, ks_seed, gauge);
  const AmountQuantiles quantiles = amount_quantiles(wet_amounts, drawn);
  const KsResult ks = ks_two_sample(std::move(wet_amounts), std::move(drawn));
  rows.push_back({"wet_day_rain_resolution", "wet-day rain, the record's resolution (mm)", "mm",
                  gauge.step == 0.0 ? quiet_nan : gauge.step, quiet_nan, 3});
  rows.push_back({"wet_day_rain_ks_statistic",
                  "wet-day rain, two-sample KS statistic against the fitted model", "", ks.statistic,
                  quiet_nan, 3});
  rows.push_back({"wet_day_rain_ks_effective_size", "wet-day rain, KS effective sample size n m / (n + m)",
                  "count", ks.effective_size, quiet_nan, 1});
  rows.push_back({"wet_day_rain_ks_p_value", "wet-day rain, KS p-value", "", ks.p_value, quiet_nan, 3});
  return {std::move(rows),
          observed.plot_data(),
          model.plot,
          std::move(gauge),
          window_bands(record, groups, fitted, profile, simulated_years),
          quantiles};
}

void write_validation(std::ostream& out, const FitValidation& validation, int simulated_years) {
  out << '\n';
  write_comparison(out, "observed", "fitted", comparison_rows(validation.rows));
  if (const std::string note = simulation_note(validation.rows, simulated_years); !note.empty())
    out << note << '\n';
  if (const std::string notes = validation_notes(validation.rows); !notes.empty()) out << notes << '\n';
  const GaugeResolution& gauge = validation.gauge;
  out << "KS test: the record's wet-day amounts against those of " << simulated_years
      << " simulated years (seed " << ks_seed << "),\n  ";
  if (gauge.step == 0.0)
    out << "as drawn: the record's amounts come in no gauge step\n";
  else
    out << "recorded as the record is: to the nearest " << gauge.name << ", written to " << gauge.decimals
        << (gauge.decimals == 1 ? " decimal" : " decimals") << '\n';
}

}  // namespace ombrix
