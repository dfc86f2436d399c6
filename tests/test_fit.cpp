#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "support/param_name.h"

namespace {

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
  };
  for (const auto& c : cases) {
    part.parameters = c.parameters;
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(ombrix::limit_place(part, i), c.place[i])
          << "value " << c.parameters[i] << " of parameter " << i;
  }
}

}  // namespace
