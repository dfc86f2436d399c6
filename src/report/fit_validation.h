// The validation figures of a fitted record (--fit): the observed record
// beside the fitted model, and a two-sample Kolmogorov-Smirnov test of its
// wet-day amounts against the model's, the model's drawn amounts recorded as
// the record's gauge records them.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fit/observed.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/profile.h"
#include "report/figure_table.h"
#include "report/series_figures.h"

namespace ombrix {

// The seed of the simulation whose wet-day amounts the record's are tested
// against: one of its own, so that the test does not reuse the draws of the
// expected figures (reference_seed).
inline constexpr std::uint32_t ks_seed = 20261223u;

// How a gauge records rain: to the nearest multiple of `step` mm, the
// multiple then written to `decimals` places (0.01 in is 0.254 mm, which a
// table in tenths of a millimetre writes as 0.3, 0.5, 0.8, ...). A step of 0
// records the amount as drawn.
struct GaugeResolution {
  double step = 0.0;  // mm; 0: none found
  int decimals = 0;   // 0 to 3
  std::string name;   // e.g. "0.254 mm (0.01 in)"; empty for none
};

// The resolution of a record's rainy-day amounts (mm, above 0): the coarsest
// of the usual gauge steps (1, 0.5, 0.254, 0.2, 0.1, 0.0254 and 0.01 mm) of
// which every amount is a whole multiple, as written to the fewest decimals
// (0 to 3) that hold every amount. None (step 0) without an amount, or where
// the amounts need more than 3 decimals or fit no step.
GaugeResolution record_resolution(std::span<const double> amounts);

// An amount (mm, 0 or more) as `gauge` records it; 0 for one below half its
// step (the day is then recorded dry).
double recorded(double amount, const GaugeResolution& gauge);

// The wet-day amounts of `years` years of `Ombrix(p, seed, profile)`, in the
// order drawn, each as `gauge` records it in single precision (as a record's
// amounts are read), those recorded as 0 left out.
std::vector<double> recorded_wet_amounts(const RAINPARAMETERS& p, const Profile& profile, int years,
                                         std::uint32_t seed, const GaugeResolution& gauge);

// The spread a record of the record's length would have if the fitted model
// were true: the reference simulation (the years and seed of model_figures,
// so the same draws) cut into consecutive windows as long as the record, and
// the 5 and 95 % points (type 7) of each window's figure over the windows.
// Empty (no windows) when fewer than min_band_windows windows fit or the
// record is too short to have the figure.
inline constexpr int min_band_windows = 20;

struct WindowBands {
  // The windows' empirical return levels: the k-th smallest of a window's n
  // annual maxima at its Gringorten return period (n + 0.12) / (n - k +
  // 0.56), k from 0; n is the record's number of annual maxima (2 or more).
  std::vector<double> return_years;  // ascending
  std::vector<double> return_low;    // mm
  std::vector<double> return_high;   // mm
  int return_windows = 0;
  // The windows' mean total of each group (mm), windows as long as the
  // record's complete years.
  std::array<double, 12> group_low{};
  std::array<double, 12> group_high{};
  int group_windows = 0;
};

// Precondition: simulated_years >= 1; `groups` are the record's.
WindowBands window_bands(const ObservedSummary& record, const DayGroups& groups, const RAINPARAMETERS& fitted,
                         const Profile& profile, int simulated_years = reference_years);

// The wet-day amounts' 1st to 99th percentiles (type 7, mm), observed and of
// the fitted model's draws (the KS test's, recorded as the record is): the
// points of a QQ plot. Empty without amounts on either side.
struct AmountQuantiles {
  std::vector<double> observed;
  std::vector<double> model;
};
AmountQuantiles amount_quantiles(std::vector<double> observed, std::vector<double> model);

// The validation figures with the data behind them: the observed record's
// (its per-day wet frequencies and mean amounts, group totals, annual maxima
// with their positions and GEV, spell lengths) and the fitted model's.
struct FitValidation {
  std::vector<FigureRow> rows;
  FigurePlotData observed;
  FigurePlotData model;
  GaugeResolution gauge;  // the record's, applied to the KS test's draws
  WindowBands bands;
  AmountQuantiles quantiles;
};

// The observed record beside the fitted model (closed forms where the profile
// has them, else a fixed-seed simulation), per calendar month for a dated
// record (from `year_start`), else per block, then the record's resolution
// and the KS test of its wet-day amounts against those of `simulated_years`
// years of the fitted model (seed ks_seed), recorded with that resolution
// (statistic, effective sample size and asymptotic p-value).
// Precondition: simulated_years >= 1.
FitValidation fit_validation(const ObservedSummary& record, const MonthDay& year_start,
                             const RAINPARAMETERS& fitted, const Profile& profile,
                             int simulated_years = reference_years);

// A blank line, the validation table, its note on the simulation and the
// note on the KS test's sample (its years, seed and recording).
void write_validation(std::ostream& out, const FitValidation& validation,
                      int simulated_years = reference_years);

}  // namespace ombrix
