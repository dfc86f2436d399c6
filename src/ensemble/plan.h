// The plan of an ensemble run: its units (site, realization) in table order,
// their states and file names, the names two units would share, the files
// --skip-existing keeps, and each unit's manifest entry. Nothing here draws,
// prints or decides an exit status; the driver's batch command does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ensemble/manifest.h"
#include "ensemble/shard.h"
#include "ensemble/unit_state.h"
#include "model/profile.h"

namespace ombrix {

// A site as the plan sees it.
struct PlanSite {
  std::string id;
  std::array<float, 9> parameters{};  // the record's nine fields, as the intake made them
  Profile profile;
  std::optional<double> lat, lon, elev;  // the table's, when it gives them
  // The change scenario the site is drawn under: its factors as text and its
  // file's SHA-256, both empty without one.
  std::string scenario;
  std::string scenario_sha256;
};

// What every unit of the run shares.
struct PlanSettings {
  std::uint32_t seed = 0;  // the master seed
  int years = 0;
  std::optional<std::string> start;      // YYYY-MM-DD, with --start
  std::string calendar;                  // "noleap" or "gregorian"
  std::string format;                    // the format's name (output/formats.h)
  std::string extension;                 // what {ext} stands for
  std::string units;                     // "mm", "in" or "cm"
  std::optional<std::string> station;    // --station: every unit's, else its site id
  std::optional<double> lat, lon, elev;  // --lat, --lon, --elev: for sites without their own
  std::string name_template;             // checked (check_name_template)
  std::string folder;                    // where the units' files go, as messages name it
  int folder_fd = -1;                    // the folder, opened once: every file is made relative to it
  bool force = false;                    // a unit's file replaces one at its name
  bool skip_existing = false;            // a whole file made the same way is kept
};

struct PlannedUnit {
  std::size_t site = 0;  // its site's index
  std::uint64_t realization = 0;
  UnitState state;
  std::string name;      // the file's name in the folder
  bool replace = false;  // a file at the name is replaced (--force, or a damaged one with --skip-existing)
  bool keep = false;     // the file at the name is kept (--skip-existing)
};

// Why the units of the whole batch (every shard's) would not all get names
// of their own, in one line without "Error: ": the least name two units
// share, or, for a template that cannot keep its names apart by itself and
// more units than are compared one by one (2^20), that it may; empty when
// every name is the unit's own. A template that keeps them apart (as the
// default does) is trusted without building a name, so a shard's start-up
// does not grow with the batch; sites must have distinct ids.
std::string refuse_shared_unit_names(const std::vector<PlanSite>& sites, std::uint64_t realizations,
                                     const PlanSettings& settings);

// The units of `range` (of sites.size() * realizations, site by site), each
// with its state derived from the master seed and its name.
std::vector<PlannedUnit> plan_units(const std::vector<PlanSite>& sites, std::uint64_t realizations,
                                    const UnitRange& range, const PlanSettings& settings);

// A unit's station in a swmm file: --station, else the site id.
std::string unit_station(const PlanSite& site, const PlanSettings& settings);
// A unit's place (lat, lon, elev) in a swatplus header: the table's, else
// the options', else 0.
std::array<double, 3> unit_place(const PlanSite& site, const PlanSettings& settings);

// A file of the folder as messages name it: the folder's name and `name`.
std::string folder_path(const PlanSettings& settings, const std::string& name);

// The digest of the regular file `name` in the folder open at `folder`, never
// read through a link or from a FIFO; none when it cannot be read.
std::optional<std::string> folder_file_sha256(int folder, const std::string& name);

// The manifest's description of a unit (the digest left empty).
ManifestEntry manifest_entry(const PlannedUnit& unit, const PlanSite& site, const PlanSettings& settings);

// Marks the units whose files --skip-existing keeps, and those whose files
// are made again; returns a refusal, in one line, for a file that may not be
// replaced.
std::string settle_existing(std::vector<PlannedUnit>& units, const std::vector<PlanSite>& sites,
                            const PlanSettings& settings);

}  // namespace ombrix
