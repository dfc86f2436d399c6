#include "fit/observed/reader_state.h"

#include <algorithm>

namespace ombrix {

using namespace observed_detail;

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

}  // namespace

std::optional<std::size_t> ObservedReader::State::chosen_column(const ColumnChoice& choice, std::size_t count,
                                                                const char* option) {
  if (choice.number > 0) {
    if (choice.number <= count) return choice.number - 1;
    fail(row_line, "no column " + std::to_string(choice.number) + " (" + option + "): the header has " +
                       std::to_string(count));
    return std::nullopt;
  }
  for (std::size_t c = 0; c < count; ++c)
    if (same_ignoring_case(trim(field(c)), trim(choice.name))) return c;
  fail(row_line,
       std::string("no column named ") + quoted(trim(choice.name)) + " (" + option + ") in the header");
  return std::nullopt;
}

std::string ObservedReader::State::column_text(std::size_t c) const {
  return quoted(trim(field(c))) + " (column " + std::to_string(c + 1) + ")";
}

void ObservedReader::State::read_header(std::size_t count) {
  if (count > max_columns) {
    fail(row_line, "a header of more than " + std::to_string(max_columns) + " columns");
    return;
  }
  if (settings.date_column) {
    const auto c = chosen_column(*settings.date_column, count, "--date-column");
    if (!c) return;
    date_column = *c;
  } else {
    date_column = count;
    for (std::size_t c = 0; c < count && date_column == count; ++c)
      if (same_ignoring_case(trim(field(c)), "date")) date_column = c;
    if (date_column == count) {
      fail(row_line,
           "no date column in the header (expected a column named \"date\" or --date-column=NAME|N, or the "
           "header \"yr\\tday\\train\")");
      return;
    }
  }
  if (settings.rain_column) {
    const auto c = chosen_column(*settings.rain_column, count, "--rain-column");
    if (!c) return;
    rain_column = *c;
  } else {
    int best = 0;
    std::vector<std::size_t> candidates;
    for (std::size_t c = 0; c < count; ++c) {
      if (c == date_column) continue;
      const int score = rain_name_score(field(c));
      if (score == 0 || score < best) continue;
      if (score > best) candidates.clear();
      best = score;
      candidates.push_back(c);
    }
    if (candidates.empty()) {
      fail(row_line,
           "no rain column in the header (a name such as rain, precip or prcp, with or without units: "
           "rain_mm, PRCP (mm)); choose one with --rain-column=NAME|N");
      return;
    }
    if (candidates.size() > 1) {
      fail(row_line, "more than one rain column in the header (" + column_text(candidates[0]) + " and " +
                         column_text(candidates[1]) + "); choose one with --rain-column=NAME|N");
      return;
    }
    rain_column = candidates.front();
  }
  if (rain_column == date_column) {
    fail(row_line, "the date and the rain are the same column (" + column_text(date_column) + ")");
    return;
  }
  if (!read_station_header(count)) return;
  columns = "date " + column_text(date_column) + ", rain " + column_text(rain_column) + ", ";
  if (settings.station && station_column)
    columns += "station " + quoted(trim(*settings.station)) + " of " + station_column_text + ", ";
  columns += std::string(delimiter == '\t' ? "tab" : delimiter == ';' ? "semicolon" : "comma") + "-separated";
  keep = std::max(date_column, rain_column) + 1;
  if (station_column) keep = std::max(keep, *station_column + 1);
}

// The station column, chosen or found by its name; false after an error.
// A table may have none, unless a station is chosen.
bool ObservedReader::State::read_station_header(std::size_t count) {
  if (settings.station_column) {
    const auto c = chosen_column(*settings.station_column, count, "--station-column");
    if (!c) return false;
    station_column = *c;
  } else {
    std::size_t best = station_column_names.size();
    std::vector<std::size_t> candidates;
    for (std::size_t c = 0; c < count; ++c) {
      if (c == date_column || c == rain_column) continue;
      const auto* named =
          std::find_if(station_column_names.begin(), station_column_names.end(),
                       [&](std::string_view n) { return same_ignoring_case(trim(field(c)), n); });
      const auto rank = static_cast<std::size_t>(named - station_column_names.begin());
      if (rank > best || rank == station_column_names.size()) continue;
      if (rank < best) candidates.clear();
      best = rank;
      candidates.push_back(c);
    }
    // Two columns of the same name tell no station apart: without a
    // station chosen the table is read as before, one record.
    if (candidates.size() > 1 && settings.station) {
      fail(row_line, "more than one station column in the header (" + column_text(candidates[0]) + " and " +
                         column_text(candidates[1]) + "); choose one with --station-column=NAME|N");
      return false;
    }
    if (candidates.size() == 1) station_column = candidates.front();
  }
  if (station_column && (*station_column == date_column || *station_column == rain_column)) {
    fail(row_line, std::string("the station and the ") + (*station_column == date_column ? "date" : "rain") +
                       " are the same column (" + column_text(*station_column) + ")");
    return false;
  }
  if (station_column) station_column_text = column_text(*station_column);
  if (settings.station && !station_column) {
    fail(row_line,
         "--station=NAME reads one station's rows, but the header has no station column (a column named "
         "station, station_id, site or name); choose it with --station-column=NAME|N");
    return false;
  }
  return true;
}

}  // namespace ombrix
