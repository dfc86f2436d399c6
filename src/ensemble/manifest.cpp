#include "ensemble/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix {

namespace {

using nlohmann::json;

// The error number comes in by value, so callers hand over errno before the string building here
// can change it.
std::string system_failure(const std::string& path, const char* action, int error) {
  return "cannot " + std::string(action) + " the manifest \"" + path + "\": " + std::strerror(error);
}

// The names have to match what amount_family_name writes. An unknown name throws, which
// parse_manifest_line turns into "not an entry".
AmountFamily amounts_of(const std::string& name) {
  if (name == "exponential") return AmountFamily::exponential;
  if (name == "mixture") return AmountFamily::mixture;
  if (name == "gamma") return AmountFamily::gamma;
  throw std::invalid_argument("amounts");
}

// A number of the line as the float it was written from; a number no float
// holds (beyond its range: converting it would be undefined) is no entry's.
float as_float(const json& number) {
  const double value = number.get<double>();
  if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max())))
    throw std::invalid_argument("not a float");
  return static_cast<float>(value);
}

// A whole number of the line in the range of T; a fraction or a number
// beyond T is no entry's (nlohmann's own conversion of one would be
// undefined).
template <class T>
T as_whole(const json& number) {
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(value);
  } else if (number.is_number_integer()) {
    const auto value = number.get<std::int64_t>();
    if (value >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (value < 0 ||
         static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return static_cast<T>(value);
  }
  throw std::invalid_argument("not a whole number of its range");
}

bool same_profile(const Profile& a, const Profile& b) {
  return a.persistence == b.persistence && a.amounts == b.amounts && a.mix_weight == b.mix_weight &&
         a.mix_light == b.mix_light && a.gamma_shape == b.gamma_shape && a.year_sd == b.year_sd &&
         a.year_ar == b.year_ar && a.dry_memory == b.dry_memory && a.tail_shape == b.tail_shape &&
         a.tail_quantile == b.tail_quantile && a.month_sd == b.month_sd && a.month_ar == b.month_ar;
}

}  // namespace

bool ManifestEntry::same_unit_as(const ManifestEntry& other) const {
  return site == other.site && realization == other.realization && seed == other.seed &&
         state == other.state && parameters == other.parameters && same_profile(profile, other.profile) &&
         station == other.station && place == other.place && years == other.years && start == other.start &&
         calendar == other.calendar && format == other.format && units == other.units &&
         output == other.output && scenario == other.scenario && scenario_sha256 == other.scenario_sha256 &&
         network_sha256 == other.network_sha256;
}

std::string manifest_line(const ManifestEntry& entry) {
  // An ordered object: the members in the order a reader expects them.
  nlohmann::ordered_json line;
  line["site"] = entry.site;
  line["realization"] = entry.realization;
  line["seed"] = entry.seed;
  line["state"] = {
      {"z", entry.state.z}, {"w", entry.state.w}, {"jsr", entry.state.jsr}, {"jcong", entry.state.jcong}};
  line["parameters"] = entry.parameters;
  line["profile"] = {{"persistence", entry.profile.persistence},
                     {"amounts", amount_family_name(entry.profile.amounts)},
                     {"mix_weight", entry.profile.mix_weight},
                     {"mix_light", entry.profile.mix_light},
                     {"gamma_shape", entry.profile.gamma_shape}};
  // Only a unit with a yearly factor names it, so lines without stay as they
  // were.
  if (entry.profile.year_sd != 0.0f) {
    line["profile"]["year_sd"] = entry.profile.year_sd;
    line["profile"]["year_ar"] = entry.profile.year_ar;
  }
  // Only a unit drawn with dry memory names it, so lines without stay as
  // they were.
  if (entry.profile.dry_memory != no_dry_memory) line["profile"]["dry_memory"] = entry.profile.dry_memory;
  // Only a unit drawn with a tail names one, so lines without stay as they were.
  if (has_tail(entry.profile)) {
    line["profile"]["tail_shape"] = entry.profile.tail_shape;
    line["profile"]["tail_quantile"] = entry.profile.tail_quantile;
  }
  // Only a unit with a monthly factor names it, as the yearly one.
  if (entry.profile.month_sd != 0.0f) {
    line["profile"]["month_sd"] = entry.profile.month_sd;
    line["profile"]["month_ar"] = entry.profile.month_ar;
  }
  line["station"] = entry.station;
  line["place"] = entry.place;
  line["years"] = entry.years;
  line["start"] = entry.start ? json(*entry.start) : json(nullptr);
  line["calendar"] = entry.calendar;
  line["format"] = entry.format;
  line["units"] = entry.units;
  line["output"] = entry.output;
  // Only a unit drawn under a scenario names one, so lines without stay as
  // they were.
  if (!entry.scenario.empty() || !entry.scenario_sha256.empty())
    line["scenario"] = {{"factors", entry.scenario}, {"sha256", entry.scenario_sha256}};
  // Only a network's site file names its network file, as a scenario.
  if (!entry.network_sha256.empty()) line["network_sha256"] = entry.network_sha256;
  line["sha256"] = entry.sha256;
  return line.dump() + "\n";
}

std::optional<ManifestEntry> parse_manifest_line(std::string_view line) {
  const json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  try {
    ManifestEntry entry;
    entry.site = value.at("site").get<std::string>();
    entry.realization = as_whole<std::uint64_t>(value.at("realization"));
    entry.seed = as_whole<std::uint32_t>(value.at("seed"));
    const json& state = value.at("state");
    entry.state = {as_whole<std::uint32_t>(state.at("z")), as_whole<std::uint32_t>(state.at("w")),
                   as_whole<std::uint32_t>(state.at("jsr")), as_whole<std::uint32_t>(state.at("jcong"))};
    const json& parameters = value.at("parameters");
    if (!parameters.is_array() || parameters.size() != entry.parameters.size()) return std::nullopt;
    for (std::size_t i = 0; i < entry.parameters.size(); ++i)
      entry.parameters[i] = as_float(parameters.at(i));
    const json& profile = value.at("profile");
    entry.profile.persistence = as_float(profile.at("persistence"));
    entry.profile.amounts = amounts_of(profile.at("amounts").get<std::string>());
    entry.profile.mix_weight = as_float(profile.at("mix_weight"));
    entry.profile.mix_light = as_float(profile.at("mix_light"));
    entry.profile.gamma_shape = as_float(profile.at("gamma_shape"));
    if (profile.contains("year_sd")) entry.profile.year_sd = as_float(profile.at("year_sd"));
    if (profile.contains("year_ar")) entry.profile.year_ar = as_float(profile.at("year_ar"));
    if (profile.contains("dry_memory")) entry.profile.dry_memory = as_float(profile.at("dry_memory"));
    if (profile.contains("tail_shape")) entry.profile.tail_shape = as_float(profile.at("tail_shape"));
    if (profile.contains("tail_quantile"))
      entry.profile.tail_quantile = as_float(profile.at("tail_quantile"));
    if (profile.contains("month_sd")) entry.profile.month_sd = as_float(profile.at("month_sd"));
    if (profile.contains("month_ar")) entry.profile.month_ar = as_float(profile.at("month_ar"));
    entry.station = value.at("station").get<std::string>();
    entry.place = value.at("place").get<std::array<double, 3>>();
    entry.years = as_whole<int>(value.at("years"));
    if (!value.at("start").is_null()) entry.start = value.at("start").get<std::string>();
    entry.calendar = value.at("calendar").get<std::string>();
    entry.format = value.at("format").get<std::string>();
    entry.units = value.at("units").get<std::string>();
    entry.output = value.at("output").get<std::string>();
    if (value.contains("scenario")) {
      const json& scenario = value.at("scenario");
      entry.scenario = scenario.at("factors").get<std::string>();
      entry.scenario_sha256 = scenario.at("sha256").get<std::string>();
    }
    if (value.contains("network_sha256"))
      entry.network_sha256 = value.at("network_sha256").get<std::string>();
    entry.sha256 = value.at("sha256").get<std::string>();
    return entry;
  } catch (const json::exception&) {
    return std::nullopt;  // a member missing or of another type: not an entry
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // an amounts family of no name, or a number out of its range
  }
}

// The prefix and suffix are what read_manifests looks for, so the two change together. Shard 0 of
// 4 gives "manifest-0-of-4.jsonl".
std::string manifest_name(const Shard& shard) {
  return "manifest-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".jsonl";
}

bool is_manifest_name(std::string_view name) {
  return name.starts_with("manifest-") && name.ends_with(".jsonl") &&
         name.size() >= std::string_view("manifest-.jsonl").size();
}

void ManifestReader::add(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view part = text.substr(0, end);
    // A line past the limit is dropped as it comes, so it is never held.
    if (!overlong_ && line_.size() + part.size() <= manifest_line_limit)
      line_.append(part);
    else {
      overlong_ = true;
      line_.clear();
    }
    if (end == std::string_view::npos) return;
    take_line();
    text.remove_prefix(end + 1);
  }
}

void ManifestReader::finish() {
  if (!line_.empty() || overlong_) take_line();
}

void ManifestReader::take_line() {
  if (!overlong_) {
    if (std::optional<ManifestEntry> entry = parse_manifest_line(line_))
      entries_[entry->output] = std::move(*entry);
  }
  line_.clear();
  overlong_ = false;
}

namespace {

// The manifests' names in the folder, in order; none when it cannot be listed.
std::vector<std::string> manifest_names(int folder) {
  std::vector<std::string> names;
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return names;
  DIR* directory = ::fdopendir(listing);
  if (directory == nullptr) {
    ::close(listing);
    return names;
  }
  ::rewinddir(directory);
  while (const dirent* item = ::readdir(directory))  // NOLINT(concurrency-mt-unsafe): one stream per call
    if (is_manifest_name(item->d_name)) names.emplace_back(item->d_name);
  ::closedir(directory);
  std::ranges::sort(names);
  return names;
}

// Reads the regular file `fd` into `reader`, as far as its size now: a file
// that grows while it is read is not followed.
bool read_regular(int fd, off_t size, ManifestReader& reader) {
  std::vector<char> buffer(std::size_t{64} << 10);
  for (off_t done = 0; done < size;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<off_t>(size - done, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(fd, buffer.data(), wanted, done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // cut meanwhile
    reader.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    done += got;
  }
  reader.finish();
  return true;
}

}  // namespace

std::map<std::string, ManifestEntry> read_manifests(int folder, const std::string& shown,
                                                    std::string& refusal) {
  ManifestReader reader;
  for (const std::string& name : manifest_names(folder)) {
    const std::string path = (std::filesystem::path(shown) / name).string();
    // O_NONBLOCK: a FIFO opens at once (and is then refused) instead of
    // waiting for a writer.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      refusal = error == ELOOP ? "the manifest \"" + path +
                                     "\" is a symbolic link; manifests are read only as regular files."
                               : system_failure(path, "read", error) + ".";
      return {};
    }
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const bool read = regular && read_regular(fd, status.st_size, reader);
    const int error = errno;
    ::close(fd);
    if (!regular) {
      refusal =
          "the manifest \"" + path + "\" is not a regular file; manifests are read only as regular files.";
      return {};
    }
    if (!read) {
      refusal = system_failure(path, "read", error) + ".";
      return {};
    }
  }
  return std::move(reader.entries());
}

namespace {

// Pause between tries of a lock another run holds.
constexpr auto lock_pause = std::chrono::milliseconds(50);

enum class Locked { yes, retry, stopped, failed };

// Takes the exclusive lock of `fd`, the manifest `name` in `folder`, waiting
// while another run holds it. Then `fd` must still be the file at the name: a
// run that rewrote the manifest (drop_outputs) renamed a new file over it, and
// the lock of the old one guards nothing.
Locked lock_manifest(int folder, const std::string& name, int fd, const std::function<bool()>& stop) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // A file system that keeps no flock locks (some NFS mounts): unlocked.
    if (errno != EWOULDBLOCK) return Locked::yes;
    if (stop && stop()) return Locked::stopped;
    std::this_thread::sleep_for(lock_pause);
  }
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return Locked::failed;
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Locked::retry;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? Locked::yes : Locked::retry;
}

}  // namespace

std::optional<ManifestFile> ManifestFile::open(int folder, const std::string& name, const std::string& shown,
                                               const std::function<bool()>& stop, std::string& failure) {
  const std::string& path = shown;
  for (;;) {
    const int fd = ::openat(folder, name.c_str(),
                            O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      failure = error == ELOOP
                    ? "the manifest \"" + path + "\" is a symbolic link; it is never written through one"
                    : system_failure(path, "open", error);
      return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      failure = "the manifest \"" + path + "\" is not a regular file; it is never written as one";
      return std::nullopt;
    }
    const Locked locked = lock_manifest(folder, name, fd, stop);
    if (locked == Locked::yes) return ManifestFile(folder, fd, name, shown);
    const int error = errno;
    ::close(fd);
    if (locked == Locked::stopped) {
      failure = "stopped while another run held the manifest \"" + path + "\"";
      return std::nullopt;
    }
    if (locked == Locked::failed) {
      failure = system_failure(path, "open", error);
      return std::nullopt;
    }
  }
}

ManifestFile::ManifestFile(int folder, int fd, std::string name, std::string shown)
    : folder_(folder), fd_(fd), name_(std::move(name)), shown_(std::move(shown)) {}

ManifestFile::ManifestFile(ManifestFile&& other) noexcept
    : folder_(other.folder_),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)) {}

ManifestFile::~ManifestFile() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

namespace {

// Writes all of `text` at the end of `fd`; 0 or the errno.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// The lines of the manifest `fd` whose entries name none of `outputs`, each
// with its line end; lines that are no entry are dropped with them.
std::optional<std::string> kept_lines(int fd, const std::set<std::string>& outputs) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  std::string kept;
  std::string text(std::size_t{64} << 10, '\0');
  std::string line;
  bool overlong = false;
  const auto take = [&] {
    if (!overlong) {
      const std::optional<ManifestEntry> entry = parse_manifest_line(line);
      if (entry && !outputs.contains(entry->output)) kept += line + "\n";
    }
    line.clear();
    overlong = false;
  };
  for (off_t done = 0; done < status.st_size;) {
    const ssize_t got = ::pread(fd, text.data(), text.size(), done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += got;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      if (text[i] == '\n')
        take();
      else if (line.size() < manifest_line_limit)
        line.push_back(text[i]);
      else
        overlong = true;
    }
  }
  if (!line.empty()) take();
  return kept;
}

}  // namespace

bool ManifestFile::drop_outputs(const std::set<std::string>& outputs, std::string& failure) {
  const std::string& path = shown_;
  const std::scoped_lock lock(mutex_);
  const std::optional<std::string> kept = kept_lines(fd_, outputs);
  if (!kept) {
    failure = system_failure(path, "read", errno);
    return false;
  }
  // The new manifest is made under a hidden name, locked before it takes the
  // manifest's name so no other run finds it unlocked, then renamed over it.
  const std::string temporary = "." + name_ + "." + std::to_string(::getpid());
  ::unlinkat(folder_, temporary.c_str(), 0);  // one left by a run of this pid killed before
  const int fd =
      ::openat(folder_, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    failure = system_failure(path, "rewrite", errno);
    return false;
  }
  int error = write_all(fd, *kept);
  if (error == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) error = EWOULDBLOCK;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error == 0 && ::fcntl(fd, F_SETFL, O_APPEND) != 0) error = errno;
  if (error == 0 && ::renameat(folder_, temporary.c_str(), folder_, name_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    ::unlinkat(folder_, temporary.c_str(), 0);
    failure = system_failure(path, "rewrite", error);
    return false;
  }
  ::close(std::exchange(fd_, fd));  // the old file's lock goes with it
  return true;
}

bool ManifestFile::append(const ManifestEntry& entry, std::string& failure) {
  return append_all(std::span<const ManifestEntry>(&entry, 1), failure);
}

bool ManifestFile::append_all(std::span<const ManifestEntry> entries, std::string& failure) {
  const std::string& path = shown_;
  if (entries.empty()) return true;
  std::string lines;
  for (const ManifestEntry& entry : entries) lines += manifest_line(entry);
  {
    // The lock keeps the lines of groups finishing at once from interleaving
    // (the flock keeps other runs out).
    const std::scoped_lock lock(mutex_);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
      failure = system_failure(path, "write", errno);
      return false;
    }
    // A line cut by a run killed mid-write gets its line end, so this line
    // is never glued to it.
    char last = '\n';
    if (status.st_size > 0 && ::pread(fd_, &last, 1, status.st_size - 1) == 1 && last != '\n')
      lines.insert(lines.begin(), '\n');
    if (const int error = write_all(fd_, lines); error != 0) {
      // What was written of it is cut off again: the manifest holds whole
      // lines only. (The cut can fail only as the write did; the line is then
      // skipped when read, and the next append ends it.)
      const bool cut_back = ::ftruncate(fd_, status.st_size) == 0;
      failure = system_failure(path, "write", error) + (cut_back ? "" : " (the cut line stays)");
      return false;
    }
  }
  // Outside the lock: the sync takes milliseconds, and it makes every line
  // written before it durable, whichever thread wrote it.
  if (::fsync(fd_) != 0) {
    failure = system_failure(path, "sync", errno);
    return false;
  }
  return true;
}

}  // namespace ombrix
