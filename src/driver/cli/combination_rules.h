// Which options go together and which exclude each other, as one table
// checked in one pass over a parsed command line, so that a run, a fit and an
// ensemble are refused before anything is read, drawn or written.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "driver/options.h"

namespace ombrix::cli {

// The things a command line can ask for: fit a record (--fit), draw an
// ensemble (--sites or --realizations), draw one series, fit a model to
// monthly normals (--fit-normals), draw a network of sites together
// (--network) or fit one to a record of several stations (--fit-network).
enum class Route { fit, ensemble, series, normals, network, fit_network };

Route route_of(const Options& options);

// Whether any change scenario option is given (--change, --scale-rain,
// --scale-wetdays, --ramp).
bool scenario_requested(const Options& options);

// One rule: on the routes it applies to (a set of Route bits), a command
// line for which `broken` holds is refused with `message`, where
// "{format}" stands for the --format's name.
struct CombinationRule {
  unsigned routes;
  bool (*broken)(const CommandLine& line);
  std::string_view message;
};

constexpr unsigned on(Route route) { return 1u << static_cast<unsigned>(route); }

// The rules, in the order they are checked: the first broken one is the
// refusal.
std::span<const CombinationRule> combination_rules();

// The refusal of the first broken rule, one line without its line end, or
// empty when the options go together.
std::string check_combinations(const CommandLine& line);

}  // namespace ombrix::cli
