// Dry-spell memory: the two chances after a dry day, the spells and wet-day
// share the generator then draws against their closed forms, the leap day's
// place in the chain, and the fit's round trip with its choice by AIC.
#include "model/dry_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fit/dry_memory_fit.h"
#include "fit/fit.h"
#include "model/Ombrix.h"
#include "model/expectations.h"
#include "model/profile.h"
#include "support/param_name.h"

namespace {

using ombrix::DryChances;
using ombrix::Profile;

struct ChanceCase {
  const char* name;
  double q;  // the first-order chance after a dry day
  double m;
  bool held;  // whether q2 is held at 1
};
void PrintTo(const ChanceCase& c, std::ostream* os) { *os << c.name; }

class Chances : public testing::TestWithParam<ChanceCase> {};

// Both chances are chances, their ratio is m unless q2 is held at 1, and
// the mean dry spell 1 + (1 - q1)/q2 is the first-order chain's 1/q, so the
// stationary wet share keeps its meaning.
TEST_P(Chances, KeepTheMeanDrySpellAndTheRatio) {
  const ChanceCase& c = GetParam();
  const DryChances d = ombrix::dry_chances(c.q, c.m);
  EXPECT_GE(d.after_one, 0.0);
  EXPECT_LE(d.after_one, 1.0);
  EXPECT_GT(d.after_more, 0.0);
  EXPECT_LE(d.after_more, 1.0);
  EXPECT_NEAR(1.0 + (1.0 - d.after_one) / d.after_more, 1.0 / c.q, 1e-12 / c.q)
      << "q1 " << d.after_one << ", q2 " << d.after_more;
  if (c.held) {
    EXPECT_EQ(d.after_more, 1.0);
    EXPECT_LT(d.after_more / d.after_one, c.m);
  } else {
    EXPECT_NEAR(d.after_more / d.after_one, c.m, 1e-12 * c.m);
  }
  // The shares of every length sum to 1 and their mean is 1/q.
  double total = 0.0, mean = 0.0;
  for (int days = 1; days < 20000; ++days) {
    const double share = ombrix::dry_spell_share(c.q, c.m, days);
    total += share;
    mean += days * share;
  }
  EXPECT_NEAR(total, 1.0, 1e-9);
  EXPECT_NEAR(mean, 1.0 / c.q, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(DryMemory, Chances,
                         testing::Values(ChanceCase{"fewer_one_day_spells", 0.25, 2.0, false},
                                         ChanceCase{"more_one_day_spells", 0.25, 0.5, false},
                                         ChanceCase{"first_order", 0.3, 1.0, false},
                                         ChanceCase{"smallest_ratio", 0.1, 0.01, false},
                                         ChanceCase{"largest_ratio", 0.1, 100.0, false},
                                         ChanceCase{"wet_climate_below_the_hold", 0.7, 1.5, false},
                                         ChanceCase{"wet_climate_held_at_one", 0.7, 5.0, true},
                                         ChanceCase{"rare_rain", 0.002, 3.0, false}),
                         ombrix_test::RowName());

TEST(DryMemory, OffAndCutDaysAreTheFirstOrderChainExactly) {
  for (const double q : {0.0, 1e-9, 0.1, 0.3333333333333333, 0.5, 0.9, 1.0}) {
    const DryChances d = ombrix::dry_chances(q, ombrix::no_dry_memory);
    EXPECT_EQ(d.after_one, q);
    EXPECT_EQ(d.after_more, q);
  }
  // A day below the occurrence cut (q = 0) stays never rainy.
  const DryChances cut = ombrix::dry_chances(0.0, 3.0);
  EXPECT_EQ(cut.after_one, 0.0);
  EXPECT_EQ(cut.after_more, 0.0);
}

struct RangeCase {
  const char* name;
  float m;
  bool usable;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
class Range : public testing::TestWithParam<RangeCase> {};

TEST_P(Range, CheckProfileKeepsTheRatioInItsRange) {
  Profile p;
  p.persistence = 0.3f;
  p.dry_memory = GetParam().m;
  const std::optional<ombrix::ProfileProblem> problem = ombrix::check_profile(p);
  EXPECT_EQ(!problem, GetParam().usable);
  if (problem) {
    EXPECT_EQ(problem->field, ombrix::ProfileProblem::Field::dry_memory);
    EXPECT_STREQ(ombrix::profile_field_name(problem->field), "dry memory");
  }
  EXPECT_FALSE(ombrix::is_original(p));
}

INSTANTIATE_TEST_SUITE_P(DryMemory, Range,
                         testing::Values(RangeCase{"one", 1.0f, true}, RangeCase{"lowest", 0.01f, true},
                                         RangeCase{"highest", 100.0f, true},
                                         RangeCase{"below", 0.0099f, false}, RangeCase{"zero", 0.0f, false},
                                         RangeCase{"negative", -1.0f, false},
                                         RangeCase{"above", 100.5f, false},
                                         RangeCase{"infinite", INFINITY, false},
                                         RangeCase{"not_a_number", NAN, false}),
                         ombrix_test::RowName());

TEST(DryMemory, WithoutPersistenceOrMemoryTheProfileIsTheOriginal) {
  Profile p;
  EXPECT_TRUE(ombrix::is_original(p));
  p.dry_memory = 0.5f;
  EXPECT_FALSE(ombrix::is_original(p));
}

// A generator with a constant chance p on every day (its curves set flat).
struct FlatRun {
  RAINPARAMETERS record{500, 0.0f};
  Ombrix generator;
  FlatRun(float p, const Profile& profile, std::uint32_t seed) : generator(&record, seed, profile) {
    ombrix::DaySeries probability;
    ombrix::DaySeries volume;
    probability.fill(p);
    volume.fill(5.0f);
    generator.setCurves(probability, volume);
  }
};

struct SpellCase {
  const char* name;
  float p;
  float r;
  float m;
};
void PrintTo(const SpellCase& c, std::ostream* os) { *os << c.name; }
class Spells : public testing::TestWithParam<SpellCase> {};

// Under a constant chance the generator's dry spells follow the closed form
// (q1 for one day, (1 - q1)(1 - q2)^(n-2) q2 beyond), each share within four
// binomial standard errors over the whole spells of 3,000 years, and its wet
// share stays p within four standard errors of the mean of nearly
// independent years.
TEST_P(Spells, FollowTheClosedForm) {
  const SpellCase& c = GetParam();
  Profile profile;
  profile.persistence = c.r;
  profile.dry_memory = c.m;
  FlatRun run(c.p, profile, 20270102u);
  constexpr int years = 3000;
  constexpr int longest = 6;
  std::vector<double> counts(longest + 1, 0.0);  // spells of 1..longest-1 days, then longer
  double spells = 0.0;
  std::vector<double> wet_share;
  int length = 0;
  bool started = false;  // the first spell's start is not seen
  for (int y = 0; y < years; ++y) {
    run.generator.drawYear();
    int wet = 0;
    for (int d = 0; d < days_in_year; ++d) {
      if (!run.generator.isRainyDay(d)) {
        ++length;
        continue;
      }
      ++wet;
      if (started && length > 0) {
        counts[static_cast<std::size_t>(std::min(length, longest))] += 1.0;
        spells += 1.0;
      }
      started = true;
      length = 0;
    }
    wet_share.push_back(static_cast<double>(wet) / days_in_year);
  }
  const double q = ombrix::wet_after_dry_chance(static_cast<double>(c.p), static_cast<double>(c.r));
  double tail = 1.0;
  for (int days = 1; days < longest; ++days) {
    const double expected = ombrix::dry_spell_share(q, static_cast<double>(c.m), days);
    tail -= expected;
    const double observed = counts[static_cast<std::size_t>(days)] / spells;
    EXPECT_NEAR(observed, expected, 4.0 * std::sqrt(expected * (1.0 - expected) / spells))
        << days << "-day spells";
  }
  const double observed_tail = counts[longest] / spells;
  EXPECT_NEAR(observed_tail, tail, 4.0 * std::sqrt(tail * (1.0 - tail) / spells)) << "longer spells";

  double mean = 0.0;
  for (const double s : wet_share) mean += s;
  mean /= years;
  double variance = 0.0;
  for (const double s : wet_share) variance += (s - mean) * (s - mean);
  variance /= years - 1;
  EXPECT_NEAR(mean, static_cast<double>(c.p), 4.0 * std::sqrt(variance / years));
}

INSTANTIATE_TEST_SUITE_P(DryMemory, Spells,
                         testing::Values(SpellCase{"more_one_day_spells", 0.35f, 0.3f, 0.5f},
                                         SpellCase{"fewer_one_day_spells", 0.35f, 0.3f, 2.0f},
                                         SpellCase{"independent_days_with_memory", 0.2f, 0.0f, 0.3f},
                                         SpellCase{"wet_climate_held_at_one", 0.85f, 0.0f, 6.0f},
                                         SpellCase{"first_order", 0.3f, 0.4f, 1.0f}),
                         ombrix_test::RowName());

// The leap day follows the chain's state after the day before it: the
// threshold after a rainy day, after one dry day or after two or more, with
// the states read here from the year's rain.
TEST(DryMemory, TheLeapDayFollowsTheTwoDaysBefore) {
  Profile profile;
  profile.persistence = 0.3f;
  profile.dry_memory = 0.2f;
  FlatRun run(0.4f, profile, 7u);
  TAV_RNG::RNG leaps(ombrix::leap_stream_seed(7u));
  const double p = 0.4f;
  const double r = 0.3f;
  const DryChances dry = ombrix::dry_chances(ombrix::wet_after_dry_chance(p, r), 0.2f);
  int seen[3] = {0, 0, 0};
  bool before_wet = false;  // day 364 of the year before
  for (int y = 0; y < 600; ++y) {
    run.generator.drawYear();
    const int day = y % days_in_year;
    const bool wet = run.generator.isRainyDay(day);
    const bool dry_before = day > 0 ? !run.generator.isRainyDay(day - 1) : (y > 0 && !before_wet);
    const int state = wet ? 0 : (dry_before ? 2 : 1);
    const double threshold =
        state == 0 ? ombrix::wet_after_wet_chance(p, r) : (state == 1 ? dry.after_one : dry.after_more);
    TAV_RNG::RNG copy = leaps;
    const double u = copy.rand_halfclosed01();
    const float rain = ombrix::leap_day_rain(run.generator, day, leaps);
    EXPECT_EQ(rain > 0.0f, u < threshold) << "year " << y << ", day " << day << ", state " << state;
    if (y > 0) ++seen[state];
    before_wet = run.generator.isRainyDay(days_in_year - 1);
  }
  for (const int n : seen) EXPECT_GT(n, 20);
}

// A record drawn by a chain written here, apart from the generator: each
// day rainy given the two days before, with exponential amounts.
ombrix::ObservedRecord simulate(const RAINPARAMETERS& truth, float r, float m, int years,
                                std::uint64_t seed) {
  const ombrix::DayCurves curves = ombrix::day_curves(truth);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  ombrix::ObservedRecord record;
  int before = -1;       // none yet, dry (0) or rainy (1)
  bool two_dry = false;  // the day before and the one before that dry
  for (int y = 0; y < years; ++y) {
    auto& year = record.years.emplace_back();
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double p = curves.rain_probability[d];
      double chance = p;
      if (before == 1) {
        chance = p == 0.0 ? 0.0 : p + r * (1.0 - p);
      } else if (before == 0) {
        // q1 = q / (q + m (1 - q)) after one dry day, m q1 after more, at most 1.
        const double q = p * (1.0 - r);
        const double once = q / (q + m * (1.0 - q));
        const double more = m * once;
        chance = more <= 1.0 ? (two_dry ? more : once) : (two_dry ? 1.0 : (2.0 * q - 1.0) / q);
      }
      const bool wet = uniform(random) < chance;
      year[d] =
          wet ? std::max(std::exponential_distribution<double>(1.0 / curves.mean_rain[d])(random), 1e-12)
              : 0.0;
      two_dry = before == 0 && !wet;
      before = wet ? 1 : 0;
    }
  }
  record.usable_days = static_cast<long>(years) * days_in_year;
  return record;
}

struct TripCase {
  const char* name;
  float r;
  float m;
  bool kept;  // whether AIC keeps the memory
};
void PrintTo(const TripCase& c, std::ostream* os) { *os << c.name; }
class FitTrip : public testing::TestWithParam<TripCase> {};

// A long record of a known chain gives its ratio and persistence back within
// four standard errors of the fit's own, a likelihood at least the truth's,
// and the memory is kept by AIC exactly when the chain has it (the record
// without it keeps the first-order chain: a chance of 0.84 by the criterion,
// fixed by the seed).
TEST_P(FitTrip, RecoversTheRatio) {
  const TripCase& c = GetParam();
  const RAINPARAMETERS truth(700, 0.0f);
  const ombrix::FitData data = ombrix::fit_data(simulate(truth, c.r, c.m, 80, 20270102u), 0.0);
  const ombrix::ModelFits fits = ombrix::fit_models(data);
  const ombrix::ProfileFitResult& fit = fits.profile;
  EXPECT_EQ(fit.memory_kept, c.kept) << "AIC " << fit.memory_aic << " with, " << fit.first_order_aic
                                     << " without";
  const ombrix::CurveFit& memory = fit.memory_kept ? fit.occurrence : fit.memory_occurrence;
  ASSERT_EQ(memory.parameters.size(), 5u);
  EXPECT_TRUE(memory.converged) << memory.status;
  const double truth_ll = ombrix::memory_log_likelihood(data, truth, c.r, c.m, true);
  EXPECT_GE(memory.log_likelihood, truth_ll - 1e-6);
  const struct {
    const char* name;
    std::size_t i;
    double truth;
  } checks[] = {{"persistence", 3, c.r}, {"dry memory", 4, c.m}};
  for (const auto& check : checks) {
    const double e = memory.standard_errors[check.i];
    ASSERT_TRUE(std::isfinite(e)) << check.name;
    EXPECT_LE(std::fabs(memory.parameters[check.i] - check.truth), 4.0 * e)
        << check.name << ": fitted " << memory.parameters[check.i] << ", true " << check.truth
        << ", standard error " << e;
  }
  if (c.kept) {
    EXPECT_EQ(fit.profile.dry_memory, static_cast<float>(memory.parameters[4]));
    EXPECT_EQ(fit.first_order_occurrence.parameters.size(), 4u);
  } else {
    EXPECT_EQ(fit.profile.dry_memory, ombrix::no_dry_memory);
  }
}

INSTANTIATE_TEST_SUITE_P(DryMemory, FitTrip,
                         testing::Values(TripCase{"more_one_day_spells", 0.3f, 0.55f, true},
                                         TripCase{"fewer_one_day_spells", 0.3f, 1.8f, true},
                                         TripCase{"first_order_chain", 0.3f, 1.0f, false}),
                         ombrix_test::RowName());

// With m = 1 the likelihood is the first-order chain's, bit for bit.
TEST(DryMemory, TheLikelihoodWithoutMemoryIsTheFirstOrderOne) {
  const RAINPARAMETERS truth(500, 0.0f);
  const ombrix::FitData data = ombrix::fit_data(simulate(truth, 0.4f, 1.0f, 6, 5u), 0.0);
  for (const bool cut : {false, true})
    EXPECT_EQ(ombrix::memory_log_likelihood(data, truth, 0.4, 1.0, cut),
              ombrix::markov_log_likelihood(data, truth, 0.4, cut));
}

}  // namespace

namespace {

// Sums over years of a simulation: totals, rainy days, dry days and
// wet-spell starts (a rainy day after a dry one), pairs after a dry day.
struct YearSums {
  std::vector<double> total, wet, dry, starts, after_dry;
};

struct FigureCase {
  const char* name;
  int map;
  float r;
  float m;
};
void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }
class Figures : public testing::TestWithParam<FigureCase> {};

double mean_of(const std::vector<double>& v) {
  double s = 0.0;
  for (const double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// The standard error of sum(a) / sum(b) over nearly independent years, by
// the delta method.
double ratio_error(const std::vector<double>& a, const std::vector<double>& b) {
  const double ratio = mean_of(a) / mean_of(b);
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - ratio * b[i]) * (a[i] - ratio * b[i]);
  const auto n = static_cast<double>(a.size());
  return std::sqrt(s / (n - 1.0) / n) / mean_of(b);
}

// The closed forms under dry memory and a seasonal curve against 4,000
// seeded years: the annual mean and sd, the rainy days, P(wet | dry) and
// the mean dry spell, each within four standard errors of the years.
TEST_P(Figures, ClosedFormsMatchTheGenerator) {
  const FigureCase& c = GetParam();
  RAINPARAMETERS record(c.map, 0.0f);
  Profile profile;
  profile.persistence = c.r;
  profile.dry_memory = c.m;
  profile.amounts = ombrix::AmountFamily::mixture;
  profile.mix_weight = 0.6f;
  profile.mix_light = 0.3f;
  const ombrix::ProfileFigures f = ombrix::profile_figures(record, profile);
  Ombrix generator(&record, 99u, profile);
  YearSums s;
  bool before = false;
  generator.drawYear();  // the run's first day follows no day: left out
  before = generator.isRainyDay(days_in_year - 1);
  constexpr int years = 4000;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    double wet = 0.0, starts = 0.0, after_dry = 0.0;
    for (int d = 0; d < days_in_year; ++d) {
      const bool now = generator.isRainyDay(d);
      wet += now ? 1.0 : 0.0;
      after_dry += before ? 0.0 : 1.0;
      starts += !before && now ? 1.0 : 0.0;
      before = now;
    }
    s.total.push_back(generator.getAnnualRain());
    s.wet.push_back(wet);
    s.dry.push_back(days_in_year - wet);
    s.starts.push_back(starts);
    s.after_dry.push_back(after_dry);
  }
  const double n = years;
  double sd = 0.0, m4 = 0.0;
  const double mean = mean_of(s.total);
  for (const double t : s.total) {
    sd += (t - mean) * (t - mean);
    m4 += std::pow(t - mean, 4);
  }
  sd = std::sqrt(sd / (n - 1.0));
  m4 /= n;
  EXPECT_NEAR(mean, f.annual_mean, 4.0 * sd / std::sqrt(n));
  EXPECT_NEAR(sd, f.annual_sd,
              4.0 * std::sqrt(std::max(m4 - std::pow(sd, 4), 0.0)) / (2.0 * sd * std::sqrt(n)));
  double wet_sd = 0.0;
  const double wet_mean = mean_of(s.wet);
  for (const double w : s.wet) wet_sd += (w - wet_mean) * (w - wet_mean);
  EXPECT_NEAR(wet_mean, f.wet_days, 4.0 * std::sqrt(wet_sd / (n - 1.0) / n));
  EXPECT_NEAR(mean_of(s.starts) / mean_of(s.after_dry), f.wet_after_dry,
              4.0 * ratio_error(s.starts, s.after_dry));
  EXPECT_NEAR(mean_of(s.dry) / mean_of(s.starts), f.mean_dry_spell, 4.0 * ratio_error(s.dry, s.starts));
  // The day marginals are the chain's own: they sum to the rainy days.
  double marginals = 0.0;
  for (const double pi : ombrix::wet_day_marginals(ombrix::day_curves(record), profile)) marginals += pi;
  EXPECT_NEAR(marginals, f.wet_days, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(DryMemory, Figures,
                         testing::Values(FigureCase{"dry_climate_long_dry_spells", 400, 0.3f, 0.4f},
                                         FigureCase{"wet_climate_short_dry_spells", 900, 0.4f, 2.5f},
                                         FigureCase{"independent_days_with_memory", 650, 0.0f, 0.6f}),
                         ombrix_test::RowName());

}  // namespace
