// The driver read literally: draw each year, then write each day's line to a
// std::ofstream opened for appending, flushing after every line (std::endl).
// It is the yardstick of the whole-run benchmark in bench/run.
//
//   ombrix_per_line_flush YEARS MAP OUTPUT
//
// Appends the header line and YEARS * 365 data lines to OUTPUT, with the
// clock-seeded generator for mean annual precipitation MAP, as the program does.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "model/Ombrix.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: ombrix_per_line_flush YEARS MAP OUTPUT\n";
    return 2;
  }
  const int years = std::atoi(argv[1]);
  RAINPARAMETERS parameters(std::atoi(argv[2]), 0.0f);
  Ombrix generator(&parameters);
  std::ofstream out(argv[3], std::ios::app);
  if (!out) {
    std::cerr << "Error: cannot open " << argv[3] << "\n";
    return 1;
  }
  out << "yr\tday\train" << std::endl;
  for (int y = 0; y < years; ++y) {
    generator.drawYear();
    for (int d = 0; d < days_in_year; ++d) out << y << '\t' << d << '\t' << generator.getRain(d) << std::endl;
  }
  out.close();
  if (!out) {
    std::cerr << "Error: writing " << argv[3] << " failed\n";
    return 1;
  }
  return 0;
}
