#include "ensemble/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "ensemble/name_template.h"
#include "output/digest.h"
#include "output/new_file.h"

namespace ombrix {

namespace fs = std::filesystem;

namespace {

// Units up to which names that the template cannot keep apart by itself are
// all built and compared: 16 bytes a unit, so at most 16 MiB.
constexpr std::uint64_t compared_units_limit = std::uint64_t{1} << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A template split into its placeholders and the literal text between them,
// with {ext} taken as the literal it stands for.
struct TemplatePiece {
  enum Kind { literal, site, realization } kind;
  std::string text;  // a literal's
};

std::vector<TemplatePiece> template_pieces(std::string_view name_template, std::string_view extension) {
  std::vector<TemplatePiece> pieces;
  const auto add_literal = [&pieces](std::string_view text) {
    if (text.empty()) return;
    if (pieces.empty() || pieces.back().kind != TemplatePiece::literal)
      pieces.push_back({TemplatePiece::literal, {}});
    pieces.back().text.append(text);
  };
  for (std::size_t i = 0; i < name_template.size();) {
    const std::string_view rest = name_template.substr(i);
    if (rest.starts_with("{site}")) {
      pieces.push_back({TemplatePiece::site, {}});
      i += 6;
    } else if (rest.starts_with("{realization}")) {
      pieces.push_back({TemplatePiece::realization, {}});
      i += 13;
    } else if (rest.starts_with("{ext}")) {
      add_literal(extension);
      i += 5;
    } else {
      add_literal(rest.substr(0, 1));
      ++i;
    }
  }
  return pieces;
}

// Whether every name from a template holding both {site} and {realization}
// tells the length of its realization number. Then it tells all: a name's
// length is fixed plus k times the site id's and m times the number's (k, m
// the placeholders' counts), so the id's length follows, every placeholder
// then stands at a known place, and the id and the number are read off.
// Distinct units (site ids are distinct) therefore never share a name. The
// number's length shows when the first placeholder is {realization} and is
// followed by a literal that begins with a non-digit, or by nothing (its
// digits then run from a known place up to that literal), or, mirrored, when
// the last placeholder is {realization} with a non-digit or nothing before it.
bool names_tell_the_realization(const std::vector<TemplatePiece>& pieces) {
  const auto delimited = [](const auto& first, const auto& end, bool forward) {
    auto at = first;
    while (at != end && at->kind == TemplatePiece::literal) ++at;
    if (at == end || at->kind != TemplatePiece::realization) return false;
    ++at;
    if (at == end) return true;
    if (at->kind != TemplatePiece::literal) return false;
    return !is_digit(forward ? at->text.front() : at->text.back());
  };
  return delimited(pieces.begin(), pieces.end(), true) || delimited(pieces.rbegin(), pieces.rend(), false);
}

// The least name (in byte order, so the refusal does not depend on the hash)
// that two units share, found by building and comparing them all. The names'
// hashes are sorted, and only units whose hashes meet have their names
// compared.
std::string first_shared_name(const std::vector<PlanSite>& sites, std::uint64_t realizations,
                              const PlanSettings& settings) {
  const auto name_of = [&](std::uint64_t u) {
    return unit_file_name(settings.name_template, sites[u / realizations].id, u % realizations,
                          settings.extension);
  };
  const std::uint64_t count = sites.size() * realizations;
  std::vector<std::pair<std::size_t, std::uint64_t>> hashes;
  hashes.reserve(count);
  for (std::uint64_t u = 0; u < count; ++u) hashes.emplace_back(std::hash<std::string>{}(name_of(u)), u);
  std::ranges::sort(hashes);
  std::string least;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i].first != hashes[i - 1].first) continue;
    if (std::string name = name_of(hashes[i].second);
        name == name_of(hashes[i - 1].second) && (least.empty() || name < least))
      least = std::move(name);
  }
  return least;
}

}  // namespace

std::string refuse_shared_unit_names(const std::vector<PlanSite>& sites, std::uint64_t realizations,
                                     const PlanSettings& settings) {
  const std::string quoted = "\"" + settings.name_template + "\"";
  const auto shared = [&quoted](const std::string& name) {
    return "option --name-template: " + quoted + " gives two units the name \"" + name +
           "\": use {site} and {realization}.";
  };
  const std::uint64_t count = sites.size() * realizations;
  if (count < 2) return {};
  const std::vector<TemplatePiece> pieces = template_pieces(settings.name_template, settings.extension);
  const auto holds = [&pieces](TemplatePiece::Kind kind) {
    return std::ranges::any_of(pieces, [kind](const TemplatePiece& piece) { return piece.kind == kind; });
  };
  const bool by_site = holds(TemplatePiece::site);
  const bool by_realization = holds(TemplatePiece::realization);
  // A name that does not change with the realization (or the site) is shared
  // by the first two; one that changes with the only one of them that varies
  // is never shared (distinct ids, or numbers, give names of distinct
  // lengths or distinct characters at one place).
  const std::string first = unit_file_name(settings.name_template, sites.front().id, 0, settings.extension);
  if (!by_realization && realizations > 1) return shared(first);
  if (!by_site && sites.size() > 1) return shared(first);
  if (!by_site || !by_realization || names_tell_the_realization(pieces)) return {};
  if (count <= compared_units_limit) {
    const std::string name = first_shared_name(sites, realizations, settings);
    return name.empty() ? std::string() : shared(name);
  }
  return "option --name-template: " + quoted + " may give two of the " + std::to_string(count) +
         " units one name, and that many are not compared one by one: put a character other than a digit "
         "beside {realization}, as " +
         std::string(default_name_template) + " does.";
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
  // Adding +0 turns a table's -0 into +0 (IEEE 754), so a place is never
  // written -0.000 or -0.0.
  return {site.lat.value_or(settings.lat.value_or(0.0)) + 0.0,
          site.lon.value_or(settings.lon.value_or(0.0)) + 0.0,
          site.elev.value_or(settings.elev.value_or(0.0)) + 0.0};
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
