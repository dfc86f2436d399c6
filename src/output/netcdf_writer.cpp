#include "output/netcdf_writer.h"

#include "model/record_text.h"
#include "output/rain_units.h"

#include <hdf5.h>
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
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {

namespace {

// netCDF-C (and the HDF5 beneath it) is not thread-safe: every call into it,
// from any writer on any thread, goes through this one lock. Writers on
// several threads (a batch's units) still buffer their years in parallel:
// the library is called when the file is made, when a century of years fills
// a chunk, and when the file is closed. Recursive, as a failure inside a call
// closes the file.
std::recursive_mutex& netcdf_library() {
  static std::recursive_mutex library;
  return library;
}

// HDF5 prints its whole error stack ("HDF5-DIAG: Error detected ...", a dozen
// lines) on standard error when a call fails, unless told not to. netCDF
// turns that off only on the thread that first initialises it, and a
// thread-safe HDF5 keeps the setting per thread, so every thread that calls
// the library turns it off itself, once: a failure reaches the user as the
// writer's one line only.
void silence_library_on_this_thread() {
  thread_local bool silenced = false;
  if (silenced) return;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  silenced = true;
}

// HDF5 1.10 leaves a file whose close failed (its last chunks did not fit on
// the disk) registered but half taken apart, and its clean-up at exit, which
// closes every file still registered, then reads through a null pointer: the
// program died of SIGSEGV after it had said what failed. A file that closed
// needs no clean-up, so that clean-up is not installed. HDF5 heeds this only
// before its first call, so it is the first thing any writer does.
void keep_library_from_cleaning_up_at_exit() {
  static const bool done = [] {
    H5dont_atexit();
    return true;
  }();
  (void)done;
}

// The lock on the library, held for a call into it, with the library's own
// error printing silenced on the calling thread.
class LibraryCall {
public:
  LibraryCall() : hold_(netcdf_library()) {
    keep_library_from_cleaning_up_at_exit();
    silence_library_on_this_thread();
  }

private:
  std::scoped_lock<std::recursive_mutex> hold_;
};

namespace fs = std::filesystem;

// Every variable is chunked by a century of its calendar: 36,500 steps in
// noleap, 36,524 (a Gregorian century without a 400-year leap day) in the
// Gregorian calendar; a chunk of precip is then 146 kB, of time_bnds 584 kB.
// A chunk of one year (1.5 kB of rain) was measured at 10,000 years, MAP
// 500: 23 times the tsv writer's time and 0.30 of its size, most of it the
// per-chunk cost (a zlib stream set up and an index entry per chunk and
// variable); a century's chunks take 0.10 of the size. The writer hands
// netCDF whole chunks only, the last one excepted, so no chunk is written
// twice.
constexpr std::size_t noleap_chunk = std::size_t{100} * 365;
constexpr std::size_t gregorian_chunk = noleap_chunk + 24;
// zlib's level 1 on every variable, after shuffle (which groups the bytes of
// equal significance, so deflate sees the many dry days and the slowly rising
// times as runs). Level 4 was measured at twice the time (the time axis and
// its bounds are 87 of the 102 MB deflate reads) for 0.085 of the tsv size
// instead of 0.10.
constexpr int deflate_level = 1;
// The time axis and its bounds are whole days since the start (dates run
// from year 1 to 9999, so at most 3.7 million days: an int holds them), as
// 32-bit integers: half the bytes of doubles for deflate to read, which took
// a run of 7,000 years from 0.28 s to 0.19 s on one core, at 0.094 of the
// tsv's size instead of 0.10. CF takes a coordinate of any numeric type.
using TimeStep = std::int32_t;
// netCDF's chunk cache, per variable: the writer hands over whole chunks in
// order, so the cache needs to hold no more than the chunk being filled. The
// library's default (tens of MB a file) only costs page faults: 64 MB of
// resident memory at 7,000 years, and 10 % of the time, against 25 MB.
constexpr std::size_t chunk_cache_bytes = std::size_t{1} << 20;
constexpr std::size_t chunk_cache_slots = 7;    // a prime, as HDF5 advises for its hash
constexpr float chunk_cache_preemption = 1.0f;  // a chunk written whole is not read again
// Random names tried for the temporary file before giving up; each has 62^6
// possibilities, so more than one try means another writer in the folder.
constexpr int temporary_name_tries = 100;
constexpr std::size_t random_characters = 6;

// CF's "standard" calendar is Julian before 15 October 1582 and Gregorian
// from then on. The time values count days in the proleptic Gregorian
// calendar, so a series starting earlier names that calendar outright; from
// the switch on, the two are the same and "standard" is what readers expect.
const char* calendar_text(const SeriesCalendar& calendar) {
  using namespace std::chrono;
  if (calendar.kind() == CalendarKind::noleap) return "noleap";
  constexpr year_month_day gregorian_reform{year{1582}, October, day{15}};
  return calendar.start() < gregorian_reform ? "proleptic_gregorian" : "standard";
}

// "Error: cannot ACTION "PATH": REASON" with the reason from errno.
std::string system_failure(std::string_view action, const std::string& path, int error) {
  return "Error: cannot " + std::string(action) + " \"" + path + "\": " + std::strerror(error);
}

// The system's reason behind a failed HDF5 call on this thread, from the
// error stack HDF5 keeps until its next call: its file driver records the
// errno of the write or truncate that failed ("..., errno = 28, error message
// = '...'"). None when no entry carries one.
std::optional<int> system_error_behind_hdf5() {
  std::optional<int> found;
  const auto visit = [](unsigned /*depth*/, const H5E_error2_t* entry, void* data) -> herr_t {
    auto& error = *static_cast<std::optional<int>*>(data);
    constexpr std::string_view key = "errno = ";
    const std::string_view text = entry->desc ? std::string_view(entry->desc) : std::string_view();
    const std::size_t at = text.find(key);
    if (error || at == std::string_view::npos) return 0;
    int number = 0;
    const char* first = text.data() + at + key.size();
    const auto [end, failed] = std::from_chars(first, text.data() + text.size(), number);
    if (failed == std::errc() && end != first && number > 0) error = number;
    return 0;
  };
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, visit, &found);
  return found;
}

// "Error: cannot ACTION "PATH": REASON" for a netCDF status: the system's
// reason beneath a failure in HDF5 (a full disk) when HDF5 recorded one, else
// netCDF's own text. netCDF's own text would say "NetCDF: HDF error", which
// tells a user nothing, or for a file HDF5 could not create (its superblock
// did not fit) "Permission denied", which misleads.
std::string netcdf_failure(std::string_view action, const std::string& path, int status) {
  if (status != NC_NOERR)
    if (const std::optional<int> error = system_error_behind_hdf5())
      return system_failure(action, path, *error);
  return "Error: cannot " + std::string(action) + " \"" + path + "\": " + nc_strerror(status);
}
// The same for a failure the C++ interface threw, by its error code (its
// what() adds its source file and line, which tell a user nothing).
std::string netcdf_failure(std::string_view action, const std::string& path,
                           const netCDF::exceptions::NcException& error) {
  return netcdf_failure(action, path, error.errorCode());
}

// Creates an empty file of a fresh name ".NAME.XXXXXX.nc" beside `final_path`,
// exclusively (O_EXCL), with mode 0666 less the umask, so the renamed file
// has the permissions any new file of the user has. mkstemps() would give 0600.
std::optional<std::string> create_temporary(const std::string& final_path, std::string& failure) {
  const fs::path final_name(final_path);
  const std::string base = final_name.filename().string();
  if (base.empty()) {
    failure = "Error: cannot write \"" + final_path + "\": it names a folder, not a file";
    return std::nullopt;
  }
  static constexpr std::string_view alphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  int error = 0;
  for (int attempt = 0; attempt < temporary_name_tries; ++attempt) {
    std::string name = "." + base + ".";
    for (std::size_t i = 0; i < random_characters; ++i) name += alphabet[pick(entropy)];
    name += ".nc";
    const std::string path = (final_name.parent_path() / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  failure = system_failure("create a temporary file for", final_path, error);
  return std::nullopt;
}

// Renames `from` to `to`; without `replace` a file already at `to` is kept
// and the rename fails with EEXIST. Returns 0 or the errno.
int rename_file(const std::string& from, const std::string& to, bool replace) {
  if (replace) return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without RENAME_NOREPLACE: look first, which leaves a small
  // window in which another process could create the name.
  struct stat status {};
  if (::lstat(to.c_str(), &status) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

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
    chunk = info.calendar.kind() == CalendarKind::gregorian ? gregorian_chunk : noleap_chunk;
    times.reserve(chunk + days_in_year + 1);
    bounds.reserve(2 * (chunk + days_in_year + 1));
    values.reserve(chunk + days_in_year + 1);
    const NcDim time_dim = file->addDim("time");
    const NcDim bounds_dim = file->addDim("nv", 2);

    time = file->addVar("time", ncInt, time_dim);
    time_bounds = file->addVar("time_bnds", ncInt, std::vector<NcDim>{time_dim, bounds_dim});
    precip = file->addVar("precip", ncFloat, time_dim);

    std::vector<std::size_t> steps_of_chunk{chunk};
    std::vector<std::size_t> bounds_of_chunk{chunk, 2};
    time.setChunking(NcVar::nc_CHUNKED, steps_of_chunk);
    time_bounds.setChunking(NcVar::nc_CHUNKED, bounds_of_chunk);
    precip.setChunking(NcVar::nc_CHUNKED, steps_of_chunk);
    for (const NcVar* var : {&time, &time_bounds, &precip}) {
      var->setCompression(true, true, deflate_level);
      // Every value is written, so filling first would only cost time.
      var->setFill(false, static_cast<const void*>(nullptr));
      nc_set_var_chunk_cache(file->getId(), var->getId(), chunk_cache_bytes, chunk_cache_slots,
                             chunk_cache_preemption);
    }

    const std::string start = iso_date_text(info.calendar.start());
    time.putAtt("standard_name", "time");
    time.putAtt("long_name", "time");
    time.putAtt("units", "days since " + start + " 00:00:00");
    time.putAtt("calendar", calendar_text(info.calendar));
    time.putAtt("axis", "T");
    time.putAtt("bounds", "time_bnds");

    precip.putAtt("standard_name", "lwe_thickness_of_precipitation_amount");
    precip.putAtt("long_name", "daily precipitation amount");
    precip.putAtt("units", std::string(units_name(info.units)));
    precip.putAtt("cell_methods", "time: sum");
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
    file->putAtt("source", program_and_version() + ", a stochastic daily rainfall generator");
    file->putAtt("history", info.history);
    const std::string comment =
        info.comment.empty() || unknown.empty() ? info.comment + unknown : info.comment + "; " + unknown;
    if (!comment.empty()) file->putAtt("comment", comment);
    if (!is_original(info.profile)) {
      const Profile& profile = info.profile;
      file->putAtt("profile_persistence", ncFloat, profile.persistence);
      file->putAtt("profile_amounts", std::string(amount_family_name(profile.amounts)));
      if (profile.amounts == AmountFamily::mixture) {
        file->putAtt("profile_mix_weight", ncFloat, profile.mix_weight);
        file->putAtt("profile_mix_light", ncFloat, profile.mix_light);
      }
      if (profile.amounts == AmountFamily::gamma)
        file->putAtt("profile_gamma_shape", ncFloat, profile.gamma_shape);
      if (profile.dry_memory != no_dry_memory)
        file->putAtt("profile_dry_memory", ncFloat, profile.dry_memory);
      if (has_tail(profile)) {
        file->putAtt("profile_tail_shape", ncFloat, profile.tail_shape);
        file->putAtt("profile_tail_quantile", ncFloat, profile.tail_quantile);
      }
    }
    // The yearly factor, whatever the rest of the profile.
    if (info.profile.year_sd > 0.0f) {
      file->putAtt("profile_year_sd", ncFloat, info.profile.year_sd);
      file->putAtt("profile_year_ar", ncFloat, info.profile.year_ar);
    }
    // The monthly factor likewise.
    if (info.profile.month_sd > 0.0f) {
      file->putAtt("profile_month_sd", ncFloat, info.profile.month_sd);
      file->putAtt("profile_month_ar", ncFloat, info.profile.month_ar);
    }
    for (const auto& [name, value] : info.attributes) file->putAtt(name, value);
  }
};

float NetcdfSeriesWriter::in_units(float mm, RainUnits units) { return rain_in_units(mm, units); }

std::optional<NetcdfSeriesWriter> NetcdfSeriesWriter::create(const NetcdfSeriesInfo& info, bool force,
                                                             std::string& failure) {
  if (!force) {
    struct stat status {};
    if (::lstat(info.path.c_str(), &status) == 0) {
      failure = "Error: \"" + info.path + "\" already exists; it is left as it is";
      return std::nullopt;
    }
    if (errno != ENOENT) {
      failure = system_failure("write", info.path, errno);
      return std::nullopt;
    }
  }
  std::optional<std::string> temporary = create_temporary(info.path, failure);
  if (!temporary) return std::nullopt;

  auto state = std::make_unique<State>(info, force, std::move(*temporary));
  const LibraryCall call;
  // The empty file made above is ours: netCDF truncates and fills it.
  errno = 0;
  if (const int status = nc_create(state->temporary.c_str(), NC_CLOBBER | NC_NETCDF4, &state->ncid);
      status != NC_NOERR) {
    const int error = errno;
    state->ncid = -1;
    failure = netcdf_failure("write", info.path, status);
    // netCDF reports any file HDF5 could not create as EACCES, and clears
    // what HDF5 recorded as it cleans up; the file is ours and writable, so
    // the write that failed beneath (a full disk) left the true reason.
    if (status == EACCES && error != 0 && error != EACCES)
      failure = system_failure("write", info.path, error);
    state->discard();
    return std::nullopt;
  }
  state->file.emplace(state->ncid);
  try {
    state->define();
  } catch (const netCDF::exceptions::NcException& error) {
    failure = netcdf_failure("write", info.path, error);
    state->discard();
    return std::nullopt;
  }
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
    s.fail(error == EEXIST
               ? "Error: \"" + s.info.path + "\" appeared while it was written; it is left as it is"
               : system_failure("rename the finished file to", s.info.path, error));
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
