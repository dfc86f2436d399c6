// Draws two years for a mean annual precipitation of 500 mm with a fixed seed
// and prints their totals, as a crop model embedding the generator would.
#include <ombrix/Ombrix.h>
#include <ombrix/year_factor.h>

#include <cstdio>

// The package puts only its own folder on the path: no bare rng.h to clash
// with a header of the same name elsewhere.
#if __has_include(<rng.h>) || __has_include(<Ombrix.h>)
#error "the installed package put a bare header on the include path"
#endif

// The yearly factor's header is installed beside the generator's.
static_assert(ombrix::year_stream_seed(1u) == (1u ^ ombrix::year_stream_mix));

int main() {
  RAINPARAMETERS parameters(500, 0.0f);
  if (ombrix::check_record(parameters)) return 1;
  RAINPARAMETERS overflowing(0.3f, 180.0f, 40.0f, 2.0f, 3e37f, 190.0f, 50.0f, 2.0f, 0.0f);
  const auto problem = ombrix::check_record(overflowing);
  if (!problem || problem->kind != ombrix::RecordProblem::Kind::volume_overflows) return 1;
  Ombrix generator(&parameters, 12345u);
  for (int year = 0; year < 2; ++year) {
    generator.drawYear();
    std::printf("%d %.6g\n", year, static_cast<double>(generator.getAnnualRain()));
  }
  return 0;
}
