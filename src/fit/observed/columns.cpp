#include "fit/observed/columns.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "fit/observed/quality_flags.h"
#include "fit/observed/text.h"

namespace ombrix::observed_detail {

namespace {

// Rain columns by the words of their names: the words are the runs of ASCII
// letters and digits, lowercased ("PRCP (mm)" is "prcp", "mm").
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : name) {
    const char l = lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      word += l;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool one_of(const std::string& word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// How well a header names the day's rain: 3 the word alone ("PRCP"), 2 the
// word and units ("rain_mm", "precipitation (mm/day)"), 1 the word among
// others ("daily rain"), 0 not at all, nor for a column about the rain rather
// than of it (a flag, a quality code, a count of days, a duration).
int rain_name_score(std::string_view name) {
  const std::vector<std::string> words = words_of(name);
  const auto is_rain = [](const std::string& w) {
    return one_of(w, {"rain", "rainfall", "precip", "precipitation", "prcp"});
  };
  const auto is_unit = [](const std::string& w) {
    return one_of(w, {"mm", "cm", "in", "inch", "inches", "millimetre", "millimetres", "millimeter",
                      "millimeters", "day", "d", "24h"});
  };
  const auto is_about = [](const std::string& w) {
    return one_of(w, {"flag", "flags",       "attributes", "attribute", "attr",     "qc",   "quality",
                      "q",    "code",        "codes",      "source",    "src",      "id",   "count",
                      "days", "n",           "hours",      "hrs",       "duration", "type", "status",
                      "prob", "probability", "chance",     "intensity", "rate"});
  };
  if (std::none_of(words.begin(), words.end(), is_rain)) return 0;
  if (std::any_of(words.begin(), words.end(), is_about)) return 0;
  if (words.size() == 1) return 3;
  if (is_rain(words.front()) && std::all_of(words.begin() + 1, words.end(), is_unit)) return 2;
  return 1;
}

// The names a station column goes by, the most telling first: a table with
// "STATION" and "NAME" (as NOAA's exports have) is told apart by the first.
// Not "id": many tables number their rows in a column of that name.
constexpr std::array<std::string_view, 4> station_column_names = {"station", "station_id", "site", "name"};

// The columns of one header: what the settings choose, else what the names
// say. Each step gives false after an error, which `error` then holds.
class ColumnFinder {
public:
  ColumnFinder(const std::vector<std::string>& header, std::size_t count, const ReadSettings& settings)
      : header_(header), count_(count), settings_(settings) {}

  std::string error;

  bool date_column(TableColumns& found) {
    if (settings_.date_column) {
      const auto c = chosen(*settings_.date_column, "--date-column");
      if (c) found.date = *c;
      return c.has_value();
    }
    found.date = count_;
    for (std::size_t c = 0; c < count_ && found.date == count_; ++c)
      if (same_ignoring_case(trim(header_[c]), "date")) found.date = c;
    if (found.date == count_ && date_parts_by_name(found)) return true;
    if (found.date == count_)
      error =
          "no date column in the header (expected a column named \"date\" or --date-column=NAME|N, or the "
          "header \"yr\\tday\\train\")";
    return error.empty();
  }

  bool rain_column(TableColumns& found) {
    if (settings_.rain_column) {
      const auto c = chosen(*settings_.rain_column, "--rain-column");
      if (!c) return false;
      found.rain = *c;
    } else if (!rain_by_name(found)) {
      return false;
    }
    if (found.rain == found.date) {
      error = "the date and the rain are the same column (" + text(found.date) + ")";
      return false;
    }
    return true;
  }

  // The station column, chosen or found by its name. A table may have none,
  // unless a station is chosen.
  bool station_column(TableColumns& found) {
    if (settings_.station_column) {
      const auto c = chosen(*settings_.station_column, "--station-column");
      if (!c) return false;
      found.station = *c;
    } else if (!station_by_name(found)) {
      return false;
    }
    if (found.station && (*found.station == found.date || *found.station == found.rain)) {
      error = std::string("the station and the ") + (*found.station == found.date ? "date" : "rain") +
              " are the same column (" + text(*found.station) + ")";
      return false;
    }
    if (found.station) found.station_text = text(*found.station);
    if (settings_.station && !found.station) {
      error =
          "--station=NAME reads one station's rows, but the header has no station column (a column named "
          "station, station_id, site or name); choose it with --station-column=NAME|N";
      return false;
    }
    return true;
  }

  // A column as messages name it.
  std::string text(std::size_t c) const {
    return quoted(trim(header_[c])) + " (column " + std::to_string(c + 1) + ")";
  }

private:
  std::optional<std::size_t> chosen(const ColumnChoice& choice, const char* option) {
    if (choice.number > 0) {
      if (choice.number <= count_) return choice.number - 1;
      error = "no column " + std::to_string(choice.number) + " (" + option + "): the header has " +
              std::to_string(count_);
      return std::nullopt;
    }
    for (std::size_t c = 0; c < count_; ++c)
      if (same_ignoring_case(trim(header_[c]), trim(choice.name))) return c;
    error = std::string("no column named ") + quoted(trim(choice.name)) + " (" + option + ") in the header";
    return std::nullopt;
  }

  // Year, month and day columns, as agency and SWAT exports give dates: all
  // three, or none.
  bool date_parts_by_name(TableColumns& found) const {
    static constexpr std::array<std::array<std::string_view, 2>, 3> names = {
        {{"year", "yr"}, {"month", "mo"}, {"day", "dy"}}};
    std::array<std::size_t, 3> parts{};
    for (std::size_t p = 0; p < names.size(); ++p) {
      parts[p] = count_;
      for (std::size_t c = 0; c < count_ && parts[p] == count_; ++c)
        for (const std::string_view name : names[p])
          if (same_ignoring_case(trim(header_[c]), name)) parts[p] = c;
      if (parts[p] == count_) return false;
    }
    found.date = parts[0];
    found.date_parts = parts;
    return true;
  }

  bool rain_by_name(TableColumns& found) {
    int best = 0;
    std::vector<std::size_t> candidates;
    for (std::size_t c = 0; c < count_; ++c) {
      if (c == found.date || is_date_part(found, c)) continue;
      const int score = rain_name_score(header_[c]);
      if (score == 0 || score < best) continue;
      if (score > best) candidates.clear();
      best = score;
      candidates.push_back(c);
    }
    if (candidates.empty()) {
      error =
          "no rain column in the header (a name such as rain, precip or prcp, with or without units: "
          "rain_mm, PRCP (mm)); choose one with --rain-column=NAME|N";
      return false;
    }
    if (candidates.size() > 1) {
      error = "more than one rain column in the header (" + text(candidates[0]) + " and " +
              text(candidates[1]) + "); choose one with --rain-column=NAME|N";
      return false;
    }
    found.rain = candidates.front();
    return true;
  }

  bool station_by_name(TableColumns& found) {
    std::size_t best = station_column_names.size();
    std::vector<std::size_t> candidates;
    for (std::size_t c = 0; c < count_; ++c) {
      if (c == found.date || c == found.rain || is_date_part(found, c)) continue;
      const auto* named =
          std::find_if(station_column_names.begin(), station_column_names.end(),
                       [&](std::string_view n) { return same_ignoring_case(trim(header_[c]), n); });
      const auto rank = static_cast<std::size_t>(named - station_column_names.begin());
      if (rank > best || rank == station_column_names.size()) continue;
      if (rank < best) candidates.clear();
      best = rank;
      candidates.push_back(c);
    }
    // Two columns of the same name tell no station apart: without a
    // station chosen the table is read as before, one record.
    if (candidates.size() > 1 && settings_.station) {
      error = "more than one station column in the header (" + text(candidates[0]) + " and " +
              text(candidates[1]) + "); choose one with --station-column=NAME|N";
      return false;
    }
    if (candidates.size() == 1) found.station = candidates.front();
    return true;
  }

  static bool is_date_part(const TableColumns& found, std::size_t c) {
    return found.date_parts &&
           std::find(found.date_parts->begin(), found.date_parts->end(), c) != found.date_parts->end();
  }

  const std::vector<std::string>& header_;
  std::size_t count_;
  const ReadSettings& settings_;
};

}  // namespace

std::string find_columns(const std::vector<std::string>& header, std::size_t count,
                         const ReadSettings& settings, char delimiter, TableColumns& found) {
  ColumnFinder finder(header, count, settings);
  if (!finder.date_column(found) || !finder.rain_column(found) || !finder.station_column(found))
    return finder.error;
  const auto& parts = found.date_parts;
  found.description = (parts ? "date from year " + finder.text((*parts)[0]) + ", month " +
                                   finder.text((*parts)[1]) + ", day " + finder.text((*parts)[2])
                             : "date " + finder.text(found.date)) +
                      ", rain " + finder.text(found.rain) + ", ";
  found.rain_flags = attributes_column(header, count, found.rain);
  if (found.rain_flags) found.description += "its quality flags " + finder.text(*found.rain_flags) + ", ";
  if (settings.station && found.station)
    found.description += "station " + quoted(trim(*settings.station)) + " of " + found.station_text + ", ";
  found.description += std::string(delimiter == '\t'  ? "tab"
                                   : delimiter == ';' ? "semicolon"
                                                      : "comma") +
                       "-separated";
  found.keep = std::max(found.date, found.rain) + 1;
  if (found.station) found.keep = std::max(found.keep, *found.station + 1);
  if (found.rain_flags) found.keep = std::max(found.keep, *found.rain_flags + 1);
  if (parts) found.keep = std::max(found.keep, *std::max_element(parts->begin(), parts->end()) + 1);
  return {};
}

}  // namespace ombrix::observed_detail
