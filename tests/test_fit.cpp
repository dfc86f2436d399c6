#include "fit/fit.h"

#include <gtest/gtest.h>

#include <nlopt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fit/likelihood.h"
#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "support/param_name.h"

namespace {

using ombrix::DaySeries;
using ombrix::DayTotals;
using ombrix::FitResult;
using ombrix::ObservedRecord;

ObservedRecord simulate(RAINPARAMETERS truth, int years, std::uint32_t seed) {
  Ombrix generator(&truth, seed);
  ObservedRecord record;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    auto& year = record.years.emplace_back();
    for (int d = 0; d < days_in_year; ++d) year[static_cast<std::size_t>(d)] = generator.getRain(d);
  }
  record.usable_days = static_cast<long>(years) * days_in_year;
  return record;
}

struct RoundTrip {
  const char* name;
  RAINPARAMETERS truth;
  // False where rain falls only in a short season over which the volume curve
  // is nearly flat: its location, width and shape then trade off along a ridge
  // of the likelihood that no local standard error describes, and only the
  // curve over the rainy days is held to the truth.
  bool volume_shape_determined = true;
};
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class FitRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each parameter must come back within five standard errors at the true
// values (the errors come from the record's own
// information, so the tolerance follows the sample size), and the fitted
// set's expected annual total within 2% of the true one.
TEST_P(FitRoundTrip, RecoversTheParameters) {
  const RAINPARAMETERS truth = GetParam().truth;
  // At least 300 years, and enough that 2% of the annual mean is four
  // standard errors of a record's mean annual total (3,900 years at MAP 150).
  const ombrix::ClimateFigures climate = ombrix::expectations(truth);
  const double ratio = 4.0 * climate.annual_sd / (0.02 * climate.annual_mean);
  const int years = std::max(300, static_cast<int>(std::ceil(ratio * ratio)));
  const ObservedRecord record = simulate(truth, years, 20240611u);
  const DayTotals totals = ombrix::day_totals(record, 0.0);
  const FitResult fit = ombrix::fit_parameters(totals);

  EXPECT_TRUE(fit.occurrence.converged) << fit.occurrence.status;
  EXPECT_TRUE(fit.amounts.converged) << fit.amounts.status;
  // A record made by the generator has no rain where its curve is at most
  // 0.05, so the generator's own occurrence model must win.
  EXPECT_TRUE(fit.uses_cut);
  EXPECT_EQ(fit.parameters[3], 2.0f);
  // A record the model made is fitted inside the boxes searched, but for a
  // volume curve it cannot tell (which may run along its ridge to a limit).
  for (const ombrix::LimitHit& hit : ombrix::limit_hits(fit))
    if (hit.field < 4 || GetParam().volume_shape_determined)
      ADD_FAILURE() << "field " << hit.field << " is on the limit " << hit.limit << " of its search";
  EXPECT_GE(fit.occurrence.log_likelihood, ombrix::occurrence_log_likelihood(totals, truth, true) - 1e-6);
  EXPECT_GE(fit.amounts.log_likelihood, ombrix::amounts_log_likelihood(totals, truth) - 1e-6);

  std::vector<double> errors = ombrix::occurrence_standard_errors(totals, truth, true);
  errors.push_back(0.0);  // field 3 is not estimated
  for (double e : ombrix::amounts_standard_errors(totals, truth)) errors.push_back(e);
  for (int i = 0; i < 8; ++i) {
    if (i == 3 || (i >= 4 && !GetParam().volume_shape_determined)) continue;
    const double e = errors[static_cast<std::size_t>(i)];
    // A curve the record cannot tell (a flat volume curve seen only in a short
    // rainy season) has no finite error: nothing to hold the fit to.
    if (!std::isfinite(e)) continue;
    // A shape below 1 puts a cusp on the peak: the likelihood is not smooth in
    // the location there, which is then found to the day and no finer.
    const double floor = i == 5 && truth[7] < 1.0f ? 1.0 : 0.0;
    double difference = fit.parameters[i] - truth[i];
    // A location and the same one a year earlier differ only on days far from
    // the peak; where those days have no rain the record cannot tell them.
    if ((i == 1 || i == 5) && std::fabs(difference) > 182.0) difference -= std::copysign(365.0, difference);
    EXPECT_LE(std::fabs(difference), std::max(5.0 * e, floor))
        << "parameter " << i << ": fitted " << fit.parameters[i] << ", true " << truth[i]
        << ", standard error " << e;
  }
  if (!GetParam().volume_shape_determined) {
    // Over the rainy season the fitted mean rain must follow the true one
    // within four standard errors of a month's mean amount around the day.
    const ombrix::DayCurves want = ombrix::day_curves(truth);
    const ombrix::DayCurves got = ombrix::day_curves(fit.parameters);
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (want.rain_probability[d] == 0.0) continue;
      double month = 0.0;
      for (int k = -15; k <= 15; ++k)
        month += totals.wet_days[ombrix::day_index((static_cast<int>(d) + k + 365) % 365)];
      const double tolerance = 4.0 * want.mean_rain[d] / std::sqrt(month);
      EXPECT_NEAR(got.mean_rain[d], want.mean_rain[d], tolerance) << "day " << d;
    }
  }
  const double expected = ombrix::expectations(truth).annual_mean;
  const double fitted = ombrix::expectations(fit.parameters).annual_mean;
  EXPECT_NEAR(fitted, expected, 0.02 * expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, FitRoundTrip,
    ::testing::Values(RoundTrip{"map150", RAINPARAMETERS(150, 0.0f), false},
                      RoundTrip{"map500", RAINPARAMETERS(500, 0.0f)},
                      RoundTrip{"map900", RAINPARAMETERS(900, 0.0f)},
                      // Peaks late in the year: locations above 182 do not wrap.
                      RoundTrip{"late_peaks",
                                RAINPARAMETERS(0.4f, 300.0f, 40.0f, 2.0f, 12.0f, 250.0f, 50.0f, 4.5f, 0.0f)},
                      // A pointed volume curve, shape far below 2, peaking near the year's start.
                      RoundTrip{"pointed_volume",
                                RAINPARAMETERS(0.35f, 20.0f, 55.0f, 2.0f, 9.0f, 10.0f, 60.0f, 0.8f, 0.0f)}),
    ombrix_test::RowName());

// ---------------------------------------------------------------------------
// The profile, simulated here apart from the generator (its own std::mt19937_64
// and the standard library's distributions), so that a round trip does not
// lean on the code it checks: each day rainy given the day before (the
// first day given the curve alone; a day at or below the cut never rainy),
// a rainy day's rain from the profile's amount family with the volume curve
// as its mean.
ObservedRecord simulate_profile(const RAINPARAMETERS& truth, const ombrix::Profile& profile, int years,
                                std::uint64_t seed) {
  const ombrix::DayCurves curves = ombrix::day_curves(truth);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const double r = profile.persistence;
  const double w = profile.mix_weight, a = profile.mix_light;
  const double b = (1.0 - w * a) / (1.0 - w);
  const double k = profile.gamma_shape;
  ObservedRecord record;
  int before = -1;  // the day before: none yet, dry (0) or rainy (1)
  for (int y = 0; y < years; ++y) {
    auto& year = record.years.emplace_back();
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double p = curves.rain_probability[d];
      const double q = p == 0.0 ? 0.0 : before < 0 ? p : before == 1 ? p + r * (1.0 - p) : p * (1.0 - r);
      const bool wet = uniform(random) < q;
      double rain = 0.0;
      if (wet) {
        const double mean = curves.mean_rain[d];
        switch (profile.amounts) {
          case ombrix::AmountFamily::exponential:
            rain = std::exponential_distribution<double>(1.0 / mean)(random);
            break;
          case ombrix::AmountFamily::mixture: {
            const double share = uniform(random) < w ? a : b;
            rain = std::exponential_distribution<double>(1.0 / (share * mean))(random);
            break;
          }
          case ombrix::AmountFamily::gamma:
            rain = std::gamma_distribution<double>(k, mean / k)(random);
            break;
        }
        rain = std::max(rain, 1e-12);  // rainy means above 0 mm
      }
      year[d] = rain;
      before = wet ? 1 : 0;
    }
  }
  record.usable_days = static_cast<long>(years) * days_in_year;
  return record;
}

ombrix::Profile mixture(float persistence, float weight, float light) {
  ombrix::Profile p;
  p.persistence = persistence;
  p.amounts = ombrix::AmountFamily::mixture;
  p.mix_weight = weight;
  p.mix_light = light;
  return p;
}

ombrix::Profile gamma_amounts(float persistence, float shape) {
  ombrix::Profile p;
  p.persistence = persistence;
  p.amounts = ombrix::AmountFamily::gamma;
  p.gamma_shape = shape;
  return p;
}

// A location's difference taken around the year: a location and the same one
// a year earlier or later are one curve where the record cannot tell them.
double location_difference(double fitted, double truth) {
  double difference = fitted - truth;
  while (difference > 182.5) difference -= 365.0;
  while (difference < -182.5) difference += 365.0;
  return difference;
}

struct ProfileTrip {
  const char* name;
  RAINPARAMETERS truth;
  ombrix::Profile profile;
  int years;
  // Which placement of the probability curve the fit must keep: true where
  // the curve wraps the end of the year, false where it jumps at day 0.
  bool probability_wraps = true;
};
void PrintTo(const ProfileTrip& c, std::ostream* os) { *os << c.name; }

class ProfileRoundTrip : public ::testing::TestWithParam<ProfileTrip> {};

// A record simulated from a known profile gives it back: every parameter
// within five standard errors (at the truth, from the record's own
// information) of the true value, a likelihood at least the truth's (the
// search found the maximum, not a point near the truth), the true amount
// family and the profile over the original by AIC.
TEST_P(ProfileRoundTrip, RecoversTheParameters) {
  const ProfileTrip& c = GetParam();
  const ObservedRecord record = simulate_profile(c.truth, c.profile, c.years, 20261222u);
  const ombrix::FitData data = ombrix::fit_data(record, 0.0);
  const ombrix::ModelFits fits = ombrix::fit_models(data);
  const ombrix::ProfileFitResult& fit = fits.profile;

  EXPECT_TRUE(fit.occurrence.converged) << fit.occurrence.status;
  EXPECT_TRUE(fit.amounts.converged) << fit.amounts.status;
  EXPECT_EQ(fit.profile.amounts, c.profile.amounts);
  EXPECT_LT(fits.profile_aic, fits.original_aic);
  // The truth's curve reaches the cut: a record of it has no rain there.
  EXPECT_TRUE(fit.uses_cut);
  EXPECT_EQ(fit.occurrence.placement.wraps, c.probability_wraps) << fit.occurrence.placement.gain;
  for (const ombrix::LimitHit& hit : ombrix::limit_hits(fit))
    ADD_FAILURE() << "field " << hit.field << " is on the limit " << hit.limit << " of its search";

  const double r = c.profile.persistence;
  EXPECT_GE(fit.occurrence.log_likelihood, ombrix::markov_log_likelihood(data, c.truth, r, true) - 1e-6);
  EXPECT_GE(fit.amounts.log_likelihood,
            ombrix::profile_amounts_log_likelihood(data, c.truth, c.profile) - 1e-6);

  // A chain without dry memory: AIC keeps it on about 1 record in 6 by
  // chance. Its ratio must then lie within five standard errors of 1, and
  // the first-order fit, kept beside it, is the one held to the truth.
  const ombrix::CurveFit& first_order = fit.memory_kept ? fit.first_order_occurrence : fit.occurrence;
  if (fit.memory_kept) {
    const double m = fit.occurrence.parameters[4];
    const double e = fit.occurrence.standard_errors[4];
    EXPECT_LE(std::fabs(m - 1.0), 5.0 * e) << "dry memory " << m << ", standard error " << e;
  }
  const std::vector<double> occurrence_errors = ombrix::markov_standard_errors(data, c.truth, r, true);
  const std::vector<double> amounts_errors =
      ombrix::profile_amounts_standard_errors(data, c.truth, c.profile);
  std::vector<double> truth_occurrence{c.truth[0], c.truth[1], c.truth[2], r};
  std::vector<double> truth_amounts{c.truth[4], c.truth[5], c.truth[6], c.truth[7]};
  if (c.profile.amounts == ombrix::AmountFamily::mixture) {
    truth_amounts.push_back(c.profile.mix_weight);
    truth_amounts.push_back(c.profile.mix_light);
  } else {
    truth_amounts.push_back(c.profile.gamma_shape);
  }
  const struct {
    const char* part;
    const std::vector<double>& fitted;
    const std::vector<double>& truth;
    const std::vector<double>& errors;
  } parts[] = {{"occurrence", first_order.parameters, truth_occurrence, occurrence_errors},
               {"amounts", fit.amounts.parameters, truth_amounts, amounts_errors}};
  for (const auto& part : parts) {
    ASSERT_EQ(part.fitted.size(), part.truth.size()) << part.part;
    for (std::size_t i = 0; i < part.truth.size(); ++i) {
      const double e = part.errors[i];
      ASSERT_TRUE(std::isfinite(e)) << part.part << " parameter " << i;
      const double difference =
          i == 1 ? location_difference(part.fitted[i], part.truth[i]) : part.fitted[i] - part.truth[i];
      EXPECT_LE(std::fabs(difference), 5.0 * e)
          << part.part << " parameter " << i << ": fitted " << part.fitted[i] << ", true " << part.truth[i]
          << ", standard error " << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileRoundTrip,
    ::testing::Values(
        // Independent days: persistence 0 is on the edge of its range.
        ProfileTrip{"independent_days_mild_mixture", RAINPARAMETERS(500, 0.0f), mixture(0.0f, 0.3f, 0.6f),
                    60},
        ProfileTrip{"persistence_02_mild_mixture", RAINPARAMETERS(500, 0.0f), mixture(0.2f, 0.4f, 0.5f), 60},
        ProfileTrip{"persistence_04_skewed_mixture", RAINPARAMETERS(900, 0.0f), mixture(0.4f, 0.7f, 0.25f),
                    60},
        ProfileTrip{"persistence_06_strongly_skewed", RAINPARAMETERS(500, 0.0f), mixture(0.6f, 0.85f, 0.12f),
                    60},
        ProfileTrip{"persistence_03_gamma", RAINPARAMETERS(500, 0.0f), gamma_amounts(0.3f, 0.6f), 60},
        // The probability curve's peak late in the year, placed without the
        // wrap: it jumps at day 0 (about 0.11 to nothing), which the record
        // shows and the fit must keep.
        ProfileTrip{"late_peak_without_wrap",
                    RAINPARAMETERS(0.4f, 300.0f, 40.0f, 2.0f, 12.0f, 280.0f, 60.0f, 2.0f, 0.0f),
                    mixture(0.5f, 0.6f, 0.3f), 80, false},
        // Both peaks across the end of the year, wrapping it.
        ProfileTrip{"peaks_across_the_year_end",
                    RAINPARAMETERS(0.5f, -30.0f, 45.0f, 2.0f, 10.0f, 10.0f, 70.0f, 2.5f, 0.0f),
                    mixture(0.4f, 0.6f, 0.3f), 80}),
    ombrix_test::RowName());

// The reader keeps the order of the days: a table with a gap (a missing
// value breaks the chain: the day after it has no day before), its years
// given out of order and 29 February skipped gives the same transitions and
// rainy days as the same record held in memory.
TEST(FitData, TheReaderKeepsTheOrderOfTheDays) {
  ObservedRecord memory;
  std::mt19937_64 random(11u);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int y = 0; y < 3; ++y) {
    auto& year = memory.years.emplace_back();
    for (double& rain : year) rain = uniform(random) < 0.4 ? std::round(uniform(random) * 200.0) / 10.0 : 0.0;
  }
  memory.years[1][40] = std::numeric_limits<double>::quiet_NaN();
  memory.years[2][0] = std::numeric_limits<double>::quiet_NaN();  // the chain breaks across the year too
  memory.usable_days = 3 * 365 - 2;

  // Model years from 1 August 2001; the lines of the last year first.
  static constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<std::string> years_text(3);
  for (int y = 0; y < 3; ++y) {
    int month = 8, day = 1, calendar_year = 2001 + y;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      char line[64];
      const double rain = memory.years[static_cast<std::size_t>(y)][d];
      std::snprintf(line, sizeof line, "%d-%02d-%02d,%s\n", calendar_year, month, day,
                    std::isnan(rain) ? "NA" : std::to_string(rain).c_str());
      years_text[static_cast<std::size_t>(y)] += line;
      if (month == 2 && day == 28 && calendar_year % 4 == 0)
        years_text[static_cast<std::size_t>(y)] += std::to_string(calendar_year) + "-02-29,55\n";
      if (++day > month_days[month - 1]) {
        day = 1;
        if (++month > 12) month = 1, ++calendar_year;
      }
    }
  }
  const std::string text = "date,rain\n" + years_text[2] + years_text[0] + years_text[1];
  const ombrix::ReadResult read = ombrix::read_observed(text, "record.csv", ombrix::ReadSettings{});
  ASSERT_TRUE(read.ok()) << read.error;
  const ombrix::FitData from_file = ombrix::fit_data(read.record);
  const ombrix::FitData from_memory = ombrix::fit_data(memory, 0.0);
  const struct {
    const char* name;
    const std::array<double, days_in_year>& file;
    const std::array<double, days_in_year>& memory;
  } counts[] = {
      {"after_wet", from_file.transitions.after_wet, from_memory.transitions.after_wet},
      {"wet_after_wet", from_file.transitions.wet_after_wet, from_memory.transitions.wet_after_wet},
      {"after_dry", from_file.transitions.after_dry, from_memory.transitions.after_dry},
      {"wet_after_dry", from_file.transitions.wet_after_dry, from_memory.transitions.wet_after_dry},
      {"after_dry_once", from_file.transitions.after_dry_once, from_memory.transitions.after_dry_once},
      {"wet_after_dry_once", from_file.transitions.wet_after_dry_once,
       from_memory.transitions.wet_after_dry_once},
      {"after_dry_again", from_file.transitions.after_dry_again, from_memory.transitions.after_dry_again},
      {"wet_after_dry_again", from_file.transitions.wet_after_dry_again,
       from_memory.transitions.wet_after_dry_again}};
  for (const auto& c : counts)
    for (std::size_t d = 0; d < days_in_year; ++d)
      EXPECT_EQ(c.file[d], c.memory[d]) << c.name << " day " << d;
  // Day 41 of year 1 and day 0 of year 2 follow a missing day; day 0 of
  // year 0 follows nothing.
  EXPECT_EQ(from_memory.transitions.after_wet[41] + from_memory.transitions.after_dry[41], 2.0);
  EXPECT_EQ(from_memory.transitions.after_wet[0] + from_memory.transitions.after_dry[0], 1.0);
  // Day 42 of year 1 has a day before but none two before; every day after
  // a dry day with a usable day before that is after one dry day or more.
  const ombrix::DayTransitions& t = from_memory.transitions;
  EXPECT_EQ(t.after_dry_once[42] + t.after_dry_again[42],
            t.after_dry[42] - (memory.years[1][41] > 0 ? 0 : 1));
  double dry = 0.0, split = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    dry += t.after_dry[d];
    split += t.after_dry_once[d] + t.after_dry_again[d];
    EXPECT_LE(t.wet_after_dry_once[d] + t.wet_after_dry_again[d], t.wet_after_dry[d]) << d;
  }
  // Those without a day two before: after the first day, and after each gap.
  EXPECT_LE(dry - split, 4.0);
  ASSERT_EQ(from_file.wet.size(), from_memory.wet.size());
  for (std::size_t i = 0; i < from_file.wet.size(); ++i) {
    EXPECT_EQ(from_file.wet[i].day, from_memory.wet[i].day) << i;
    EXPECT_DOUBLE_EQ(from_file.wet[i].rain, from_memory.wet[i].rain) << i;
  }
}

// With persistence 0 the Markov likelihood is the Bernoulli one, with and
// without the cut, whatever the order of the days.
TEST(MarkovLikelihood, WithoutPersistenceIsTheBernoulli) {
  const RAINPARAMETERS truth(500, 0.0f);
  const ombrix::FitData data =
      ombrix::fit_data(simulate_profile(truth, mixture(0.5f, 0.5f, 0.3f), 20, 3u), 0.0);
  for (bool cut : {false, true}) {
    const double bernoulli = ombrix::occurrence_log_likelihood(data.totals, truth, cut);
    EXPECT_NEAR(ombrix::markov_log_likelihood(data, truth, 0.0, cut), bernoulli, 1e-9 * std::fabs(bernoulli))
        << "cut " << cut;
    // Persistence fits this record far better than independent days.
    EXPECT_GT(ombrix::markov_log_likelihood(data, truth, 0.5, cut), bernoulli + 100.0) << "cut " << cut;
  }
}

// The likelihood from the per-day counts is the chain's, summed day by day
// along the record: each day's chance given the day before (a gap breaks the
// chain, the next day takes the curve alone; under the cut a day at or below
// it is dry for sure).
TEST(MarkovLikelihood, IsTheChainSummedDayByDay) {
  const RAINPARAMETERS truth(500, 0.0f);
  ObservedRecord record = simulate_profile(truth, mixture(0.4f, 0.5f, 0.3f), 12, 17u);
  for (std::size_t d : {3u, 90u, 91u, 200u, 364u})
    record.years[4][d] = std::numeric_limits<double>::quiet_NaN();
  record.years[5][0] = std::numeric_limits<double>::quiet_NaN();
  const ombrix::FitData data = ombrix::fit_data(record, 0.0);
  const ombrix::DayCurves curves = ombrix::day_curves(truth);
  const DaySeries probability = ombrix::record_curves(truth).probability;
  for (bool cut : {false, true}) {
    for (double r : {0.2, 0.7}) {
      double sum = 0.0;
      int before = -1;
      for (const auto& year : record.years) {
        for (std::size_t d = 0; d < days_in_year; ++d) {
          if (std::isnan(year[d])) {
            before = -1;
            continue;
          }
          const bool wet = year[d] > 0.0;
          const double p = cut ? curves.rain_probability[d] : std::clamp<double>(probability[d], 0.0, 1.0);
          double q = before < 0 ? p : before == 1 ? p + r * (1.0 - p) : p * (1.0 - r);
          if (cut && p == 0.0) q = 0.0;
          sum += std::log(wet ? q : 1.0 - q);
          before = wet ? 1 : 0;
        }
      }
      EXPECT_NEAR(ombrix::markov_log_likelihood(data, truth, r, cut), sum, 1e-9 * std::fabs(sum))
          << "cut " << cut << ", persistence " << r;
    }
  }
}

struct CutCase {
  const char* name;
  RAINPARAMETERS truth;
  bool cut_acts;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutMessage : public ::testing::TestWithParam<CutCase> {};

// The two occurrence models are compared at their own best fits. Where the
// fitted curve never comes down to the cut, they are one model: the cut's is
// kept, said not to act, with exactly the likelihood of the other.
TEST_P(CutMessage, ComparesTheModelsAtTheirOwnBestFits) {
  const CutCase& c = GetParam();
  const ombrix::FitData data =
      ombrix::fit_data(simulate_profile(c.truth, mixture(0.3f, 0.6f, 0.3f), 40, 5u), 0.0);
  const ombrix::ModelFits fits = ombrix::fit_models(data);
  const ombrix::FitResult& original = fits.original;
  const ombrix::ProfileFitResult& profile = fits.profile;
  EXPECT_TRUE(original.uses_cut);
  EXPECT_TRUE(profile.uses_cut);
  EXPECT_EQ(original.cut_acts, c.cut_acts);
  EXPECT_EQ(profile.cut_acts, c.cut_acts);
  if (c.cut_acts) {
    EXPECT_GT(original.occurrence.log_likelihood, original.other_occurrence.log_likelihood);
  } else {
    EXPECT_EQ(original.occurrence.log_likelihood, original.other_occurrence.log_likelihood);
    EXPECT_EQ(profile.occurrence.log_likelihood, profile.other_occurrence.log_likelihood);
    EXPECT_EQ(original.occurrence.parameters, original.other_occurrence.parameters);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, CutMessage,
    ::testing::Values(CutCase{"dry_season_below_the_cut", RAINPARAMETERS(500, 0.0f), true},
                      // The least probability, half a year from the peak, is 0.29.
                      CutCase{"rain_all_year",
                              RAINPARAMETERS(0.6f, 100.0f, 150.0f, 2.0f, 8.0f, 120.0f, 90.0f, 2.0f, 0.0f),
                              false}),
    ombrix_test::RowName());

// The year start a record is read from moves its days around the year and
// nothing else: the same record read from another day gets the same curves,
// moved by as many days, with the same likelihood. A location above 182 would
// put a jump of the curve on the year start; the wrapping curves have none.
TEST(FitPlacement, TheYearStartMovesTheCurvesAndNothingElse) {
  const RAINPARAMETERS truth(0.45f, -40.0f, 55.0f, 2.0f, 11.0f, -20.0f, 80.0f, 2.0f, 0.0f);
  const DayTotals totals = ombrix::day_totals(simulate_profile(truth, ombrix::Profile{}, 40, 9u), 0.0);
  const FitResult reference = ombrix::fit_parameters(totals);
  const double reference_log_likelihood =
      reference.occurrence.log_likelihood + reference.amounts.log_likelihood;
  for (int shift : {60, 150, 220, 300}) {
    DayTotals moved;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const std::size_t to = (d + static_cast<std::size_t>(shift)) % days_in_year;
      moved.days[to] = totals.days[d];
      moved.wet_days[to] = totals.wet_days[d];
      moved.wet_rain[to] = totals.wet_rain[d];
    }
    const FitResult fit = ombrix::fit_parameters(moved);
    EXPECT_NEAR(fit.occurrence.log_likelihood + fit.amounts.log_likelihood, reference_log_likelihood, 0.05)
        << "shift " << shift;
    for (int field : {1, 5}) {
      const double error = field == 1 ? fit.occurrence.standard_errors[1] : fit.amounts.standard_errors[1];
      EXPECT_LE(std::fabs(location_difference(fit.parameters[field],
                                              reference.parameters[field] + static_cast<double>(shift))),
                0.5 * error)
          << "shift " << shift << " field " << field << ": " << fit.parameters[field] << " against "
          << reference.parameters[field];
    }
    EXPECT_TRUE(fit.occurrence.placement.wraps) << "shift " << shift;
    EXPECT_TRUE(fit.amounts.placement.wraps) << "shift " << shift;
  }
}

// ---------------------------------------------------------------------------
// Independent searches: the likelihoods written out here in double precision
// with calcGauss's placement of days, and searched with NLopt's Nelder-Mead
// (the fit uses BOBYQA) from many random starts.

double test_curve(const double* x, double shape, int day) {
  double position = static_cast<double>(day) + (182.0 - x[1]);
  position = std::fmod(position, 365.0) + (x[1] - 182.0);
  return x[0] * std::exp(-std::pow(std::fabs(position - x[1]), shape) / (2.0 * std::pow(x[2], shape)));
}

struct TestObjective {
  const DayTotals* totals;
  bool amounts;                                                      // else the Bernoulli occurrence
  double fixed_location = std::numeric_limits<double>::quiet_NaN();  // a profile's location
};

double test_negative_log_likelihood(unsigned n, const double* given, double*, void* data) {
  const auto& o = *static_cast<const TestObjective*>(data);
  double x[4];
  if (std::isnan(o.fixed_location)) {
    std::copy(given, given + n, x);
  } else {
    x[0] = given[0];
    x[1] = o.fixed_location;
    std::copy(given + 1, given + n, x + 2);
  }
  double sum = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    const std::size_t i = ombrix::day_index(d);
    if (o.amounts) {
      if (o.totals->wet_days[i] == 0.0) continue;
      const double v = test_curve(x, x[3], d);
      if (!(v > 0.0)) return 1e300;
      sum += o.totals->wet_days[i] * std::log(v) + o.totals->wet_rain[i] / v;
    } else {
      if (o.totals->days[i] == 0.0) continue;
      const double p = test_curve(x, 2.0, d);
      if (!(p > 0.0 && p < 1.0)) return 1e300;
      sum -=
          o.totals->wet_days[i] * std::log(p) + (o.totals->days[i] - o.totals->wet_days[i]) * std::log1p(-p);
    }
  }
  return std::isfinite(sum) ? sum : 1e300;
}

// The least negative log-likelihood Nelder-Mead finds from `x` within the box.
double test_minimise(TestObjective objective, std::vector<double> x, const std::vector<double>& low,
                     const std::vector<double>& high) {
  const auto n = static_cast<unsigned>(x.size());
  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(NLOPT_LN_NELDERMEAD, n),
                                                                   &nlopt_destroy);
  nlopt_set_lower_bounds(opt.get(), low.data());
  nlopt_set_upper_bounds(opt.get(), high.data());
  nlopt_set_min_objective(opt.get(), &test_negative_log_likelihood, &objective);
  nlopt_set_xtol_rel(opt.get(), 1e-9);
  nlopt_set_maxeval(opt.get(), 20000);
  double value = 0.0;
  nlopt_optimize(opt.get(), x.data(), &value);
  return value;
}

// Four years, a third of the days rainy, each rainy day's rain exponential
// about `mean(day)`.
template <class Mean>
DayTotals four_years_of_amounts(Mean&& mean, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  DayTotals t;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    t.days[d] = 4.0;
    for (int y = 0; y < 4; ++y) {
      if ((static_cast<int>(d) + y) % 3 != 0) continue;
      t.wet_days[d] += 1.0;
      t.wet_rain[d] += std::exponential_distribution<double>(1.0 / mean(static_cast<int>(d)))(random);
    }
  }
  return t;
}

// Two wet seasons of different heaviness, half a year apart.
DayTotals two_heavy_seasons() {
  return four_years_of_amounts(
      [](int d) {
        const double a = (d - 60.0) / 25.0, b = (d - 250.0) / 30.0;
        return 2.0 + 18.0 * std::exp(-0.5 * a * a) + 14.0 * std::exp(-0.5 * b * b);
      },
      21u);
}

// Flat but for one storm of 74 mm: a cusp on the storm's day and a
// flat-topped curve are both maxima.
DayTotals one_storm_on_a_plateau() {
  DayTotals flat = four_years_of_amounts([](int) { return 6.0; }, 22u);
  flat.wet_days[169] += 1.0;
  flat.wet_rain[169] += 74.0;
  return flat;
}

// Eight years of two wet seasons half a year apart, the second one longer:
// one peak of the probability curve fits either.
DayTotals two_wet_seasons() {
  std::mt19937_64 random(23u);
  DayTotals t;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double a = (static_cast<double>(d) - 70.0) / 20.0;
    const double b = (static_cast<double>(d) - 260.0) / 35.0;
    const double p = 0.08 + 0.5 * std::exp(-0.5 * a * a) + 0.4 * std::exp(-0.5 * b * b);
    t.days[d] = 8.0;
    t.wet_days[d] = static_cast<double>(std::binomial_distribution<int>(8, p)(random));
    t.wet_rain[d] = 5.0 * t.wet_days[d];
  }
  return t;
}

struct ManyMaxima {
  const char* name;
  DayTotals (*record)();
  bool amounts;  // which part has the maxima: the amounts, else the occurrence
};
void PrintTo(const ManyMaxima& c, std::ostream* os) { *os << c.name; }

class GlobalStage : public ::testing::TestWithParam<ManyMaxima> {};

// Records whose likelihood (of the amounts, or of the occurrence) has several
// maxima are fitted at the best of them: no worse than the best of 200
// independent searches from random starts over the fit's box by more than a
// tenth of a log-likelihood unit (a fifth of the half unit that one standard
// error costs: maxima as close as that are ties the record cannot tell apart;
// the faults this guards against stopped 0.22 and 2.8 units low).
TEST_P(GlobalStage, FindsTheBestOfSeveralMaxima) {
  const DayTotals t = GetParam().record();
  const bool amounts = GetParam().amounts;
  const FitResult fit = ombrix::fit_parameters(t);
  std::mt19937_64 random(1234u);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> low{1e-3, -182.5, 5.0}, high{amounts ? 1e4 : 0.999, 182.0, 1e4};
  if (amounts) low.push_back(0.5), high.push_back(14.0);
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 200; ++k) {
    std::vector<double> start{
        amounts ? std::exp(std::log(0.1) + uniform(random) * std::log(1e3)) : 0.02 + 0.9 * uniform(random),
        -182.0 + 364.0 * uniform(random), std::exp(std::log(5.0) + uniform(random) * std::log(200.0))};
    if (amounts) start.push_back(0.5 + 9.5 * uniform(random));
    best = std::min(best, test_minimise({&t, amounts}, start, low, high));
  }
  const ombrix::CurveFit& part = amounts ? fit.amounts : fit.occurrence;
  EXPECT_GE(part.log_likelihood, -best - 0.1)
      << "fitted " << part.parameters[0] << ' ' << part.parameters[1] << ' ' << part.parameters[2];
}

INSTANTIATE_TEST_SUITE_P(Records, GlobalStage,
                         ::testing::Values(ManyMaxima{"two_heavy_seasons", &two_heavy_seasons, true},
                                           ManyMaxima{"one_storm_on_a_plateau", &one_storm_on_a_plateau,
                                                      true},
                                           ManyMaxima{"two_wet_seasons", &two_wet_seasons, false}),
                         ombrix_test::RowName());

// On the Seattle record (2012-2015, read from 1 August) the probability
// curve's location lands on a whole day, where the day axis gives the
// likelihood a tooth. Its standard error must be the width of the profile
// likelihood's interval (the likelihood maximised over the other two
// parameters at each location, down 0.5 from its top at one standard error),
// not the curvature of the tooth.
TEST(LocationErrors, FollowTheProfileLikelihood) {
  const ombrix::ReadResult read =
      ombrix::read_observed_file(OMBRIX_TEST_DATA "/seattle-2012-2015.csv", ombrix::ReadSettings{});
  ASSERT_TRUE(read.ok()) << read.error;
  const DayTotals& t = read.record.totals;
  const FitResult fit = ombrix::fit_parameters(t);
  const double location = fit.parameters[1];
  const double error = fit.occurrence.standard_errors[1];
  EXPECT_EQ(location, std::round(location)) << "the case this test is for: a whole-day location";

  const std::vector<double> low{1e-3, 5.0}, high{0.999, 1e4};
  const auto profile = [&](double at) {
    return -test_minimise({&t, false, at}, {fit.parameters[0], fit.parameters[2]}, low, high);
  };
  const double top = profile(location);
  // The interval's ends, by bisection on each side of the location.
  const auto end = [&](double direction) {
    double inside = 0.0, outside = 30.0;
    for (int k = 0; k < 30; ++k) {
      const double middle = 0.5 * (inside + outside);
      (top - profile(location + direction * middle) < 0.5 ? inside : outside) = middle;
    }
    return inside;
  };
  const double half_width = 0.5 * (end(1.0) + end(-1.0));
  EXPECT_GT(error, 0.8 * half_width) << "profile likelihood: +-" << half_width;
  EXPECT_LT(error, 1.25 * half_width) << "profile likelihood: +-" << half_width;
}

// The amounts' likelihood of every rainy day one by one, written out here in
// double precision for the three families (exponential; gamma of shape k;
// the mixture of weight w and light share a), searched by Nelder-Mead.
struct AmountsObjective {
  const ombrix::FitData* data;
  ombrix::AmountFamily family;
};

double amounts_negative_log_likelihood(unsigned, const double* x, double*, void* given) {
  const auto& o = *static_cast<const AmountsObjective*>(given);
  if (x[3] * std::log(x[2]) > 85.0) return 1e300;  // width^shape beyond single precision
  std::array<double, days_in_year> v{};
  for (int d = 0; d < days_in_year; ++d) v[static_cast<std::size_t>(d)] = test_curve(x, x[3], d);
  double sum = 0.0;
  for (const ombrix::WetDay& day : o.data->wet) {
    const double m = v[static_cast<std::size_t>(day.day)], y = day.rain;
    if (!(m > 0.0)) return 1e300;
    switch (o.family) {
      case ombrix::AmountFamily::exponential:
        sum += std::log(m) + y / m;
        break;
      case ombrix::AmountFamily::gamma: {
        const double k = x[4];
        sum -= k * std::log(k / m) - std::lgamma(k) + (k - 1.0) * std::log(y) - k * y / m;
        break;
      }
      case ombrix::AmountFamily::mixture: {
        const double w = x[4], a = x[5], b = (1.0 - w * a) / (1.0 - w);
        sum -= std::log(w / (a * m) * std::exp(-y / (a * m)) + (1.0 - w) / (b * m) * std::exp(-y / (b * m)));
        break;
      }
    }
  }
  return std::isfinite(sum) ? sum : 1e300;
}

// The record's log-likelihood of `x` as the generator reads it: narrowed to
// single precision (the day axis gives the likelihood a tooth at whole-day
// locations, which a double-precision location just off the whole day can
// climb and no single-precision one can).
double narrowed_log_likelihood(AmountsObjective objective, std::vector<double> x) {
  for (double& v : x) v = static_cast<float>(v);
  return -amounts_negative_log_likelihood(static_cast<unsigned>(x.size()), x.data(), nullptr, &objective);
}

// The best of `starts` Nelder-Mead searches from random starts over the fit's
// box (each run twice, the second from where the first stopped), as the
// generator reads it.
double independent_amounts_maximum(const ombrix::FitData& data, ombrix::AmountFamily family, int starts) {
  std::vector<double> low{1e-3, -182.5, 5.0, 0.5}, high{1e4, 182.0, 1e4, 14.0};
  if (family == ombrix::AmountFamily::gamma) low.push_back(0.05), high.push_back(50.0);
  if (family == ombrix::AmountFamily::mixture)
    low.insert(low.end(), {0.0, 0.005}), high.insert(high.end(), {0.99, 1.0});
  AmountsObjective objective{&data, family};
  const auto n = static_cast<unsigned>(low.size());
  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(NLOPT_LN_NELDERMEAD, n),
                                                                   &nlopt_destroy);
  nlopt_set_lower_bounds(opt.get(), low.data());
  nlopt_set_upper_bounds(opt.get(), high.data());
  nlopt_set_min_objective(opt.get(), &amounts_negative_log_likelihood, &objective);
  nlopt_set_xtol_rel(opt.get(), 1e-9);
  nlopt_set_maxeval(opt.get(), 20000);
  std::mt19937_64 random(1234u);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double best = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < starts; ++k) {
    std::vector<double> x{
        std::exp(std::log(0.1) + uniform(random) * std::log(1e3)), -182.0 + 364.0 * uniform(random),
        std::exp(std::log(5.0) + uniform(random) * std::log(200.0)), 0.5 + 13.5 * uniform(random)};
    if (family == ombrix::AmountFamily::gamma)
      x.push_back(std::exp(std::log(0.2) + uniform(random) * std::log(25.0)));
    if (family == ombrix::AmountFamily::mixture)
      x.insert(x.end(), {0.05 + 0.9 * uniform(random), 0.02 + 0.9 * uniform(random)});
    double value = 0.0;
    nlopt_optimize(opt.get(), x.data(), &value);
    nlopt_optimize(opt.get(), x.data(), &value);
    best = std::max(best, narrowed_log_likelihood(objective, x));
  }
  return best;
}

// Four years of rain on a quarter of the days all year, exponential about a
// flat-topped volume curve (shape 14, the most the search allows) that covers
// all but a fortnight's dip: its best maximum lies far from the grid of inner
// shapes, where the fit's searches once stopped 2 to 6 units short.
ombrix::FitData flat_topped_record(std::uint64_t seed) {
  const double truth[4] = {8.0, 80.0, 173.0, 14.0};
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  ObservedRecord record;
  for (int y = 0; y < 4; ++y) {
    auto& year = record.years.emplace_back();
    for (int d = 0; d < days_in_year; ++d) {
      double rain = 0.0;
      if (uniform(random) < 0.25)
        rain = std::max(1e-3,
                        std::exponential_distribution<double>(1.0 / test_curve(truth, truth[3], d))(random));
      year[static_cast<std::size_t>(d)] = rain;
    }
  }
  record.usable_days = 4L * days_in_year;
  return ombrix::fit_data(record, 0.0);
}

ombrix::FitData read_fit_data(const char* path) {
  const ombrix::ReadResult read = ombrix::read_observed_file(path, ombrix::ReadSettings{});
  EXPECT_TRUE(read.ok()) << read.error;
  return ombrix::fit_data(read.record);
}

struct AmountsRecord {
  const char* name;
  ombrix::FitData (*data)();
};
void PrintTo(const AmountsRecord& c, std::ostream* os) { *os << c.name; }

class AmountsGlobalStage : public ::testing::TestWithParam<AmountsRecord> {};

// Every amount family, the original model's exponential and the profile's
// mixture and gamma, is fitted within 0.05 log-likelihood units (a tenth of
// the half unit one standard error costs) of the best of 40 independent
// searches from random starts, both as the generator reads them.
TEST_P(AmountsGlobalStage, EveryFamilyReachesTheIndependentMaximum) {
  const ombrix::FitData data = GetParam().data();
  const ombrix::ModelFits fits = ombrix::fit_models(data);
  const ombrix::ProfileFitResult& p = fits.profile;
  const bool mixture_kept = p.profile.amounts == ombrix::AmountFamily::mixture;
  const struct {
    ombrix::AmountFamily family;
    const ombrix::CurveFit& fit;
  } parts[] = {{ombrix::AmountFamily::exponential, fits.original.amounts},
               {ombrix::AmountFamily::mixture, mixture_kept ? p.amounts : p.other_amounts},
               {ombrix::AmountFamily::gamma, mixture_kept ? p.other_amounts : p.amounts}};
  for (const auto& part : parts) {
    const double independent = independent_amounts_maximum(data, part.family, 40);
    // The fit's own figure is the test's likelihood at its parameters (the
    // generator's curve is single-precision: within a rounding per day).
    EXPECT_NEAR(narrowed_log_likelihood({&data, part.family}, part.fit.parameters), part.fit.log_likelihood,
                1e-4);
    EXPECT_GE(part.fit.log_likelihood, independent - 0.05)
        << "family " << static_cast<int>(part.family) << ": fitted shape " << part.fit.parameters[3];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, AmountsGlobalStage,
    ::testing::Values(AmountsRecord{"flat_topped_seed_7", [] { return flat_topped_record(7u); }},
                      AmountsRecord{"flat_topped_seed_8", [] { return flat_topped_record(8u); }},
                      AmountsRecord{"station", [] { return read_fit_data(OMBRIX_TEST_DATA "/station.csv"); }},
                      AmountsRecord{"seattle",
                                    [] { return read_fit_data(OMBRIX_TEST_DATA "/seattle-2012-2015.csv"); }}),
    ombrix_test::RowName());

// Where two maxima of the amounts' likelihood lie on opposite ends of the
// volume shape's box and close, the fit says that the record does not tell
// them apart. On the station's three years a flat top (shape 14) and a cusp
// (0.5) are under a unit apart; on the flat-topped record the cusp is far
// below, and the truth's flat top is identified.
TEST(ShapeModes, SaysWhenTheVolumeCurveIsNotIdentified) {
  const ombrix::FitData station = read_fit_data(OMBRIX_TEST_DATA "/station.csv");
  const ombrix::ModelFits fits = ombrix::fit_models(station);
  for (const ombrix::CurveFit* part : {&fits.original.amounts, &fits.profile.amounts}) {
    EXPECT_EQ(ombrix::limit_place(*part, 3), ombrix::LimitPlace::on_high) << part->parameters[3];
    EXPECT_FALSE(part->shape_modes.identified);
    EXPECT_NEAR(part->shape_modes.rival_shape, 0.5, 1e-3);
    EXPECT_LE(part->shape_modes.rival_gain, 0.0);
    EXPECT_GT(part->shape_modes.rival_gain, -ombrix::clearly_better);
  }
  const ombrix::FitResult flat = ombrix::fit_parameters(flat_topped_record(8u).totals);
  EXPECT_EQ(ombrix::limit_place(flat.amounts, 3), ombrix::LimitPlace::on_high) << flat.amounts.parameters[3];
  EXPECT_TRUE(flat.amounts.shape_modes.identified) << flat.amounts.shape_modes.rival_gain;
}

// Two years of every day usable, dry but for `rain` (mm) on the days given.
DayTotals two_years_with(std::initializer_list<std::pair<std::size_t, double>> rain) {
  DayTotals t;
  t.days.fill(2.0);
  for (const auto& [day, mm] : rain) {
    t.wet_days[day] += 1.0;
    t.wet_rain[day] += mm;
  }
  return t;
}

struct SumsCase {
  const char* name;
  DayTotals totals;
  bool finite;
};
void PrintTo(const SumsCase& c, std::ostream* os) { *os << c.name; }

class SumsAreFinite : public ::testing::TestWithParam<SumsCase> {};

// The fit forms sums over the days of the year (its starting windows, its
// likelihoods): a record is taken only when every such sum is a number.
TEST_P(SumsAreFinite, OnlyWhenEverySumOverTheYearIs) {
  EXPECT_EQ(ombrix::sums_are_finite(GetParam().totals), GetParam().finite);
}

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Records, SumsAreFinite,
    ::testing::Values(SumsCase{"ordinary", two_years_with({{0, 12.5}, {200, 3.0}}), true},
                      // Each day's sum is finite, a window over both is not.
                      SumsCase{"two_days_of_1e308", two_years_with({{0, 1e308}, {1, 1e308}}), false},
                      // Finite, but without the room a sum in another order may need.
                      SumsCase{"one_day_of_1e308", two_years_with({{0, 1e308}}), false},
                      SumsCase{"two_days_of_1e300", two_years_with({{0, 1e300}, {1, 1e300}}), true},
                      SumsCase{"infinite_rain", two_years_with({{0, inf}}), false},
                      SumsCase{"rain_not_a_number", two_years_with({{0, nan}}), false},
                      SumsCase{"negative_rain", two_years_with({{0, 5.0}, {1, -1.0}}), false},
                      SumsCase{"days_not_a_number",
                               [] {
                                 DayTotals totals = two_years_with({{0, 5.0}});
                                 totals.days[100] = nan;
                                 return totals;
                               }(),
                               false}),
    ombrix_test::RowName());

// A record whose sums are not numbers reaches no optimiser (NLopt's BOBYQA,
// given a step that is not finite, writes past the parameter vector): both
// parts come back unfitted, with the reason, and nothing on them is a number.
TEST(FitParameters, SumsThatAreNotFiniteAreNotSearched) {
  const FitResult fit = ombrix::fit_parameters(two_years_with({{0, 1e308}, {1, 1e308}}));
  for (const ombrix::CurveFit* part : {&fit.occurrence, &fit.amounts}) {
    EXPECT_FALSE(part->converged);
    EXPECT_EQ(part->status, "not fitted: the record's sums are not finite numbers");
    ASSERT_EQ(part->limits.low.size(), part->parameters.size());
    for (std::size_t i = 0; i < part->parameters.size(); ++i)
      EXPECT_EQ(ombrix::limit_place(*part, i), ombrix::LimitPlace::not_finite) << "parameter " << i;
  }
  std::vector<int> fields;
  for (const ombrix::LimitHit& hit : ombrix::limit_hits(fit)) {
    EXPECT_EQ(hit.place, ombrix::LimitPlace::not_finite) << "field " << hit.field;
    fields.push_back(hit.field);
  }
  EXPECT_EQ(fields, (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
}

// Both models alike: the profile's parts, too, come back unfitted, every
// parameter not a number, and so do the AICs.
TEST(FitModels, SumsThatAreNotFiniteAreNotSearched) {
  ombrix::FitData data;
  data.totals = two_years_with({{0, 1e308}, {1, 1e308}});
  data.wet = {{0, 1e308}, {1, 1e308}};
  const ombrix::ModelFits fits = ombrix::fit_models(data);
  for (const ombrix::CurveFit* part : {&fits.profile.occurrence, &fits.profile.amounts}) {
    EXPECT_FALSE(part->converged);
    EXPECT_EQ(part->status, "not fitted: the record's sums are not finite numbers");
  }
  std::vector<int> fields;
  for (const ombrix::LimitHit& hit : ombrix::limit_hits(fits.profile)) {
    EXPECT_EQ(hit.place, ombrix::LimitPlace::not_finite) << "field " << hit.field;
    fields.push_back(hit.field);
  }
  EXPECT_EQ(fields, (std::vector<int>{0, 1, 2, 9, 4, 5, 6, 7, 10, 11}));
  EXPECT_TRUE(std::isnan(fits.original_aic));
  EXPECT_TRUE(std::isnan(fits.profile_aic));
}

// Rain heavier than the box of the amounts' search allows (days of 1e7 mm) is
// searched from within the box and fitted on its upper limit, which the fit
// then reports, instead of a search refused for a first step wider than the
// box.
TEST(FitParameters, RainBeyondTheBoxIsFittedOnItsLimit) {
  const FitResult fit = ombrix::fit_parameters(two_years_with({{150, 1e7}, {151, 2e7}, {160, 1e7}}));
  EXPECT_TRUE(fit.amounts.converged) << fit.amounts.status;
  EXPECT_EQ(fit.amounts.parameters[0], 1e6);
  bool amplitude_on_limit = false;
  for (const ombrix::LimitHit& hit : ombrix::limit_hits(fit)) {
    EXPECT_NE(hit.place, ombrix::LimitPlace::not_finite) << "field " << hit.field;
    if (hit.field == 4) {
      amplitude_on_limit = true;
      EXPECT_EQ(hit.place, ombrix::LimitPlace::on_high);
      EXPECT_EQ(hit.limit, 1e6);
    }
  }
  EXPECT_TRUE(amplitude_on_limit);
}

// A value is on a limit when the generator, reading it in single precision,
// would read the limit.
TEST(LimitPlace, AsTheGeneratorReadsTheValue) {
  ombrix::CurveFit part;
  part.limits = {{1e-6, -182.5, 5.0}, {1.0 - 1e-9, 365.0, 1e4}};
  const struct {
    std::vector<double> parameters;
    ombrix::LimitPlace place[3];
  } cases[] = {
      {{0.3, 100.0, 40.0},
       {ombrix::LimitPlace::inside, ombrix::LimitPlace::inside, ombrix::LimitPlace::inside}},
      // 1 - 1e-9 and 1 - 1e-10 both read as 1.
      {{1.0 - 1e-10, -182.5, 5.0},
       {ombrix::LimitPlace::on_high, ombrix::LimitPlace::on_low, ombrix::LimitPlace::on_low}},
      {{1e-7, 365.0, 1e4},
       {ombrix::LimitPlace::on_low, ombrix::LimitPlace::on_high, ombrix::LimitPlace::on_high}},
      {{nan, inf, 5.0001},
       {ombrix::LimitPlace::not_finite, ombrix::LimitPlace::not_finite, ombrix::LimitPlace::inside}},
      // A search that stops a rounding step short of its limit is on it.
      {{0.9999999, -182.4999, 5.00003},
       {ombrix::LimitPlace::on_high, ombrix::LimitPlace::on_low, ombrix::LimitPlace::on_low}},
  };
  for (const auto& c : cases) {
    part.parameters = c.parameters;
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(ombrix::limit_place(part, i), c.place[i])
          << "value " << c.parameters[i] << " of parameter " << i;
  }
}

// The likelihoods' fast forms give the plain formulas' values to the last
// bit: the fit's every digit rests on that.

// The seasonal curve as written plainly: fmod for the placement, both powers.
double plain_curve(double amplitude, double location, double width, double shape, int day) {
  double x = static_cast<double>(day) + (182.0 - location);
  x = std::fmod(x, 365.0) + (location - 182.0);
  const double distance = std::fabs(x - location);
  const double power = shape == 2.0 ? distance * distance : std::pow(distance, shape);
  return amplitude * std::exp(-power / (2.0 * (shape == 2.0 ? width * width : std::pow(width, shape))));
}

// Equal as bits, or both NaN.
bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

struct CurveCase {
  const char* name;
  double amplitude, location, width, shape;
};
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class PeakCurveDays : public ::testing::TestWithParam<CurveCase> {};

TEST_P(PeakCurveDays, EqualsThePlainFormulaOnEveryDay) {
  const CurveCase& c = GetParam();
  const ombrix::fit_detail::PeakCurve curve(c.amplitude, c.location, c.width, c.shape);
  for (int d = 0; d < days_in_year; ++d) {
    const double plain = plain_curve(c.amplitude, c.location, c.width, c.shape, d);
    ASSERT_TRUE(same_value(curve.at(d), plain)) << "day " << d << ": " << curve.at(d) << " against " << plain;
    ASSERT_TRUE(same_value(ombrix::fit_detail::curve(c.amplitude, c.location, c.width, c.shape, d), plain))
        << "day " << d;
  }
}

// Locations on both ends of the search's box and of the wrap, whole days
// (where the placement lands on 365 exactly) and between, and beyond the box
// (which only the general remainder places).
INSTANTIATE_TEST_SUITE_P(Placements, PeakCurveDays,
                         ::testing::Values(CurveCase{"lowest_location", 0.3, -182.5, 40.0, 2.0},
                                           CurveCase{"whole_negative_location", 0.3, -182.0, 40.0, 2.0},
                                           CurveCase{"just_below_zero", 0.3, -0.5, 60.0, 2.0},
                                           CurveCase{"zero", 0.3, 0.0, 60.0, 2.0},
                                           CurveCase{"fraction_of_a_day", 12.0, 0.3, 100.0, 8.0},
                                           CurveCase{"just_below_the_wrap", 12.0, 181.999, 100.0, 0.6},
                                           CurveCase{"the_wrap", 12.0, 182.0, 100.0, 4.0},
                                           CurveCase{"past_the_wrap", 12.0, 182.5, 30.0, 1.0},
                                           CurveCase{"late", 0.6, 364.7, 15.0, 2.0},
                                           CurveCase{"highest_location", 0.6, 365.0, 400.0, 14.0},
                                           CurveCase{"far_below_the_box", 0.6, -400.25, 50.0, 2.0},
                                           CurveCase{"far_above_the_box", 0.6, 800.75, 50.0, 3.0},
                                           CurveCase{"not_a_number", 0.6,
                                                     std::numeric_limits<double>::quiet_NaN(), 50.0, 2.0}),
                         ombrix_test::RowName{});

// The mixture's density summed over the rainy days as written plainly: the
// rates per rainy day, both exponentials.
double plain_mixture(const ombrix::FitData& data, const double* x) {
  const double w = x[4], a = x[5], b = (1.0 - w * a) / (1.0 - w);
  double sum = 0.0;
  for (const ombrix::WetDay& day : data.wet) {
    const double mean = std::max(plain_curve(x[0], x[1], x[2], x[3], day.day), ombrix::fit_detail::tiny);
    const double light = 1.0 / (a * mean), heavy = 1.0 / (b * mean);
    const double el = -day.rain * light, eh = -day.rain * heavy;
    const double top = std::max(el, eh);
    sum += top + std::log(w * light * std::exp(el - top) + (1.0 - w) * heavy * std::exp(eh - top));
  }
  return sum;
}

struct MixtureCase {
  const char* name;
  std::array<double, 6> x;  // the volume curve, then w and a
};
void PrintTo(const MixtureCase& c, std::ostream* os) { *os << c.name; }

class MixtureSum : public ::testing::TestWithParam<MixtureCase> {};

// 30 years of the original model, more than one block of rainy days, with a
// drizzle and a deluge added.
const ombrix::FitData& mixture_record() {
  static const ombrix::FitData data = [] {
    ObservedRecord record = simulate(RAINPARAMETERS(800, 0.0f), 30, 20270102u);
    record.years[3][100] = 1e-3;
    record.years[7][200] = 900.0;
    return ombrix::fit_data(record, 0.0);
  }();
  return data;
}

TEST_P(MixtureSum, EqualsThePlainSumWithAndWithoutTheCurvesCache) {
  const MixtureCase& c = GetParam();
  const ombrix::FitData& data = mixture_record();
  ASSERT_GT(data.wet.size(), 1000u);
  const ombrix::fit_detail::ProfileData all = ombrix::fit_detail::profile_data(data);
  const double plain = plain_mixture(data, c.x.data());
  const double fast = ombrix::fit_detail::mixture_log_likelihood(all, c.x.data());
  EXPECT_TRUE(same_value(fast, plain)) << fast << " against " << plain;
  ombrix::fit_detail::VolumeCurveCache cache;
  for (int twice = 0; twice < 2; ++twice) {
    const double cached = ombrix::fit_detail::mixture_log_likelihood(all, c.x.data(), cache);
    EXPECT_TRUE(same_value(cached, plain))
        << "evaluation " << twice << ": " << cached << " against " << plain;
  }
}

// Both components far apart and nearly equal, a weight of 0 and of the box's
// top, a light share of 1 (the two the same: both exponents the larger), and
// volumes so small or so large that one component's exponential underflows
// on most days.
INSTANTIATE_TEST_SUITE_P(
    Mixtures, MixtureSum,
    ::testing::Values(MixtureCase{"typical", {12.0, 176.0, 100.0, 8.0, 0.5, 0.3}},
                      MixtureCase{"nearly_one_component", {12.0, 176.0, 100.0, 8.0, 0.5, 0.95}},
                      MixtureCase{"equal_components", {12.0, 176.0, 100.0, 8.0, 0.5, 1.0}},
                      MixtureCase{"no_light_weight", {12.0, 176.0, 100.0, 8.0, 0.0, 0.5}},
                      MixtureCase{"extreme_mixture", {12.0, 176.0, 100.0, 8.0, 0.99, 0.005}},
                      MixtureCase{"tiny_volume", {1e-6, -100.0, 30.0, 2.0, 0.7, 0.2}},
                      MixtureCase{"narrow_peak", {20.0, 100.0, 5.0, 14.0, 0.7, 0.2}},
                      MixtureCase{"huge_volume", {1e6, 300.0, 1e4, 0.5, 0.3, 0.6}}),
    ombrix_test::RowName{});

// Along a search's path, the cache gives each point's own value whichever of
// the parameters moved, back to an earlier curve too, and past a curve whose
// power overflows (no value) and back.
TEST(VolumeCurveCache, FollowsEveryChangeOfTheParameters) {
  const ombrix::FitData& data = mixture_record();
  const ombrix::fit_detail::ProfileData all = ombrix::fit_detail::profile_data(data);
  const std::vector<std::array<double, 6>> path = {
      {12.0, 176.0, 100.0, 8.0, 0.5, 0.3},  {12.0, 176.0, 100.0, 8.0, 0.6, 0.3},
      {12.0, 176.0, 100.0, 8.0, 0.6, 0.25}, {12.5, 176.0, 100.0, 8.0, 0.6, 0.25},
      {12.5, 170.0, 100.0, 8.0, 0.6, 0.25}, {12.5, 170.0, 90.0, 8.0, 0.6, 0.25},
      {12.5, 170.0, 90.0, 7.0, 0.6, 0.25},  {12.0, 176.0, 100.0, 8.0, 0.5, 0.3},
      {12.0, 176.0, 1e4, 14.0, 0.5, 0.3},   {12.0, 176.0, 100.0, 8.0, 0.5, 0.3},
  };
  ombrix::fit_detail::VolumeCurveCache mixture_cache, gamma_cache;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const double* x = path[i].data();
    const double mixture = ombrix::fit_detail::mixture_log_likelihood(all, x);
    EXPECT_TRUE(same_value(ombrix::fit_detail::mixture_log_likelihood(all, x, mixture_cache), mixture))
        << "point " << i;
    const double gamma = ombrix::fit_detail::gamma_log_likelihood(all, x);
    EXPECT_TRUE(same_value(ombrix::fit_detail::gamma_log_likelihood(all, x, gamma_cache), gamma))
        << "point " << i;
    EXPECT_EQ(std::isinf(mixture), i == 8) << "point " << i << ": " << mixture;
  }
}

}  // namespace
