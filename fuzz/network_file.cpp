// Fuzz target: the network model file's reader behind --network=FILE. The
// input is the file's text.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - a refusal is one line, "network: reason";
// - a network read can be drawn: at least one site, stations that name
//   files, and two correlation matrices of the sites' count that factor;
// - a site's place, when read, is in its ranges;
// - a network read, written and read again writes the same text again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "network/network_file.h"

namespace {

constexpr std::string_view name = "network";

bool is_refusal_line(const std::string& text) {
  return text.starts_with(std::string(name) + ": ") && text.size() > name.size() + 2 &&
         text.find('\n') == std::string::npos && text.find('\r') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrix::NetworkFileResult r = ombrix::parse_network_file(text, name);
  if (!r.model) {
    if (!is_refusal_line(r.error)) __builtin_trap();
    return 0;
  }
  const ombrix::NetworkModel& model = *r.model;
  if (!r.error.empty() || model.sites.empty()) __builtin_trap();
  for (const ombrix::NetworkSite& site : model.sites) {
    if (!ombrix::station_name_problem(site.station).empty()) __builtin_trap();
    if (site.place && (!(std::fabs(site.place->lat) <= ombrix::max_site_lat) ||
                       !(std::fabs(site.place->lon) <= ombrix::max_site_lon) ||
                       (site.place->elev && !(std::fabs(*site.place->elev) <= ombrix::max_site_elev))))
      __builtin_trap();
  }
  if (model.occurrence.size != model.sites.size() || model.amounts.size != model.sites.size() ||
      !ombrix::correlation_problem(model.occurrence).empty() ||
      !ombrix::correlation_problem(model.amounts).empty())
    __builtin_trap();
  // A year of every site: the draw takes what the reader accepts.
  ombrix::NetworkDraw draw(model, TAV_RNG::RNG(1u));
  draw.drawYear();
  const std::string written = ombrix::network_file_text(model);
  const ombrix::NetworkFileResult again = ombrix::parse_network_file(written, name);
  if (!again.model || ombrix::network_file_text(*again.model) != written) __builtin_trap();
  return 0;
}
