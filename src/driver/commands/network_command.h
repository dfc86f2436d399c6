// A network of sites (network/network_model.h): drawn from a network model
// file, one new file per site in the output folder, or fitted to a record of
// several stations.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/outcome.h"

namespace ombrix {

// --network=FILE YEARS --output=DIR: every site's series from one generator
// seeded with --seed (else the clock), drawn serially in blocks of years and
// written to the sites' files in parallel (--jobs), so the bytes do not
// depend on the workers. Each file is DIR/STATION.EXT, made whole or not at
// all; an existing one is refused unless --force. Refused (status 2) before
// anything is written: the file, the years, a format that needs dates
// without --start. With --calendar=gregorian (SWAT+'s default) each leap
// year's 29 February is drawn for every site at once from a stream of its own
// (NetworkDraw::drawLeapDay), so the other days are the 365-day run's.
// A stop signal abandons every file. Preconditions: the command line passed
// driver/cli/combination_rules.h.
Outcome run_network_command(const Options& options, const std::vector<std::string>& values, std::ostream& out,
                            std::ostream& err, const RunEnvironment& environment, int& stopped_by);

// --fit-network=TABLE: reads the stations' record, fits each site as --fit
// does, then the latent correlations (network/network_fit.h), prints the
// sites' models and the observed against the fitted pairwise correlations
// to `out`, and writes the network model file with --model-out.
Outcome run_fit_network_command(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace ombrix
