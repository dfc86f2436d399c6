// Fuzz target: the site table of an ensemble (--sites=FILE), all of it read
// before any unit is drawn. The input is the table's text.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - a refusal is one line naming the file;
// - a table read holds at least one row; every id is a safe file name part
//   and none repeats; rows come in the order of their lines; each row's
//   numbers are 1, 2, 8 or 9 finite decimal numbers (the intake's forms),
//   or none for a row naming a model file (a name of at most
//   max_model_path_bytes without a control character, and then the default
//   profile), its profile and place lie in their ranges.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "ensemble/site_table.h"

namespace {

constexpr std::string_view name = "sites";

bool finite_number(const std::string& text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrix::SiteTableRead read = ombrix::parse_site_table(text, std::string(name));
  if (!read.table) {
    if (!read.error.starts_with(std::string(name) + ":") || read.error.find('\n') != std::string::npos ||
        read.error.find('\r') != std::string::npos)
      __builtin_trap();
    return 0;
  }
  if (read.table->rows.empty()) __builtin_trap();
  std::set<std::string> ids;
  long line = 1;  // the header's
  for (const ombrix::SiteRow& row : read.table->rows) {
    if (!ombrix::is_site_id(row.id) || !ids.insert(row.id).second) __builtin_trap();
    if (row.line <= line) __builtin_trap();
    line = row.line;
    const std::size_t count = row.numbers.size();
    if (!row.model.empty()) {
      if (count != 0 || row.model.size() > ombrix::max_model_path_bytes) __builtin_trap();
      for (const char c : row.model)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
      const ombrix::Profile standard;
      if (row.profile.amounts != standard.amounts || row.profile.persistence != standard.persistence)
        __builtin_trap();
    } else if (count != 1 && count != 2 && count != 8 && count != 9) {
      __builtin_trap();
    }
    for (const std::string& number : row.numbers)
      if (!finite_number(number)) __builtin_trap();
    const ombrix::Profile& p = row.profile;
    if (!(p.persistence >= 0.0f && p.persistence < 1.0f)) __builtin_trap();
    if (!(p.mix_weight >= 0.0f && p.mix_weight < 1.0f) || !(p.mix_light > 0.0f && p.mix_light <= 1.0f))
      __builtin_trap();
    if (!(p.gamma_shape > 0.0f) || !std::isfinite(p.gamma_shape)) __builtin_trap();
    if ((row.lat && std::fabs(*row.lat) > 90.0) || (row.lon && std::fabs(*row.lon) > 180.0)) __builtin_trap();
  }
  return 0;
}
