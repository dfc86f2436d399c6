/*
 * Prints a harmonic model as text in two parts: its stored parameters, then the monthly rain
 * figures they imply. Parameter values go through shortest_text, while the table's go through
 * column, which rounds to fixed places. Several parameter lines appear only when the profile uses
 * them, so a reader of the output must go by the names, not by line positions. Nothing is kept
 * between calls.
 */
#include "report/model_params.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "model/month_factor.h"
#include "model/monthly_figures.h"
#include "model/record_text.h"
#include "model/year_factor.h"
#include "report/report.h"

namespace ombrix {

namespace {

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes the count from the series' harmonics, not from the container's size, so entries beyond
// that count stay out of the text.
std::string series_text(const HarmonicSeries& series) {
  std::string text;
  for (int j = 0; j < coefficient_count(series.harmonics); ++j)
    text += (j == 0 ? "" : " ") + shortest_text(series.coefficients[static_cast<std::size_t>(j)]);
  return text;
}

// A figure in a column of `width`, "-" where it is not a number.
std::string column(double value, int width, int decimals) {
  char buffer[64];
  // The dash is set flush right in the same width as a number, so the columns after it stay
  // aligned.
  if (std::isfinite(value))
    std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, value);
  else
    std::snprintf(buffer, sizeof buffer, "%*s", width, "-");
  return buffer;
}

}  // namespace

void write_harmonic_params(std::ostream& out, const ModelFile& model) {
  const HarmonicShape& shape = model.harmonics;
  out << "curve form: harmonics (Fourier series on logit p and ln V)\n"
      << "probability harmonics: " << shape.probability.harmonics << '\n'
      << "probability logit coefficients: " << series_text(shape.probability) << '\n'
      << "volume harmonics: " << shape.volume.harmonics << '\n'
      << "volume log coefficients: " << series_text(shape.volume) << '\n'
      << "persistence: " << shortest_text(model.profile.persistence) << '\n';
  if (model.profile.dry_memory != no_dry_memory)
    out << "dry memory: " << shortest_text(model.profile.dry_memory) << '\n';
  out << "rainy day amounts: " << amount_family_name(model.profile.amounts) << '\n';
  if (model.profile.amounts == AmountFamily::mixture)
    out << "mixture weight: " << shortest_text(model.profile.mix_weight) << '\n'
        << "mixture light mean: " << shortest_text(model.profile.mix_light) << '\n';
  if (model.profile.amounts == AmountFamily::gamma)
    out << "gamma shape: " << shortest_text(model.profile.gamma_shape) << '\n';
  if (has_year_factor(model.profile))
    out << "yearly factor log-sd: " << shortest_text(model.profile.year_sd) << '\n'
        << "yearly factor year-to-year correlation: " << shortest_text(model.profile.year_ar) << '\n';
  if (has_month_factor(model.profile))
    out << "monthly factor log-sd: " << shortest_text(model.profile.month_sd) << '\n'
        << "monthly factor month-to-month correlation: " << shortest_text(model.profile.month_ar) << '\n';
  for (const auto& [name, value] : tail_param_lines(day_curves(model_curves(model)), model.profile))
    out << name << ": " << value << '\n';
  // The start date's day of the year ties the model's day 0 to the calendar; row 0 is January
  // whatever that date is.
  const std::array<MonthFigures, 12> months =
      monthly_figures(day_curves(model_curves(model)), model.profile, day_of_common_year(model.year_start));
  out << "expected monthly figures (closed form; the model's day 0 is "
      << (model.year_start.month < 10 ? "0" : "") << model.year_start.month << '-'
      << (model.year_start.day < 10 ? "0" : "") << model.year_start.day << "):\n"
      << "month  total_mm  wet_days  sd_total_mm   p_ww   p_wd\n";
  double total = 0.0;
  double wet_days = 0.0;
  // Sums the unrounded figures: twelve months of 10.04 print as 10.0 each, yet the year prints
  // 120.5. One NaN month turns the year's figure into "-".
  for (std::size_t m = 0; m < months.size(); ++m) {
    const MonthFigures& f = months[m];
    total += f.total_mm;
    wet_days += f.wet_days;
    out << month_names[m] << "  " << column(f.total_mm, 10, 1) << column(f.wet_days, 10, 2)
        << column(f.sd_total_mm, 13, 1) << column(f.wet_after_wet, 7, 3) << column(f.wet_after_dry, 7, 3)
        << '\n';
  }
  // "year " is as wide as a month name and its two blanks. The sd and the chances get no year
  // entry, as they do not add up over months.
  out << "year " << column(total, 10, 1) << column(wet_days, 10, 2) << '\n';
}

}  // namespace ombrix
