// The sites of a batch, read through the intake as a command line's numbers
// are: one site from the numbers, or every row of a site table (--sites),
// each with the record its units draw from, and the run's change scenario.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/scenario_setup.h"
#include "ensemble/plan.h"
#include "model/Ombrix.h"

namespace ombrix {

// The site id of the one site of a batch without --sites.
inline constexpr const char* single_site_id = "site";

// What the units of a site draw from, beside its PlanSite (same index): the
// record the intake built. Its numbers only: the curves a unit draws with
// (its record's, the scenario's on them) are built by the unit, so a batch's
// memory follows its jobs, not the size of its table.
struct SiteDraw {
  RAINPARAMETERS record;  // held in place: 36 bytes a site
};

// The sites of a batch and its number of years, or the refusal.
struct BatchSites {
  std::vector<PlanSite> sites;
  std::vector<SiteDraw> draws;
  // The run's change scenario, read once, which every site's model has been
  // checked to follow; none without one.
  std::optional<LoadedScenario> scenario;
  int years = 0;
  std::string refusal;       // one line, when refused
  bool wrong_count = false;  // refused for the count of numbers: the intake's own message says so
};

// The reason of an intake's refusal without its "Error: ", to follow
// "FILE:LINE: " or a unit's name.
std::string located(const std::string& reason);

// Without a table, the numbers are one site's (id single_site_id).
BatchSites read_one_site(const Options& options, const std::vector<std::string>& values);

// With a table (options.sites), the numbers are YEARS alone and each row is
// run through the intake as YEARS and the row's numbers, so a row is refused
// by exactly the rules of a command line, and its line named.
BatchSites read_table_sites(const Options& options, const std::vector<std::string>& values);

}  // namespace ombrix
