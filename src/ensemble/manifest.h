// The manifest of an ensemble run: one JSON line per unit written, in the
// output folder, one file per shard ("manifest-I-of-N.jsonl"), so shards that
// run at once never write to the same file.
//
// Each line is an object with the members
//   site, realization, seed, state {z, w, jsr, jcong}, parameters (the
//   record's nine fields, as the intake made them), profile {persistence,
//   amounts, mix_weight, mix_light, gamma_shape, year_sd and year_ar when
//   the yearly factor is on, dry_memory when not 1, tail_shape and
//   tail_quantile for a unit drawn with a tail, month_sd and month_ar when
//   the monthly factor is on}, station and place [lat,
//   lon, elev] (as the swmm and swatplus headers take them), years, start (a
//   date, or null), calendar, format, units, output (the file's name in the
//   folder), scenario {factors, sha256} for a unit drawn under a change
//   scenario, network_sha256 (the network file's SHA-256) for a site's file
//   of a network run, and sha256 (of the file's bytes, 64 lowercase
//   hexadecimal digits); scenario and network_sha256 are left out when
//   empty, so the lines of other runs read as they always did
// and is appended only once the unit's file is at its final name, in one
// write that is then synced to the disk: a line names a whole file. A line
// cut by a crash, or any line that does not read as such an object, is
// skipped when the manifest is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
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
  // The network file a network run's site file was drawn from: its SHA-256
  // (empty for an ensemble's unit).
  std::string network_sha256;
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

// The longest manifest line read: a real one is about 600 bytes, so a longer
// one is damage (or a file that is no manifest) and is skipped, never held.
inline constexpr std::size_t manifest_line_limit = std::size_t{64} << 10;

// Whether `name` has the manifests' pattern, "manifest-*.jsonl".
bool is_manifest_name(std::string_view name);

// Gathers the entries of a manifest's text, given in pieces of any size, by
// output name (the last line read for a name wins). A line longer than
// manifest_line_limit, and a line that is no entry, are skipped: memory is
// bounded by the entries, whatever the text.
class ManifestReader {
public:
  void add(std::string_view text);
  // Ends the text: a last line without its line end is read too.
  void finish();
  std::map<std::string, ManifestEntry>& entries() { return entries_; }

private:
  void take_line();
  std::string line_;
  bool overlong_ = false;
  std::map<std::string, ManifestEntry> entries_;
};

// The entries of every manifest-*.jsonl file in the folder open at `folder`
// (shown as `shown` in messages), by output name; for a name written more
// than once, the last line read wins (the files in the order of their
// names). Each file is opened without following a link and read as far as
// its size when opened; one that is not a regular file (a link, a FIFO, a
// device, a folder) is refused: `refusal` is set to one line and nothing is
// returned.
std::map<std::string, ManifestEntry> read_manifests(int folder, const std::string& shown,
                                                    std::string& refusal);

// A shard's manifest, appended to by the units as they finish (from any
// thread). It is held under an exclusive flock from open() to its end, so
// two runs of one shard never write it at once: the second waits.
class ManifestFile {
public:
  // Opens (creating) `name` in the folder open at `folder` (the manifest
  // shown as `shown` in messages) for appending, never through a symbolic link and only when it
  // is a regular file, and takes its lock, waiting while another run holds
  // it (until `stop` says to give up); none, with `failure` set to one line,
  // when it cannot be.
  static std::optional<ManifestFile> open(int folder, const std::string& name, const std::string& shown,
                                          const std::function<bool()>& stop, std::string& failure);
  ManifestFile(ManifestFile&& other) noexcept;
  ManifestFile& operator=(ManifestFile&&) = delete;
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;
  ~ManifestFile();

  // Removes the lines naming any of `outputs` (files this run replaces), by
  // writing the rest to a new file that is synced and renamed over the
  // manifest, so the manifest is the old one or the new one, never half of
  // either; false, with `failure` set, when it cannot be.
  bool drop_outputs(const std::set<std::string>& outputs, std::string& failure);

  // Appends the entry's line and syncs it; false, with `failure` set, when
  // either fails. A last line without its line end (a run killed mid-line)
  // gets one first, and a write cut short (a full disk) is cut back to the
  // size before it, so the manifest holds whole lines only.
  bool append(const ManifestEntry& entry, std::string& failure);
  // The same for the lines of all of `entries`, in order, in one write and
  // one sync (a group of units named at once).
  bool append_all(std::span<const ManifestEntry> entries, std::string& failure);

private:
  ManifestFile(int folder, int fd, std::string name, std::string shown);
  int folder_ = -1;  // not owned
  int fd_ = -1;
  std::string name_;
  std::string shown_;
  std::mutex mutex_;
};

}  // namespace ombrix
