#include "output/netcdf_writer.h"

#include "model/record_text.h"
#include "output/rain_units.h"

#include <netcdf.h>

#include <ncChar.h>
#include <ncDim.h>
#include <ncDouble.h>
#include <ncException.h>
#include <ncFloat.h>
#include <ncGroup.h>
#include <ncInt.h>
#include <ncString.h>
#include <ncVar.h>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "output/netcdf_library.h"

namespace ombrix {

using namespace netcdf_io;

struct NetcdfSeriesWriter::State {
  State(NetcdfSeriesInfo info_, bool force_, std::string temporary_)
      : info(std::move(info_)), force(force_), temporary(std::move(temporary_)) {}

  NetcdfSeriesInfo info;
  bool force;
  std::string temporary;
  // The open file's netCDF id, -1 once it is closed, and the file as the
  // C++ interface's root group (which, unlike its NcFile, never closes the
  // file by itself: the file is closed once, here, whatever that close says).
  int ncid = -1;
  std::optional<netCDF::NcGroup> file;
  netCDF::NcVar time;
  netCDF::NcVar time_bounds;
  netCDF::NcVar precip;
  std::size_t steps = 0;  // time steps written so far
  bool done = false;      // finished, abandoned or failed: nothing more is written
  std::string failure;
  std::size_t chunk = 0;  // time steps a chunk holds
  // The steps not yet handed to netCDF: less than one chunk between years.
  std::vector<TimeStep> times;
  std::vector<TimeStep> bounds;  // two a step
  std::vector<float> values;

  // Closes the file, once: the handle is dropped whatever nc_close says. A
  // close that fails (the last chunks did not fit on the disk) leaves the
  // file open inside netCDF and HDF5 half taken apart, and nothing more may
  // touch it: a second close repeats the failed flush, nc_abort reads through
  // the half-closed HDF5 objects, and both have crashed the program. The
  // file is therefore left to the library, its memory (its metadata and at
  // most the buffered century of chunks, 1 to 4 MB) kept until the process
  // ends, and the library's clean-up at exit is not installed
  // (keep_library_from_cleaning_up_at_exit). Returns nc_close's status;
  // NC_NOERR when the file was not open; `reason` gets the failure's text.
  int close_once(std::string* reason = nullptr) noexcept {
    if (ncid < 0) return NC_NOERR;
    const LibraryCall call;
    const int status = nc_close(ncid);
    if (status != NC_NOERR && reason) *reason = netcdf_failure("write", info.path, status);
    ncid = -1;
    file.reset();
    return status;
  }

  // Stops the writer: closes (reporting nothing) and removes the temporary file.
  void discard() noexcept {
    close_once();
    if (!temporary.empty()) ::unlink(temporary.c_str());
    temporary.clear();
    done = true;
  }

  void fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
    discard();
  }

  // Hands the first `count` buffered steps to netCDF; keeps the rest.
  void put(std::size_t count) {
    time.putVar({steps}, {count}, times.data());
    time_bounds.putVar({steps, 0}, {count, 2}, bounds.data());
    precip.putVar({steps}, {count}, values.data());
    steps += count;
    const auto taken = static_cast<std::ptrdiff_t>(count);
    times.erase(times.begin(), times.begin() + taken);
    bounds.erase(bounds.begin(), bounds.begin() + 2 * taken);
    values.erase(values.begin(), values.begin() + taken);
  }

  void define() {
    using namespace netCDF;
    chunk = chunk_steps(info.calendar);
    times.reserve(chunk + days_in_year + 1);
    bounds.reserve(2 * (chunk + days_in_year + 1));
    values.reserve(chunk + days_in_year + 1);
    const NcDim time_dim = file->addDim("time");
    const NcDim bounds_dim = file->addDim("nv", 2);

    time = file->addVar("time", ncInt, time_dim);
    time_bounds = file->addVar("time_bnds", ncInt, std::vector<NcDim>{time_dim, bounds_dim});
    precip = file->addVar("precip", ncFloat, time_dim);

    set_storage(time, {chunk}, true);
    set_storage(time_bounds, {chunk, 2}, true);
    set_storage(precip, {chunk}, false);
    put_time_attributes(time, info.calendar);
    put_precip_attributes(precip, info.units);
    const std::string unknown = define_instance();
    define_globals(unknown);
  }

  // The station, its place and the realization: CF's instance variable and
  // scalar coordinates, named in precip's `coordinates`. Returns the note
  // on the place not known, empty when all of it is.
  std::string define_instance() {
    using namespace netCDF;
    // A synthetic series given no station is the program's.
    const std::string id = info.station.empty() ? std::string("ombrix") : info.station;
    const NcDim name_dim = file->addDim("name_strlen", id.size());
    NcVar station = file->addVar("station", ncChar, name_dim);
    station.putAtt("long_name", "station identifier");
    station.putAtt("cf_role", "timeseries_id");
    station.putVar(id.data());
    std::string coordinates = "station";
    std::vector<std::string_view> unknown;
    const auto scalar = [&](const char* name, const std::optional<double>& value, const char* standard,
                            const char* units) {
      if (!value) {
        unknown.emplace_back(standard == std::string_view("surface_altitude") ? "altitude" : standard);
        return std::optional<NcVar>();
      }
      NcVar var = file->addVar(name, ncDouble);
      var.putAtt("standard_name", standard);
      var.putAtt("units", units);
      var.putVar(&*value);
      coordinates += std::string(" ") + name;
      return std::optional<NcVar>(var);
    };
    if (const std::optional<NcVar> lat = scalar("lat", info.lat, "latitude", "degrees_north"))
      lat->putAtt("axis", "Y");
    if (const std::optional<NcVar> lon = scalar("lon", info.lon, "longitude", "degrees_east"))
      lon->putAtt("axis", "X");
    if (const std::optional<NcVar> alt = scalar("alt", info.alt, "surface_altitude", "m"))
      alt->putAtt("positive", "up");
    if (info.realization) {
      // An int, which every reader takes: realizations number at most 10^9.
      NcVar realization = file->addVar("realization", ncInt);
      realization.putAtt("standard_name", "realization");
      realization.putAtt("long_name", "realization number");
      const int number = static_cast<int>(*info.realization);
      realization.putVar(&number);
      coordinates += " realization";
    }
    precip.putAtt("coordinates", coordinates);
    std::string note;
    for (std::size_t i = 0; i < unknown.size(); ++i)
      note += (i == 0 ? "" : i + 1 == unknown.size() ? " and " : ", ") + std::string(unknown[i]);
    return note.empty() ? note : "the station's " + note + " not known (--lat, --lon, --elev)";
  }

  // The file's global attributes; `unknown` is the note on the place.
  void define_globals(const std::string& unknown) {
    using namespace netCDF;
    file->putAtt("Conventions", "CF-1.8");
    file->putAtt("featureType", "timeSeries");
    file->putAtt("title", "Synthetic daily precipitation series");
    if (!info.institution.empty()) file->putAtt("institution", info.institution);
    file->putAtt("source", program_and_version() + ", a stochastic daily rainfall generator");
    file->putAtt("history", info.history);
    if (!info.references.empty()) file->putAtt("references", info.references);
    const std::string comment =
        info.comment.empty() || unknown.empty() ? info.comment + unknown : info.comment + "; " + unknown;
    if (!comment.empty()) file->putAtt("comment", comment);
    put_profile_attributes(*file, info.profile);
    for (const auto& [name, value] : info.attributes) file->putAtt(name, value);
  }
};

float NetcdfSeriesWriter::in_units(float mm, RainUnits units) { return rain_in_units(mm, units); }

std::optional<NetcdfSeriesWriter> NetcdfSeriesWriter::create(const NetcdfSeriesInfo& info, bool force,
                                                             std::string& failure) {
  std::unique_ptr<State> state = open_defined<State>(info, force, failure);
  if (!state) return std::nullopt;
  return NetcdfSeriesWriter(std::move(state));
}

NetcdfSeriesWriter::NetcdfSeriesWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

NetcdfSeriesWriter::NetcdfSeriesWriter(NetcdfSeriesWriter&& other) noexcept = default;

NetcdfSeriesWriter::~NetcdfSeriesWriter() { abandon(); }

bool NetcdfSeriesWriter::write_year(const YearOfRain& year) {
  if (!state_ || state_->done) return false;
  State& s = *state_;
  if (year.leap && (year.leap->after < 0 || year.leap->after >= days_in_year)) {
    s.fail("Error: cannot write \"" + s.info.path + "\": the leap day of year " + std::to_string(year.year) +
           " follows no day of the year");
    return false;
  }
  // The days in date order, 29 February after the day it follows; its time is
  // that day's plus one, as days_since_start counts it.
  const auto put = [&](TimeStep time, float rain) {
    s.times.push_back(time);
    s.bounds.push_back(time);
    s.bounds.push_back(time + 1);
    s.values.push_back(in_units(rain, s.info.units));
  };
  for (int day = 0; day < days_in_year; ++day) {
    const auto time = static_cast<TimeStep>(s.info.calendar.days_since_start(year.year, day));
    put(time, year.rain[day_index(day)]);
    if (year.leap && year.leap->after == day) put(time + 1, year.leap->rain);
  }
  if (s.times.size() < s.chunk) return true;
  const LibraryCall call;
  try {
    while (s.times.size() >= s.chunk) s.put(s.chunk);
  } catch (const netCDF::exceptions::NcException& error) {
    s.fail(netcdf_failure("write", s.info.path, error));
    return false;
  }
  return true;
}

bool NetcdfSeriesWriter::finish() {
  if (!state_ || state_->done) return false;
  State& s = *state_;
  try {
    const LibraryCall call;
    if (!s.times.empty()) s.put(s.times.size());
  } catch (const netCDF::exceptions::NcException& error) {
    s.fail(netcdf_failure("write", s.info.path, error));
    return false;
  }
  // Writes the last chunks: a full disk shows here.
  if (std::string reason; s.close_once(&reason) != NC_NOERR) {
    s.fail(std::move(reason));
    return false;
  }
  if (const int error = rename_file(s.temporary, s.info.path, s.force); error != 0) {
    s.fail(rename_failure(s.info.path, error));
    return false;
  }
  s.temporary.clear();
  s.done = true;
  return true;
}

void NetcdfSeriesWriter::abandon() {
  if (state_) state_->discard();
}

const std::string& NetcdfSeriesWriter::failure() const {
  static const std::string none;
  return state_ ? state_->failure : none;
}

}  // namespace ombrix
