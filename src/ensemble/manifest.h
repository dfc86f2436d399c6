// The manifest of an ensemble run: one JSON line per unit written, in the
// output folder, one file per shard ("manifest-I-of-N.jsonl"), so shards that
// run at once never write to the same file.
//
// Each line is an object with the members
//   site, realization, seed, state {z, w, jsr, jcong}, parameters (the
//   record's nine fields, as the intake made them), profile {persistence,
//   amounts, mix_weight, mix_light, gamma_shape}, station and place [lat,
//   lon, elev] (as the swmm and swatplus headers take them), years, start (a
//   date, or null), calendar, format, units, output (the file's name in the
//   folder) and sha256 (of the file's bytes, 64 lowercase hexadecimal digits)
// and is appended only once the unit's file is at its final name, in one
// write that is then synced to the disk: a line names a whole file. A line
// cut by a crash, or any line that does not read as such an object, is
// skipped when the manifest is read.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ensemble/shard.h"
#include "ensemble/unit_state.h"
#include "model/profile.h"

namespace ombrix {

struct ManifestEntry {
  std::string site;
  std::uint64_t realization = 0;
  std::uint32_t seed = 0;
  UnitState state;
  std::array<float, 9> parameters{};
  Profile profile;
  std::string station;
  std::array<double, 3> place{};  // lat, lon, elev
  int years = 0;
  std::optional<std::string> start;  // YYYY-MM-DD
  std::string calendar;              // "noleap" or "gregorian"
  std::string format;                // "tsv", "csv", "swatplus", "swmm", "netcdf"
  std::string units;                 // "mm", "in", "cm"
  std::string output;                // the file's name within the folder
  // The change scenario the unit was drawn under: its factors in force as
  // text and its file's SHA-256 (both empty without one).
  std::string scenario;
  std::string scenario_sha256;
  std::string sha256;

  // Whether the two describe the same unit's file made the same way (all
  // members but the digest): a site whose numbers changed is made again.
  bool same_unit_as(const ManifestEntry& other) const;
};

// The entry as one JSON line, with its line end.
std::string manifest_line(const ManifestEntry& entry);
// The entry a line gives; none when it is not one.
std::optional<ManifestEntry> parse_manifest_line(std::string_view line);

// "manifest-I-of-N.jsonl".
std::string manifest_name(const Shard& shard);

// The entries of every manifest-*.jsonl file in `folder`, by output name;
// for a name written more than once, the last line read wins (the files in
// the order of their names).
std::map<std::string, ManifestEntry> read_manifests(const std::string& folder);

// A shard's manifest, appended to by the units as they finish (from any
// thread).
class ManifestFile {
public:
  // Opens (creating) `path` for appending; none, with `failure` set to one
  // line, when it cannot be.
  static std::optional<ManifestFile> open(const std::string& path, std::string& failure);
  ManifestFile(ManifestFile&& other) noexcept;
  ManifestFile& operator=(ManifestFile&&) = delete;
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;
  ~ManifestFile();

  // Appends the entry's line in one write and syncs it; false, with
  // `failure` set, when either fails.
  bool append(const ManifestEntry& entry, std::string& failure);

private:
  ManifestFile(int fd, std::string path);
  int fd_ = -1;
  std::string path_;
  std::mutex mutex_;
};

}  // namespace ombrix
