#include "model/record_text.h"

#include <charconv>

// The build states the version once, for this file alone; every text that
// names it asks program_version().
#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must be defined by the build"
#endif

namespace ombrix {

namespace {

// 32 characters hold the longest shortest round trip of a double (24:
// "-2.2250738585072014e-308").
template <typename Number>
std::string shortest(Number value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string shortest_text(float value) { return shortest(value); }

std::string shortest_text(double value) { return shortest(value); }

std::string_view program_version() { return OMBRIX_VERSION; }

std::string program_and_version() { return "ombrix " + std::string(program_version()); }

}  // namespace ombrix
