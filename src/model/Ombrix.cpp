#include "model/Ombrix.h"

#include "model/month_factor.h"
#include "model/year_factor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/tail.h"

namespace {

// The chance a profile's chain gives a day of probability curve value
// `curve`: 0 at or below the cut (and for NaN), the value widened and held at
// 1 above it; then, after a rainy day p + r(1 - p), after a dry one p(1 - r).
double profile_probability(float curve) {
  const double value = curve;
  return value > ombrix::rain_probability_cut ? std::min(value, 1.0) : 0.0;
}
double threshold_after_wet(double p, double r) { return ombrix::wet_after_wet_chance(p, r); }
double threshold_after_dry(double p, double r) { return ombrix::wet_after_dry_chance(p, r); }

// The original model's amount in single precision: the draw narrowed, held
// below 1, -ln(1 - v) times the volume.
float exponential_rain(double u, float volume) {
  float v = static_cast<float>(u);
  if (v == 1.0f) v = ombrix::volume_draw_clamp;
  v = v * -1.0f;
  v = v + 1.0f;
  v = static_cast<float>(std::log(static_cast<double>(v)));
  v = -v;
  return v * volume;
}

// The largest double below 1: a rescaled mixture draw is held there, so
// -ln(1 - u') stays finite.
constexpr double below_one = 0x1.fffffffffffffp-1;

// The two components of a mixture, in double precision from the profile's
// floats: below `weight` the light one, mean `light`·V, else the heavy one,
// mean `heavy`·V, where heavy = (1 - w·a) / (1 - w) keeps the mean V.
struct MixtureShares {
  double weight, light, heavy;
  double light_scale, heavy_scale;  // 1 / w (0 for w = 0) and 1 / (1 - w)
};

MixtureShares mixture_shares(const ombrix::Profile& profile) {
  const double w = profile.mix_weight;
  const double a = profile.mix_light;
  return {w, a, (1.0 - w * a) / (1.0 - w), w > 0.0 ? 1.0 / w : 0.0, 1.0 / (1.0 - w)};
}

// The mixture's amount for volume draw u: the draw picks the component and,
// rescaled to [0, 1), gives its exponential. Without branches on u. The
// deviate at unit mean, -ln(1 - u')·share; then times the volume.
double mixture_deviate(double u, const MixtureShares& m) {
  const bool light = u < m.weight;
  const double start = light ? 0.0 : m.weight;
  const double scale = light ? m.light_scale : m.heavy_scale;
  const double share = light ? m.light : m.heavy;
  const double rescaled = std::min((u - start) * scale, below_one);
  return -std::log(1.0 - rescaled) * share;
}
float mixture_rain(double u, const MixtureShares& m, float volume) {
  return static_cast<float>(mixture_deviate(u, m) * static_cast<double>(volume));
}

// A profile with a tail (model/tail.h): the family's draw, spliced, as a
// share of the volume, times the volume in double precision, narrowed once.
float tail_rain(double share, float volume) {
  return static_cast<float>(share * static_cast<double>(volume));
}
float tail_rain_of_uniform(const ombrix::TailSplice& splice, const MixtureShares& m, double u, float volume) {
  const double share = splice.family == ombrix::AmountFamily::mixture
                           ? ombrix::tail_share_of_deviate(splice, mixture_deviate(u, m))
                           : ombrix::tail_share_of_uniform(splice, u);
  return tail_rain(share, volume);
}

// A rainy day's rain is never -0 (a draw of 0 gives -ln 1 = -0).
float positive_zero(float rain) { return rain == 0.0f ? 0.0f : rain; }

}  // namespace

// ---------------------------------------------------------------------------
// RAINPARAMETERS

RAINPARAMETERS::RAINPARAMETERS(float p0, float p1, float p2, float p3, float v0, float v1, float v2, float v3,
                               float factor)
    : values{p0, p1, p2, p3, v0, v1, v2, v3, factor} {}

RAINPARAMETERS::RAINPARAMETERS(int map, float factor) : values{} {
  calcParameters(static_cast<float>(map), factor);
  // Nothing in the model reads field 8; keeping the factor there lets a caller
  // see what the record was built with.
  values[8] = factor;
}

// The regression of the eight curve parameters on the mean annual
// precipitation, and the factor's correction of the probability amplitude.
// Each formula is evaluated in double precision from the single-precision
// fields already stored and narrowed once, into its field; ln M stays double.
void RAINPARAMETERS::calcParameters(float map, float factor) {
  const auto narrow = [](double v) { return static_cast<float>(v); };
  const double M = narrow(static_cast<double>(map) / 1.05);
  const double lnM = std::log(M);
  float* p = values;

  p[0] = narrow(0.0004189 * M + 0.1082772);
  p[1] = narrow(182.35245 - 26.135966 * p[0]);
  p[2] = narrow(4.7929879 * lnM + 31.24488);
  p[3] = narrow(-0.360935 - 2.55397 * p[0] + 0.05713082 * p[2] + 0.000465807 * M);
  p[4] = narrow((0.01660176 * M - 5.3822417) + 4.17701974 * lnM - 40.243339 * p[0] - 0.0666435 * p[2]);
  p[5] = narrow(191.510119 - 48.62739 * p[0]);
  p[6] = narrow(0.0231263 * M - 3.501397 - 2.1062518 * p[4] + 0.67337071 * p[5]);
  p[7] =
      narrow(72.8194938 - 0.3949018 * p[2] + 6.20975069 * p[3] - 1.4508933 * p[6] + 0.00861436 * p[6] * p[6]);

  // With f = 0 the correction is exactly 1 and both products are exact.
  const double f = factor;
  const double C = f * (0.3615545 - 0.0579928 * lnM) + (1 - f) + f * f - 0.4 * f * f * f;
  p[0] = narrow(C * p[0]);
  p[4] = narrow((1 + f) * p[4]);
}

// ---------------------------------------------------------------------------
// Ombrix

Ombrix::Ombrix(RAINPARAMETERS* parameters_) : annualRain(0.0f), parameters(parameters_) { construct(); }

Ombrix::Ombrix(RAINPARAMETERS* parameters_, std::uint32_t seed)
    : rng(seed), annualRain(0.0f), parameters(parameters_) {
  construct();
}

Ombrix::Ombrix(RAINPARAMETERS* parameters_, const TAV_RNG::RNG& generator)
    : rng(generator), annualRain(0.0f), parameters(parameters_) {
  construct();
}

Ombrix::Ombrix(RAINPARAMETERS* parameters_, std::uint32_t seed, const ombrix::Profile& profile_)
    : rng(seed), annualRain(0.0f), parameters(parameters_), profile(profile_) {
  construct();
}

Ombrix::Ombrix(RAINPARAMETERS* parameters_, const TAV_RNG::RNG& generator, const ombrix::Profile& profile_)
    : rng(generator), annualRain(0.0f), parameters(parameters_), profile(profile_) {
  construct();
}

void Ombrix::construct() {
  for (std::size_t d = 0; d < days_in_year; ++d) dayAxis[d] = static_cast<float>(d);
  probabilityCurve.fill(0.0f);
  const RAINPARAMETERS& p = *parameters;
  using namespace ombrix;
  volumeCurve = calcGauss(p[kVolumeAmplitude], p[kVolumeLocation], p[kVolumeWidth], p[kVolumeShape]);
  rainyDay.fill(0.0f);
  dailyRain.fill(0.0f);
  markDryDays();
  if (ombrix::has_tail(profile)) tail = ombrix::tail_splice(profile);
}

void Ombrix::markDryDays() {
  // -ln(1 - u) lies in [0, 17) for every draw (see calcRain), so with a volume
  // value of magnitude at most 1e30 the product stays finite and a dry day's
  // factor 0 makes it a zero, which calcRain stores as +0. A NaN fails the test.
  for (std::size_t d = 0; d < days_in_year; ++d) dryDayIsZero[d] = std::fabs(volumeCurve[d]) <= 1e30f;
  const double k = profile.gamma_shape;
  for (std::size_t d = 0; d < days_in_year; ++d) gammaScale[d] = static_cast<double>(volumeCurve[d]) / k;
}

void Ombrix::setCurves(const ombrix::DaySeries& probability, const ombrix::DaySeries& volume) {
  probabilityCurve = probability;
  volumeCurve = volume;
  markDryDays();
  // calcRain keeps a probability curve while the record's fields 0 to 2 keep
  // the bits it was made from: marking the set curve as made from the
  // record's present fields keeps it for every year until they change.
  const RAINPARAMETERS& p = *parameters;
  using namespace ombrix;
  probabilityCurveFrom[0] = p[kProbabilityAmplitude];
  probabilityCurveFrom[1] = p[kProbabilityLocation];
  probabilityCurveFrom[2] = p[kProbabilityWidth];
  probabilityCurveValid = true;
  // A profile's day thresholds follow the probability curve.
  thresholdsValid = false;
}

// A member, as callers have always called it, though it reads no member now.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
ombrix::DaySeries Ombrix::calcGauss(float amplitude, float location, float width, float shape) const {
  return ombrix::peak_curve(amplitude, location, width, shape);
}

namespace ombrix {

// Every step yields a single-precision value; the power and the exponential are
// taken in double precision and narrowed. The day axis holds the days as
// floats, 0.0f to 364.0f, all exact.
DaySeries peak_curve(float amplitude, float location, float width, float shape) {
  const float s1 = 182.0f - location;
  const float s2 = location - 182.0f;
  const float denominator =
      2.0f * static_cast<float>(std::pow(static_cast<double>(width), static_cast<double>(shape)));
  DaySeries curve;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    float x = static_cast<float>(d) + s1;
    // Truncating remainder: keeps the sign of x, so only days past
    // location + 182 move (back by a year); exact in either precision.
    x = static_cast<float>(std::fmod(static_cast<double>(x), 365.0));
    x = x + s2;
    const float distance = std::fabs(x - location);
    const float power =
        static_cast<float>(std::pow(static_cast<double>(distance), static_cast<double>(shape)));
    const float exponent = -power / denominator;
    curve[d] = amplitude * static_cast<float>(std::exp(static_cast<double>(exponent)));
  }
  return curve;
}

RecordCurves record_curves(const RAINPARAMETERS& r) {
  return {peak_curve(r[kProbabilityAmplitude], r[kProbabilityLocation], r[kProbabilityWidth],
                     probability_curve_shape),
          peak_curve(r[kVolumeAmplitude], r[kVolumeLocation], r[kVolumeWidth], r[kVolumeShape])};
}

namespace {

int first_non_finite_day(const DaySeries& curve) {
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (!std::isfinite(curve[d])) return static_cast<int>(d);
  return -1;
}

// The generator multiplies the narrowed -ln(1 - u) by the day's volume in
// single precision; at the clamp that product is the largest rain of the day.
int first_overflowing_day(const DaySeries& volume) {
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (!std::isfinite(largest_volume_factor * volume[d])) return static_cast<int>(d);
  return -1;
}

// -0 is not below 0: it gives +0 rain.
int first_negative_day(const DaySeries& volume) {
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (volume[d] < 0.0f) return static_cast<int>(d);
  return -1;
}

}  // namespace

DaySeries year_rain(const Ombrix& generator) {
  DaySeries rain;
  for (std::size_t d = 0; d < days_in_year; ++d) rain[d] = generator.getRain(static_cast<int>(d));
  return rain;
}

namespace {

// The leap day's rain under the year's factor, as Ombrix::applyYearFactor
// scales the others.
float scaled_by_year(float rain, double factor) {
  return factor == 1.0 ? rain : static_cast<float>(static_cast<double>(rain) * factor);
}

float leap_day_rain_unscaled(const Ombrix& generator, int day, TAV_RNG::RNG& leap_stream);

}  // namespace

float leap_day_rain(const Ombrix& generator, int day, TAV_RNG::RNG& leap_stream) {
  return scaled_by_year(leap_day_rain_unscaled(generator, day, leap_stream), generator.getDayFactor(day));
}

namespace {

float leap_day_rain_unscaled(const Ombrix& generator, int day, TAV_RNG::RNG& leap_stream) {
  const std::size_t d = day_index(day);
  const Profile& profile = generator.getProfile();
  if (!is_original(profile)) {
    // The day as the chain would draw it after `day`, with `day`'s curves.
    const double u_occurrence = leap_stream.rand_halfclosed01();
    const double p = profile_probability(generator.getProbabilityCurve()[d]);
    const double r = profile.persistence;
    const ChainState before = generator.stateAfterDay(day);
    const DryChances dry = dry_chances(threshold_after_dry(p, r), profile.dry_memory);
    const double threshold = before == ChainState::wet             ? threshold_after_wet(p, r)
                             : before == ChainState::dry_after_wet ? dry.after_one
                                                                   : dry.after_more;
    const bool rainy = u_occurrence < threshold;
    const float volume = generator.getVolumeCurve()[d];
    if (profile.amounts == AmountFamily::gamma) {
      if (!rainy) return 0.0f;
      const double k = profile.gamma_shape;
      const double x = leap_stream.gamma(k, 1.0);
      if (has_tail(profile))
        return positive_zero(tail_rain(tail_share_of_gamma(generator.getTail(), x), volume));
      return positive_zero(static_cast<float>(x * (static_cast<double>(volume) / k)));
    }
    const double u_volume = leap_stream.rand_halfclosed01();
    if (!rainy) return 0.0f;
    if (has_tail(profile))
      return positive_zero(
          tail_rain_of_uniform(generator.getTail(), mixture_shares(profile), u_volume, volume));
    return positive_zero(profile.amounts == AmountFamily::mixture
                             ? mixture_rain(u_volume, mixture_shares(profile), volume)
                             : exponential_rain(u_volume, volume));
  }
  const double u_occurrence = leap_stream.rand_halfclosed01();
  const double u_volume = leap_stream.rand_halfclosed01();
  // The steps of Ombrix::calcRain for one day, in the same precision and
  // order, so the day behaves as any other day of the curves would.
  const double probability = generator.getProbabilityCurve()[d];
  const bool rainy = probability > u_occurrence && probability > rain_probability_cut;
  float v = static_cast<float>(u_volume);
  if (v == 1.0f) v = volume_draw_clamp;
  v = v * -1.0f;
  v = v + 1.0f;
  v = static_cast<float>(std::log(static_cast<double>(v)));
  v = -v;
  v = v * generator.getVolumeCurve()[d];
  v = v * (rainy ? 1.0f : 0.0f);
  return v == 0.0f ? 0.0f : v;
}

}  // namespace

std::optional<RecordProblem> check_amounts(const RAINPARAMETERS& record, const Profile& profile) {
  return check_amounts(record_curves(record).volume, profile);
}

std::optional<RecordProblem> check_amounts(const DaySeries& volume, const Profile& profile) {
  // The yearly and the monthly factor multiply every amount by at most
  // largest_rain_factor.
  const double year = largest_rain_factor(profile);
  if (has_tail(profile)) {
    // The largest share of the volume the splice can draw, in double, times
    // the yearly factor and the volume, narrowed as tail_rain narrows it.
    const double largest = largest_tail_share(tail_splice(profile)) * year;
    for (std::size_t d = 0; d < days_in_year; ++d)
      if (!std::isfinite(static_cast<float>(largest * static_cast<double>(volume[d]))))
        return RecordProblem{RecordProblem::Kind::volume_overflows, static_cast<int>(d), volume[d]};
    return std::nullopt;
  }
  if (profile.amounts == AmountFamily::gamma) return std::nullopt;
  if (profile.amounts == AmountFamily::exponential && year == 1.0) return std::nullopt;
  // The largest amount mixture_rain can give: the heavy share at the largest
  // rescaled draw; the light share is at most 1 and gives less. The
  // exponential's is the clamp's factor.
  const MixtureShares shares = mixture_shares(profile);
  const double largest =
      (profile.amounts == AmountFamily::mixture ? -std::log(1.0 - below_one) * shares.heavy
                                                : static_cast<double>(largest_volume_factor)) *
      year;
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (!std::isfinite(static_cast<float>(largest * static_cast<double>(volume[d]))))
      return RecordProblem{RecordProblem::Kind::volume_overflows, static_cast<int>(d), volume[d]};
  return std::nullopt;
}

std::optional<RecordProblem> check_record(const RAINPARAMETERS& record) {
  return check_curves(record_curves(record));
}

std::optional<RecordProblem> check_curves(const RecordCurves& curves) {
  using Kind = RecordProblem::Kind;
  const auto at = [](const DaySeries& curve, int day) { return curve[static_cast<std::size_t>(day)]; };
  if (const int d = first_non_finite_day(curves.probability); d >= 0)
    return RecordProblem{Kind::probability_not_finite, d, at(curves.probability, d)};
  if (const int d = first_non_finite_day(curves.volume); d >= 0)
    return RecordProblem{Kind::volume_not_finite, d, at(curves.volume, d)};
  if (const int d = first_negative_day(curves.volume); d >= 0)
    return RecordProblem{Kind::volume_negative, d, at(curves.volume, d)};
  if (const int d = first_overflowing_day(curves.volume); d >= 0)
    return RecordProblem{Kind::volume_overflows, d, at(curves.volume, d)};
  return std::nullopt;
}

}  // namespace ombrix

void Ombrix::drawYear() {
  // The original model keeps its own loop, untouched by the profile's.
  if (ombrix::is_original(profile))
    calcRain();
  else
    calcRainProfile();
  if (monthFactorsSet)
    applyMonthFactors();
  else if (yearFactor != 1.0)
    applyYearFactor();
  // The days left out hold +0, and adding +0 changes no sum that is not -0: the
  // total starts at +0 and no day holds -0, so it is never -0. Summing only the
  // computed days, in day order, gives the same bits as summing all 365.
  float total = 0.0f;
  for (std::size_t i = 0; i < computedCount; ++i) total += dailyRain[computedDays[i]];
  annualRain = total;
}

void Ombrix::applyYearFactor() {
  // Only the computed days can hold rain; +0 times the factor stays +0.
  for (std::size_t i = 0; i < computedCount; ++i) {
    float& rain = dailyRain[computedDays[i]];
    rain = static_cast<float>(static_cast<double>(rain) * yearFactor);
  }
}

void Ombrix::applyMonthFactors() {
  std::array<double, 12> product{};
  for (std::size_t m = 0; m < product.size(); ++m) product[m] = yearFactor * monthFactor[m];
  for (std::size_t i = 0; i < computedCount; ++i) {
    float& rain = dailyRain[computedDays[i]];
    rain = static_cast<float>(static_cast<double>(rain) *
                              product[static_cast<std::size_t>(ombrix::model_month_of_day(computedDays[i]))]);
  }
}

double Ombrix::getDayFactor(int day) const {
  return monthFactorsSet ? yearFactor * monthFactor[static_cast<std::size_t>(ombrix::model_month_of_day(day))]
                         : yearFactor;
}

float Ombrix::getPeriodRain(int first, int last) const {
  float total = 0.0f;
  for (int d = first < 0 ? 0 : first; d <= last && d < days_in_year; ++d)
    total += dailyRain[static_cast<std::size_t>(d)];
  return total;
}

void Ombrix::refreshProbabilityCurve() {
  const RAINPARAMETERS& p = *parameters;
  using namespace ombrix;
  const float from[3] = {p[kProbabilityAmplitude], p[kProbabilityLocation], p[kProbabilityWidth]};
  // Compared as bits on purpose: the same bits give the same curve, and any
  // other pattern (even -0 for 0) only computes it again.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
  if (!probabilityCurveValid || std::memcmp(from, probabilityCurveFrom, sizeof from) != 0) {
    probabilityCurve = calcGauss(from[0], from[1], from[2], probability_curve_shape);
    std::memcpy(probabilityCurveFrom, from, sizeof from);
    probabilityCurveValid = true;
    thresholdsValid = false;
  }
}

void Ombrix::calcRain() {
  using namespace ombrix;
  refreshProbabilityCurve();

  // The year's 730 draws in their fixed order: occurrence for days 0..364,
  // then volume for days 0..364.
  double u[2 * days_in_year];
  rng.fill_halfclosed01(u, 2 * days_in_year);

  // Occurrence. The day list is built without branches: the draws are random,
  // so a branch on them would be mispredicted often.
  std::size_t count = 0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double probability = probabilityCurve[d];
    const bool rainy = (probability > u[d]) & (probability > rain_probability_cut);
    rainyDay[d] = rainy ? 1.0f : 0.0f;
    computedDays[count] = static_cast<std::uint16_t>(d);
    count += static_cast<std::size_t>(rainy | !dryDayIsZero[d]);
  }
  computedCount = count;

  // Volume, for the listed days only. On any other day the full computation
  // below ends in (finite value) * 0.0f, a zero, stored as +0: the same bits
  // without the logarithm. Most days of most climates are dry.
  dailyRain.fill(0.0f);
  // A draw within 2^-25 of 1 would round to 1.0f and give ln 0; it is held at
  // the largest float below 1, so -ln(1 - u) is at most largest_volume_factor,
  // below 17, and a rainy day's rain is finite on every record check_record
  // accepts.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t d = computedDays[i];
    float v = static_cast<float>(u[days_in_year + d]);
    if (v == 1.0f) v = volume_draw_clamp;
    v = v * -1.0f;
    v = v + 1.0f;
    v = static_cast<float>(std::log(static_cast<double>(v)));
    v = -v;
    v = v * volumeCurve[d];
    v = v * rainyDay[d];
    // -ln(1) and a negative volume curve on a dry day give -0; rain is +0.
    dailyRain[d] = v == 0.0f ? 0.0f : v;
  }
}

void Ombrix::calcRainProfile() {
  using namespace ombrix;
  refreshProbabilityCurve();
  if (!thresholdsValid) {
    const double r = profile.persistence;
    const double m = profile.dry_memory;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double p = profile_probability(probabilityCurve[d]);
      wetAfterWet[d] = threshold_after_wet(p, r);
      const DryChances dry = dry_chances(threshold_after_dry(p, r), m);
      wetAfterDry[d] = dry.after_one;
      wetAfterDrySpell[d] = dry.after_more;
    }
    thresholdsValid = true;
  }
  yearStart = lastDay;

  const bool gamma_amounts = profile.amounts == AmountFamily::gamma;
  double u[2 * days_in_year];
  rng.fill_halfclosed01(u, gamma_amounts ? days_in_year : 2 * days_in_year);

  if (profile.dry_memory != no_dry_memory) {
    drawOccurrenceWithMemory(u);
    drawAmounts(u);
    return;
  }
  // Occurrence: each day's two outcomes are compared apart from the chain
  // (a loop without a carried dependency), then the chain picks one per day
  // with a select, so the serial part is two logic operations a day.
  bool if_wet[days_in_year];
  bool if_dry[days_in_year];
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if_wet[d] = u[d] < wetAfterWet[d];
    if_dry[d] = u[d] < wetAfterDry[d];
  }
  bool wet = lastDay == LastDay::wet;
  std::size_t first = 0;
  std::size_t count = 0;
  if (lastDay == LastDay::none) {
    // The first day of the run follows no day: its chance is p.
    wet = u[0] < profile_probability(probabilityCurve[0]);
    rainyDay[0] = wet ? 1.0f : 0.0f;
    computedDays[0] = 0;
    count = static_cast<std::size_t>(wet);
    first = 1;
  }
  for (std::size_t d = first; d < days_in_year; ++d) {
    wet = (wet & if_wet[d]) | (!wet & if_dry[d]);
    rainyDay[d] = wet ? 1.0f : 0.0f;
    computedDays[count] = static_cast<std::uint16_t>(d);
    count += static_cast<std::size_t>(wet);
  }
  computedCount = count;
  lastDay = wet ? LastDay::wet : LastDay::dry;
  drawAmounts(u);
}

// The same chain with three states: a dry day remembers whether the day
// before it was dry too. Each day's three outcomes are compared apart from
// the chain, and the chain selects among them without branches.
void Ombrix::drawOccurrenceWithMemory(const double* u) {
  using namespace ombrix;
  bool if_wet[days_in_year];
  bool if_dry[days_in_year];
  bool if_spell[days_in_year];
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if_wet[d] = u[d] < wetAfterWet[d];
    if_dry[d] = u[d] < wetAfterDry[d];
    if_spell[d] = u[d] < wetAfterDrySpell[d];
  }
  bool wet = lastDay == LastDay::wet;
  bool spell = lastDay == LastDay::dry_spell;  // dry after a dry day
  std::size_t first = 0;
  std::size_t count = 0;
  if (lastDay == LastDay::none) {
    // The first day of the run follows no day: its chance is p, and a dry
    // one counts as a single dry day.
    wet = u[0] < profile_probability(probabilityCurve[0]);
    rainyDay[0] = wet ? 1.0f : 0.0f;
    computedDays[0] = 0;
    count = static_cast<std::size_t>(wet);
    first = 1;
  }
  for (std::size_t d = first; d < days_in_year; ++d) {
    const bool now = (wet & if_wet[d]) | (!wet & !spell & if_dry[d]) | (spell & if_spell[d]);
    spell = !now & !wet;
    wet = now;
    rainyDay[d] = wet ? 1.0f : 0.0f;
    computedDays[count] = static_cast<std::uint16_t>(d);
    count += static_cast<std::size_t>(wet);
  }
  computedCount = count;
  lastDay = wet ? LastDay::wet : (spell ? LastDay::dry_spell : LastDay::dry);
}

void Ombrix::drawAmounts(const double* u) {
  using namespace ombrix;
  const std::size_t count = computedCount;
  // Amounts, for the rainy days only: every other day is +0.
  dailyRain.fill(0.0f);
  if (has_tail(profile)) {
    calcRainTail(u + days_in_year, count);
    return;
  }
  switch (profile.amounts) {
    case AmountFamily::exponential:
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t d = computedDays[i];
        dailyRain[d] = positive_zero(exponential_rain(u[days_in_year + d], volumeCurve[d]));
      }
      break;
    case AmountFamily::mixture: {
      const MixtureShares shares = mixture_shares(profile);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t d = computedDays[i];
        dailyRain[d] = positive_zero(mixture_rain(u[days_in_year + d], shares, volumeCurve[d]));
      }
      break;
    }
    case AmountFamily::gamma: {
      const double k = profile.gamma_shape;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t d = computedDays[i];
        dailyRain[d] = positive_zero(static_cast<float>(rng.gamma(k, 1.0) * gammaScale[d]));
      }
      break;
    }
  }
}

void Ombrix::setChainState(ombrix::ChainState state) {
  using ombrix::ChainState;
  lastDay = state == ChainState::wet             ? LastDay::wet
            : state == ChainState::dry_after_wet ? LastDay::dry
                                                 : LastDay::dry_spell;
}

namespace {

// A dry state as a profile tells them apart: without dry memory one state.
ombrix::ChainState dry_state(bool after_dry, const ombrix::Profile& profile) {
  return after_dry && profile.dry_memory != ombrix::no_dry_memory ? ombrix::ChainState::dry_after_dry
                                                                  : ombrix::ChainState::dry_after_wet;
}

}  // namespace

std::optional<ombrix::ChainState> Ombrix::chainState() const {
  if (ombrix::is_original(profile) || lastDay == LastDay::none) return std::nullopt;
  if (lastDay == LastDay::wet) return ombrix::ChainState::wet;
  return dry_state(lastDay == LastDay::dry_spell, profile);
}

ombrix::ChainState Ombrix::stateAfterDay(int day) const {
  if (isRainyDay(day)) return ombrix::ChainState::wet;
  if (day > 0) return dry_state(!isRainyDay(day - 1), profile);
  // Day 0 dry: a dry day after the day the year began from.
  return dry_state(yearStart == LastDay::dry || yearStart == LastDay::dry_spell, profile);
}

void Ombrix::calcRainTail(const double* volumeDraws, std::size_t count) {
  using namespace ombrix;
  if (profile.amounts == AmountFamily::gamma) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t d = computedDays[i];
      const double share = tail_share_of_gamma(tail, rng.gamma(profile.gamma_shape, 1.0));
      dailyRain[d] = positive_zero(tail_rain(share, volumeCurve[d]));
    }
    return;
  }
  const MixtureShares shares = mixture_shares(profile);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t d = computedDays[i];
    dailyRain[d] = positive_zero(tail_rain_of_uniform(tail, shares, volumeDraws[d], volumeCurve[d]));
  }
}
