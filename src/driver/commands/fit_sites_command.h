// --fit=TABLE --sites-out=FILE: every station of a long-format record
// (station, date, rain; network/network_fit.h reads it in one pass) fitted
// as --fit fits one, and the kept models written as a site table that
// --sites reads (ensemble/site_table.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/outcome.h"
#include "model/model_file.h"

namespace ombrix {

// One station's kept model, as a row of the site table needs it.
struct FittedSite {
  std::string id;
  // The kept model's record and profile (the default profile when the
  // original model is kept), its log-likelihood and AIC in the provenance.
  ModelFile model;
  bool profile_kept = false;
};

// The site table of `sites`, in their order: the header "site_id", the eight
// parameters as the site table names them, then persistence, mix_weight,
// mix_light, gamma_shape, tail_shape and tail_quantile, cells empty where the
// kept model has none; every number as the fit's command line writes it, so
// a row draws what that line draws. Lines end in LF.
// Precondition: each id is a site id; no profile has dry memory or a yearly
// factor (the table has no column for them).
std::string site_table_text(const std::vector<FittedSite>& sites);

// Reads the table named by options.fit once, fits its stations on
// options.jobs cores (each as --fit does, the profile kept when it is whole
// and of the lower AIC): every station in the table's order, or those
// options.station names ("A,B,...", each as the table writes it) in the
// list's order, a name the table lacks, an empty one or one named twice
// refused in one line before any fit. While the fits run, with
// environment.progress, the ensemble's terminal line counts stations and
// their record years on `err` (cleared before the stations' messages).
// Prints a tab-separated line per station to `out`
// (its kept model, log-likelihood, AIC, years and usable days) and writes the
// site table to options.sites_out, a new file (replaced only with --force),
// in the stations' order whatever the cores. The warnings of --fit (a fitted
// value on a limit of its search, a part that did not converge) go to `err`,
// each "Warning: TABLE: the station "ID": ..." on its line. A station that cannot be
// fitted, or whose model the table cannot hold, gets one "Error: " line on
// `err` naming it and is left out; the others are written, and the run is
// then refused (status 2). A table that cannot be read, or whose every
// station is left out, writes nothing. Precondition: the command line passed
// driver/cli/combination_rules.h.
Outcome run_fit_sites_command(const Options& options, std::ostream& out, std::ostream& err,
                              const RunEnvironment& environment);

}  // namespace ombrix
