// Fuzz target: the monthly normals table's reader behind --fit-normals=FILE,
// and for some inputs the fit itself. The input is the file's text.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - a refusal is one line, "normals:LINE: reason" or "normals: reason";
// - a table read passes check_normals;
// - for some tables read, the fit gives curves a run can draw and monthly
//   figures that are numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fit/normals_table.h"

namespace {

const std::string name = "normals";

bool is_refusal_line(const std::string& text) {
  return text.starts_with(name + ":") && text.size() > name.size() + 2 &&
         text.find('\n') == std::string::npos && text.find('\r') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrix::NormalsRead r = ombrix::parse_normals_table(text, name);
  if (!r.table) {
    if (!is_refusal_line(r.error)) __builtin_trap();
    return 0;
  }
  if (!r.error.empty() || ombrix::check_normals(*r.table)) __builtin_trap();
  // A fit takes thousands of closed-form evaluations: only one table read in
  // 256 runs it, so the target keeps its pace. The first always does, so an
  // input replayed alone runs it.
  static unsigned tables_read = 0;
  if (tables_read++ % 256 == 0) {
    const ombrix::NormalsFitResult fit = ombrix::fit_normals(*r.table, {});
    if (ombrix::check_harmonic_shape(fit.shape)) __builtin_trap();
    for (const ombrix::MonthFigures& f : fit.fitted)
      if (std::isnan(f.total_mm) || std::isnan(f.wet_days)) __builtin_trap();
  }
  return 0;
}
