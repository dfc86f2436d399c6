// The network model file: the sites' models and the two latent correlation
// matrices, in the versioned JSON family of the single-site model file
// (model/model_file.h).
//
// Schema, versions 1 and 2 (an object; every key below and no other; a file
// is written as version 1 unless it holds seasonal matrices):
//   "format":  "ombrix network"                                      required
//   "version": 1                                                     required
//   "sites":   [{"station": NAME, "model": a model file's object,
//               "lat": DEG, "lon": DEG, "elev": M}]                  required
//              "lat", "lon" and "elev" optional: the site's place, degrees
//              north in [-90, 90], east in [-180, 180], metres in
//              [-100000, 100000] (the site table's ranges); "lat" and "lon"
//              together, "elev" only with them. Every reader of versions 1
//              and 2 refuses a key it does not know, so a file with places
//              is never read by an older build as one without: no version.
//              1 to max_network_sites sites; NAME 1 to 100 bytes of letters,
//              digits, '-', '_' and '.', not beginning with '.', unique
//              (ignoring case: it names the site's file); every model with
//              the same "year_start"
//   "occurrence_correlation": [[n numbers] x n]                      required
//   "amount_correlation":     [[n numbers] x n]                      required
//              correlation matrices (network/correlation.h), n the sites
//   "seasonal_correlation": version 2 only, and required there: four
//              objects, one per season in the order DJF, MAM, JJA, SON,
//              {"season": NAME, "occurrence_correlation": [[...]],
//              "amount_correlation": [[...]]}, correlation matrices as above
//              that the draw takes on the season's days
//   "provenance": object, each key optional
//       "record_sha256", "first_date", "last_date" as in a model file
//       "occurrence_repaired", "amount_repaired": true or false
// Text only: reading and writing the file itself is the caller's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "network/network_model.h"

namespace ombrix {

// The newest version read and written; a network without seasonal
// matrices is written as version 1, which every reader takes.
inline constexpr int network_file_version = 2;
inline constexpr std::size_t max_network_sites = 200;
inline constexpr std::size_t max_network_station_bytes = 100;
// A site's place: the site table's ranges (ensemble/site_table.h).
inline constexpr double max_site_lat = 90.0;
inline constexpr double max_site_lon = 180.0;
inline constexpr double max_site_elev = 100000.0;
// 200 model objects of well under 4 KB each and ten matrices of 200 x 200
// entries, each some 28 bytes on its line.
inline constexpr std::size_t max_network_file_bytes = 16u << 20;

// The file's text, two-space indented, ending in a newline. Precondition:
// the model passes the reader's checks.
std::string network_file_text(const NetworkModel& model);

struct NetworkFileResult {
  std::optional<NetworkModel> model;
  std::string error;  // "NAME: reason", one line
};

// Reads the text of a network file; `name` is the file's name in messages.
// Throws nothing.
NetworkFileResult parse_network_file(std::string_view text, std::string_view name);

// Why `station` cannot name a site's file, or empty.
std::string station_name_problem(std::string_view station);

}  // namespace ombrix
