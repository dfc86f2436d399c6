// The NetCDF writers' shared ground (netcdf_library.h).
#include "output/netcdf_library.h"

#include <hdf5.h>
#include <netcdf.h>

#include <ncFloat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/rain_units.h"

namespace ombrix::netcdf_io {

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

}  // namespace

LibraryCall::LibraryCall() : hold_(netcdf_library()) {
  keep_library_from_cleaning_up_at_exit();
  silence_library_on_this_thread();
}

namespace {

namespace fs = std::filesystem;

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

}  // namespace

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

std::string rename_failure(const std::string& path, int error) {
  return error == EEXIST ? "Error: \"" + path + "\" appeared while it was written; it is left as it is"
                         : system_failure("rename the finished file to", path, error);
}

bool may_write(const std::string& path, bool force, std::string& failure) {
  if (force) return true;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    failure = "Error: \"" + path + "\" already exists; it is left as it is";
    return false;
  }
  if (errno != ENOENT) {
    failure = system_failure("write", path, errno);
    return false;
  }
  return true;
}

std::optional<int> create_netcdf4(const std::string& temporary, const std::string& path,
                                  std::string& failure) {
  // The empty file made by create_temporary is ours: netCDF truncates and fills it.
  errno = 0;
  int ncid = -1;
  if (const int status = nc_create(temporary.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid); status != NC_NOERR) {
    const int error = errno;
    failure = netcdf_failure("write", path, status);
    // netCDF reports any file HDF5 could not create as EACCES, and clears
    // what HDF5 recorded as it cleans up; the file is ours and writable, so
    // the write that failed beneath (a full disk) left the true reason.
    if (status == EACCES && error != 0 && error != EACCES) failure = system_failure("write", path, error);
    return std::nullopt;
  }
  return ncid;
}

void set_storage(netCDF::NcVar& var, const std::vector<std::size_t>& chunks, bool shuffle) {
  std::vector<std::size_t> sizes = chunks;
  var.setChunking(netCDF::NcVar::nc_CHUNKED, sizes);
  var.setCompression(shuffle, true, deflate_level);
  // Every value is written, so filling first would only cost time.
  var.setFill(false, static_cast<const void*>(nullptr));
  nc_set_var_chunk_cache(var.getParentGroup().getId(), var.getId(), chunk_cache_bytes, chunk_cache_slots,
                         chunk_cache_preemption);
}

void put_time_attributes(netCDF::NcVar& time, const SeriesCalendar& calendar) {
  const std::string start = iso_date_text(calendar.start());
  time.putAtt("standard_name", "time");
  time.putAtt("long_name", "time");
  time.putAtt("units", "days since " + start + " 00:00:00");
  time.putAtt("calendar", calendar_text(calendar));
  time.putAtt("axis", "T");
  time.putAtt("bounds", "time_bnds");
}

void put_precip_attributes(netCDF::NcVar& precip, RainUnits units) {
  precip.putAtt("standard_name", "lwe_thickness_of_precipitation_amount");
  precip.putAtt("long_name", "daily precipitation amount");
  precip.putAtt("units", std::string(units_name(units)));
  precip.putAtt("cell_methods", "time: sum");
}

void put_profile_attributes(netCDF::NcGroup& file, const Profile& profile) {
  using netCDF::ncFloat;
  if (!is_original(profile)) {
    file.putAtt("profile_persistence", ncFloat, profile.persistence);
    file.putAtt("profile_amounts", std::string(amount_family_name(profile.amounts)));
    if (profile.amounts == AmountFamily::mixture) {
      file.putAtt("profile_mix_weight", ncFloat, profile.mix_weight);
      file.putAtt("profile_mix_light", ncFloat, profile.mix_light);
    }
    if (profile.amounts == AmountFamily::gamma)
      file.putAtt("profile_gamma_shape", ncFloat, profile.gamma_shape);
    if (profile.dry_memory != no_dry_memory) file.putAtt("profile_dry_memory", ncFloat, profile.dry_memory);
    if (has_tail(profile)) {
      file.putAtt("profile_tail_shape", ncFloat, profile.tail_shape);
      file.putAtt("profile_tail_quantile", ncFloat, profile.tail_quantile);
    }
  }
  // The yearly factor, whatever the rest of the profile.
  if (profile.year_sd > 0.0f) {
    file.putAtt("profile_year_sd", ncFloat, profile.year_sd);
    file.putAtt("profile_year_ar", ncFloat, profile.year_ar);
  }
  // The monthly factor likewise.
  if (profile.month_sd > 0.0f) {
    file.putAtt("profile_month_sd", ncFloat, profile.month_sd);
    file.putAtt("profile_month_ar", ncFloat, profile.month_ar);
  }
}

}  // namespace ombrix::netcdf_io
