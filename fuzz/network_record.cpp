// Fuzz target: the long-format record reader behind --fit-network=TABLE. The
// input is the table's text.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - a refusal is one line beginning "record:";
// - a record read has two stations or more, each a name a file may take,
//   each on the same grid of years, with its usable days counted, and no
//   value that is negative or not a number but the missing days' NaN;
// - the pairs and the latent figures can be computed on it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "network/network_file.h"
#include "network/network_fit.h"

namespace {

bool is_refusal_line(const std::string& text) {
  return text.starts_with("record:") && text.find('\n') == std::string::npos &&
         text.find('\r') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrix::ReadSettings settings;
  const ombrix::NetworkRecordResult r = ombrix::read_network_record(text, "record", settings);
  if (!r.record) {
    if (!is_refusal_line(r.error)) __builtin_trap();
    return 0;
  }
  const ombrix::NetworkRecord& record = *r.record;
  if (record.stations.size() < 2 || record.records.size() != record.stations.size()) __builtin_trap();
  for (std::size_t k = 0; k < record.stations.size(); ++k) {
    if (!ombrix::station_name_problem(record.stations[k]).empty()) __builtin_trap();
    const ombrix::ObservedRecord& one = record.records[k];
    if (one.years.size() != record.records.front().years.size()) __builtin_trap();
    long usable = 0;
    for (const auto& year : one.years)
      for (const double x : year) {
        if (std::isnan(x)) continue;
        if (!(x >= 0.0) || std::isinf(x)) __builtin_trap();
        ++usable;
      }
    if (usable != one.usable_days) __builtin_trap();
  }
  (void)ombrix::pair_without_common_days(record);
  (void)ombrix::pair_correlations(record.records, settings.wet_threshold);
  (void)ombrix::areal_annual_maxima(record.records, settings.wet_threshold);
  return 0;
}
