#include "output/netcdf_ensemble_writer.h"

#include <netcdf.h>

#include <ncChar.h>
#include <ncDim.h>
#include <ncDouble.h>
#include <ncException.h>
#include <ncFloat.h>
#include <ncGroup.h>
#include <ncInt.h>
#include <ncVar.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "model/record_text.h"
#include "output/netcdf_library.h"
#include "output/rain_units.h"

namespace ombrix {

using namespace netcdf_io;

// Everything the units share. Every member but the turn's is touched under
// the library's lock (LibraryCall), from whichever thread a unit runs on; the
// turn's under turn_lock, which is taken inside the library's lock or alone,
// never the other way round.
struct NetcdfEnsembleWriter::State {
  State(NetcdfEnsembleInfo info_, bool force_, std::string temporary_)
      : info(std::move(info_)), force(force_), temporary(std::move(temporary_)) {}

  NetcdfEnsembleInfo info;
  bool force;
  std::string temporary;
  int ncid = -1;  // -1 once closed; closed once, as NetcdfSeriesWriter's is
  std::optional<netCDF::NcGroup> file;
  netCDF::NcVar precip;
  std::size_t chunk = 0;  // time steps a chunk holds
  std::size_t steps = 0;  // the run's days: every unit's length
  std::uint64_t finished_units = 0;
  bool done = false;  // finished, abandoned or failed
  std::string failure;
  std::mutex turn_lock;
  std::condition_variable turn_moved;
  std::uint64_t head = 0;  // the rank whose turn it is
  bool halted = false;     // no turn will come again: the file is done

  std::uint64_t units() const { return info.stations.size() * info.realizations; }

  int close_once(std::string* reason = nullptr) noexcept {
    if (ncid < 0) return NC_NOERR;
    const LibraryCall call;
    const int status = nc_close(ncid);
    if (status != NC_NOERR && reason) *reason = netcdf_failure("write", info.path, status);
    ncid = -1;
    file.reset();
    return status;
  }

  void discard() noexcept {
    const LibraryCall call;
    close_once();
    if (!temporary.empty()) ::unlink(temporary.c_str());
    temporary.clear();
    done = true;
    {
      const std::scoped_lock hold(turn_lock);
      halted = true;
    }
    turn_moved.notify_all();
  }

  bool is_head(std::uint64_t rank) {
    const std::scoped_lock hold(turn_lock);
    return head == rank;
  }

  // Waits until `rank`'s turn; false when the file is done first.
  bool wait_turn(std::uint64_t rank) {
    std::unique_lock hold(turn_lock);
    turn_moved.wait(hold, [&] { return head == rank || halted; });
    return !halted;
  }

  void pass_turn() {
    {
      const std::scoped_lock hold(turn_lock);
      ++head;
    }
    turn_moved.notify_all();
  }

  std::string units_missing() const {
    return "Error: cannot write \"" + info.path + "\": " + std::to_string(units() - finished_units) +
           " of its units were not written";
  }

  void fail(std::string text) {
    const LibraryCall call;
    if (failure.empty()) failure = std::move(text);
    discard();
  }

  // The run's days, in date order: each model day, 29 February after the
  // day it follows, as a single series' writer counts them.
  template <typename Step>
  void for_each_step(const Step& step) const {
    for (int year = 0; year < info.years; ++year) {
      const std::optional<int> leap = info.calendar.leap_day_after(year);
      for (int day = 0; day < days_in_year; ++day) {
        const auto time = static_cast<TimeStep>(info.calendar.days_since_start(year, day));
        step(time);
        if (leap && *leap == day) step(time + 1);
      }
    }
  }

  void define() {
    using namespace netCDF;
    for_each_step([this](TimeStep) { ++steps; });
    // A fixed dimension takes no chunk longer than itself (and none of 0).
    chunk = std::max<std::size_t>(1, std::min(chunk_steps(info.calendar), steps));
    // A dimension of length 1 is left out: its one station or realization
    // is then a scalar, as in a single series' file.
    std::vector<NcDim> dims;
    const NcDim time_dim = file->addDim("time", steps);
    dims.push_back(time_dim);
    if (info.realizations > 1) dims.push_back(file->addDim("realization", info.realizations));
    if (info.stations.size() > 1) dims.push_back(file->addDim("station", info.stations.size()));
    const NcDim bounds_dim = file->addDim("nv", 2);

    NcVar time = file->addVar("time", ncInt, time_dim);
    NcVar time_bounds = file->addVar("time_bnds", ncInt, std::vector<NcDim>{time_dim, bounds_dim});
    precip = file->addVar("precip", ncFloat, dims);
    set_storage(time, {chunk}, true);
    std::vector<std::size_t> chunks(dims.size(), 1);
    chunks.front() = chunk;
    set_storage(time_bounds, {chunk, 2}, true);
    set_storage(precip, chunks, false);
    put_time_attributes(time, info.calendar);
    put_precip_attributes(precip, info.units);
    const std::string unknown = define_instances();
    define_globals(unknown);
    write_time_axis(time, time_bounds);
  }

  // The stations, their places and the realizations; returns the note on
  // the places not known for every station, empty when all are.
  // The instance dimension of the stations, or none for one station.
  std::vector<netCDF::NcDim> station_dims() const {
    if (info.stations.size() == 1) return {};
    return {file->getDim("station")};
  }

  std::string define_instances() {
    using namespace netCDF;
    std::size_t longest = 1;
    for (const NetcdfStation& station : info.stations) longest = std::max(longest, station.id.size());
    std::vector<NcDim> name_dims = station_dims();
    name_dims.push_back(file->addDim("name_strlen", longest));
    NcVar ids = file->addVar("station", ncChar, name_dims);
    ids.putAtt("long_name", "station identifier");
    ids.putAtt("cf_role", "timeseries_id");
    // Each id padded with NULs, as netCDF's own tools write char arrays.
    std::vector<char> names(info.stations.size() * longest, '\0');
    for (std::size_t s = 0; s < info.stations.size(); ++s)
      std::ranges::copy(info.stations[s].id, names.begin() + static_cast<std::ptrdiff_t>(s * longest));
    ids.putVar(names.data());

    std::string coordinates = "station";
    std::vector<std::string_view> unknown;
    const auto place = [&](const char* name, std::optional<double> NetcdfStation::*member,
                           const char* standard, const char* units,
                           std::pair<const char*, const char*> extra) {
      std::vector<double> values;
      for (const NetcdfStation& station : info.stations)
        if (station.*member) values.push_back(*(station.*member));
      if (values.size() != info.stations.size()) {
        unknown.emplace_back(standard == std::string_view("surface_altitude") ? "altitude" : standard);
        return;
      }
      NcVar var = file->addVar(name, ncDouble, station_dims());
      var.putAtt("standard_name", standard);
      var.putAtt("units", units);
      var.putAtt(extra.first, extra.second);
      var.putVar(values.data());
      coordinates += std::string(" ") + name;
    };
    place("lat", &NetcdfStation::lat, "latitude", "degrees_north", {"axis", "Y"});
    place("lon", &NetcdfStation::lon, "longitude", "degrees_east", {"axis", "X"});
    place("alt", &NetcdfStation::alt, "surface_altitude", "m", {"positive", "up"});

    // An int, which every reader takes: realizations number below 2^31.
    const bool several = info.realizations > 1;
    NcVar realization = several ? file->addVar("realization", ncInt, file->getDim("realization"))
                                : file->addVar("realization", ncInt);
    realization.putAtt("standard_name", "realization");
    realization.putAtt("long_name", "realization number");
    std::vector<int> numbers(info.realizations);
    for (std::size_t r = 0; r < numbers.size(); ++r) numbers[r] = static_cast<int>(r);
    realization.putVar(numbers.data());
    // A scalar coordinate is named; a dimension's own variable needs not be.
    if (!several) coordinates += " realization";
    precip.putAtt("coordinates", coordinates);

    std::string note;
    for (std::size_t i = 0; i < unknown.size(); ++i)
      note += (i == 0 ? "" : i + 1 == unknown.size() ? " and " : ", ") + std::string(unknown[i]);
    if (note.empty()) return note;
    if (info.stations.size() == 1) return "the station's " + note + " not known (--lat, --lon, --elev)";
    return "the stations' " + note + " not known for every station (the site table's lat, lon, elev)";
  }

  void define_globals(const std::string& unknown) {
    file->putAtt("Conventions", "CF-1.8");
    file->putAtt("featureType", "timeSeries");
    file->putAtt("title", "Synthetic daily precipitation ensemble");
    if (!info.institution.empty()) file->putAtt("institution", info.institution);
    file->putAtt("source", program_and_version() + ", a stochastic daily rainfall generator");
    file->putAtt("history", info.history);
    if (!info.references.empty()) file->putAtt("references", info.references);
    std::string comment = info.comment;
    if (!info.profile) comment += std::string(comment.empty() ? "" : "; ") + "the stations' profiles differ";
    if (!unknown.empty()) comment += (comment.empty() ? "" : "; ") + unknown;
    if (!comment.empty()) file->putAtt("comment", comment);
    if (info.profile) put_profile_attributes(*file, *info.profile);
    for (const auto& [name, value] : info.attributes) file->putAtt(name, value);
  }

  // The time axis and its bounds, a chunk at a time.
  void write_time_axis(netCDF::NcVar& time, netCDF::NcVar& time_bounds) {
    std::vector<TimeStep> times;
    std::vector<TimeStep> bounds;
    times.reserve(chunk);
    bounds.reserve(2 * chunk);
    std::size_t written = 0;
    const auto put = [&] {
      time.putVar({written}, {times.size()}, times.data());
      time_bounds.putVar({written, 0}, {times.size(), 2}, bounds.data());
      written += times.size();
      times.clear();
      bounds.clear();
    };
    for_each_step([&](TimeStep t) {
      times.push_back(t);
      bounds.push_back(t);
      bounds.push_back(t + 1);
      if (times.size() == chunk) put();
    });
    if (!times.empty()) put();
  }
};

std::optional<NetcdfEnsembleWriter> NetcdfEnsembleWriter::create(const NetcdfEnsembleInfo& info, bool force,
                                                                 std::string& failure) {
  std::unique_ptr<State> state = open_defined<State>(info, force, failure);
  if (!state) return std::nullopt;
  return NetcdfEnsembleWriter(std::move(state));
}

NetcdfEnsembleWriter::NetcdfEnsembleWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
NetcdfEnsembleWriter::NetcdfEnsembleWriter(NetcdfEnsembleWriter&& other) noexcept = default;
NetcdfEnsembleWriter::~NetcdfEnsembleWriter() { abandon(); }

NetcdfEnsembleWriter::Unit NetcdfEnsembleWriter::unit(std::size_t station, std::uint64_t realization) {
  return Unit(*state_, station, realization);
}

bool NetcdfEnsembleWriter::finish() {
  if (!state_) return false;
  State& s = *state_;
  const LibraryCall call;
  if (s.done) return false;
  if (s.finished_units != s.units()) {
    s.fail(s.units_missing());
    return false;
  }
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

void NetcdfEnsembleWriter::abandon() {
  if (state_) state_->discard();
}

std::string NetcdfEnsembleWriter::failure() const {
  if (!state_) return {};
  const LibraryCall call;
  return state_->failure;
}

NetcdfEnsembleWriter::Unit::Unit(State& file, std::size_t station, std::uint64_t realization)
    : file_(&file),
      station_(station),
      realization_(realization),
      rank_(station * file.info.realizations + realization) {
  values_.reserve(file.chunk + days_in_year + 1);
}

NetcdfEnsembleWriter::Unit::Unit(Unit&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      station_(other.station_),
      realization_(other.realization_),
      rank_(other.rank_),
      head_(other.head_),
      finished_(other.finished_),
      steps_(other.steps_),
      values_(std::move(other.values_)) {}

NetcdfEnsembleWriter::Unit::~Unit() { abandon(); }

void NetcdfEnsembleWriter::Unit::abandon() {
  if (!file_ || finished_) return;
  State& s = *file_;
  const LibraryCall call;
  if (!s.done) s.fail(s.units_missing());
}

bool NetcdfEnsembleWriter::Unit::put(std::size_t from, std::size_t count) {
  State& s = *file_;
  const LibraryCall call;
  if (s.done) return false;
  try {
    std::vector<std::size_t> start{steps_};
    std::vector<std::size_t> counts{count};
    if (s.info.realizations > 1) {
      start.push_back(realization_);
      counts.push_back(1);
    }
    if (s.info.stations.size() > 1) {
      start.push_back(station_);
      counts.push_back(1);
    }
    s.precip.putVar(start, counts, values_.data() + from);
  } catch (const netCDF::exceptions::NcException& error) {
    s.fail(netcdf_failure("write", s.info.path, error));
    return false;
  }
  steps_ += count;
  return true;
}

// Hands netCDF the unit's whole chunks (and with `last` the rest) once its
// turn has come; before then keeps them, up to kept_chunks, and then waits.
// Chunk by chunk, so that the calls, and so the file, are the same whether a
// unit kept its chunks or not.
bool NetcdfEnsembleWriter::Unit::hand_over(bool last) {
  State& s = *file_;
  const std::size_t whole = values_.size() / s.chunk;
  if (whole == 0 && !last) return true;
  if (!head_) {
    head_ = s.is_head(rank_);
    if (!head_ && !last && whole < kept_chunks) return true;
    if (!head_ && !s.wait_turn(rank_)) return false;
    head_ = true;
  }
  std::size_t from = 0;
  for (; from + s.chunk <= values_.size(); from += s.chunk)
    if (!put(from, s.chunk)) return false;
  if (last && from < values_.size()) {
    if (!put(from, values_.size() - from)) return false;
    from = values_.size();
  }
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(from));
  return true;
}

bool NetcdfEnsembleWriter::Unit::write_year(const YearOfRain& year) {
  State& s = *file_;
  if (year.leap && (year.leap->after < 0 || year.leap->after >= days_in_year)) {
    s.fail("Error: cannot write \"" + s.info.path + "\": the leap day of year " + std::to_string(year.year) +
           " follows no day of the year");
    return false;
  }
  for (int day = 0; day < days_in_year; ++day) {
    values_.push_back(rain_in_units(year.rain[day_index(day)], s.info.units));
    if (year.leap && year.leap->after == day) values_.push_back(rain_in_units(year.leap->rain, s.info.units));
  }
  if (steps_ + values_.size() > s.steps) {
    s.fail("Error: cannot write \"" + s.info.path + "\": a unit has more days than the run");
    return false;
  }
  if (!hand_over(false)) return false;
  // A failure elsewhere (another unit's) stops this one too.
  const LibraryCall call;
  return !s.done;
}

bool NetcdfEnsembleWriter::Unit::finish() {
  State& s = *file_;
  if (!hand_over(true)) return false;
  {
    const LibraryCall call;
    if (s.done) return false;
    if (steps_ != s.steps) {
      s.fail("Error: cannot write \"" + s.info.path + "\": a unit has fewer days than the run");
      return false;
    }
    ++s.finished_units;
    finished_ = true;
  }
  s.pass_turn();
  return true;
}

}  // namespace ombrix
