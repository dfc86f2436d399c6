// The rainfall model: the parameter record and the daily rain generator.
//
// A simulated year has days_in_year = 365 days, numbered 0 to 364 from the
// first day of the (rainy-season) year. Each day is rainy with a probability
// that follows a seasonal peak curve; a rainy day's rain (mm) is a negative
// exponential draw whose mean follows a second peak curve.
//
// All model values are IEEE-754 single-precision floats; every formula is
// evaluated in double precision and narrowed, so a given seed and record give
// the same bits on every x86-64 machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "profile.h"
#include "rng/rng.h"
#include "tail.h"

inline constexpr int days_in_year = 365;

namespace ombrix {

// One value per day of the year, day 0 to 364.
using DaySeries = std::array<float, days_in_year>;

// The position of day 0..364 in a DaySeries or any other per-day array, for
// day arithmetic done in int (around the year, with negative steps).
// Precondition: 0 <= day < days_in_year.
constexpr std::size_t day_index(int day) { return static_cast<std::size_t>(day); }

// Indices of the fields of a RAINPARAMETERS record.
inline constexpr int kProbabilityAmplitude = 0;
inline constexpr int kProbabilityLocation = 1;
inline constexpr int kProbabilityWidth = 2;
inline constexpr int kProbabilityShape = 3;  // read by no generator: the probability curve has shape 2
inline constexpr int kVolumeAmplitude = 4;
inline constexpr int kVolumeLocation = 5;
inline constexpr int kVolumeWidth = 6;
inline constexpr int kVolumeShape = 7;
inline constexpr int kFactor = 8;  // informational: the generator does not read it

// The shape the generator gives the probability curve, whatever field 3 holds.
inline constexpr float probability_curve_shape = 2.0f;

// The occurrence cut: a day whose probability curve value (widened to double)
// is at most this is never rainy, whatever the draw.
inline constexpr double rain_probability_cut = 0.05;

// A volume draw u in [0, 1) is narrowed to single precision, where a u within
// 2^-25 of 1 rounds to 1 and 1 - u would be 0; such a draw is held at the
// largest float below 1, 1 - 2^-24.
inline constexpr float volume_draw_clamp = 0.99999994f;
static_assert(1.0f - volume_draw_clamp == 0x1p-24f);

// The largest factor a volume draw gives a day's mean: -ln(1 - u) at the clamp,
// that is -ln(2^-24) = 24 ln 2, narrowed as the generator narrows it. A day
// whose volume times this is not finite can overflow to "inf" when rainy (and
// give inf * 0 = NaN when dry).
inline constexpr float largest_volume_factor = static_cast<float>(24.0 * 0.6931471805599453);

}  // namespace ombrix

// The nine curve parameters, in this order:
//   [0] rainy-day probability amplitude   [4] rainy-day volume amplitude (mm)
//   [1] its location of maximum (day)     [5] its location of maximum (day)
//   [2] its width (days)                  [6] its width (days)
//   [3] its shape (read by no generator)  [7] its shape
//   [8] amplitude factor (informational: the generator does not read it)
// A plain standard-layout record of exactly nine floats.
struct RAINPARAMETERS {
  float values[9];

  // Stores the nine values unchanged, checks nothing.
  RAINPARAMETERS(float p0, float p1, float p2, float p3, float v0, float v1, float v2, float v3,
                 float factor);
  // Derives fields 0 to 7 from the mean annual precipitation `map` (mm) and the
  // fractional change `factor` of the volume amplitude, with the probability
  // amplitude corrected so the annual volume is kept. Field 8 holds `factor`.
  // Precondition: map > 0 (the derivation takes ln of it); values outside the
  // calibrated ranges [90, 900] and [-0.3, 0.3] are derived by the same formulas.
  RAINPARAMETERS(int map, float factor);
  ~RAINPARAMETERS() = default;

  // Writes fields 0 to 7 from `map` and `factor`; leaves field 8 alone.
  void calcParameters(float map, float factor);

  float operator[](int i) const { return values[i]; }
};

static_assert(sizeof(RAINPARAMETERS) == 9 * sizeof(float));

// The daily rain generator. Borrows the record: reads fields 4 to 7 once, at
// construction, and fields 0 to 2 at every drawYear, so a caller may change
// those between years. It checks nothing: a record that
// ombrix::check_record refuses gives "inf", "nan" or negative rain. Every random number comes from its own
// RNG, exactly 730 uniform draws per year (365 for occurrence, then 365 for volume).
//
// Under a profile other than the original (ombrix::Profile, profile.h) a
// year draws, from the same RNG:
// - 365 occurrence uniforms u (rand_halfclosed01), day 0 first; day d is
//   rainy when u < its threshold, in double precision: with p = min(the
//   probability curve's value widened, 1), and p = 0 on a day whose value is
//   at most rain_probability_cut (never rainy), the threshold is
//   p + r·(1 − p) after a rainy day, p·(1 − r) after a dry one, and p on the
//   first day of the generator's run (no day before it). The day before day
//   0 is day 364 of the year drawn before, whichever drawYear drew it.
//   With dry memory (Profile::dry_memory other than 1) a day after a dry day
//   takes instead the chance dry_chances gives (dry_memory.h): after_one
//   when the day before that was rainy, after_more when it was dry; a dry
//   first day of the run counts as one dry day. Still one uniform a day.
// - exponential and mixture amounts: then 365 volume uniforms, day 0 first,
//   taken whether or not the day is rainy, so a year takes 730 uniforms as
//   in the original model. Exponential: the original model's steps in
//   single precision (the draw narrowed to float and held at
//   volume_draw_clamp, -ln(1 - v) times the volume curve). Mixture: a draw u
//   below w picks the light component and u' = u·(1/w), else the heavy one
//   and u' = (u − w)·(1/(1 − w)), u' held below 1 at 1 − 2^-53; the rain is
//   -ln(1 − u')·share·V(d) in double precision (share a or b), narrowed once
//   to float. So a light draw takes one of about w·2^32 values, a heavy one
//   one of about (1 − w)·2^32: a tail factor of at most 32 ln 2 = 22.2.
// - gamma amounts: then, for each rainy day in day order, one gamma(k, 1)
//   deviate of the RNG (Marsaglia-Tsang: as many 32-bit draws as its trials
//   take, at least two, more below shape 1), times V(d)/k in double
//   precision, narrowed once to float. A year's draw count then varies.
// - a tail (ombrix::has_tail; model/tail.h): the same draws, spliced. The
//   exponential's volume uniform u below the tail quantile q gives
//   -ln(1 - u)·c·V(d), above it the tail's quantile of (1 - u)/(1 - q); the
//   mixture's and the gamma's deviates (unit mean) at most the threshold t
//   are kept times c·V(d), above it mapped to the tail through their
//   survival; all in double precision, narrowed once to float.
// A dry day's rain is +0 under a profile, whatever the volume curve. Its
// largest rain is the volume times 22.2·share, beyond the factor that
// check_record bounds: with a heavy share far above 1 a volume curve near
// the float range's end can overflow.
class Ombrix {
public:
  // Seeds from the wall clock. `parameters` must outlive the generator.
  explicit Ombrix(RAINPARAMETERS* parameters);
  // Seeds all four generator state words with `seed` (the state the clock gives
  // in second `seed`).
  Ombrix(RAINPARAMETERS* parameters, std::uint32_t seed);
  // Draws from a copy of `generator`, in whatever state it is: for resuming
  // a stream or for steering the draws in tests.
  Ombrix(RAINPARAMETERS* parameters, const TAV_RNG::RNG& generator);
  // The same, drawing with `profile` (ombrix/profile.h); the default profile
  // draws exactly as the constructors above. Precondition: the profile's
  // values lie in their ranges (ombrix::check_profile).
  Ombrix(RAINPARAMETERS* parameters, std::uint32_t seed, const ombrix::Profile& profile);
  Ombrix(RAINPARAMETERS* parameters, const TAV_RNG::RNG& generator, const ombrix::Profile& profile);
  ~Ombrix() = default;

  const ombrix::Profile& getProfile() const { return profile; }
  // The splice of a profile with a tail (model/tail.h), fixed at construction;
  // default values without one.
  const ombrix::TailSplice& getTail() const { return tail; }

  // Whether `day` was rainy in the last drawn year (false before the first
  // drawYear and outside 0..364). A rainy day's rain can round to +0.
  bool isRainyDay(int day) const {
    return day >= 0 && day < days_in_year && rainyDay[static_cast<std::size_t>(day)] != 0.0f;
  }

  // Under a profile: makes the day before the next drawYear's day 0 rainy
  // (`wet`) or dry, as a year drawn before and ending so would, so that a
  // later stretch of a run can be drawn apart from the years before it. The
  // original model links no days and draws as before. With dry memory a dry
  // day set so counts as a single dry day (after a rainy one).
  void setDayBefore(bool wet) { lastDay = wet ? LastDay::wet : LastDay::dry; }
  // The same with the state of the two days before (dry memory tells the two
  // dry states apart; without it they are drawn alike).
  void setChainState(ombrix::ChainState state);
  // The chain's state after the last day drawn, as the profile tells states
  // apart: without dry memory every dry day is dry_after_wet. None before
  // the first drawYear (or setDayBefore) and under the original model.
  std::optional<ombrix::ChainState> chainState() const;
  // The chain's state after `day` (0..364) of the last drawn year, as
  // chainState tells them apart: day 0's day before is the state the year
  // started from (dry_after_wet for the run's first day, or before any
  // year). Precondition: 0 <= day < days_in_year.
  ombrix::ChainState stateAfterDay(int day) const;

  // Draws the next year's daily rain and its total.
  void drawYear();
  // Rain (mm) of `day` in the last drawn year; 0 before the first drawYear.
  // A day outside 0..364 gives 0.
  float getRain(int day) const {
    return day >= 0 && day < days_in_year ? dailyRain[static_cast<std::size_t>(day)] : 0.0f;
  }
  // Total of the last drawn year, summed in day order in single precision.
  float getAnnualRain() const { return annualRain; }
  // Total of days `first` to `last`, both included, in day order in single
  // precision; 0 when first > last. Days outside 0..364 count as dry.
  float getPeriodRain(int first, int last) const;

  // The seasonal peak curve amplitude * exp(-|x - location|^shape / (2 width^shape))
  // over the day axis, where x is the day placed within half a year of the
  // location by the model's own wrap rule (only the end of the year wraps).
  // Forwards to ombrix::peak_curve.
  ombrix::DaySeries calcGauss(float amplitude, float location, float width, float shape) const;

  // The curves in use: the probability curve of the last drawn year (zeros
  // before the first) and the volume curve fixed at construction.
  const ombrix::DaySeries& getProbabilityCurve() const { return probabilityCurve; }
  const ombrix::DaySeries& getVolumeCurve() const { return volumeCurve; }

  // Replaces both curves for the years drawn from now on: a change scenario's
  // perturbed curves, set once or before each year. They stay until the next
  // call, or until fields 0 to 2 of the record change bits, when the next
  // drawYear computes the probability curve from the record again (the
  // volume curve stays). Precondition: the curves pass the checks
  // check_record makes (finite; volume not below 0, its largest draw finite).
  void setCurves(const ombrix::DaySeries& probability, const ombrix::DaySeries& volume);

  // The yearly factor (ombrix/year_factor.h) of the years drawn from now on:
  // every rainy day's rain, as drawn above, is then widened, multiplied by
  // `factor` in double precision and narrowed once to float (+0 stays +0).
  // A factor of exactly 1, the default, leaves every draw's bits as they
  // were. It takes no draw of the generator's stream. Precondition: factor
  // finite and above 0, and the largest rain times it finite (the series
  // engine sets each year's, within largest_year_factor).
  void setYearFactor(double factor) { yearFactor = factor; }
  double getYearFactor() const { return yearFactor; }
  // The monthly factors (ombrix/month_factor.h) of the years drawn from now
  // on, model month 0 first: each rainy day's rain is then multiplied, as
  // above, by the year's factor times its month's (the product taken in
  // double once a year). Without a call, or after clearMonthFactors, none
  // applies and the draws keep their bits. Takes no draw of the generator's
  // stream. Precondition: every factor finite and above 0, and the largest
  // rain times the largest product finite (check_amounts).
  void setMonthFactors(const std::array<double, 12>& factors) {
    monthFactor = factors;
    monthFactorsSet = true;
  }
  void clearMonthFactors() { monthFactorsSet = false; }
  // The factor that scales the rain of model day `day` (0 to 364) of the
  // years drawn from now on: the year's, times the day's month's when set.
  double getDayFactor(int day) const;

private:
  void construct();
  void refreshProbabilityCurve();
  void markDryDays();
  void calcRain();
  void calcRainProfile();
  void calcRainTail(const double* volumeDraws, std::size_t count);

  using DaySeries = ombrix::DaySeries;

  TAV_RNG::RNG rng;
  float annualRain;
  RAINPARAMETERS* parameters;
  ombrix::Profile profile{};
  DaySeries dayAxis;
  DaySeries probabilityCurve;
  DaySeries volumeCurve;
  DaySeries rainyDay;
  DaySeries dailyRain;

  // The probability curve depends on fields 0 to 2 alone; it is recomputed
  // only when their bits differ from those it was last computed from.
  bool probabilityCurveValid = false;
  float probabilityCurveFrom[3] = {0.0f, 0.0f, 0.0f};

  // Days whose rain a dry draw provably leaves at +0 without computing it: the
  // volume curve is finite there and small enough that -ln(1 - u) times it
  // cannot overflow. Fixed with the volume curve, at construction and by
  // setCurves.
  std::array<bool, days_in_year> dryDayIsZero{};
  // The days of the last drawn year whose rain was computed in full, in
  // increasing order: every rainy day and every day outside dryDayIsZero. All
  // other days hold +0.
  std::array<std::uint16_t, days_in_year> computedDays{};
  std::size_t computedCount = 0;

  // Under a profile: the occurrence thresholds of each day after a rainy and
  // after a dry day, recomputed with the probability curve; and the state of
  // the last day drawn.
  std::array<double, days_in_year> wetAfterWet{};
  std::array<double, days_in_year> wetAfterDry{};
  bool thresholdsValid = false;
  enum class LastDay : std::uint8_t { none, dry, wet, dry_spell };
  LastDay lastDay = LastDay::none;
  bool monthFactorsSet = false;
  // Dry memory: the threshold after two or more dry days (wetAfterDry then
  // holds the one after exactly one), and the state the last year began from.
  std::array<double, days_in_year> wetAfterDrySpell{};
  LastDay yearStart = LastDay::none;
  void drawOccurrenceWithMemory(const double* u);
  void drawAmounts(const double* u);
  // gamma amounts: V(d)/k, fixed with the volume curve.
  std::array<double, days_in_year> gammaScale{};
  // The year's factor on the rain (setYearFactor); 1 applies none.
  double yearFactor = 1.0;
  void applyYearFactor();
  // The months' factors (setMonthFactors; monthFactorsSet, beside lastDay,
  // says whether they apply), each month's rain scaled by the year's times
  // its own.
  std::array<double, 12> monthFactor{};
  void applyMonthFactors();
  // A tail's splice (model/tail.h).
  ombrix::TailSplice tail{};
};

namespace ombrix {

// The seasonal peak curve over the day axis 0..364:
//   amplitude * exp(-|x - location|^shape / (2 width^shape)),
// where x is the day moved within half a year of the location by the model's
// wrap rule (only days past location + 182 move back by a year). Every step
// is single precision, the power and the exponential taken in double and
// narrowed. Checks nothing: a width of 0 or a non-finite value gives
// non-finite days.
DaySeries peak_curve(float amplitude, float location, float width, float shape);

// The two curves a generator built on `record` draws with: the probability
// curve (fields 0 to 2, shape 2) and the volume curve (fields 4 to 7).
struct RecordCurves {
  DaySeries probability;
  DaySeries volume;  // mean rain of a rainy day (mm)
};
RecordCurves record_curves(const RAINPARAMETERS& record);

// What makes a record unusable: a series drawn from it would hold "inf",
// "nan" or negative rain.
struct RecordProblem {
  enum class Kind {
    probability_not_finite,  // the probability curve is not a finite number on `day`
    volume_not_finite,       // the volume curve is not a finite number on `day`
    volume_negative,         // finite on `day`, but below 0: a rainy day's rain would be negative
    volume_overflows         // finite on `day`, but its largest draw overflows
  };
  Kind kind;
  int day;      // 0..364, the first day with the problem
  float value;  // the curve's value on that day
};

// The first problem of `record`, checking the probability curve, then the
// volume curve (finite, then not below 0), then the volume curve's largest
// draw, each from day 0; none when every day of every year it can draw is a
// finite number of mm, 0 or more. The volume curve is below 0 exactly where a
// negative volume amplitude is not rounded away: an amplitude of -0, or one
// whose curve rounds to -0 on a day, gives +0 rain there and is no problem.
// Values outside the calibrated ranges are not problems.
std::optional<RecordProblem> check_record(const RAINPARAMETERS& record);
// The same checks of any pair of curves a generator draws with
// (Ombrix::setCurves): check_record(r) is check_curves(record_curves(r)).
std::optional<RecordProblem> check_curves(const RecordCurves& curves);

// The first day of `record`'s volume curve whose largest amount under
// `profile` overflows single precision, as a volume_overflows problem; none
// for a record check_record accepts and a profile whose amounts are bounded by
// the exponential's (exponential, gamma) or whose largest amount is finite on
// every day. A mixture's heavy component multiplies the volume by its share
// (1 - w a) / (1 - w) and by at most -ln(2^-53), so a record that is usable
// for the original model can overflow under a mixture with w near 1.
// With a tail (any family) the largest draw is largest_tail_share times the
// volume (model/tail.h), checked on every day.
// Gamma amounts have no largest draw and are not checked: their scale is the
// volume over the shape, so an overflow needs a draw of about 2^128 / volume
// times the shape. A yearly and a monthly factor (year_factor.h,
// month_factor.h) multiply the largest amount of the exponential, the
// mixture and the tail by largest_rain_factor.
// Precondition: check_profile(profile) finds nothing.
std::optional<RecordProblem> check_amounts(const RAINPARAMETERS& record, const Profile& profile);
// The same for any volume curve (Ombrix::setCurves).
std::optional<RecordProblem> check_amounts(const DaySeries& volume, const Profile& profile);

// The rain (mm) of days 0 to 364 of the year `generator` drew last.
DaySeries year_rain(const Ombrix& generator);

// 29 February of a Gregorian series is drawn apart from the generator's own
// stream, so that adding it moves no other day's rain: every other day of a
// Gregorian run is bit for bit the noleap run with the same seed. Its draws
// come from a second RNG seeded with leap_stream_seed(seed): the run's seed
// exclusive-or 0x9E3779B9 (the 32-bit golden-ratio constant, which gives a
// state far from the main stream's for every seed), and 1 where that gives 0,
// a seed RNG must not take.
inline constexpr std::uint32_t leap_stream_mix = 0x9E3779B9u;
constexpr std::uint32_t leap_stream_seed(std::uint32_t seed) {
  const std::uint32_t mixed = seed ^ leap_stream_mix;
  return mixed != 0 ? mixed : 1u;
}

// The rain (mm) of a day drawn with the curves `generator` used for model day
// `day` (0 to 364) in the year it drew last, by the generator's own rule, from
// two rand_halfclosed01 draws of `leap_stream` (occurrence u1, then volume
// u2; both taken whether or not the day is rainy): rainy when the probability
// is above u1 and above rain_probability_cut; rain -ln(1 - u2) times the
// volume, u2 narrowed to float and held at volume_draw_clamp, in single
// precision; +0 for a dry day. For 29 February, `day` is 28 February's (the
// day SeriesCalendar::leap_day_after gives). Precondition: 0 <= day < 365.
//
// Under a profile other than the original the day follows `day` as day
// d + 1 would: its occurrence threshold is the one after `day`'s state
// (rainy or dry) with `day`'s probability, and its amount is the profile's,
// as Ombrix draws them (exponential and mixture from u2, both draws taken
// always; gamma from one gamma(k, 1) deviate of the leap stream after u1,
// taken only on a rainy day). The generator's own chain does not see it: the
// day after `day` still follows `day`, so every other day of a Gregorian run
// is the noleap run's, bit for bit.
//
// A yearly factor other than 1 (Ombrix::setYearFactor) scales the day's rain
// as it scales the year's other days; monthly factors (setMonthFactors) give
// it the factor of `day`'s month (Ombrix::getDayFactor).
float leap_day_rain(const Ombrix& generator, int day, TAV_RNG::RNG& leap_stream);

// The MAP constructor takes ln of its whole part: it needs at least 1 mm.
inline constexpr int smallest_map = 1;

// The whole MAPs (mm) whose derived record check_record accepts with factor 0:
// every one from smallest_usable_map to largest_usable_map, and none outside.
// Outside, the derived volume width raised to the derived volume shape is not
// a finite float (or, far above, the width is negative), so the volume curve
// is not a finite number on some day whatever the factor; inside, only a
// factor can make the record unusable.
inline constexpr int smallest_usable_map = 23;
inline constexpr int largest_usable_map = 8617;

}  // namespace ombrix
