/*
 * Writes a network model as JSON text and reads such text back, refusing anything outside the
 * schema. Reading runs from parse_network_file through parse_checked, which guards the raw text,
 * to read_network, which hands each section to its own reader. These readers return a Problem:
 * empty when the section is accepted, otherwise the reason, which travels up unchanged until
 * parse_checked puts the file's name in front. Sites are read before matrices, because their
 * number fixes every matrix's dimension. A key added to the writer must also be added to the
 * matching only_keys list, or the reader refuses the file.
 */
#include "network/network_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <tuple>

#include "model/calendar.h"

namespace ombrix {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view format_name = "ombrix network";
// The schema nests six deep (a site's peak parameters); a little room beyond.
constexpr int max_depth = 10;

// The cast drops the fraction, so a bound of 90.0 reads as 90 in a message rather than as
// std::to_string's 90.000000.
std::string number_text(double bound) { return std::to_string(static_cast<long>(bound)); }

// An array of rows, the shape read_matrix expects. Row and column k belong to the k-th entry of
// "sites".
ordered_json matrix_json(const CorrelationMatrix& m) {
  ordered_json rows = ordered_json::array();
  for (std::size_t i = 0; i < m.size; ++i) {
    ordered_json row = ordered_json::array();
    for (std::size_t j = 0; j < m.size; ++j) row.push_back(m.at(i, j));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// ordered_json keeps keys in the order they are inserted, so the order of the statements here is
// the order in the file. The seasons take their names by position, so model.seasons must be in the
// order of network_season_names and no longer than it.
std::string network_file_text(const NetworkModel& model) {
  ordered_json j;
  j["format"] = format_name;
  // The lowest version that can hold the model: without seasonal matrices the file stays readable
  // by a reader of version 1. read_network enforces the same link between version and
  // "seasonal_correlation".
  j["version"] = model.seasons.empty() ? 1 : 2;
  ordered_json sites = ordered_json::array();
  for (const NetworkSite& site : model.sites) {
    ordered_json s;
    s["station"] = site.station;
    // The site's model exactly as its own model file writes it.
    s["model"] = ordered_json::parse(model_file_text(site.model));
    // The place keys are written as a group or not at all, and the elevation only inside it, which
    // is the one combination read_place accepts.
    if (site.place) {
      s["lat"] = site.place->lat;
      s["lon"] = site.place->lon;
      if (site.place->elev) s["elev"] = *site.place->elev;
    }
    sites.push_back(s);
  }
  j["sites"] = sites;
  j["occurrence_correlation"] = matrix_json(model.occurrence);
  j["amount_correlation"] = matrix_json(model.amounts);
  if (!model.seasons.empty()) {
    ordered_json seasons = ordered_json::array();
    for (std::size_t s = 0; s < model.seasons.size(); ++s) {
      ordered_json season;
      season["season"] = network_season_names[s];
      season["occurrence_correlation"] = matrix_json(model.seasons[s].occurrence);
      season["amount_correlation"] = matrix_json(model.seasons[s].amounts);
      seasons.push_back(season);
    }
    j["seasonal_correlation"] = seasons;
  }
  ordered_json p = ordered_json::object();
  const NetworkProvenance& from = model.provenance;
  // An empty text is left out; on reading, a missing key leaves the field at its default. The two
  // flags are written either way.
  if (!from.record_sha256.empty()) p["record_sha256"] = from.record_sha256;
  if (!from.first_date.empty()) p["first_date"] = from.first_date;
  if (!from.last_date.empty()) p["last_date"] = from.last_date;
  p["occurrence_repaired"] = from.occurrence_repaired;
  p["amount_repaired"] = from.amount_repaired;
  j["provenance"] = p;
  // Bytes that are not valid UTF-8 are replaced in the output; with the library's default handler
  // dump would throw on them.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The result is a phrase that the caller puts after its own subject, as in "site 2's station is
// empty". The emptiness test must come first, since front() needs at least one character.
std::string station_name_problem(std::string_view station) {
  if (station.empty()) return "is empty";
  if (station.size() > max_network_station_bytes)
    return "is longer than " + std::to_string(max_network_station_bytes) + " bytes";
  if (station.front() == '.') return "begins with '.'";
  // Explicit ranges rather than std::isalnum, whose answer depends on the locale and which is
  // undefined for negative char values. A byte of a multi-byte UTF-8 character falls outside them
  // all, so "Orléans" is refused.
  const bool plain = std::ranges::all_of(station, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
  if (!plain) return "holds a character other than letters, digits, '-', '_' and '.'";
  return {};
}

namespace {

using Problem = std::optional<std::string>;

// Besides refusing unknown keys, this establishes that the value is an object, so callers run it
// before they look up keys. Missing keys are not its concern: each caller tests for the ones it
// requires.
Problem only_keys(const json& object, const std::string& where,
                  std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return where + " is not an object";
  for (const auto& item : object.items()) {
    bool known = false;
    for (const std::string_view key : keys) known = known || item.key() == key;
    if (!known) return where + " has an unknown key";
  }
  return std::nullopt;
}

// Folds ASCII letters only, which is enough for station names that have passed
// station_name_problem.
std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A site's place: "lat" and "lon" together or neither, "elev" only with
// them, each a number in the site table's range.
Problem read_place(const json& s, const std::string& named, std::optional<SitePlace>& place) {
  // An elevation on its own gets past the first return and is refused by the second, since "lat"
  // and "lon" are then missing.
  const bool lat = s.contains("lat"), lon = s.contains("lon"), elev = s.contains("elev");
  if (!lat && !lon && !elev) return std::nullopt;
  if (!lat || !lon) return named + R"( has a place without both "lat" and "lon")";
  SitePlace at;
  for (const auto& [key, bound, target] :
       {std::tuple{"lat", max_site_lat, &at.lat}, std::tuple{"lon", max_site_lon, &at.lon}}) {
    const json& value = s[key];
    // is_number has to come first, because get<double> throws on a text or an object. Written as a
    // negated <=, the range test also fails for NaN, which a plain > would let through.
    if (!value.is_number() || !(std::fabs(value.get<double>()) <= bound))
      return named + "'s \"" + key + "\" is not a number from " + number_text(-bound) + " to " +
             number_text(bound);
    *target = value.get<double>();
  }
  if (elev) {
    const json& value = s["elev"];
    if (!value.is_number() || !(std::fabs(value.get<double>()) <= max_site_elev))
      return named + R"('s "elev" is not a number from )" + number_text(-max_site_elev) + " to " +
             number_text(max_site_elev);
    at.elev = value.get<double>();
  }
  // Set only once every value has passed, so a refused place leaves the caller's optional as it
  // was.
  place = at;
  return std::nullopt;
}

// Appends the sites in file order, which is also the order of the matrices' rows and columns. On a
// refusal `out` keeps the sites read so far, so the caller must discard it.
Problem read_sites(const json& sites, std::vector<NetworkSite>& out) {
  if (!sites.is_array() || sites.empty() || sites.size() > max_network_sites)
    return "\"sites\" is not an array of 1 to " + std::to_string(max_network_sites) + " sites";
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    // Messages count sites from 1. Once the station's name has passed its check they use the name
    // instead, so a refused name is not echoed.
    const std::string where = "site " + std::to_string(i + 1);
    const json& s = sites[i];
    if (auto p = only_keys(s, where, {"station", "model", "lat", "lon", "elev"})) return p;
    if (!s.contains("station") || !s["station"].is_string()) return where + " has no \"station\" text";
    const std::string& station = s["station"].get_ref<const std::string&>();
    if (std::string why = station_name_problem(station); !why.empty())
      return where + "'s station " + std::move(why);
    // Names that differ only in case count as the same: "Oslo" followed by "OSLO" is refused as
    // named twice. The site itself keeps the spelling of the file.
    const std::string key = lower_text(station);
    const std::string named = "station \"" + station + "\"";
    if (std::ranges::find(seen, key) != seen.end()) return "the " + named + " is named twice";
    seen.push_back(key);
    if (!s.contains("model")) return named + R"( has no "model")";
    // The site's model is read by the model file's own reader.
    const ModelFileResult model = parse_model_file(s["model"].dump(), named);
    // The error is passed on as it stands: the model reader was given the station as its name.
    if (!model.model) return model.error;
    // The network's draw scales no amounts by such a factor: refused rather
    // than left out of the series unsaid.
    if (model.model->profile.year_sd > 0.0f || model.model->profile.month_sd > 0.0f)
      return "the " + named +
             " has a yearly or monthly factor (year_sd, month_sd), which a network does not draw";
    // Day d of the year has to be the same date at each site, because sites are paired by day
    // index, as NetworkFigures does. Comparing with the first site is enough to make them all
    // equal; the first has nothing to compare with.
    if (!out.empty() && (model.model->year_start.month != out.front().model.year_start.month ||
                         model.model->year_start.day != out.front().model.year_start.day))
      return named + R"( has another "year_start" than the first site's)";
    std::optional<SitePlace> place;
    if (auto p = read_place(s, named, place)) return p;
    out.push_back({station, *model.model, place});
  }
  return std::nullopt;
}

// Fills m with n x n entries, where n is the number of sites already read. The row count is
// checked before the allocation, and each row's length before its entries are indexed. `key`
// serves only the messages, so a seasonal caller can pass a longer label than the key in the file.
Problem read_matrix(const json& rows, const char* key, std::size_t n, CorrelationMatrix& m) {
  const std::string where = "\"" + std::string(key) + "\"";
  if (!rows.is_array() || rows.size() != n)
    return where + " is not " + std::to_string(n) + " rows of " + std::to_string(n) + " numbers";
  m.size = n;
  m.values.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!rows[i].is_array() || rows[i].size() != n)
      return where + " is not " + std::to_string(n) + " rows of " + std::to_string(n) + " numbers";
    for (std::size_t j = 0; j < n; ++j) {
      if (!rows[i][j].is_number()) return where + " holds an entry that is not a number";
      m.at(i, j) = rows[i][j].get<double>();
    }
  }
  // Runs last because it needs all the entries: range, unit diagonal and symmetry, then a Cholesky
  // factorisation. A matrix that passes meets the precondition of cholesky_lower. Nothing is
  // repaired here: a matrix that is not positive definite is refused.
  if (const std::string why = correlation_problem(m); !why.empty()) return where + " " + why;
  return std::nullopt;
}

// The seasons must be complete and in the fixed order, so that index s means the same season here,
// in the model and in network_file_text.
Problem read_seasons(const json& seasons, std::size_t n, std::vector<SeasonMatrices>& out) {
  if (!seasons.is_array() || seasons.size() != network_seasons)
    return std::string("\"seasonal_correlation\" is not an array of the four seasons");
  for (std::size_t s = 0; s < network_seasons; ++s) {
    const json& season = seasons[s];
    const std::string where = "season " + std::to_string(s + 1);
    if (auto p = only_keys(season, where, {"season", "occurrence_correlation", "amount_correlation"}))
      return p;
    // A "season" that is not a text needs no test of its own: JSON values of different types
    // compare unequal, so a number ends in the same message.
    if (!season.contains("season") || season["season"] != std::string(network_season_names[s]))
      return where + " is not \"" + network_season_names[s] + "\" (the seasons are DJF, MAM, JJA, SON)";
    for (const char* key : {"occurrence_correlation", "amount_correlation"})
      if (!season.contains(key)) return where + ": \"" + key + "\" is missing";
    SeasonMatrices m;
    // Gives messages such as "DJF amount_correlation", which tells a seasonal matrix from the
    // year's matrix of the same key. The temporary text behind c_str() lives until read_matrix has
    // returned.
    const std::string name = std::string(network_season_names[s]) + " ";
    if (auto p = read_matrix(season["occurrence_correlation"], (name + "occurrence_correlation").c_str(), n,
                             m.occurrence))
      return p;
    if (auto p =
            read_matrix(season["amount_correlation"], (name + "amount_correlation").c_str(), n, m.amounts))
      return p;
    out.push_back(std::move(m));
  }
  return std::nullopt;
}

// Every key is optional, and a missing one leaves its field untouched. The values are copied first
// and checked afterwards, so p may hold a refused text when a problem is returned.
Problem read_provenance(const json& j, NetworkProvenance& p) {
  if (auto problem =
          only_keys(j, "\"provenance\"",
                    {"record_sha256", "first_date", "last_date", "occurrence_repaired", "amount_repaired"}))
    return problem;
  for (const auto& [key, out] :
       {std::pair{"record_sha256", &p.record_sha256}, std::pair{"first_date", &p.first_date},
        std::pair{"last_date", &p.last_date}}) {
    if (!j.contains(key)) continue;
    if (!j[key].is_string()) return "\"" + std::string(key) + "\" is not a text";
    *out = j[key].get<std::string>();
  }
  // An empty text passes, as a missing key does. Uppercase digits are refused, so one digest has a
  // single spelling.
  const bool sha_ok = p.record_sha256.empty() ||
                      (p.record_sha256.size() == 64 && std::ranges::all_of(p.record_sha256, [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       }));
  if (!sha_ok) return std::string("\"record_sha256\" is not 64 lowercase hexadecimal digits");
  // Each date is checked by itself, and an empty one counts as not given.
  for (const std::string* date : {&p.first_date, &p.last_date})
    if (!date->empty() && !parse_iso_date(*date)) return std::string("a provenance date is not YYYY-MM-DD");
  for (const auto& [key, out] : {std::pair{"occurrence_repaired", &p.occurrence_repaired},
                                 std::pair{"amount_repaired", &p.amount_repaired}}) {
    if (!j.contains(key)) continue;
    if (!j[key].is_boolean()) return "\"" + std::string(key) + "\" is not true or false";
    *out = j[key].get<bool>();
  }
  return std::nullopt;
}

// The order of the steps matters: the version decides whether seasonal matrices must be present,
// and m.sites.size() is the dimension passed to each matrix reader. The first problem ends the
// reading, with m partly filled.
Problem read_network(const json& j, NetworkModel& m) {
  if (auto p = only_keys(j, "the network file",
                         {"format", "version", "sites", "occurrence_correlation", "amount_correlation",
                          "seasonal_correlation", "provenance"}))
    return p;
  if (!j.contains("format") || j["format"] != std::string(format_name))
    return R"(not a network file (no "format": ")" + std::string(format_name) + "\")";
  // A whole number in floating form, such as 2.0, is refused too: the library stores it as a
  // float, not an integer.
  if (!j.contains("version") || !j["version"].is_number_integer())
    return std::string("\"version\" is not a whole number");
  const long long version = j["version"].get<long long>();
  if (version < 1 || version > network_file_version)
    return "network file version " + std::to_string(version) + "; this build reads versions 1 to " +
           std::to_string(network_file_version);
  // Seasonal matrices came with version 2: a reader of version 1 refuses
  // such a file by its version, never draws it with the year's matrices.
  if ((version == 2) != j.contains("seasonal_correlation"))
    return version == 2 ? std::string(R"(version 2 has no "seasonal_correlation")")
                        : std::string(R"("seasonal_correlation" needs version 2)");
  if (!j.contains("sites")) return std::string("\"sites\" is missing");
  if (auto p = read_sites(j["sites"], m.sites)) return p;
  for (const char* key : {"occurrence_correlation", "amount_correlation"})
    if (!j.contains(key)) return "\"" + std::string(key) + "\" is missing";
  if (auto p =
          read_matrix(j["occurrence_correlation"], "occurrence_correlation", m.sites.size(), m.occurrence))
    return p;
  if (auto p = read_matrix(j["amount_correlation"], "amount_correlation", m.sites.size(), m.amounts))
    return p;
  // For version 1 the key is absent by now, and m.seasons stays empty, which network_file_text in
  // turn writes as version 1.
  if (j.contains("seasonal_correlation"))
    if (auto p = read_seasons(j["seasonal_correlation"], m.sites.size(), m.seasons)) return p;
  if (j.contains("provenance"))
    if (auto p = read_provenance(j["provenance"], m.provenance)) return p;
  return std::nullopt;
}

NetworkFileResult parse_checked(std::string_view text, std::string_view name) {
  const auto refuse = [name](const std::string& reason) {
    return NetworkFileResult{std::nullopt, std::string(name) + ": " + reason};
  };
  // Size and nesting are checked on the raw text, before a JSON tree is built from it, so both
  // limits also bound the work of the parser and of the readers behind it.
  if (text.size() > max_network_file_bytes)
    return refuse("larger than " + std::to_string(max_network_file_bytes) + " bytes");
  if (!json_nests_within(text, max_depth)) return refuse("nested too deeply to be a network file");
  // The last argument turns the parser's exceptions off; malformed text gives a discarded value
  // instead, which must be tested before any use of j.
  const json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return refuse("not JSON text");
  // The model is local and moved out only on success, so a caller never sees one that was filled
  // halfway.
  NetworkModel model;
  if (auto p = read_network(j, model)) return refuse(*p);
  return {std::move(model), {}};
}

}  // namespace

// Refusals come back as values from parse_checked, so the catch is for what the library or the
// containers throw, chiefly a failed allocation. Any std::exception gets the same message, so a
// new call that can throw for another reason would be reported as out of memory too.
NetworkFileResult parse_network_file(std::string_view text, std::string_view name) {
  try {
    return parse_checked(text, name);
  } catch (const std::exception&) {
    return {std::nullopt, std::string(name) + ": cannot be read (out of memory)"};
  }
}

}  // namespace ombrix
