// An ensemble into one NetCDF file: --format=netcdf with --output=FILE.nc
// and --sites or --realizations. Every unit (site, realization) is drawn as
// it would be into its own file, on --jobs cores, the units started in the
// plan's order, and its series goes into its slab of the file
// (output/netcdf_ensemble_writer.h) in that order, so the file's bytes are
// the same for any --jobs. The
// file appears at its name whole once every unit is in, or not at all: a
// unit that fails, or a stop signal, leaves nothing. No manifest is written:
// the file names its stations and realizations itself.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/outcome.h"

namespace ombrix {

// Whether an ensemble's options name one NetCDF file rather than a folder:
// --format=netcdf and an --output whose name ends in ".nc".
bool writes_one_netcdf_file(const Options& options);

// Runs the batch into the one file; outcomes as run_batch_command's (a
// failure of any unit fails the whole file).
Outcome run_netcdf_batch(const Options& options, const std::vector<std::string>& values, std::ostream& out,
                         std::ostream& err, const RunEnvironment& environment, int& stopped_by);

}  // namespace ombrix
