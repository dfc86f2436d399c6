/*
 * Turns a record of a written unit file into one JSON line and back, and keeps such lines in
 * append-only files. manifest_line and parse_manifest_line mirror each other, so a member added to
 * one has to be added to the other and to same_unit_as. Units on several threads share one
 * ManifestFile, whose mutex covers the write but not the sync. read_manifests later gathers the
 * lines of a folder's manifests into one map keyed by output name, dropping whatever does not
 * parse.
 */
#include "ensemble/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

bool same_profile(const Profile& a, const Profile& b) {
  return a.persistence == b.persistence && a.amounts == b.amounts && a.mix_weight == b.mix_weight &&
         a.mix_light == b.mix_light && a.gamma_shape == b.gamma_shape;
}

}  // namespace

// The floats are compared exactly. That works for an entry read back from a manifest because the
// number written for a float reads back as the same float.
bool ManifestEntry::same_unit_as(const ManifestEntry& other) const {
  return site == other.site && realization == other.realization && seed == other.seed &&
         state == other.state && parameters == other.parameters && same_profile(profile, other.profile) &&
         station == other.station && place == other.place && years == other.years && start == other.start &&
         calendar == other.calendar && format == other.format && units == other.units &&
         output == other.output && scenario == other.scenario && scenario_sha256 == other.scenario_sha256;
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
  // The floats are stored as doubles and printed with enough digits to restore them, so no
  // precision is lost on the way through the file.
  line["profile"] = {{"persistence", entry.profile.persistence},
                     {"amounts", amount_family_name(entry.profile.amounts)},
                     {"mix_weight", entry.profile.mix_weight},
                     {"mix_light", entry.profile.mix_light},
                     {"gamma_shape", entry.profile.gamma_shape}};
  line["station"] = entry.station;
  line["place"] = entry.place;
  line["years"] = entry.years;
  // Both branches are wrapped in json because the conditional operator needs one common type.
  line["start"] = entry.start ? json(*entry.start) : json(nullptr);
  line["calendar"] = entry.calendar;
  line["format"] = entry.format;
  line["units"] = entry.units;
  line["output"] = entry.output;
  // Only a unit drawn under a scenario names one, so lines without stay as
  // they were.
  if (!entry.scenario.empty() || !entry.scenario_sha256.empty())
    line["scenario"] = {{"factors", entry.scenario}, {"sha256", entry.scenario_sha256}};
  line["sha256"] = entry.sha256;
  // dump() without an indent puts no line break between members and escapes those inside strings,
  // so the added line end is the only one.
  return line.dump() + "\n";
}

std::optional<ManifestEntry> parse_manifest_line(std::string_view line) {
  // With exceptions turned off, malformed text such as a line cut in the middle yields a discarded
  // value instead of a throw.
  const json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  try {
    ManifestEntry entry;
    entry.site = value.at("site").get<std::string>();
    entry.realization = value.at("realization").get<std::uint64_t>();
    entry.seed = value.at("seed").get<std::uint32_t>();
    const json& state = value.at("state");
    entry.state = {state.at("z").get<std::uint32_t>(), state.at("w").get<std::uint32_t>(),
                   state.at("jsr").get<std::uint32_t>(), state.at("jcong").get<std::uint32_t>()};
    const json& parameters = value.at("parameters");
    // Without the size test a longer array would lose its tail unnoticed: ten numbers would pass
    // as the first nine.
    if (!parameters.is_array() || parameters.size() != entry.parameters.size()) return std::nullopt;
    for (std::size_t i = 0; i < entry.parameters.size(); ++i)
      entry.parameters[i] = static_cast<float>(parameters.at(i).get<double>());
    const json& profile = value.at("profile");
    entry.profile.persistence = static_cast<float>(profile.at("persistence").get<double>());
    entry.profile.amounts = amounts_of(profile.at("amounts").get<std::string>());
    entry.profile.mix_weight = static_cast<float>(profile.at("mix_weight").get<double>());
    entry.profile.mix_light = static_cast<float>(profile.at("mix_light").get<double>());
    entry.profile.gamma_shape = static_cast<float>(profile.at("gamma_shape").get<double>());
    entry.station = value.at("station").get<std::string>();
    entry.place = value.at("place").get<std::array<double, 3>>();
    entry.years = value.at("years").get<int>();
    // A null start leaves the member unset, while a line with no start member at all makes at()
    // throw and is rejected.
    if (!value.at("start").is_null()) entry.start = value.at("start").get<std::string>();
    entry.calendar = value.at("calendar").get<std::string>();
    entry.format = value.at("format").get<std::string>();
    entry.units = value.at("units").get<std::string>();
    entry.output = value.at("output").get<std::string>();
    // Lines without a scenario leave both texts empty, the same state manifest_line takes as its
    // cue to omit the member.
    if (value.contains("scenario")) {
      const json& scenario = value.at("scenario");
      entry.scenario = scenario.at("factors").get<std::string>();
      entry.scenario_sha256 = scenario.at("sha256").get<std::string>();
    }
    entry.sha256 = value.at("sha256").get<std::string>();
    return entry;
  } catch (const json::exception&) {
    return std::nullopt;  // a member missing or of another type: not an entry
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // an amounts family of no name
  }
}

// The prefix and suffix are what read_manifests looks for, so the two change together. Shard 0 of
// 4 gives "manifest-0-of-4.jsonl".
std::string manifest_name(const Shard& shard) {
  return "manifest-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".jsonl";
}

std::map<std::string, ManifestEntry> read_manifests(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  // A folder that cannot be opened sets `error` and gives an empty iteration, so the result is an
  // empty map rather than an exception.
  for (const fs::directory_entry& item : fs::directory_iterator(folder, error)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with("manifest-") && name.ends_with(".jsonl")) files.push_back(item.path());
  }
  // Directory order is unspecified; sorting makes the winner among repeated names repeatable. The
  // order is by text, so "manifest-10-of-12.jsonl" comes before "manifest-2-of-12.jsonl".
  std::ranges::sort(files);
  std::map<std::string, ManifestEntry> entries;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      // std::move is only a cast here: the key is looked up from entry->output before the
      // assignment empties the entry.
      if (std::optional<ManifestEntry> entry = parse_manifest_line(line))
        entries[entry->output] = std::move(*entry);
    }
  }
  return entries;
}

std::optional<ManifestFile> ManifestFile::open(const std::string& path, std::string& failure) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    failure = system_failure(path, "open", errno);
    return std::nullopt;
  }
  // The temporary is moved into the optional, and the move constructor clears its descriptor, so
  // its destructor does not close the file just opened.
  return ManifestFile(fd, path);
}

ManifestFile::ManifestFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

// Written by hand because a std::mutex cannot be moved: the new object starts with its own
// unlocked one. Move a manifest before threads start appending to it.
ManifestFile::ManifestFile(ManifestFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Marks the source as owning nothing; otherwise both destructors would close the same
  // descriptor.
  other.fd_ = -1;
}

ManifestFile::~ManifestFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The line is built before the lock is taken, so threads wait only for the write. When the sync
// fails the result is false although the line is already in the file, and a later read may find
// it.
bool ManifestFile::append(const ManifestEntry& entry, std::string& failure) {
  const std::string line = manifest_line(entry);
  {
    // One write of the whole line: with O_APPEND it lands at the end whole,
    // or (a full disk) is cut, and a cut line is skipped when read. The lock
    // keeps the lines of units finishing at once from interleaving.
    const std::scoped_lock lock(mutex_);
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0 || static_cast<std::size_t>(written) != line.size()) {
      // A short write does not set errno, so a full disk is reported in its place.
      failure = system_failure(path_, "write", written < 0 ? errno : ENOSPC);
      return false;
    }
  }
  // Outside the lock: the sync takes milliseconds, and it makes every line
  // written before it durable, whichever thread wrote it.
  if (::fsync(fd_) != 0) {
    failure = system_failure(path_, "sync", errno);
    return false;
  }
  return true;
}

}  // namespace ombrix
