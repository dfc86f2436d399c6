// One NetCDF file for a whole ensemble, as the driver sees it: made through
// the NetCDF module (open_netcdf_ensemble, output/netcdf_loader.h), each
// unit's years then go through a YearSink of its own, on any thread. The
// layout is output/netcdf_ensemble_writer.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/calendar.h"
#include "model/profile.h"
#include "output/series_output.h"
#include "output/sink.h"

namespace ombrix {

// A station of the file: its id (1 or more characters) and its place, where known.
struct NetcdfStation {
  std::string id;
  std::optional<double> lat{};  // degrees north, -90 to 90
  std::optional<double> lon{};  // degrees east, -180 to 180
  std::optional<double> alt{};  // metres, finite
};

// Where an ensemble file goes and what it holds.
struct EnsembleTarget {
  std::string path;      // the final name; written under a temporary name beside it
  bool replace = false;  // an existing regular file at `path` may be replaced
  RainUnits units = RainUnits::mm;
  SeriesCalendar calendar;              // every unit's start and calendar
  int years = 0;                        // every unit's
  std::vector<NetcdfStation> stations;  // at least one
  std::uint64_t realizations = 1;       // 1 to 2^31 - 1
  // The profile every unit was drawn with; none when the stations' differ.
  std::optional<Profile> profile{};
};

class EnsembleFile {
public:
  EnsembleFile() = default;
  EnsembleFile(const EnsembleFile&) = delete;
  EnsembleFile& operator=(const EnsembleFile&) = delete;
  // Abandons the file unless finish() succeeded.
  virtual ~EnsembleFile() = default;

  // The sink of unit (station, realization): every year of the run, then
  // finish(); its abandon() (or its end unfinished) fails the file. Units go
  // into the file in rank order, station * realizations + realization: a
  // sink may wait in write_year or finish until every unit before it has
  // finished, so units must be started in that order, each running until it
  // ends. Thread-safe; each sink is used by one thread and ends before the file.
  // Precondition: station < stations, realization < realizations, each once.
  virtual std::unique_ptr<YearSink> unit(std::size_t station, std::uint64_t realization) = 0;
  // After every unit finished: the file goes to its name. False on any failure.
  virtual bool finish() = 0;
  // Leaves nothing at the name, nor the temporary file; every waiting sink
  // is woken and fails. Thread-safe.
  virtual void abandon() = 0;
  // The first failure in one line, empty while nothing failed. Thread-safe.
  virtual std::string failure() const = 0;
};

struct OpenedEnsemble {
  std::unique_ptr<EnsembleFile> file;  // none when it could not be made
  std::string failure;                 // then why, in one line
};

}  // namespace ombrix
