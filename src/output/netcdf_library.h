// What the NetCDF writers (netcdf_writer.h, netcdf_ensemble_writer.h) share:
// the one lock on netCDF-C, their storage settings, the failure texts, the
// temporary file a new file is written under and its rename, and the
// attributes every file of theirs carries. Inside the NetCDF module only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <ncException.h>
#include <ncGroup.h>
#include <ncVar.h>

#include "model/calendar.h"
#include "model/profile.h"
#include "output/series_output.h"

namespace ombrix::netcdf_io {

// The lock on the library, held for a call into it, with the library's own
// error printing silenced on the calling thread (see netcdf_library.cpp).
class LibraryCall {
public:
  LibraryCall();

private:
  std::scoped_lock<std::recursive_mutex> hold_;
};

// Every variable is chunked by a century of its calendar: 36,500 steps in
// noleap, 36,524 (a Gregorian century without a 400-year leap day) in the
// Gregorian calendar; a chunk of precip is then 146 kB, of time_bnds 292 kB.
// A chunk of one year (1.5 kB of rain) was measured at 10,000 years, MAP
// 500: 23 times the tsv writer's time and 0.30 of its size, most of it the
// per-chunk cost (a zlib stream set up and an index entry per chunk and
// variable); a century's chunks take 0.10 of the size. The writers hand
// netCDF whole chunks only, the last one excepted, so no chunk is written
// twice.
inline constexpr std::size_t noleap_chunk = std::size_t{100} * 365;
inline constexpr std::size_t gregorian_chunk = noleap_chunk + 24;
inline std::size_t chunk_steps(const SeriesCalendar& calendar) {
  return calendar.kind() == CalendarKind::gregorian ? gregorian_chunk : noleap_chunk;
}
// zlib's level 1 on every variable. Level 4 was measured at twice the time
// (the time axis and its bounds are 87 of the 102 MB deflate reads) for 0.085
// of the tsv size instead of 0.10. The time axis and its bounds are shuffled
// first (which groups the bytes of equal significance, so deflate sees the
// slowly rising days as runs: unshuffled they take 4 times the bytes); the
// rain is not: shuffled, 10,000 years took 217 ms and 391 bytes a year,
// unshuffled 168 ms and 299 bytes a year (the many dry days are runs of zero
// bytes either way, and a wet day's four bytes belong together).
inline constexpr int deflate_level = 1;
// The time axis and its bounds are whole days since the start (dates run
// from year 1 to 9999, so at most 3.7 million days: an int holds them), as
// 32-bit integers: half the bytes of doubles for deflate to read, which took
// a run of 7,000 years from 0.28 s to 0.19 s on one core, at 0.094 of the
// tsv's size instead of 0.10. CF takes a coordinate of any numeric type.
using TimeStep = std::int32_t;

// Chunks `var` by `chunks`, deflated (after shuffle with `shuffle`), no fill
// (every value is written), with a chunk cache of about one chunk.
void set_storage(netCDF::NcVar& var, const std::vector<std::size_t>& chunks, bool shuffle);

// CF's calendar name for the series' time axis.
const char* calendar_text(const SeriesCalendar& calendar);

// "Error: cannot ACTION "PATH": REASON" with the reason from errno.
std::string system_failure(std::string_view action, const std::string& path, int error);
// The same for a netCDF status: the system's reason beneath a failure in
// HDF5 (a full disk) when HDF5 recorded one, else netCDF's own text.
std::string netcdf_failure(std::string_view action, const std::string& path, int status);
// The same for a failure the C++ interface threw, by its error code.
std::string netcdf_failure(std::string_view action, const std::string& path,
                           const netCDF::exceptions::NcException& error);

// Refuses (failure set, false) a `path` that exists, a dangling symbolic link
// included, unless `force`.
bool may_write(const std::string& path, bool force, std::string& failure);
// Creates an empty file of a fresh name ".NAME.XXXXXX.nc" beside `final_path`,
// exclusively, with mode 0666 less the umask; none (failure set) when it cannot.
std::optional<std::string> create_temporary(const std::string& final_path, std::string& failure);
// Makes `temporary` (made by create_temporary) a NetCDF-4 file; its id, or
// none with failure set naming `path`. Call under a LibraryCall.
std::optional<int> create_netcdf4(const std::string& temporary, const std::string& path,
                                  std::string& failure);
// A writer's state with its file made and defined: the checks and the
// temporary file, the NetCDF-4 file in it, then state.define(). None, with
// `failure` set and nothing left behind, when a step fails. State is built
// from (info, force, temporary) and has ncid, file (an optional NcFile),
// define() and discard().
template <class State, class Info>
std::unique_ptr<State> open_defined(const Info& info, bool force, std::string& failure) {
  if (!may_write(info.path, force, failure)) return nullptr;
  std::optional<std::string> temporary = create_temporary(info.path, failure);
  if (!temporary) return nullptr;
  auto state = std::make_unique<State>(info, force, std::move(*temporary));
  const LibraryCall call;
  const std::optional<int> ncid = create_netcdf4(state->temporary, info.path, failure);
  if (!ncid) {
    state->discard();
    return nullptr;
  }
  state->ncid = *ncid;
  state->file.emplace(state->ncid);
  try {
    state->define();
  } catch (const netCDF::exceptions::NcException& error) {
    failure = netcdf_failure("write", info.path, error);
    state->discard();
    return nullptr;
  }
  return state;
}

// Renames `from` to `to`; without `replace` a file already at `to` is kept
// and the rename fails with EEXIST. Returns 0 or the errno.
int rename_file(const std::string& from, const std::string& to, bool replace);
// The failure text of a rename_file that returned `error`.
std::string rename_failure(const std::string& path, int error);

// The time axis's attributes: days since the start, in its calendar, bounded
// by time_bnds.
void put_time_attributes(netCDF::NcVar& time, const SeriesCalendar& calendar);
// precip's attributes: the standard name, the units and the daily sum.
void put_precip_attributes(netCDF::NcVar& precip, RainUnits units);
// The global attributes naming a profile other than the original
// (NetcdfSeriesInfo::profile); none for the original.
void put_profile_attributes(netCDF::NcGroup& file, const Profile& profile);

}  // namespace ombrix::netcdf_io
