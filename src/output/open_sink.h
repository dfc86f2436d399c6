// The sink of a new series file in any format, made in one call: a single
// run's new file (csv, swatplus, swmm, netcdf) and every batch unit's file
// (tsv too) are opened so. (A single run's tsv file is appended to instead:
// see TsvYearSink in output/tsv_file.h.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/profile.h"
#include "output/formats.h"
#include "output/series_output.h"
#include "output/sink.h"

namespace ombrix {

// Where the series goes and how it is laid out.
struct SinkTarget {
  std::string path;  // the final name; written under a temporary name beside it
  // When not negative, the descriptor of the folder the file is made in
  // (`path` then only names it in messages; its last part is the name in
  // the folder), so a folder swapped or removed meanwhile never redirects it.
  int folder = -1;
  // csv, swatplus, swmm: written to this stream instead (standard output,
  // FormatRow::streams), as it is made; `path` and `replace` are not used.
  std::ostream* stream = nullptr;
  bool replace = false;  // an existing regular file at `path` may be replaced
  RainUnits units = RainUnits::mm;
  // The formats that need a start (FormatRow::needs_start) need a calendar.
  SeriesDating dating;
  int years = 0;        // how many years the run writes (SWAT+'s nbyr)
  std::string station;  // swmm: the station id, no blanks
  // The station's place, where known: swatplus writes 0 for what is not,
  // netcdf leaves it out and says so.
  std::optional<double> lat;   // degrees north
  std::optional<double> lon;   // degrees east
  std::optional<double> elev;  // metres
};

// What made the series, for the file's title (text formats) or its history
// and global attributes (NetCDF).
struct SinkProvenance {
  std::string program;     // "ombrix VERSION"
  std::uint32_t seed = 0;  // the run's seed (a batch's master seed)
  std::string unit;        // a batch unit's "site ID realization R", empty for a single run
  Profile profile{};       // NetCDF records a profile other than the original
  std::vector<std::pair<std::string, std::string>> attributes{};  // a change scenario's, NetCDF only
  // NetCDF: the run's "YYYY-MM-DDThh:mm:ssZ: COMMAND LINE" (else the
  // program, seed and years), and a batch unit's realization.
  std::string history{};
  std::optional<std::uint64_t> realization{};
  // NetCDF: the institution and the references of --institution and
  // --references (one printable line each), empty when not given.
  std::string institution{};
  std::string references{};
};

struct OpenedSink {
  std::unique_ptr<YearSink> sink;  // none when the file could not be made
  std::string failure;             // then why, in one line
};

// Makes the temporary file and writes the header. The sink appears at its
// name at finish(), or never.
OpenedSink open_sink(SeriesFormat format, const SinkTarget& target, const SinkProvenance& provenance);

}  // namespace ombrix
