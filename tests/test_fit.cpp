#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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

}  // namespace
