// A NetCDF module of another build, for the tests of the program's loader: it
// has the entry points, but its build text is no release's, so the program
// must refuse it before calling anything else.
#include <string>

namespace ombrix {
class YearSink;
struct SinkTarget;
struct SinkProvenance;
}  // namespace ombrix

extern "C" const char* ombrix_netcdf_module_build() { return "0.0.0/0"; }

extern "C" ombrix::YearSink* ombrix_open_netcdf_sink(const ombrix::SinkTarget* /*target*/,
                                                     const ombrix::SinkProvenance* /*provenance*/,
                                                     std::string* failure) {
  *failure = "Error: the stale module was called";
  return nullptr;
}
