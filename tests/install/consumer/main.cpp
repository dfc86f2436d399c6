// Draws two years for a mean annual precipitation of 500 mm with a fixed seed
// and prints their totals, as a crop model embedding the generator would.
#include <Ombrix.h>

#include <cstdio>

int main() {
  RAINPARAMETERS parameters(500, 0.0f);
  Ombrix generator(&parameters, 12345u);
  for (int year = 0; year < 2; ++year) {
    generator.drawYear();
    std::printf("%d %.6g\n", year, static_cast<double>(generator.getAnnualRain()));
  }
  return 0;
}
