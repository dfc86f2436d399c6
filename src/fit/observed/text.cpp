/*
 * Turns the text of a record's fields into numbers and dates, and turns raw text back into short,
 * printable pieces for messages. The functions keep no state, and the parsers report failure by
 * returning false. Number and date parsers skip no leading blanks themselves, except where a date
 * format does, so callers trim first. Each date parser assigns its result only after the last
 * check, so a failed call leaves the caller's date as it was.
 */
#include "fit/observed/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include <date/date.h>

#include "model/calendar.h"

namespace ombrix::observed_detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// ASCII letters only, whatever the locale; bytes of multi-byte characters pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A field's text as a message quotes it: on one line (control characters
// escaped) and short, whatever the file holds.
std::string shown(std::string_view s) {
  constexpr std::size_t longest = 40;
  std::string out;
  // The limit counts bytes read, not written: 40 control characters can become 160 characters of
  // output.
  for (std::size_t i = 0; i < s.size() && i < longest; ++i) {
    // Unsigned, since a negative char would pass the `< 0x20` test and index `hex` out of range.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      constexpr const char* hex = "0123456789abcdef";
      out += "\\x";
      // High half first: byte 0x1b becomes \x1b.
      out += hex[c >> 4U];
      out += hex[c & 15U];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > longest) out += "...";
  return out;
}

std::string quoted(std::string_view s) { return "\"" + shown(s) + "\""; }

// A whole field as a decimal number, nothing left over.
bool parse_number(std::string_view s, double& value) {
  // std::from_chars accepts a leading minus but no plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

// On false, `value` may still have changed: "12x" stores 12 before the leftover "x" is noticed.
bool parse_integer(std::string_view s, long& value) {
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

// YYYY-MM-DD, optionally followed by a time after 'T' or a blank.
bool parse_date(std::string_view s, RecordDate& date) {
  if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ')) s = s.substr(0, 10);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  long year = 0, month = 0, day = 0;
  if (!parse_integer(s.substr(0, 4), year) || !parse_integer(s.substr(5, 2), month) ||
      !parse_integer(s.substr(8, 2), day))
    return false;
  // Four characters can hold a sign: "-001" reads as -1. The month is checked before month_length
  // uses it.
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  if (day > month_length(static_cast<int>(month), is_leap(year))) return false;
  date = {year, static_cast<int>(month), static_cast<int>(day)};
  return true;
}

bool parse_date_as(std::string_view s, const std::string& format, RecordDate& date) {
  std::istringstream in{std::string(s)};
  date::year_month_day parsed{};
  in >> date::parse(format, parsed);
  if (in.fail() || !parsed.ok()) return false;
  in >> std::ws;
  // Trailing blanks are allowed, other text is not.
  if (in.peek() != std::char_traits<char>::eof()) return false;  // more than a date
  const int year = static_cast<int>(parsed.year());
  if (year < 0 || year > 9999) return false;
  date = {year, static_cast<int>(static_cast<unsigned>(parsed.month())),
          static_cast<int>(static_cast<unsigned>(parsed.day()))};
  return true;
}

bool parse_date_parts(std::string_view year, std::string_view month, std::string_view day, RecordDate& date) {
  long y = 0, m = 0, d = 0;
  if (!parse_integer(year, y) || !parse_integer(month, m) || !parse_integer(day, d)) return false;
  if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  if (d > month_length(static_cast<int>(m), is_leap(y))) return false;
  date = {y, static_cast<int>(m), static_cast<int>(d)};
  return true;
}

// A strict order: equal dates give false both ways.
bool earlier(const RecordDate& a, const RecordDate& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

}  // namespace ombrix::observed_detail
