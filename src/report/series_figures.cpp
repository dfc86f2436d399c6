#include "report/series_figures.h"

#include <algorithm>
#include <bit>
#include <boost/math/distributions/kolmogorov_smirnov.hpp>
#include <cmath>
#include <numeric>

#include "model/record_text.h"

namespace ombrix {

namespace {

// The histogram of RunStatistics (report.cpp): single-precision values from
// 2^-20 to 2^20 by their 12 leading mantissa bits.
constexpr int histogram_shift = 11;
// For positive floats the order of the bit patterns, read as unsigned integers, is the order of
// the values, so bounds and bins can be compared as integers. 2^-20 has the pattern 0x35800000 and
// 2^20 has 0x49800000.
constexpr std::uint32_t histogram_low_bits = std::bit_cast<std::uint32_t>(0x1p-20f);
constexpr std::uint32_t histogram_high_bits = std::bit_cast<std::uint32_t>(0x1p20f);
constexpr std::uint32_t histogram_first = histogram_low_bits >> histogram_shift;
constexpr std::size_t histogram_bins = (histogram_high_bits - histogram_low_bits) >> histogram_shift;

// count_in_histogram and wet_amount_at_rank find the binade by dividing by bins_per_binade, so a
// change of shift or range that breaks this equality would put counts in wrong or absent entries.
// The range covers 40 powers of two with 4096 bins in each, 163840 in all.
static_assert(histogram_bins == SeriesFigures::bins_per_binade * SeriesFigures::binades);

// Shifting the bin number back gives its lower edge: bin 0 starts at 2^-20 and bin 4096 at 2^-19.
// The number histogram_bins is allowed too and gives 2^20, the upper edge of the last bin.
float bin_edge(std::size_t bin) {
  return std::bit_cast<float>(static_cast<std::uint32_t>((histogram_first + bin) << histogram_shift));
}

constexpr const char* month_names[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

// The type-7 percentile of the spell lengths, exact from their counts.
double spell_percentile(const SpellCounts& counts, double q) {
  std::uint64_t total = 0;
  for (const auto& [length, count] : counts) total += count;
  if (total == 0) return quiet_nan;
  const Type7Position at = type7_position(q, total);
  // The length of the k-th spell (0-based) in order of length.
  const auto length_at = [&counts](std::uint64_t k) {
    std::uint64_t seen = 0;
    for (const auto& [length, count] : counts) {
      seen += count;
      if (k < seen) return static_cast<double>(length);
    }
    return static_cast<double>(counts.rbegin()->first);
  };
  const double lower = length_at(at.lower);
  return lower + at.weight * (length_at(at.upper) - lower);
}

SpellFigures spell_figures(const SpellCounts& counts) {
  std::uint64_t spells = 0;
  double days = 0.0;
  for (const auto& [length, count] : counts) {
    spells += count;
    days += static_cast<double>(length) * static_cast<double>(count);
  }
  if (spells == 0) return {quiet_nan, quiet_nan, quiet_nan};
  return {days / static_cast<double>(spells), spell_percentile(counts, 0.9),
          static_cast<double>(counts.rbegin()->first)};
}

// The Gumbel reduced variate of a non-exceedance probability.
double reduced_variate(double f) { return -std::log(-std::log(f)); }

}  // namespace

// --- groups of days ---------------------------------------------------------

DayGroups block_groups() {
  DayGroups g;
  for (std::size_t k = 0; k < year_blocks.size(); ++k)
    for (int d = year_blocks[k].first; d <= year_blocks[k].last; ++d)
      g.of_day[day_index(d)] = static_cast<std::uint8_t>(k);
  return g;
}

DayGroups calendar_month_groups(MonthDay day0) {
  // The first day of each month in a common year.
  std::array<int, 13> month_start{};
  for (int m = 1; m <= 12; ++m)
    month_start[static_cast<std::size_t>(m)] =
        month_start[static_cast<std::size_t>(m - 1)] + month_length(m, false);
  DayGroups g;
  g.calendar_months = true;
  const int first = day_of_common_year(day0);
  for (int d = 0; d < days_in_year; ++d) {
    // The model's year may start inside the calendar year, so days past 31 December wrap to
    // January: with first = 181, model day 184 is day 0 and belongs to group 0. When it starts in
    // mid-month, that month's group holds days from both ends of the model's year.
    const int day = (first + d) % days_in_year;
    std::size_t month = 0;
    while (day >= month_start[month + 1]) ++month;
    g.of_day[day_index(d)] = static_cast<std::uint8_t>(month);
  }
  return g;
}

std::string group_name(const DayGroups& groups, std::size_t group) {
  if (groups.calendar_months) return month_names[group];
  return "days " + std::to_string(year_blocks[group].first) + "-" + std::to_string(year_blocks[group].last);
}

// --- percentiles ------------------------------------------------------------

Type7Position type7_position(double q, std::uint64_t n) {
  const double h = static_cast<double>(n - 1) * q;
  const auto lower = std::min(static_cast<std::uint64_t>(std::floor(h)), n - 1);
  const std::uint64_t upper = std::min(lower + 1, n - 1);
  return {lower, upper, upper == lower ? 0.0 : h - static_cast<double>(lower)};
}

double type7_quantile(std::span<const double> sorted, double q) {
  if (sorted.empty() || !(q >= 0.0 && q <= 1.0)) return quiet_nan;
  const Type7Position at = type7_position(q, sorted.size());
  const double lower = sorted[at.lower];
  return lower + at.weight * (sorted[at.upper] - lower);
}

// --- return levels ----------------------------------------------------------

double gringorten_position(std::size_t i, std::size_t n) {
  // i counts from 1 for the smallest value. With n = 10 the positions run from 0.055 to 0.945, so
  // the largest of ten maxima stands at a return period of about 18 years.
  return (static_cast<double>(i) - 0.44) / (static_cast<double>(n) + 0.12);
}

double empirical_return_level(std::span<const double> sorted, double period) {
  const std::size_t n = sorted.size();
  if (n < 2 || !(period > 1.0)) return quiet_nan;
  const double f = 1.0 - 1.0 / period;
  if (f < gringorten_position(1, n) || f > gringorten_position(n, n)) return quiet_nan;
  // The first position at or above f: i from 1, so the pair is (i - 1, i).
  std::size_t i = 1;
  while (i < n && gringorten_position(i, n) < f) ++i;
  if (i == 1) return sorted[0];
  const double y = reduced_variate(f);
  const double y0 = reduced_variate(gringorten_position(i - 1, n));
  const double y1 = reduced_variate(gringorten_position(i, n));
  const double t = (y - y0) / (y1 - y0);
  return sorted[i - 2] + t * (sorted[i - 1] - sorted[i - 2]);
}

Gev gev_by_l_moments(std::span<const double> maxima) {
  const std::size_t n = maxima.size();
  if (n < min_maxima_for_gev) return {quiet_nan, quiet_nan, quiet_nan};
  std::vector<double> x(maxima.begin(), maxima.end());
  std::sort(x.begin(), x.end());
  // Unbiased probability-weighted moments b_r = E[X F^r] (Landwehr et al.
  // 1979), with j the 0-based rank.
  const double m = static_cast<double>(n);
  double b0 = 0.0, b1 = 0.0, b2 = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double r = static_cast<double>(j);
    b0 += x[j];
    b1 += x[j] * r / (m - 1.0);
    b2 += x[j] * r * (r - 1.0) / ((m - 1.0) * (m - 2.0));
  }
  b0 /= m;
  b1 /= m;
  b2 /= m;
  const double l1 = b0;
  const double l2 = 2.0 * b1 - b0;
  const double l3 = 6.0 * b2 - 6.0 * b1 + b0;
  if (!(l2 > 0.0)) return {quiet_nan, quiet_nan, quiet_nan};
  const double t3 = l3 / l2;
  const double c = 2.0 / (3.0 + t3) - std::log(2.0) / std::log(3.0);
  const double k = 7.8590 * c + 2.9554 * c * c;
  if (std::abs(k) < 1e-9) {
    // Gumbel: l2 = scale ln 2, l1 = location + Euler's gamma scale.
    const double scale = l2 / std::log(2.0);
    return {l1 - 0.57721566490153286 * scale, scale, 0.0};
  }
  const double g = std::tgamma(1.0 + k);
  const double scale = l2 * k / ((1.0 - std::pow(2.0, -k)) * g);
  const double location = l1 - scale * (1.0 - g) / k;
  return {location, scale, k};
}

double gev_quantile(const Gev& gev, double f) {
  if (!(f > 0.0 && f < 1.0)) return quiet_nan;
  const double y = -std::log(f);
  if (gev.shape == 0.0) return gev.location - gev.scale * std::log(y);
  return gev.location + gev.scale * (1.0 - std::pow(y, gev.shape)) / gev.shape;
}

namespace {

// The block of year_blocks that each model day lies in.
constexpr std::array<std::uint8_t, days_in_year> block_of_day_table = [] {
  std::array<std::uint8_t, days_in_year> table{};
  for (std::size_t k = 0; k < year_blocks.size(); ++k)
    for (int d = year_blocks[k].first; d <= year_blocks[k].last; ++d)
      table[static_cast<std::size_t>(d)] = static_cast<std::uint8_t>(k);
  return table;
}();

}  // namespace

// --- the accumulator ----------------------------------------------------------

SeriesFigures::SeriesFigures(DayGroups groups, double wet_threshold, bool per_day)
    : groups_(groups), threshold_(wet_threshold), per_day_(per_day), histogram_(histogram_bins, 0) {}

// Lengths below short_spells index an array directly and longer ones go into a map, so a length
// has one home; spell_counts, mean_spell and longest_spell rely on that split. Index 1 is wet and
// 0 is dry.
void SeriesFigures::record_spell(bool wet, std::int64_t length) {
  const std::size_t kind = wet ? 1 : 0;
  if (static_cast<std::size_t>(length) < short_spells)
    ++short_counts_[kind][static_cast<std::size_t>(length)];
  else
    ++long_counts_[kind][length];
}

void SeriesFigures::end_spell(bool complete) {
  // A spell cut by the start of the series or a gap, or now by a gap, has
  // an unknown length: it is left out.
  if (complete && !spell_cut_ && spell_ > 0 && previous_ >= 0) record_spell(previous_ == 1, spell_);
  spell_ = 0;
}

void SeriesFigures::add_year(const DaySeries& year_rain) {
  if (per_day_)
    add_simulated_year<true>(year_rain);
  else
    add_simulated_year<false>(year_rain);
}

template <bool per_day>
void SeriesFigures::add_simulated_year(const DaySeries& year_rain) {
  // The hot path of --report. A dry day only extends or ends a spell: every
  // sum takes the wet days alone (a dry day's 0 would add nothing), with the
  // running sums in locals. Day pairs are not counted day by day but from
  // the changes of spell (pair_counts). The per-day sums only when asked for.
  double total = 0.0;
  double squares = 0.0;
  double maximum = 0.0;
  std::array<double, 12> group_total{};
  std::array<int, 12> group_wet{};
  std::array<double, 12> block_total{};
  int previous = previous_;
  std::int64_t spell = spell_;
  bool cut = spell_cut_;
  std::array<std::uint64_t, 2> changes{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const float rain = year_rain[d];
    const int wet = rain > 0.0f ? 1 : 0;
    if (wet == previous) {
      ++spell;
    } else {
      if (previous >= 0) {
        // Only the series' first spell is cut (by its start): simulated
        // years follow on without gaps.
        if (!cut) record_spell(previous == 1, spell);
        ++changes[static_cast<std::size_t>(previous)];
      }
      cut = previous < 0;
      spell = 1;
      previous = wet;
    }
    if (wet == 0) continue;
    const double r = rain;
    total += r;
    squares += r * r;
    maximum = std::max(maximum, r);
    const std::size_t g = groups_.of_day[d];
    group_total[g] += r;
    ++group_wet[g];
    block_total[block_of_day_table[d]] += r;
    if constexpr (per_day) {
      day_wet_[d] += 1.0;
      day_rain_[d] += r;
    }
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(rain);
    if (bits < histogram_low_bits)
      ++below_histogram_;
    else if (bits < histogram_high_bits)
      count_in_histogram(bits);
  }
  previous_ = previous;
  spell_ = spell;
  spell_cut_ = cut;
  std::uint64_t wet_count = 0;
  for (std::size_t k = 0; k < 12; ++k) {
    wet_count += static_cast<std::uint64_t>(group_wet[k]);
    block_totals_[k] += block_total[k];
  }
  ++simulated_years_;
  simulated_changes_[0] += changes[0];
  simulated_changes_[1] += changes[1];
  simulated_wet_ += wet_count;
  simulated_dry_ += days_in_year - wet_count;
  wet_days_ += wet_count;
  dry_days_ += days_in_year - wet_count;
  amount_sum_ += total;
  amount_squares_ += squares;
  amount_max_ = std::max(amount_max_, maximum);
  std::array<bool, 12> complete{};
  complete.fill(true);
  end_year(total, maximum, days_in_year, group_total, group_wet, complete);
}

void SeriesFigures::add_year(const std::array<double, days_in_year>& year_rain, bool follows_previous) {
  if (!follows_previous) {
    end_spell(false);
    previous_ = -1;
  }
  double total = 0.0;
  double maximum = 0.0;
  std::array<double, 12> group_total{};
  std::array<int, 12> group_wet{};
  std::array<bool, 12> complete{};
  complete.fill(true);
  int usable_days = 0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double rain = year_rain[d];
    const std::size_t g = groups_.of_day[d];
    if (std::isnan(rain)) {
      end_spell(false);
      previous_ = -1;
      complete[g] = false;
      continue;
    }
    ++usable_days;
    const int wet = rain > threshold_ ? 1 : 0;
    day_years_[d] += 1.0;
    if (previous_ >= 0) ++pairs_[static_cast<std::size_t>(previous_)][static_cast<std::size_t>(wet)];
    if (wet == previous_) {
      ++spell_;
    } else {
      end_spell(true);
      spell_cut_ = previous_ < 0;  // begun at the start or after a gap
      spell_ = 1;
      previous_ = wet;
    }
    if (wet == 0) {
      ++dry_days_;
      continue;
    }
    ++wet_days_;
    ++group_wet[g];
    group_total[g] += rain;
    block_totals_[block_of_day_table[d]] += rain;
    day_wet_[d] += 1.0;
    day_rain_[d] += rain;
    total += rain;
    maximum = std::max(maximum, rain);
    amount_sum_ += rain;
    amount_squares_ += rain * rain;
    observed_amounts_.push_back(rain);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(rain));
    if (bits < histogram_low_bits)
      ++below_histogram_;
    else if (bits < histogram_high_bits)
      count_in_histogram(bits);
  }
  amount_max_ = std::max(amount_max_, maximum);
  end_year(total, maximum, usable_days, group_total, group_wet, complete);
}

void SeriesFigures::end_year(double total, double maximum, int usable_days,
                             const std::array<double, 12>& group_total, const std::array<int, 12>& group_wet,
                             const std::array<bool, 12>& group_complete) {
  ++years_;
  // A maximum stands for its year while few days are missing: the rule of
  // thumb of annual-maximum series (at most a tenth missing).
  if (usable_days >= min_days_for_maximum) {
    annual_maxima_.push_back(maximum);
  }
  if (usable_days == days_in_year) {
    // A year with gaps could understate the annual total, so totals are taken from complete years
    // alone, while such a year may still have given a maximum above.
    ++complete_years_;
    annual_min_ = complete_years_ == 1 ? total : std::min(annual_min_, total);
    annual_max_ = complete_years_ == 1 ? total : std::max(annual_max_, total);
    // A running mean and sum of squared deviations, without storing the totals: 900 then 1100
    // gives delta 200, a mean of 1000 and an annual_m2_ of 200 times 100 = 20000. The second
    // factor must use the updated mean.
    const double delta = total - annual_mean_;
    annual_mean_ += delta / static_cast<double>(complete_years_);
    annual_m2_ += delta * (total - annual_mean_);
  }
  for (std::size_t g = 0; g < 12; ++g) {
    // Groups are judged one by one, so a month with a gap is skipped while the year's other months
    // count, and group_years_ may differ between groups.
    if (!group_complete[g]) continue;
    const std::int64_t n = ++group_years_[g];
    const double delta = group_total[g] - group_mean_[g];
    group_mean_[g] += delta / static_cast<double>(n);
    group_m2_[g] += delta * (group_total[g] - group_mean_[g]);
    group_wet_sum_[g] += group_wet[g];
  }
}

double SeriesFigures::annual_mean() const { return complete_years_ > 0 ? annual_mean_ : quiet_nan; }
double SeriesFigures::annual_min() const { return complete_years_ > 0 ? annual_min_ : quiet_nan; }
double SeriesFigures::annual_max() const { return complete_years_ > 0 ? annual_max_ : quiet_nan; }

double SeriesFigures::annual_sd() const {
  return complete_years_ > 1 ? std::sqrt(annual_m2_ / static_cast<double>(complete_years_ - 1)) : quiet_nan;
}

double SeriesFigures::mean_spell(bool wet) const {
  const std::size_t kind = wet ? 1 : 0;
  double spells = 0.0, days = 0.0;
  for (std::size_t length = 1; length < short_spells; ++length) {
    spells += static_cast<double>(short_counts_[kind][length]);
    days += static_cast<double>(length) * static_cast<double>(short_counts_[kind][length]);
  }
  for (const auto& [length, count] : long_counts_[kind]) {
    spells += static_cast<double>(count);
    days += static_cast<double>(length) * static_cast<double>(count);
  }
  return spells > 0.0 ? days / spells : quiet_nan;
}

std::int64_t SeriesFigures::longest_spell(bool wet) const {
  const std::size_t kind = wet ? 1 : 0;
  if (!long_counts_[kind].empty()) return long_counts_[kind].rbegin()->first;
  for (std::size_t length = short_spells - 1; length > 0; --length)
    if (short_counts_[kind][length] > 0) return static_cast<std::int64_t>(length);
  return 0;
}

void SeriesFigures::count_in_histogram(std::uint32_t bits) {
  // Needs histogram_low_bits <= bits < histogram_high_bits; a lower value would wrap round in the
  // unsigned subtraction. Rain of 1 mm has the pattern 0x3F800000 and falls in bin 81920. Both
  // counters must move together, because the rank search skips whole binades by the second.
  const std::size_t bin = (bits >> histogram_shift) - histogram_first;
  ++histogram_[bin];
  ++binade_counts_[bin / bins_per_binade];
}

double SeriesFigures::wet_amount_at_rank(std::uint64_t rank) const {
  std::uint64_t seen = below_histogram_;
  if (rank <= seen) return 0.0;
  // Whole binades are passed by their counts; the bins of the one that holds
  // the rank are walked.
  std::size_t binade = 0;
  while (binade < binade_counts_.size() && seen + binade_counts_[binade] < rank)
    seen += binade_counts_[binade++];
  for (std::size_t bin = binade * bins_per_binade; bin < histogram_bins; ++bin) {
    seen += histogram_[bin];
    if (rank <= seen) {
      // The middle of the bin halves the largest possible error, but in the bin of the largest
      // amount it can exceed any rain that fell, hence the cap.
      const double middle =
          0.5 * (static_cast<double>(bin_edge(bin)) + static_cast<double>(bin_edge(bin + 1)));
      return std::min(middle, amount_max_);
    }
  }
  // The rank lies among the amounts too large for a bin, so the answer is their lower bound.
  return static_cast<double>(0x1p20f);
}

double SeriesFigures::wet_amount_percentile(double q) const {
  if (wet_days_ == 0 || !(q >= 0.0 && q < 1.0)) return quiet_nan;
  if (!observed_amounts_.empty()) {
    // An observed record is short: its percentiles are exact.
    std::vector<double> sorted = observed_amounts_;
    std::sort(sorted.begin(), sorted.end());
    return type7_quantile(sorted, q);
  }
  const Type7Position at = type7_position(q, wet_days_);
  const double lower = wet_amount_at_rank(at.lower + 1);
  return lower + at.weight * (wet_amount_at_rank(at.upper + 1) - lower);
}

SpellCounts SeriesFigures::spell_counts(bool wet) const {
  const std::size_t kind = wet ? 1 : 0;
  SpellCounts counts = long_counts_[kind];
  for (std::size_t length = 1; length < short_spells; ++length)
    if (short_counts_[kind][length] > 0)
      counts[static_cast<std::int64_t>(length)] += short_counts_[kind][length];
  return counts;
}

std::array<std::array<std::uint64_t, 2>, 2> SeriesFigures::pair_counts() const {
  std::array<std::array<std::uint64_t, 2>, 2> pairs = pairs_;
  // With no simulated day the subtractions below would wrap round below zero; the pairs of
  // observed years are already in pairs_.
  if (simulated_years_ == 0) return pairs;
  // Simulated years form one unbroken series: every day but the last has a
  // next day, and a day is followed by the other state exactly at a change.
  const std::uint64_t last_wet = previous_ == 1 ? 1 : 0;
  // For wet, wet, dry, wet there are 3 wet days, 1 dry day and one change each way, and the last
  // day is wet: wet-wet is 3 - 1 - 1 = 1 and dry-dry is 1 - 0 - 1 = 0, so four days give three
  // pairs.
  pairs[1][0] += simulated_changes_[1];
  pairs[0][1] += simulated_changes_[0];
  pairs[1][1] += simulated_wet_ - last_wet - simulated_changes_[1];
  pairs[0][0] += simulated_dry_ - (1 - last_wet) - simulated_changes_[0];
  return pairs;
}

SeriesSummary SeriesFigures::summary() const {
  SeriesSummary s{};
  s.wet = spell_figures(spell_counts(true));
  s.dry = spell_figures(spell_counts(false));
  const auto share = [](std::uint64_t part, std::uint64_t whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : quiet_nan;
  };
  const std::array<std::array<std::uint64_t, 2>, 2> pairs = pair_counts();
  s.p_wet_after_wet = share(pairs[1][1], pairs[1][0] + pairs[1][1]);
  s.p_wet_after_dry = share(pairs[0][1], pairs[0][0] + pairs[0][1]);
  // Pearson's correlation of (first day, second day) over the pairs.
  {
    const double n00 = static_cast<double>(pairs[0][0]), n01 = static_cast<double>(pairs[0][1]);
    const double n10 = static_cast<double>(pairs[1][0]), n11 = static_cast<double>(pairs[1][1]);
    const double n = n00 + n01 + n10 + n11;
    const double first = (n10 + n11) / n, second = (n01 + n11) / n;
    const double covariance = n11 / n - first * second;
    const double spread = std::sqrt(first * (1.0 - first) * second * (1.0 - second));
    s.lag1_correlation = n > 0.0 && spread > 0.0 ? covariance / spread : quiet_nan;
  }
  s.amount_p50 = wet_amount_percentile(0.50);
  s.amount_p95 = wet_amount_percentile(0.95);
  s.amount_p99 = wet_amount_percentile(0.99);
  if (wet_days_ > 1) {
    const double n = static_cast<double>(wet_days_);
    // The cv of rain amounts is near 1, so the raw sums lose nothing that
    // matters to cancellation.
    const double mean = amount_sum_ / n;
    const double variance = (amount_squares_ - n * mean * mean) / (n - 1.0);
    s.amount_cv = std::sqrt(std::max(variance, 0.0)) / mean;
  } else {
    s.amount_cv = quiet_nan;
  }
  std::vector<double> maxima = annual_maxima_;
  std::sort(maxima.begin(), maxima.end());
  s.annual_max_mean = maxima.empty() ? quiet_nan
                                     : std::accumulate(maxima.begin(), maxima.end(), 0.0) /
                                           static_cast<double>(maxima.size());
  const Gev gev = gev_by_l_moments(maxima);
  for (std::size_t i = 0; i < return_periods.size(); ++i) {
    s.return_empirical[i] = empirical_return_level(maxima, return_periods[i]);
    s.return_gev[i] = gev_quantile(gev, 1.0 - 1.0 / return_periods[i]);
  }
  s.complete_years = complete_years_;
  s.maxima_years = static_cast<std::int64_t>(annual_maxima_.size());
  s.annual_sd = annual_sd();
  for (std::size_t g = 0; g < 12; ++g) {
    const auto n = static_cast<double>(group_years_[g]);
    s.group_mean[g] = n > 0 ? group_mean_[g] : quiet_nan;
    s.group_wet_days[g] = n > 0 ? group_wet_sum_[g] / n : quiet_nan;
    s.group_sd[g] = n > 1 ? std::sqrt(group_m2_[g] / (n - 1.0)) : quiet_nan;
  }
  return s;
}

FigurePlotData SeriesFigures::plot_data() const {
  FigurePlotData data{};
  data.groups = groups_;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double years = static_cast<double>(per_day_ ? simulated_years_ : 0) + day_years_[d];
    data.wet_frequency[d] = years > 0.0 ? day_wet_[d] / years : quiet_nan;
    data.mean_wet_amount[d] = day_wet_[d] > 0.0 ? day_rain_[d] / day_wet_[d] : quiet_nan;
  }
  const SeriesSummary s = summary();
  data.group_mean_total = s.group_mean;
  data.annual_maxima_sorted = annual_maxima_;
  std::sort(data.annual_maxima_sorted.begin(), data.annual_maxima_sorted.end());
  const std::size_t n = data.annual_maxima_sorted.size();
  for (std::size_t i = 1; i <= n; ++i) data.plotting_positions.push_back(gringorten_position(i, n));
  data.gev = gev_by_l_moments(data.annual_maxima_sorted);
  data.wet_spells = spell_counts(true);
  data.dry_spells = spell_counts(false);
  return data;
}

// --- the model's figures ------------------------------------------------------

SeriesSummary closed_form_figures(const DayCurves& c, const DayGroups& groups) {
  SeriesSummary s{};
  s.wet = s.dry = {quiet_nan, quiet_nan, quiet_nan};
  s.annual_max_mean = s.annual_sd = quiet_nan;
  s.return_empirical.fill(quiet_nan);
  s.return_gev.fill(quiet_nan);
  s.complete_years = 0;
  s.maxima_years = 0;
  // Independent days around the year (the series runs on from day 364 into
  // day 0): each pair (d, d + 1) is wet-wet with chance p_d p_{d+1}.
  double wet = 0.0, ww = 0.0, dw = 0.0, wd = 0.0;
  double amount_mean = 0.0, amount_square = 0.0, variance = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = c.rain_probability[d];
    const double next = c.rain_probability[(d + 1) % days_in_year];
    wet += p;
    ww += p * next;
    dw += (1.0 - p) * next;
    wd += p * (1.0 - next);
    const double v = c.mean_rain[d];
    if (p > 0.0) {
      amount_mean += p * v;
      amount_square += p * 2.0 * v * v;
    }
    variance += p * 2.0 * v * v - (p * v) * (p * v);
  }
  const double dry = days_in_year - wet;
  s.p_wet_after_wet = wet > 0.0 ? ww / wet : quiet_nan;
  s.p_wet_after_dry = dry > 0.0 ? dw / dry : quiet_nan;
  const double mean_p = wet / days_in_year;
  s.lag1_correlation = mean_p > 0.0 && mean_p < 1.0
                           ? (ww / days_in_year - mean_p * mean_p) / (mean_p * (1.0 - mean_p))
                           : quiet_nan;
  // A wet spell begins where a dry day is followed by a wet one: the mean
  // spell is the expected wet days over the expected spell starts.
  s.wet.mean = dw > 0.0 ? wet / dw : quiet_nan;
  s.dry.mean = wd > 0.0 ? dry / wd : quiet_nan;
  if (wet > 0.0) {
    const double mean = amount_mean / wet;
    const double square = amount_square / wet;
    s.amount_cv = std::sqrt(std::max(square - mean * mean, 0.0)) / mean;
    // A wet-day percentile q is the all-day percentile at 1 - (1 - q) share.
    const double share = wet / days_in_year;
    s.amount_p50 = daily_rain_quantile(c, 1.0 - 0.50 * share);
    s.amount_p95 = daily_rain_quantile(c, 1.0 - 0.05 * share);
    s.amount_p99 = daily_rain_quantile(c, 1.0 - 0.01 * share);
  } else {
    s.amount_cv = s.amount_p50 = s.amount_p95 = s.amount_p99 = quiet_nan;
  }
  s.annual_sd = std::sqrt(variance);
  s.group_mean.fill(0.0);
  s.group_wet_days.fill(0.0);
  std::array<double, 12> group_variance{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const std::size_t g = groups.of_day[d];
    const double p = c.rain_probability[d];
    const double v = c.mean_rain[d];
    s.group_mean[g] += p * v;
    s.group_wet_days[g] += p;
    group_variance[g] += p * 2.0 * v * v - (p * v) * (p * v);
  }
  for (std::size_t g = 0; g < 12; ++g) s.group_sd[g] = std::sqrt(group_variance[g]);
  return s;
}

namespace {

// The mean of the longest wet and dry spells of windows of `window` years
// (index 1 wet, 0 dry), tracked as the years are drawn. As in a record, a
// spell cut by a window's start or end is left out: a window's longest is its
// longest whole spell. The spell in hand at a window's end runs on, cut, into
// the next. A last window cut short by the end of the simulation is not
// counted.
class WindowLongestSpells {
public:
  explicit WindowLongestSpells(std::int64_t window) : window_(window) {}

  void add_year(const DaySeries& rain, std::int64_t year) {
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const int wet = rain[d] > 0.0f ? 1 : 0;
      if (wet == state_) {
        ++run_;
        continue;
      }
      if (state_ >= 0 && !cut_) longest_[state_] = std::max(longest_[state_], run_);
      cut_ = state_ < 0;
      run_ = 1;
      state_ = wet;
    }
    if ((year + 1) % window_ == 0) {
      for (int k = 0; k < 2; ++k) {
        sum_[k] += static_cast<double>(longest_[k]);
        longest_[k] = 0;
      }
      ++windows_;
      cut_ = true;
    }
  }
  double mean(bool wet) const { return sum_[wet ? 1 : 0] / static_cast<double>(windows_); }

private:
  std::int64_t window_;
  double sum_[2] = {0.0, 0.0};
  std::int64_t longest_[2] = {0, 0};
  std::int64_t windows_ = 0;
  int state_ = -1;
  std::int64_t run_ = 0;
  bool cut_ = true;
};

// The original model's closed forms in place of the simulated figures, and
// its own seasonal curves for the plots.
void take_original_closed_forms(ModelFigures& m, const DayCurves& curves, const DayGroups& groups) {
  const SeriesSummary closed = closed_form_figures(curves, groups);
  SeriesSummary& v = m.values;
  v.p_wet_after_wet = closed.p_wet_after_wet;
  v.p_wet_after_dry = closed.p_wet_after_dry;
  v.lag1_correlation = closed.lag1_correlation;
  v.wet.mean = closed.wet.mean;
  v.dry.mean = closed.dry.mean;
  v.amount_p50 = closed.amount_p50;
  v.amount_p95 = closed.amount_p95;
  v.amount_p99 = closed.amount_p99;
  v.amount_cv = closed.amount_cv;
  v.annual_sd = closed.annual_sd;
  v.group_mean = closed.group_mean;
  v.group_wet_days = closed.group_wet_days;
  v.group_sd = closed.group_sd;
  m.sources.persistence_closed = m.sources.amounts_closed = m.sources.groups_closed = true;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    m.plot.wet_frequency[d] = curves.rain_probability[d];
    m.plot.mean_wet_amount[d] = curves.mean_rain[d];
  }
  m.plot.group_mean_total = closed.group_mean;
}

// A profile's closed forms (profile_figures): the chain's persistence and
// mean spells, and the amounts' percentiles and cv, exact where the
// simulation has sampling error.
void take_profile_closed_forms(ModelFigures& m, const DayCurves& curves, const Profile& profile) {
  const ProfileFigures closed = profile_figures(curves, profile);
  SeriesSummary& v = m.values;
  v.p_wet_after_wet = closed.wet_after_wet;
  v.p_wet_after_dry = closed.wet_after_dry;
  v.lag1_correlation = closed.lag1_correlation;
  v.wet.mean = closed.mean_wet_spell;
  v.dry.mean = closed.mean_dry_spell;
  v.amount_p50 = closed.wet_day_p50;
  v.amount_p95 = closed.wet_day_p95;
  v.amount_p99 = closed.wet_day_p99;
  v.amount_cv = closed.wet_day_cv;
  m.sources.persistence_closed = m.sources.amounts_closed = true;
}

}  // namespace

ModelFigures model_figures(const RAINPARAMETERS& p, const Profile& profile, const DayGroups& groups,
                           std::int64_t compared_years, int simulated_years) {
  RAINPARAMETERS record = p;
  Ombrix generator(&record, reference_seed, profile);
  SeriesFigures figures(groups, 0.0, true);
  // The longest spells of a series as long as the compared one: tracked per
  // window of `compared_years` years and averaged over the windows.
  const std::int64_t simulated = std::max(simulated_years, 1);
  const bool windows = compared_years > 0 && compared_years <= simulated / 2;
  WindowLongestSpells longest(windows ? compared_years : simulated);
  for (std::int64_t year = 0; year < simulated; ++year) {
    generator.drawYear();
    const DaySeries rain = year_rain(generator);
    figures.add_year(rain);
    longest.add_year(rain, year);
  }
  ModelFigures m;
  m.values = figures.summary();
  m.values.wet.longest = windows ? longest.mean(true) : quiet_nan;
  m.values.dry.longest = windows ? longest.mean(false) : quiet_nan;
  m.sources.simulated_years = static_cast<int>(simulated);
  m.plot = figures.plot_data();
  const DayCurves curves = day_curves(p);
  if (is_original(profile))
    take_original_closed_forms(m, curves, groups);
  else
    take_profile_closed_forms(m, curves, profile);
  return m;
}

std::vector<double> simulated_wet_amounts(const RAINPARAMETERS& p, const Profile& profile, int years,
                                          std::uint32_t seed) {
  RAINPARAMETERS record = p;
  Ombrix generator(&record, seed, profile);
  std::vector<double> amounts;
  for (int year = 0; year < years; ++year) {
    generator.drawYear();
    for (int d = 0; d < days_in_year; ++d)
      if (const float rain = generator.getRain(d); rain > 0.0f) amounts.push_back(rain);
  }
  return amounts;
}

// --- Kolmogorov-Smirnov ---------------------------------------------------------

KsResult ks_two_sample(std::vector<double> first, std::vector<double> second) {
  std::vector<double>& a = first;
  std::vector<double>& b = second;
  if (a.empty() || b.empty()) return {quiet_nan, quiet_nan, quiet_nan};
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const double n = static_cast<double>(a.size()), m = static_cast<double>(b.size());
  std::size_t i = 0, j = 0;
  double d = 0.0;
  while (i < a.size() && j < b.size()) {
    // Step past every copy of the next value in both samples before comparing.
    const double x = std::min(a[i], b[j]);
    while (i < a.size() && a[i] == x) ++i;
    while (j < b.size() && b[j] == x) ++j;
    d = std::max(d, std::abs(static_cast<double>(i) / n - static_cast<double>(j) / m));
  }
  const double effective = n * m / (n + m);
  const boost::math::kolmogorov_smirnov_distribution<double> distribution(effective);
  const double p = d > 0.0 ? boost::math::cdf(boost::math::complement(distribution, d)) : 1.0;
  return {d, effective, p};
}

}  // namespace ombrix
