#include "report/fit_validation.h"

#include <gtest/gtest.h>

#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/profile.h"
#include "support/param_name.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using ombrix::GaugeResolution;

// The resolution of a record's amounts: the coarsest usual gauge step that
// divides every amount as written.
struct ResolutionCase {
  const char* name;
  std::vector<double> amounts;
  double step;   // 0: none
  int decimals;  // when a step is found
};

class RecordResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(RecordResolution, FindsTheCoarsestStep) {
  const ResolutionCase& c = GetParam();
  std::vector<double> amounts;
  // Read as a record's amounts are: into single precision first.
  for (const double v : c.amounts) amounts.push_back(static_cast<float>(v));
  const GaugeResolution gauge = ombrix::record_resolution(amounts);
  EXPECT_EQ(gauge.step, c.step);
  if (c.step != 0.0) {
    EXPECT_EQ(gauge.decimals, c.decimals);
  }
  EXPECT_EQ(gauge.name.empty(), c.step == 0.0) << gauge.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordResolution,
    testing::Values(
        // Hundredths of an inch written in tenths of a millimetre, as US
        // stations' tables are: 0.3 is one hundredth, 1.0 four, 5.1 twenty.
        ResolutionCase{
            "HundredthsOfAnInchInTenths", {0.3, 0.5, 0.8, 1.0, 1.3, 2.5, 5.1, 25.4, 50.8}, 0.254, 1},
        ResolutionCase{"HundredthsOfAnInchExact", {0.254, 0.508, 0.762, 12.7}, 0.254, 3},
        ResolutionCase{"HundredthsOfAnInchInHundredths", {0.25, 0.51, 0.76, 1.02, 12.7}, 0.254, 2},
        // 0.1 and 0.4 are no hundredth of an inch in tenths.
        ResolutionCase{"TenthsOfAMillimetre", {0.1, 0.3, 0.4, 0.8, 12.3}, 0.1, 1},
        ResolutionCase{"FifthsOfAMillimetre", {0.2, 0.4, 0.6, 1.0, 7.8}, 0.2, 1},
        ResolutionCase{"HalfMillimetres", {0.5, 1.0, 1.5, 5.0}, 0.5, 1},
        ResolutionCase{"WholeMillimetres", {1.0, 2.0, 7.0, 113.0}, 1.0, 0},
        ResolutionCase{"HundredthsOfAMillimetre", {0.01, 0.37, 4.02}, 0.01, 2},
        ResolutionCase{"Continuous", {0.1234567, 3.5, 8.25}, 0.0, 0}, ResolutionCase{"NoAmount", {}, 0.0, 0}),
    ombrix_test::RowName{});

// A draw is recorded as the gauge records it: to the nearest step, written to
// the gauge's decimals; below half a step it is 0 (a dry day).
TEST(RecordedAmount, NearestStepAsWritten) {
  const GaugeResolution inches_in_tenths{0.254, 1, "0.254 mm (0.01 in)"};
  const struct {
    double drawn, recorded;
  } cases[] = {{0.1, 0.0}, {0.2, 0.3}, {0.38, 0.3}, {0.4, 0.5}, {1.1, 1.0}, {5.0, 5.1}, {25.3, 25.4}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ombrix::recorded(c.drawn, inches_in_tenths), c.recorded) << c.drawn;
  EXPECT_EQ(ombrix::recorded(0.123, GaugeResolution{}), 0.123);  // none: as drawn
}

// Years of a record drawn from the model itself in the program's own format,
// each wet day's rain recorded in hundredths of an inch written in tenths of
// a millimetre, as a US station's table has it.
std::string recorded_record(const RAINPARAMETERS& p, int years, std::uint32_t seed) {
  RAINPARAMETERS record = p;
  Ombrix generator(&record, seed);
  std::string text = "yr\tday\train\n";
  char line[64];
  for (int year = 0; year < years; ++year) {
    generator.drawYear();
    for (int d = 0; d < days_in_year; ++d) {
      const double hundredths = std::round(static_cast<double>(generator.getRain(d)) / 0.254);
      std::snprintf(line, sizeof line, "%d\t%d\t%.1f\n", year, d, hundredths * 0.254);
      text += line;
    }
  }
  return text;
}

// A record in 0.254 mm steps drawn from the model is the model: its KS test
// against the model's own draws, recorded alike, rejects at the 5 % level in
// about 5 % of records (fewer: the test of tied samples is conservative).
// Against continuous draws every one of these 100-year records is rejected,
// by its steps alone. Of 20 records, binomially 1 +- 0.97 reject; more than
// 4 (3.4 standard deviations) is a fault.
TEST(FitValidation, RecordedRecordOfTheModelIsNotRejected) {
  const RAINPARAMETERS p(400, 0.0f);
  constexpr int records = 20;
  constexpr int years = 100;
  constexpr int simulated_years = 1000;
  int rejected = 0;
  std::string p_values;
  for (std::uint32_t seed = 1; seed <= records; ++seed) {
    const ombrix::ReadResult read =
        ombrix::read_observed(recorded_record(p, years, 7000u + seed), "model.txt", ombrix::ReadSettings{});
    ASSERT_TRUE(read.ok()) << read.error;
    const ombrix::FitValidation v =
        ombrix::fit_validation(read.record, ombrix::MonthDay{8, 1}, p, ombrix::Profile{}, simulated_years);
    EXPECT_EQ(v.gauge.step, 0.254);
    EXPECT_EQ(v.gauge.decimals, 1);
    for (const ombrix::FigureRow& row : v.rows)
      if (row.id == "wet_day_rain_ks_p_value") {
        p_values += ' ' + std::to_string(row.first);
        if (row.first < 0.05) ++rejected;
      }
  }
  EXPECT_LE(rejected, 4) << "p-values:" << p_values;
}

}  // namespace
