// An ensemble's series in one CF-1.8 NetCDF-4 file: every (station,
// realization) unit's daily rain, in CF's orthogonal multidimensional
// timeSeries layout.
//
// The file holds, along the dimensions time, realization and station:
//   float precip(time, realization, station)  the day's rain in `units`, as
//                                 in a single series' file (netcdf_writer.h);
//                                 time first, CF's order for coordinates and
//                                 the only one cdo reads. A dimension of
//                                 length 1 is left out (precip(time, station)
//                                 for sites of one realization, (time,
//                                 realization) for one site's), and its one
//                                 station or realization is a scalar
//   int   time(time), time_bnds(time, nv)      the same axis as a single
//                                 series' file of the same calendar and start
//   char  station(station, name_strlen)        the station ids, cf_role
//                                 timeseries_id
//   double lat(station), lon(station), alt(station)
//                                 the stations' places, each only when every
//                                 station's is known (else said so in the
//                                 comment, never written as 0)
//   int   realization(realization)             the realization numbers, 0 on
// and the global attributes of a single series' file (featureType
// "timeSeries"). The length of time is fixed (the run's days), so every unit
// fills the same span.
//
// Units are written through Unit writers, on any threads and in any order,
// each into its own slab: a unit keeps at most a chunk of its steps (a
// century, as a single file's) and hands netCDF whole chunks under the one
// lock all writers share, so memory stays at about 150 kB a unit in flight
// whatever the number of units or years. The chunks lie in the file in the
// order they were handed over; every value is the same whatever that order.
// A unit's values are exactly those its single file would hold.
//
// The file is written under a temporary name beside the final one and
// renamed by finish(), as a single series' file is; a failure of any unit,
// or abandon(), leaves nothing at either name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/calendar.h"
#include "model/profile.h"
#include "output/netcdf_ensemble_file.h"
#include "output/series_output.h"

namespace ombrix {

struct NetcdfEnsembleInfo {
  std::string path;  // final name
  SeriesCalendar calendar;
  RainUnits units;
  int years = 0;                        // every unit's
  std::vector<NetcdfStation> stations;  // at least one
  std::uint64_t realizations = 1;       // 1 to 2^31 - 1
  std::string history;                  // as NetcdfSeriesInfo's
  std::string comment{};                // as NetcdfSeriesInfo's
  // The profile every unit was drawn with, recorded as a single file records
  // it; none when the stations' profiles differ.
  std::optional<Profile> profile{};
  // Further global attributes, text, written after the comment in this order.
  std::vector<std::pair<std::string, std::string>> attributes{};
  std::string institution{};  // as NetcdfSeriesInfo's
  std::string references{};   // as NetcdfSeriesInfo's
};

class NetcdfEnsembleWriter {
  struct State;

public:
  // One unit's writer: its years, in order from 0, as a single file's
  // writer takes them (NetcdfSeriesWriter::write_year). A unit must be
  // given all the run's years, then finish(); it is used by one thread.
  class Unit {
  public:
    Unit(Unit&&) noexcept = default;
    Unit& operator=(Unit&&) = delete;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() = default;

    // False (see the file's failure()) once the file has failed.
    bool write_year(const YearOfRain& year);
    // Hands over the last steps; false when the unit is short of the run's
    // days or the file has failed.
    bool finish();

  private:
    friend class NetcdfEnsembleWriter;
    Unit(State& file, std::size_t station, std::uint64_t realization);
    bool put(std::size_t count);
    State* file_;
    std::size_t station_;
    std::uint64_t realization_;
    std::size_t steps_ = 0;  // handed over so far
    std::vector<float> values_;
  };

  // Creates the temporary file, the header, the time axis and the stations;
  // refuses (failure text) when `path` exists (a dangling link counts)
  // unless `force`.
  static std::optional<NetcdfEnsembleWriter> create(const NetcdfEnsembleInfo& info, bool force,
                                                    std::string& failure);

  NetcdfEnsembleWriter(NetcdfEnsembleWriter&& other) noexcept;
  NetcdfEnsembleWriter& operator=(NetcdfEnsembleWriter&&) = delete;
  NetcdfEnsembleWriter(const NetcdfEnsembleWriter&) = delete;
  NetcdfEnsembleWriter& operator=(const NetcdfEnsembleWriter&) = delete;
  // abandon() unless finish() succeeded.
  ~NetcdfEnsembleWriter();

  // The writer of unit (station, realization). Thread-safe. Precondition:
  // station < stations, realization < realizations, each unit asked once.
  Unit unit(std::size_t station, std::uint64_t realization);
  // After every unit finished: closes the file and renames it to the final
  // name (as NetcdfSeriesWriter::finish()). False on any failure, and then
  // nothing is left at either name.
  bool finish();
  // Closes and removes the temporary file; the final name is never touched.
  void abandon();
  // Empty until something fails; the first failure, thread-safe.
  std::string failure() const;

private:
  explicit NetcdfEnsembleWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ombrix
