// Opens a NetCDF series file through the NetCDF module (output/netcdf_module.h),
// loading the module on first use. Thread-safe: the first caller loads it, the
// others wait for that and use the same module; it stays loaded until the
// process ends.
#pragma once

#include "output/netcdf_ensemble_file.h"
#include "output/open_sink.h"

namespace ombrix {

// The module is looked for, in this order, beside the object that holds this
// code (the program itself, found through /proc/self/exe, or the shared
// object of a binding that links it) and in the folder the installed program
// finds it in (LIBDIR/ombrix, relative to BINDIR). When it cannot be found or
// loaded, or is of another build, no sink and a failure line naming
// `target.path`, the module and the reason.
OpenedSink open_netcdf_sink(const SinkTarget& target, const SinkProvenance& provenance);

// An ensemble's one file (output/netcdf_ensemble_file.h), through the same
// module: the temporary file made and its header written, or the failure.
OpenedEnsemble open_netcdf_ensemble(const EnsembleTarget& target, const SinkProvenance& provenance);

}  // namespace ombrix
