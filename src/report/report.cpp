#include "report/report.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ombrix {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// The histogram covers the single-precision values from 2^-20 up to 2^20 with
// the 12 leading mantissa bits: bins of equal relative width. A positive
// float's bit pattern grows with its value, so shifting off the low 11 bits
// gives a monotone bin number.
constexpr int histogram_shift = 11;
constexpr std::uint32_t histogram_low_bits = std::bit_cast<std::uint32_t>(0x1p-20f);
constexpr std::uint32_t histogram_high_bits = std::bit_cast<std::uint32_t>(0x1p20f);
constexpr std::uint32_t histogram_first = histogram_low_bits >> histogram_shift;
constexpr std::size_t histogram_bins = (histogram_high_bits - histogram_low_bits) >> histogram_shift;
static_assert(0x1p20f == daily_percentile_ceiling);

float bin_edge(std::size_t bin) {
  return std::bit_cast<float>(static_cast<std::uint32_t>((histogram_first + bin) << histogram_shift));
}

}  // namespace

std::string shortest_text(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string shortest_text(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<int> nearest_model_day(float location) {
  if (!std::isfinite(location)) return std::nullopt;
  const double day = std::fmod(std::nearbyint(static_cast<double>(location)), double{days_in_year});
  return static_cast<int>(day < 0.0 ? day + days_in_year : day);
}

void write_params(std::ostream& out, const RAINPARAMETERS& p, const std::optional<SeriesCalendar>& dates,
                  const Profile& profile) {
  static constexpr const char* names[9] = {"rainy day probability amplitude",
                                           "rainy day probability location of maximum",
                                           "rainy day probability width",
                                           "rainy day probability shape",
                                           "rainy day volume amplitude",
                                           "rainy day volume location of maximum",
                                           "rainy day volume width",
                                           "rainy day volume shape",
                                           "factor"};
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
  struct Line {
    std::string name;
    std::string value;
  };
  std::vector<Line> lines;
  for (int i = 0; i < 9; ++i) lines.push_back({names[i], shortest_text(p[i])});
  lines.push_back({"expected annual total (mm)", fixed(e.annual_mean, 1)});
  lines.push_back({"expected annual total standard deviation (mm)", fixed(e.annual_sd, 1)});
  lines.push_back({"expected rainy days a year", fixed(e.rainy_days, 1)});
  lines.push_back({"expected rain per rainy day (mm)", fixed(e.rain_per_rainy_day, 2)});
  lines.push_back(
      {"day with the highest expected rain", e.wettest_day < 0 ? "-" : std::to_string(e.wettest_day)});
  if (dates) {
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
    lines.push_back({"rainy day amounts", amount_family_name(profile.amounts)});
    if (profile.amounts == AmountFamily::mixture) {
      const double w = profile.mix_weight;
      const double a = profile.mix_light;
      lines.push_back({"mixture light weight", shortest_text(profile.mix_weight)});
      lines.push_back({"mixture light mean share", shortest_text(profile.mix_light)});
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
  }

  std::size_t width = 0;
  for (const Line& line : lines) width = std::max(width, line.name.size());
  for (const Line& line : lines)
    out << line.name << std::string(width + 2 - line.name.size(), ' ') << line.value << '\n';
}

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
  const auto cell = [decimals](double value, int own) {
    std::string text = fixed(value, own);
    // "-" and whole numbers stand where the point would be.
    const int pad = std::isfinite(value) ? decimals - own + (own == 0 && decimals > 0 ? 1 : 0) : decimals;
    return text + std::string(static_cast<std::size_t>(pad), ' ');
  };
  const auto bound_cell = [&cell](double value, int own, bool at_least) {
    return (at_least && std::isfinite(value) ? ">= " : "") + cell(value, own);
  };
  std::vector<std::string> firsts, seconds;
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
    text.erase(text.find_last_not_of(' ') + 1);  // no blanks at the end of a line
    out << text << '\n';
  };
  line("figure", first_heading, second_heading);
  for (std::size_t i = 0; i < rows.size(); ++i) line(rows[i].figure, firsts[i], seconds[i]);
}

std::vector<ComparisonRow> climate_rows(const ClimateFigures& first, const ClimateFigures& second) {
  std::vector<ComparisonRow> rows = {
      {"annual total, mean (mm)", first.annual_mean, second.annual_mean, 1},
      {"annual total, standard deviation (mm)", first.annual_sd, second.annual_sd, 1},
      {"rainy days a year", first.rainy_days, second.rainy_days, 1},
      {"rain per rainy day (mm)", first.rain_per_rainy_day, second.rain_per_rainy_day, 2},
  };
  for (std::size_t k = 0; k < year_blocks.size(); ++k) {
    rows.push_back({"mean total of days " + std::to_string(year_blocks[k].first) + "-" +
                        std::to_string(year_blocks[k].last) + " (mm)",
                    first.block_means[k], second.block_means[k], 1});
  }
  return rows;
}

RunStatistics::RunStatistics(const RAINPARAMETERS& p)
    : curves_(day_curves(p)),
      expected_(expectations(curves_)),
      block_totals_(year_blocks.size(), 0.0),
      histogram_(histogram_bins, 0) {}

void RunStatistics::set_expected(const DayCurves& curves) {
  curves_ = curves;
  expected_ = expectations(curves_);
}

void RunStatistics::add_year(const DaySeries& year_rain) {
  double annual = 0.0;
  std::size_t block = 0;
  for (int d = 0; d < days_in_year; ++d) {
    const float rain = year_rain[static_cast<std::size_t>(d)];
    if (d > year_blocks[block].last) ++block;
    block_totals_[block] += rain;
    annual += rain;
    if (rain > 0.0f) {
      ++rainy_days_;
      daily_max_ = std::max(daily_max_, static_cast<double>(rain));
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(rain);
      // Rain at or above the ceiling is in no bin: a percentile that the bins
      // do not reach lies among it.
      if (bits < histogram_low_bits)
        ++below_histogram_;
      else if (bits < histogram_high_bits)
        ++histogram_[(bits >> histogram_shift) - histogram_first];
      if (current_spell_ > 0) {
        longest_spell_ = std::max(longest_spell_, current_spell_);
        current_spell_ = 0;
      }
    } else {
      ++dry_days_;
      if (current_spell_ == 0) ++dry_spells_;
      ++current_spell_;
    }
  }
  rain_total_ += annual;

  ++years_;
  if (years_ == 1) {
    annual_min_ = annual_max_ = annual;
  } else {
    annual_min_ = std::min(annual_min_, annual);
    annual_max_ = std::max(annual_max_, annual);
  }
  const double delta = annual - annual_mean_;
  annual_mean_ += delta / static_cast<double>(years_);
  annual_m2_ += delta * (annual - annual_mean_);
}

ClimateFigures RunStatistics::simulated() const {
  ClimateFigures s{};
  s.wettest_day = -1;
  if (years_ == 0) {
    s.annual_mean = s.annual_sd = s.rainy_days = s.rain_per_rainy_day = s.mean_dry_spell = nan;
    s.block_means.fill(nan);
    return s;
  }
  const double n = static_cast<double>(years_);
  s.annual_mean = annual_mean_;
  s.annual_sd = years_ > 1 ? std::sqrt(annual_m2_ / (n - 1.0)) : nan;
  s.rainy_days = static_cast<double>(rainy_days_) / n;
  s.rain_per_rainy_day = rainy_days_ > 0 ? rain_total_ / static_cast<double>(rainy_days_) : nan;
  for (std::size_t k = 0; k < year_blocks.size(); ++k) s.block_means[k] = block_totals_[k] / n;
  s.mean_dry_spell = mean_dry_spell();
  return s;
}

double RunStatistics::annual_cv() const {
  const ClimateFigures s = simulated();
  return s.annual_sd / s.annual_mean;
}

double RunStatistics::mean_dry_spell() const {
  return dry_spells_ > 0 ? static_cast<double>(dry_days_) / static_cast<double>(dry_spells_) : nan;
}

std::int64_t RunStatistics::longest_dry_spell() const { return std::max(longest_spell_, current_spell_); }

double RunStatistics::daily_percentile(double q) const {
  if (years_ == 0 || !(q >= 0.0 && q < 1.0)) return nan;
  const double days = static_cast<double>(years_) * days_in_year;
  // The smallest value with at least a share q of the days at or below it.
  const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * days)));
  std::uint64_t seen = static_cast<std::uint64_t>(dry_days_) + below_histogram_;
  if (rank <= seen) return 0.0;
  for (std::size_t bin = 0; bin < histogram_bins; ++bin) {
    seen += histogram_[bin];
    if (rank <= seen) {
      const double middle =
          0.5 * (static_cast<double>(bin_edge(bin)) + static_cast<double>(bin_edge(bin + 1)));
      return std::min(middle, daily_max_);
    }
  }
  return daily_percentile_ceiling;  // among the rain at or above it
}

bool RunStatistics::daily_percentile_is_bound(double q) const {
  // A percentile at the ceiling is exact only when no rain lay above it.
  return daily_max_ > daily_percentile_ceiling && daily_percentile(q) == daily_percentile_ceiling;
}

void RunStatistics::write(std::ostream& out, std::uint32_t seed) const {
  // --seed takes 1 and up: state 0 (all four words 0) leaves three of the
  // four generators stuck at 0, and only a clock in second 0 gives it.
  out << "seed " << seed;
  if (seed == 0)
    out << " (cannot be replayed with --seed), ";
  else
    out << " (--seed=" << seed << " replays this run), ";
  out << years_ << (years_ == 1 ? " year\n" : " years\n");
  const ClimateFigures s = simulated();
  const ClimateFigures& e = expected_;
  std::vector<ComparisonRow> rows = climate_rows(s, e);
  // Figures that only a simulated run has, in among the shared ones.
  const std::vector<ComparisonRow> annual_extra = {
      {"annual total, coefficient of variation", annual_cv(), e.annual_sd / e.annual_mean, 3},
      {"annual total, minimum (mm)", years_ > 0 ? annual_min_ : nan, nan, 1},
      {"annual total, maximum (mm)", years_ > 0 ? annual_max_ : nan, nan, 1},
  };
  rows.insert(rows.begin() + 2, annual_extra.begin(), annual_extra.end());
  const std::vector<ComparisonRow> daily_extra = {
      {"daily rain, 95th percentile (mm)", daily_percentile(0.95), expected_percentile(0.95), 2,
       daily_percentile_is_bound(0.95)},
      {"daily rain, 99th percentile (mm)", daily_percentile(0.99), expected_percentile(0.99), 2,
       daily_percentile_is_bound(0.99)},
      {"daily rain, maximum (mm)", years_ > 0 ? daily_max_ : nan, nan, 2},
      {"dry spell, mean length (days)", mean_dry_spell(), e.mean_dry_spell, 2},
      {"dry spell, longest (days)", years_ > 0 ? static_cast<double>(longest_dry_spell()) : nan, nan, 0},
  };
  rows.insert(rows.begin() + 7, daily_extra.begin(), daily_extra.end());
  write_comparison(out, "simulated", "expected", rows);
}

}  // namespace ombrix
