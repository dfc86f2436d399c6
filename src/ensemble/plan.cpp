#include "ensemble/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <utility>

#include "ensemble/name_template.h"
#include "output/digest.h"
#include "output/new_file.h"

namespace ombrix {

namespace fs = std::filesystem;

std::string shared_unit_name(const std::vector<PlanSite>& sites, std::uint64_t realizations,
                             const PlanSettings& settings) {
  // The names' hashes are sorted (16 bytes a unit, so a table of millions of
  // units stays small), and only units whose hashes meet have their names
  // compared.
  const auto name_of = [&](std::uint64_t u) {
    return unit_file_name(settings.name_template, sites[u / realizations].id, u % realizations,
                          settings.extension);
  };
  const std::uint64_t count = sites.size() * realizations;
  std::vector<std::pair<std::size_t, std::uint64_t>> hashes;
  hashes.reserve(count);
  for (std::uint64_t u = 0; u < count; ++u) hashes.emplace_back(std::hash<std::string>{}(name_of(u)), u);
  std::ranges::sort(hashes);
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i].first != hashes[i - 1].first) continue;
    if (std::string name = name_of(hashes[i].second); name == name_of(hashes[i - 1].second)) return name;
  }
  return {};
}

std::vector<PlannedUnit> plan_units(const std::vector<PlanSite>& sites, std::uint64_t realizations,
                                    const UnitRange& range, const PlanSettings& settings) {
  std::vector<PlannedUnit> units;
  units.reserve(range.end - range.first);
  for (std::uint64_t u = range.first; u < range.end; ++u) {
    const auto site = static_cast<std::size_t>(u / realizations);
    const std::uint64_t r = u % realizations;
    const std::string& id = sites[site].id;
    units.push_back(PlannedUnit{site, r, derive_unit_state(settings.seed, id, r),
                                unit_file_name(settings.name_template, id, r, settings.extension),
                                settings.force, false});
  }
  return units;
}

std::string unit_station(const PlanSite& site, const PlanSettings& settings) {
  return settings.station.value_or(site.id);
}

std::array<double, 3> unit_place(const PlanSite& site, const PlanSettings& settings) {
  return {site.lat.value_or(settings.lat.value_or(0.0)), site.lon.value_or(settings.lon.value_or(0.0)),
          site.elev.value_or(settings.elev.value_or(0.0))};
}

std::string folder_path(const PlanSettings& settings, const std::string& name) {
  return (fs::path(settings.folder) / name).string();
}

std::optional<std::string> folder_file_sha256(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> hex;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    Sha256 digest;
    std::vector<char> buffer(std::size_t{1} << 16);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0 || (got < 0 && errno == EINTR))
      if (got > 0) digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (got == 0) hex = digest.hex();
  }
  ::close(fd);
  return hex;
}

ManifestEntry manifest_entry(const PlannedUnit& unit, const PlanSite& site, const PlanSettings& settings) {
  ManifestEntry entry;
  entry.site = site.id;
  entry.realization = unit.realization;
  entry.seed = settings.seed;
  entry.state = unit.state;
  entry.parameters = site.parameters;
  entry.profile = site.profile;
  entry.station = unit_station(site, settings);
  entry.place = unit_place(site, settings);
  entry.years = settings.years;
  entry.start = settings.start;
  entry.calendar = settings.calendar;
  entry.format = settings.format;
  entry.units = settings.units;
  entry.output = unit.name;
  entry.scenario = site.scenario;
  entry.scenario_sha256 = site.scenario_sha256;
  return entry;
}

std::string settle_existing(std::vector<PlannedUnit>& units, const std::vector<PlanSite>& sites,
                            const PlanSettings& settings) {
  std::string refusal;
  const std::map<std::string, ManifestEntry> entries =
      settings.skip_existing ? read_manifests(settings.folder_fd, settings.folder, refusal)
                             : std::map<std::string, ManifestEntry>{};
  if (!refusal.empty()) return refusal;
  for (PlannedUnit& unit : units) {
    const std::string path = folder_path(settings, unit.name);
    struct stat status {};
    if (::fstatat(settings.folder_fd, unit.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (settings.skip_existing) {
      const auto found = entries.find(unit.name);
      if (found != entries.end() &&
          found->second.same_unit_as(manifest_entry(unit, sites[unit.site], settings)) &&
          folder_file_sha256(settings.folder_fd, unit.name) == found->second.sha256) {
        unit.keep = true;
        continue;
      }
      unit.replace = true;  // damaged, cut, or made otherwise: made again
    }
    // A link, a device or a folder is never replaced (refuse_existing says
    // so); a regular file only with --force or --skip-existing.
    if (refusal = refuse_existing_at(settings.folder_fd, unit.name, path, true); !refusal.empty())
      return refusal;
    if (!unit.replace)
      return "\"" + path + "\" exists: --force replaces it, --skip-existing keeps it when it is whole.";
  }
  return {};
}

}  // namespace ombrix
