// The NetCDF writer as a plug-in: netCDF-C and HDF5 bring about forty shared
// libraries (curl, gnutls, krb5, icu...) whose loading costs every run several
// milliseconds, so the program does not link them. The writer's sink lives in
// a module of its own (ombrix_netcdf_module.so), opened with dlopen the first
// time a NetCDF file is made (open_netcdf_sink, output/netcdf_loader.h).
//
// The module and the code that loads it come from one build: they share the
// C++ types below, so the loader refuses a module whose build text
// (netcdf_module_build) differs from its own.
#pragma once

#include <string>
#include <string_view>

#include "output/netcdf_ensemble_file.h"
#include "output/open_sink.h"
#include "output/sink.h"

namespace ombrix {

// The module's file name, in the program's folder in the build tree and in
// LIBDIR/ombrix once installed.
inline constexpr const char* netcdf_module_file = "ombrix_netcdf_module.so";

// Raised whenever SinkTarget, SinkProvenance, YearSink, EnsembleTarget,
// EnsembleFile or the entry points below change, so that a module of
// another build is refused, not misread.
// The build text is "VERSION/INTERFACE": the project's version, this.
inline constexpr std::string_view netcdf_module_interface = "2";

// ", site ID realization R" for a batch unit, else nothing: the unit's words
// in a file's title or history, whichever writer makes it.
inline std::string unit_text(const SinkProvenance& provenance) {
  return provenance.unit.empty() ? std::string() : ", " + provenance.unit;
}

}  // namespace ombrix

// The module's entry points, looked up by these names (declared as functions
// below for a build that links the writer in: OMBRIX_NETCDF_BUILTIN).
extern "C" {
const char* ombrix_netcdf_module_build();
ombrix::YearSink* ombrix_open_netcdf_sink(const ombrix::SinkTarget* target,
                                          const ombrix::SinkProvenance* provenance, std::string* failure);
ombrix::EnsembleFile* ombrix_open_netcdf_ensemble(const ombrix::EnsembleTarget* target,
                                                  const ombrix::SinkProvenance* provenance,
                                                  std::string* failure);
// "VERSION/INTERFACE" of the build that made the module (a static text).
using OmbrixNetcdfModuleBuild = const char* (*)();
// Makes the temporary file and writes the header: a sink owned by the caller
// (delete it through YearSink), or null with `*failure` set to one line.
// Never throws. Preconditions: as open_sink's for SeriesFormat::netcdf.
using OmbrixOpenNetcdfSink = ombrix::YearSink* (*)(const ombrix::SinkTarget* target,
                                                   const ombrix::SinkProvenance* provenance,
                                                   std::string* failure);
// Makes the temporary file, the header and the time axis of an ensemble's
// one file: owned by the caller, or null with `*failure` set to one line.
// Never throws. The provenance's unit and realization are not used.
using OmbrixOpenNetcdfEnsemble = ombrix::EnsembleFile* (*)(const ombrix::EnsembleTarget* target,
                                                           const ombrix::SinkProvenance* provenance,
                                                           std::string* failure);
}

namespace ombrix {
inline constexpr const char* netcdf_module_build_symbol = "ombrix_netcdf_module_build";
inline constexpr const char* netcdf_module_open_symbol = "ombrix_open_netcdf_sink";
inline constexpr const char* netcdf_module_ensemble_symbol = "ombrix_open_netcdf_ensemble";
}  // namespace ombrix
