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
// Units are written through Unit writers, on any threads, and their chunks
// (a century of steps each, as a single file's) reach netCDF in one fixed
// order whatever the threads do: unit by unit in rank order (station by
// station, each station's realizations in order; an ensemble plan's order),
// each unit's chunks in time order. netCDF places a compressed chunk where
// the file ends when it is written, so this order alone makes the file's
// bytes the same on any number of threads. The lowest unfinished unit (the
// head) hands its chunks over as it fills them; any other unit keeps up to
// kept_chunks of them and then waits for its turn. The head never waits, so
// memory stays at most about (kept_chunks + 1) chunks a unit in flight,
// whatever the number of units or years, and nothing deadlocks as long as
// the head is being written: units must be started in rank order (or all at
// once), as an in-order worker pool starts them. A unit's values are exactly
// those its single file would hold.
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
  // given all the run's years, then finish(); it is used by one thread and
  // ends before the writer.
  class Unit {
  public:
    Unit(Unit&& other) noexcept;
    Unit& operator=(Unit&&) = delete;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    // abandon() unless finish() succeeded.
    ~Unit();

    // False (see the file's failure()) once the file has failed. May wait
    // for the unit's turn (see above).
    bool write_year(const YearOfRain& year);
    // Hands over the last steps, waiting for the unit's turn; false when the
    // unit is short of the run's days or the file has failed. The next unit's
    // turn comes once it returns.
    bool finish();
    // Gives the unit up unfinished: the file fails (its units not all
    // written) and every waiting unit is woken. Nothing once finished.
    void abandon();

  private:
    friend class NetcdfEnsembleWriter;
    Unit(State& file, std::size_t station, std::uint64_t realization);
    bool hand_over(bool last);
    bool put(std::size_t from, std::size_t count);
    State* file_;  // none once moved from
    std::size_t station_;
    std::uint64_t realization_;
    std::uint64_t rank_;     // station * realizations + realization
    bool head_ = false;      // the unit's turn has come
    bool finished_ = false;  // finish() succeeded
    std::size_t steps_ = 0;  // handed over so far
    std::vector<float> values_;
  };

  // Whole chunks a unit that is not the head keeps before it waits: 8
  // centuries, about 1.2 MB, so that units of up to 800 years draw to their
  // end while the head is written (drawing is far faster than compressing,
  // so a longer queue would only hold memory).
  static constexpr std::size_t kept_chunks = 8;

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
  // station < stations, realization < realizations, each unit asked once;
  // a unit's writer is made by the time every unit before it has finished.
  Unit unit(std::size_t station, std::uint64_t realization);
  // After every unit finished: closes the file and renames it to the final
  // name (as NetcdfSeriesWriter::finish()). False on any failure, and then
  // nothing is left at either name.
  bool finish();
  // Closes and removes the temporary file and wakes every waiting unit; the
  // final name is never touched. Thread-safe.
  void abandon();
  // Empty until something fails; the first failure, thread-safe.
  std::string failure() const;

private:
  explicit NetcdfEnsembleWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ombrix
