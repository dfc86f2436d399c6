#include <gtest/gtest.h>
#include <cstdio>
#include "fit.h"
#include "expectations.h"
using namespace ombrix;
static void trip(RAINPARAMETERS truth, int years) {
  RAINPARAMETERS r = truth;
  Ombrix g(&r, 12345u);
  ObservedRecord rec;
  for (int y = 0; y < years; ++y) { g.drawYear(); rec.years.emplace_back(); for (int d=0; d<365; ++d) rec.years.back()[d]=g.getRain(d); }
  rec.usable_days = 365L*years;
  DayTotals t = day_totals(rec, 0);
  FitResult f = fit_parameters(t);
  for (int i = 0; i < 8; ++i) {
    double se = i < 3 ? f.occurrence.standard_errors[i] : i==3 ? 0 : f.amounts.standard_errors[i-4];
    std::printf("%d true %10.4f fit %10.4f se %8.4f z %6.2f\n", i, truth[i], f.parameters[i], se, (f.parameters[i]-truth[i])/se);
  }
  std::printf("cut %d ll occ fit %.2f truth %.2f; amounts fit %.2f truth %.2f\n", f.cut_in_likelihood, f.occurrence.log_likelihood, occurrence_log_likelihood(t, truth, true), f.amounts.log_likelihood, amounts_log_likelihood(t, truth));
  std::printf("annual true %.2f fit %.2f conv %d %d %s %s\n", expectations(truth).annual_mean, expectations(f.parameters).annual_mean,
   f.occurrence.converged, f.amounts.converged, f.occurrence.status.c_str(), f.amounts.status.c_str());
}
TEST(Scratch, Trip) {
  trip(RAINPARAMETERS(150, 0), 300);
  trip(RAINPARAMETERS(500, 0), 300);
  trip(RAINPARAMETERS(900, 0), 300);
  trip(RAINPARAMETERS(0.4f, 300, 40, 2, 12, 250, 50, 4.5f, 0), 300);
}
