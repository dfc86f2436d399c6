// The texts of a record's fields: blanks, case, numbers, dates, the
// missing-value markers, and a field as a message quotes it. Internal to the
// fit's record reader.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/observed.h"

namespace ombrix::observed_detail {

// Without the blanks (space, tab, CR, LF) at its ends.
std::string_view trim(std::string_view s);

// An ASCII letter in lower case; any other byte as it is.
char lower(char c);

// Equal but for the case of ASCII letters.
bool same_ignoring_case(std::string_view a, std::string_view b);

// A field's text as a message quotes it: on one line (control characters
// escaped) and at most 40 bytes, then "...".
std::string shown(std::string_view s);
std::string quoted(std::string_view s);  // shown, in double quotes

// The whole of `s` as a number (a leading + allowed) or a whole number; false
// otherwise, `value` then unspecified.
bool parse_number(std::string_view s, double& value);
bool parse_integer(std::string_view s, long& value);

// YYYY-MM-DD, optionally followed by 'T' or a blank and a time: a real date
// of the years 0 to 9999.
bool parse_date(std::string_view s, RecordDate& date);

// `s` as `format` (strftime's directives, as Howard Hinnant's date library
// parses them) writes a day, the whole of it but blanks at its end: a real
// date of the years 0 to 9999.
bool parse_date_as(std::string_view s, const std::string& format, RecordDate& date);

// A date given as year, month and day (whole numbers, no blanks): a real
// date of the years 0 to 9999.
bool parse_date_parts(std::string_view year, std::string_view month, std::string_view day, RecordDate& date);

// Whether `a` is before `b`.
bool earlier(const RecordDate& a, const RecordDate& b);

enum class Rain { value, missing, bad };

// The missing-value markers of the settings, split once into texts and numbers.
class MissingMarkers {
public:
  explicit MissingMarkers(const std::optional<std::vector<std::string>>& given) {
    static const std::vector<std::string> defaults = {"", "NA", "NaN"};
    for (const std::string& marker : given ? *given : defaults) {
      const std::string_view m = trim(marker);
      double value = 0;
      if (parse_number(m, value) && std::isfinite(value))
        numbers_.push_back(value);
      else
        texts_.emplace_back(m);
    }
  }

  // Rain in mm: a number 0 or more; a marker or a negative number is missing.
  Rain parse(std::string_view s, double& value) const {
    s = trim(s);
    for (const std::string& text : texts_)
      if (same_ignoring_case(s, text)) return Rain::missing;
    if (!parse_number(s, value) || !std::isfinite(value)) return Rain::bad;
    for (double number : numbers_)
      if (value == number) return Rain::missing;
    return value < 0.0 ? Rain::missing : Rain::value;
  }

private:
  std::vector<std::string> texts_;
  std::vector<double> numbers_;
};

}  // namespace ombrix::observed_detail
