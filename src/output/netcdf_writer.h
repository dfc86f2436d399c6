// A dated series as a CF-1.8 NetCDF-4 file: one station's daily rain.
//
// The file holds, along an unlimited dimension `time`:
//   float  precip(time)        the day's rain in `units` ("mm", "in" or "cm"),
//                              standard_name lwe_thickness_of_precipitation_amount,
//                              cell_methods "time: sum"
//   double time(time)          days since the start, 00:00:00, at the start of
//                              each day; calendar "noleap" or "standard"
//   double time_bnds(time, nv) each day's cell [t, t + 1], which the sum covers
// and CF's instance variable `char station(name_strlen)` (cf_role
// timeseries_id; older tools cannot use a string coordinate), the scalar
// coordinates `lat`, `lon` (degrees north and east) and `alt` (surface
// altitude, m, positive up) that are known, and in an ensemble unit's file a
// scalar `realization`; `precip`'s `coordinates` names them all. A place not
// known is left out and said so in the `comment`, never written as 0. The
// global attributes are Conventions "CF-1.8", featureType "timeSeries",
// title, institution (when given), source (the program and its version),
// history (NetcdfSeriesInfo::history), references (when given), comment (NetcdfSeriesInfo::comment and the
// place's note), then any of NetcdfSeriesInfo::attributes.
// The time values are SeriesCalendar::days_since_start, so a reader that
// decodes them in the stated calendar gets each day's date; in the Gregorian
// calendar 29 February is one day after 28 February.
//
// Each variable is chunked by a century of the calendar (36,500 steps in
// noleap, 36,524 in the Gregorian calendar) and deflated (level 1; the time
// axis and its bounds shuffled first): 0.07 of the tsv text's size. Years are handed over
// one at a time and kept until they fill a chunk, so memory stays at about
// 1 MB whatever their number; a failure to write therefore shows at a later
// write_year() or at finish().
//
// The file is written under a temporary name in the folder of the final name
// (".NAME.XXXXXX.nc", created exclusively, mode 0666 less the umask) and
// renamed to the final name by finish(), so a reader never sees half a file.
// Every failure is described in one line naming the file and the reason (the
// system's, such as "No space left on device", when HDF5 recorded one), and
// stops the writer; nothing is printed, HDF5's own error printing included.
// A file whose close failed is never touched again: its memory (1 to 4 MB)
// stays with the library until the process ends. Writers may run on several threads at
// once (one file each): every call into netCDF-C, which is not thread-safe,
// takes the one lock the writers share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/calendar.h"
#include "model/profile.h"
#include "output/series_output.h"

namespace ombrix {

struct NetcdfSeriesInfo {
  std::string path;  // final name; written through a temporary name in the same folder, renamed by finish()
  SeriesCalendar calendar;  // needs a start
  RainUnits units;
  std::string history;                         // "YYYY-MM-DDThh:mm:ssZ: the command line", a line per run
  std::string comment{};                       // the run's seed and years ("ombrix VERSION, seed N, Y years")
  std::string station{};                       // the station id; empty: "ombrix"
  std::optional<double> lat{};                 // degrees north, -90 to 90
  std::optional<double> lon{};                 // degrees east, -180 to 180
  std::optional<double> alt{};                 // metres above the surface's datum, finite
  std::optional<std::uint64_t> realization{};  // an ensemble unit's number, below 2^31
  // The model profile the series was drawn with. Only a profile other than
  // the original adds global attributes, so a default file is unchanged:
  // profile_persistence (float), profile_amounts ("exponential", "mixture"
  // or "gamma"), and for a mixture profile_mix_weight and profile_mix_light
  // (floats), for gamma profile_gamma_shape (float); with a yearly factor
  // profile_year_sd and profile_year_ar (floats), with a monthly factor
  // profile_month_sd and profile_month_ar, whatever the rest.
  Profile profile{};
  // Further global attributes (a change scenario's provenance), text, written
  // after history in this order.
  std::vector<std::pair<std::string, std::string>> attributes{};
  // CF's institution ("where the data was produced") and references, each
  // written when not empty: after title and after history.
  std::string institution{};
  std::string references{};
};

class NetcdfSeriesWriter {
public:
  // Creates the temporary file and the file's header; refuses (failure text)
  // when `path` exists (a dangling symbolic link counts) unless `force`.
  static std::optional<NetcdfSeriesWriter> create(const NetcdfSeriesInfo& info, bool force,
                                                  std::string& failure);

  NetcdfSeriesWriter(NetcdfSeriesWriter&& other) noexcept;
  NetcdfSeriesWriter& operator=(NetcdfSeriesWriter&&) = delete;
  NetcdfSeriesWriter(const NetcdfSeriesWriter&) = delete;
  NetcdfSeriesWriter& operator=(const NetcdfSeriesWriter&) = delete;
  // abandon() unless finish() succeeded.
  ~NetcdfSeriesWriter();

  // Appends the year's 365 time steps, or 366 with its leap day, in date
  // order. Years are expected in order from 0; `year.rain` is in mm and is
  // written in the units of NetcdfSeriesInfo. False (see failure()) when the
  // writer has failed, finished or been abandoned.
  bool write_year(const YearOfRain& year);
  // Closes the file and renames it to the final name. Without `force` at
  // create(), a file that has appeared at the final name meanwhile is not
  // replaced: the writer fails and the temporary file is removed. After a
  // failure nothing is left at either name.
  bool finish();
  // Closes and removes the temporary file; the final name is never touched.
  void abandon();

  // Empty until something fails.
  const std::string& failure() const;

  // Converts rain drawn in mm to `units`: mm unchanged, in = mm / 25.4 and
  // cm = mm / 10, computed in double and narrowed once to float.
  static float in_units(float mm, RainUnits units);

private:
  struct State;
  explicit NetcdfSeriesWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ombrix
