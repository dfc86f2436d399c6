/*
 * Holds two constant tables, the options a command line may carry and the help entries that
 * describe them, with the readers that turn an option's text into a field of Options.
 * parse_command_line finds a row with find_option and calls its read pointer, handing the row back
 * in, so one reader template serves many options and takes its range, choices and messages from
 * the row. A reader returns an empty string when it has stored the value and the refusal when it
 * has not, and the first refusal ends the parse. The readers of the rainfall model's options share
 * options.profile: they change a copy, check it whole and store it back only when it passes, so
 * what earlier options set is kept. The help entries are joined to the options by the text of
 * their names alone, which is how the man page and the zsh completion match them.
 */
#include "driver/cli/option_table.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "model/calendar.h"
#include "model/profile.h"
#include "model/tail.h"
#include "output/rain_units.h"
#include "scenario/change_file.h"

namespace ombrix::cli {

namespace {

// ---- Reading a value --------------------------------------------------------

bool all_digits(std::string_view text) {
  // The test for emptiness is needed because all_of holds for an empty range, and "" would then
  // count as a number. Signs, points and blanks fail: "42" passes, "-42", "+42" and "4.2" do not.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text as a number of type T (from_chars: no blanks, no '+', no
// base prefix, and a failure on overflow); none when any of it is left over.
template <class T>
std::optional<T> whole_text_as(std::string_view text) {
  // The braces start value at zero; from_chars leaves it alone when it fails, so it is returned
  // only after the checks below.
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use, so the end pointer has
  // to be compared as well: "12x" parses as 12 with the pointer at "x" and is refused here. For
  // floating types it also takes "1e3", "inf" and "nan", so a caller that wants a finite number
  // must test for that itself, as read_real does.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The high end always belongs to the range; the low end does unless low_open is set. A NaN
// compares false with everything and so is in no range, while an infinite value does lie in a
// range whose high end is infinite.
bool in_range(double value, const Range& range) {
  return (range.low_open ? value > range.low : value >= range.low) && value <= range.high;
}

// The refusal `pattern` with "{}" replaced by the value in double quotes.
std::string refusal(std::string_view pattern, std::string_view value) {
  std::string text(pattern);
  // One "{}" at most is filled, and the text put in is not searched again, so a value that itself
  // holds "{}" comes out as typed. A pattern without a "{}" is returned as it stands: the rows
  // whose message already says the whole rule, such as --lat's, rely on that.
  if (const std::size_t at = text.find("{}"); at != std::string::npos)
    text.replace(at, 2, "\"" + std::string(value) + "\"");
  return text;
}

// The type an optional field holds.
template <auto Field>
using field_value = typename std::remove_cvref_t<decltype(std::declval<Options&>().*Field)>::value_type;

// The field is a template argument, so each instance is a plain function whose address fits the
// row's read pointer, with no state to carry. The value is ignored because the parser refuses
// "--force=x" before it calls the reader of a row of kind none.
template <auto Field>
std::string read_flag(const OptionRow& /*row*/, std::string_view /*value*/, Options& options) {
  options.*Field = true;
  return {};
}

// A name, a path: anything but empty.
template <auto Field>
std::string read_text(const OptionRow& row, std::string_view value, Options& options) {
  // "--output=" reaches the reader as an empty value, whereas "--output" with nothing usable after
  // it is refused by the parser; both end in the same `needs` line.
  if (value.empty()) return std::string(row.needs);
  // The view points into the caller's arguments, so a string of its own is made and the options do
  // not depend on how long those live.
  options.*Field = std::string(value);
  return {};
}

// One line of printable text, as a file's attribute: no control character
// (a line end, a tab, DEL), not empty, at most max_attribute_text bytes.
// Bytes from 0x80 on pass, so UTF-8 text does.
template <auto Field>
std::string read_line_text(const OptionRow& row, std::string_view value, Options& options) {
  // This has to be asked first: none_of holds for an empty text, which would otherwise pass as
  // printable.
  if (value.empty()) return std::string(row.needs);
  const bool printable = std::ranges::none_of(value, [](char c) {
    // Where char is signed, a byte from 0x80 on is negative and would compare as less than 0x20.
    // The cast gives it its value from 128 to 255, so the letters of UTF-8 text are not mistaken
    // for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  // size() counts bytes, not letters, so 300 letters of two bytes each count as 600. The row's
  // `bad` is returned without the value in it, so a refused line end or control character is not
  // echoed to the terminal.
  if (!printable || value.size() > max_attribute_text) return std::string(row.bad);
  options.*Field = std::string(value);
  return {};
}

// Digits only, within the row's range.
template <auto Field>
std::string read_whole(const OptionRow& row, std::string_view value, Options& options) {
  // A number too large for 64 bits makes from_chars fail, so it gives none instead of wrapping
  // round to a small number that might lie in the range.
  const std::optional<std::uint64_t> number =
      all_digits(value) ? whole_text_as<std::uint64_t>(value) : std::nullopt;
  // The range is compared in double, which holds whole numbers exactly up to 2^53. The ranges used
  // with this reader end at or below 4294967295 where unsigned has 32 bits, far under that, so a
  // larger number may be rounded but still falls outside.
  if (!number || !in_range(static_cast<double>(*number), row.range)) return refusal(row.bad, value);
  // The cast does not check anything, so a row's range must end within what the field's type
  // holds. The test above comes first for that reason: 4294967296 is refused for --seed, where a
  // cast to 32 bits would have made it 0. field_value asks for the field's value_type, so the
  // field has to be an optional.
  options.*Field = static_cast<field_value<Field>>(*number);
  return {};
}

// A finite number within the row's range.
template <auto Field>
std::string read_real(const OptionRow& row, std::string_view value, Options& options) {
  const std::optional<double> number = whole_text_as<double>(value);
  // The test for a finite number is not covered by the range: "inf" parses, and it would pass the
  // range of --wet-threshold, whose high end is infinite. A number beyond double, such as "1e999",
  // already fails in whole_text_as.
  if (!number || !std::isfinite(*number) || !in_range(*number, row.range)) return refusal(row.bad, value);
  // Adding +0 turns -0 into +0 (IEEE 754) and leaves every other number as
  // it is: "--lat=-0" is the equator, written 0.000 and never -0.000.
  options.*Field = *number + 0.0;
  return {};
}

// One of the row's names, exactly (no other case).
template <auto Field>
std::string read_choice(const OptionRow& row, std::string_view value, Options& options) {
  // The search compares the names alone, so two names may carry the same value: "365_day" and
  // "noleap" both give CalendarKind::noleap, and the options do not keep which of them was typed.
  const auto choice = std::ranges::find(row.choices, value, &Choice::name);
  if (choice == row.choices.end()) return refusal(row.bad, value);
  // Choice holds its value as an int so that one type serves all the enumerations, and the cast
  // turns it back. The target type is read off the field itself, so the compiler does not notice
  // when a row pairs a field with the choices of another enumeration: the number would simply be
  // taken as the wrong name.
  options.*Field = static_cast<std::remove_cvref_t<decltype(options.*Field)>>(choice->value);
  return {};
}

// The names are the output's own; the row's choices only offer them to a shell.
std::string read_units(const OptionRow& row, std::string_view value, Options& options) {
  const std::optional<RainUnits> units = parse_units(value);
  if (!units) return refusal(row.bad, value);
  options.units = *units;
  return {};
}

// Two refusals follow one another: a text that is no date gets the row's `bad`, and a date on 29
// February gets a line of its own, since calling it no date would mislead. options.start is set
// only when both tests pass.
std::string read_start(const OptionRow& row, std::string_view value, Options& options) {
  const std::optional<std::chrono::year_month_day> start = parse_iso_date(value);
  if (!start) return refusal(row.bad, value);
  // The model's year has no 29 February: no model day could be dated there.
  if (start->month() == std::chrono::February && start->day() == std::chrono::day{29})
    return refusal(
        "Error: option --start: {} is 29 February, which no model day falls on; start on 28 February or 1 "
        "March.",
        value);
  options.start = start;
  return {};
}

std::string read_year_start(const OptionRow& row, std::string_view value, Options& options) {
  // The result is stored before it is tested, so a failed parse leaves the field empty. That does
  // no harm to the run, because parse_command_line gives no command line back after a refusal.
  options.year_start = parse_month_day(value);
  return options.year_start ? std::string() : refusal(row.bad, value);
}

// A column by number (all digits, from 1) or by name (anything else).
template <auto Field>
std::string read_column(const OptionRow& row, std::string_view value, Options& options) {
  if (value.empty()) return std::string(row.needs);
  // Digits alone are taken as a number whatever the table's header says: "3" is the third column,
  // not one named 3. A text with any other character in it, "-1" or "2nd" for example, is a name
  // and is not checked here, as the table has not been read yet.
  if (!all_digits(value)) {
    // A name is stored with the number 0, and a number is stored with an empty name. Because 0 and
    // the empty text are both refused as input, the two forms cannot be confused.
    options.*Field = ColumnChoice{std::string(value), 0};
    return {};
  }
  const std::optional<std::size_t> number = whole_text_as<std::size_t>(value);
  // Zero is refused since columns count from 1, and so is a run of digits too long for size_t, for
  // which whole_text_as gives none.
  if (!number || *number == 0) return refusal(row.bad, value);
  options.*Field = ColumnChoice{{}, *number};
  return {};
}

// The list split at every comma; an empty list is one empty marker.
std::string read_missing(const OptionRow& /*row*/, std::string_view value, Options& options) {
  std::vector<std::string> items;
  // The loop adds an item before it looks for the end, so it gives one item more than there are
  // commas: ",NA,NaN" becomes "", "NA" and "NaN", "NA," becomes "NA" and "", and an empty value
  // becomes a single "". Blanks are kept as part of a marker.
  for (;;) {
    const std::size_t comma = value.find(',');
    // When no comma is left, comma is npos and substr takes the whole remainder, which is the last
    // item.
    items.emplace_back(value.substr(0, comma));
    if (comma == std::string_view::npos) break;
    // Dropping the comma itself is what lets the loop move on. After a comma at the very end the
    // view is empty, and the next round adds the empty marker and stops.
    value.remove_prefix(comma + 1);
  }
  // The list replaces the one before it, so of two --missing options the last counts and their
  // markers are not joined.
  options.missing = std::move(items);
  return {};
}

// "Y0:Y1", whole years from 0 (at most nine digits each, so within int), Y0 < Y1.
std::string read_ramp(const OptionRow& row, std::string_view value, Options& options) {
  // The text is split at the first colon, and a second one is left in the right half, where it
  // fails as a character that is no digit. "0:30" gives the pair 0 and 30, while "0:10:20" is
  // refused.
  const std::size_t colon = value.find(':');
  const auto year = [](std::string_view digits) -> std::optional<int> {
    // Nine digits make at most 999999999, which is below the 2147483647 of a 32-bit int. Leading
    // zeros count towards the nine, and an empty half, as in ":30", fails in all_digits.
    if (digits.size() > 9 || !all_digits(digits)) return std::nullopt;
    return whole_text_as<int>(digits);
  };
  // Without a colon the positions would mislead: npos + 1 wraps round to 0, so the whole text
  // would be read as both halves. Giving none for both says plainly that there is no pair.
  const std::optional<int> from =
      colon == std::string_view::npos ? std::nullopt : year(value.substr(0, colon));
  const std::optional<int> to =
      colon == std::string_view::npos ? std::nullopt : year(value.substr(colon + 1));
  // Equal years are refused with the reversed ones, so the ramp always spans at least one year and
  // a division by its length cannot meet a zero.
  if (!from || !to || *from >= *to) return refusal(row.bad, value);
  options.ramp = std::pair{*from, *to};
  return {};
}

// The profile's values are read as floats (the profile's type) and checked
// by the model's own check_profile, so the options accept exactly what the
// generator can draw.
std::string read_persistence(const OptionRow& row, std::string_view value, Options& options) {
  // The candidate starts from the profile as the earlier options left it, not from a fresh one, so
  // that --mix followed by --persistence keeps both, and the check sees them together.
  Profile candidate = options.profile;
  const std::optional<float> r = whole_text_as<float>(value);
  if (r) candidate.persistence = *r;
  // check_profile gives a problem or nothing, so a true result here means refused. The test for a
  // number comes first: without one the candidate is still the unchanged profile and would tell
  // nothing about the text.
  if (!r || check_profile(candidate)) return refusal(row.bad, value);
  options.profile = candidate;
  return {};
}

// Both numbers are required, and refusals go from the general to the particular: first a text that
// is not W,A, then a number outside its range, then one that is in range but too extreme for
// single precision. Only a value that passes all three replaces the profile.
std::string read_mix(const OptionRow& row, std::string_view value, Options& options) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return refusal(row.bad, value);
  // The split is at the first comma, and a half must be a number to its last character. "0.6,0.3"
  // gives the weight 0.6 and the mean 0.3; "0.6,0.3,1" fails because "0.3,1" has text left over,
  // and "0.6," because its second half is empty.
  const std::optional<float> w = whole_text_as<float>(value.substr(0, comma));
  const std::optional<float> a = whole_text_as<float>(value.substr(comma + 1));
  if (!w || !a) return refusal(row.bad, value);
  Profile candidate = options.profile;
  // The family of amounts is one field that --gamma-shape sets too, so here the later of the two
  // options decides it. This reader does not judge whether the options go together; it sees only
  // what came before it on the command line.
  candidate.amounts = AmountFamily::mixture;
  candidate.mix_weight = *w;
  candidate.mix_light = *a;
  if (const std::optional<ProfileProblem> problem = check_profile(candidate)) {
    // The field named by the problem picks both the message and the half of the value to quote, so
    // the user is shown the number at fault and not the pair.
    if (problem->field == ProfileProblem::Field::mix_weight)
      return refusal("Error: option --mix: the weight {} is not from 0 to below 1.", value.substr(0, comma));
    return refusal("Error: option --mix: the light mean {} is not above 0 and at most 1.",
                   value.substr(comma + 1));
  }
  // This runs only on a profile that is already valid. It turns away numbers that are within their
  // ranges but that float draws cannot honour: a weight of 0.000001 is from 0 to below 1, yet it
  // is less than 2^-18, about 0.0000038.
  if (const std::optional<ProfileProblem> problem = check_precision(candidate)) {
    if (problem->field == ProfileProblem::Field::mix_weight)
      return refusal(
          "Error: option --mix: the weight {} leaves a component too rare for a single-precision "
          "draw: each needs a weight of at least 2^-18 (3.8e-06), or give a weight of 0.",
          value.substr(0, comma));
    return refusal(
        "Error: option --mix: the light mean {} is below 2^-24 (6e-08): single precision loses "
        "its rain.",
        value.substr(comma + 1));
  }
  options.profile = candidate;
  return {};
}

// The shape is put into a copy together with the family it belongs to, so the check judges it as a
// gamma shape. A text that is no number leaves the copy untouched and is refused by the `!k`
// below.
std::string read_gamma_shape(const OptionRow& row, std::string_view value, Options& options) {
  Profile candidate = options.profile;
  const std::optional<float> k = whole_text_as<float>(value);
  if (k) {
    candidate.amounts = AmountFamily::gamma;
    candidate.gamma_shape = *k;
  }
  if (!k || check_profile(candidate)) return refusal(row.bad, value);
  // A shape can be above 0 and still be refused: the smaller it is, the more of the rain falls
  // close to 0, where a float draw comes out as 0 mm on a day that was meant to be rainy. Such a
  // shape gets a line of its own, since the row's `bad` would wrongly say that it is not above 0.
  if (check_precision(candidate))
    return refusal(
        "Error: option --gamma-shape: the shape {} is too small for single-precision rain: more "
        "than 1 rainy day in 10^6 would get 0 mm.",
        value);
  options.profile = candidate;
  return {};
}

// The two numbers SD[,AR] of a factor's option (AR 0 when not given), into
// the profile's fields `sd` and `ar`, refused with the option's own lines.
struct FactorOption {
  std::string_view name;         // "--year-variability"
  std::string_view correlation;  // "year-to-year"
  // These two point at the fields of one factor, and ar_field is the name check_profile gives to a
  // problem with `ar`. The three must belong together, or a refusal would quote the wrong half of
  // the value.
  float Profile::*sd;
  float Profile::*ar;
  ProfileProblem::Field ar_field;
};

std::string read_factor(const OptionRow& row, std::string_view value, Options& options,
                        const FactorOption& f) {
  // Without a comma, substr(0, npos) is the whole text, so "0.2" is an sd of 0.2 with a
  // correlation of 0. With one, both halves must be numbers: "0.2,0.5" is taken, and "0.2," is
  // refused by the row's `bad`, not read as a correlation of 0.
  const std::size_t comma = value.find(',');
  const std::optional<float> sd = whole_text_as<float>(value.substr(0, comma));
  const std::optional<float> ar = comma == std::string_view::npos
                                      ? std::optional<float>(0.0f)
                                      : whole_text_as<float>(value.substr(comma + 1));
  if (!sd || !ar) return refusal(row.bad, value);
  Profile candidate = options.profile;
  candidate.*f.sd = *sd;
  // The correlation is written even when it was not given, so a second option replaces the first
  // one whole: "0.2,0.5" followed by "0.3" leaves an sd of 0.3 and a correlation of 0, not 0.5.
  candidate.*f.ar = *ar;
  if (const std::optional<ProfileProblem> problem = check_profile(candidate)) {
    // The front part of both messages is joined on before refusal() is called. refusal() fills the
    // first "{}" it meets, so neither this part nor the option's name or correlation word may
    // contain one.
    const std::string option = "Error: option " + std::string(f.name) + ": the ";
    // The correlation of 0 used when none is given lies inside its limits, so this branch concerns
    // a number that was typed after a comma, and the text from comma + 1 is that number.
    if (problem->field == f.ar_field)
      return refusal(option + std::string(f.correlation) + " correlation {} is not above -1 and below 1.",
                     value.substr(comma + 1));
    return refusal(option + "sd {} is not from 0 to 1.", value.substr(0, comma));
  }
  options.profile = candidate;
  return {};
}

// --year-variability=SD[,AR]: the yearly factor's log-sd and its AR(1)
// coefficient across years (0 when not given); --year-variability=fit, with
// --fit: both fitted.
std::string read_year_variability(const OptionRow& row, std::string_view value, Options& options) {
  // The word is matched exactly and before any number is read. Only the flag is set, and the
  // profile keeps its values. Whether --fit is given as well is not asked here: options are read
  // from left to right, and --fit may still follow.
  if (value == "fit") {
    options.fit_year_variability = true;
    return {};
  }
  // The braces fill FactorOption by position. The sd and the correlation are pointers of the same
  // type, so swapping them would still compile and would store the numbers in each other's fields.
  return read_factor(row, value, options,
                     {"--year-variability", "year-to-year", &Profile::year_sd, &Profile::year_ar,
                      ProfileProblem::Field::year_ar});
}

// --month-variability=SD[,AR]: the monthly factor's log-sd and its AR(1)
// coefficient across months; --month-variability=fit, with --fit: what
// --fit does without it (the factor is always tried there), said outright.
std::string read_month_variability(const OptionRow& row, std::string_view value, Options& options) {
  // As for the yearly factor, the word sets a flag of its own and touches no number, so the two
  // factors can be asked for independently.
  if (value == "fit") {
    options.fit_month_variability = true;
    return {};
  }
  return read_factor(row, value, options,
                     {"--month-variability", "month-to-month", &Profile::month_sd, &Profile::month_ar,
                      ProfileProblem::Field::month_ar});
}

// This goes the same way as read_persistence: the text is read as a float, tried in a copy of the
// profile, and stored only when the whole copy is valid. The limits are those of check_profile;
// the numbers in the row's messages only repeat them and have to be changed along with it.
std::string read_dry_memory(const OptionRow& row, std::string_view value, Options& options) {
  Profile candidate = options.profile;
  const std::optional<float> m = whole_text_as<float>(value);
  if (m) candidate.dry_memory = *m;
  if (!m || check_profile(candidate)) return refusal(row.bad, value);
  options.profile = candidate;
  return {};
}

// --tail=XI[,Q]: the tail quantile 0.9 when none is given.
std::string read_tail(const OptionRow& row, std::string_view value, Options& options) {
  const std::size_t comma = value.find(',');
  // The shape's text is kept by itself because the refusal below quotes it as typed, not as the
  // float it became.
  const std::string_view shape_text = value.substr(0, comma);
  const std::optional<float> xi = whole_text_as<float>(shape_text);
  // "0.1" takes the default quantile and "0.1,0.95" its own. A comma with nothing after it is
  // refused, as the empty half is no number, so the default applies only when the comma is left
  // out too.
  const std::optional<float> q = comma == std::string_view::npos
                                     ? std::optional<float>(static_cast<float>(default_tail_quantile))
                                     : whole_text_as<float>(value.substr(comma + 1));
  if (!xi || !q) return refusal(row.bad, value);
  // A quantile of 0 is turned away here, ahead of the check of the profile, with the same words
  // that a quantile outside its limits gets further down. The default is not 0, so a comma was
  // typed and the text after it is the quantile.
  if (*q == 0.0f)
    return refusal("Error: option --tail: the quantile {} is not above 0 and below 1.",
                   value.substr(comma + 1));
  Profile candidate = options.profile;
  candidate.tail_shape = *xi;
  candidate.tail_quantile = *q;
  if (const std::optional<ProfileProblem> problem = check_profile(candidate)) {
    // A problem with the shape quotes the part before the comma; otherwise the part after it is
    // quoted, as the quantile is the other number this option sets.
    if (problem->field == ProfileProblem::Field::tail_shape)
      return refusal(
          "Error: option --tail: the shape {} is not from -0.5 to below 0.5 (at 0.5 and above the tail's "
          "variance is infinite).",
          shape_text);
    return refusal("Error: option --tail: the quantile {} is not above 0 and below 1.",
                   value.substr(comma + 1));
  }
  // Only the share of draws above the quantile matters here. At 0.999999 that share is about
  // 0.000001, less than 2^-18 (about 0.0000038), so the value is refused although it is below 1.
  if (check_precision(candidate))
    return refusal(
        "Error: option --tail: the quantile {} leaves too few draws above it for single precision: "
        "give one above 0 and at most 1 - 2^-18.",
        value.substr(comma + 1));
  options.profile = candidate;
  return {};
}

// ---- The choices ------------------------------------------------------------

// The CF conventions' names of the two calendars are taken as well:
// "365_day" for the 365-day year, and "standard" and "proleptic_gregorian"
// for the Gregorian one (the dates the model can start on, years 1 to 9999,
// are Gregorian in either reading, the proleptic one).
constexpr Choice calendar_choices[] = {{"noleap", static_cast<int>(CalendarKind::noleap)},
                                       {"365_day", static_cast<int>(CalendarKind::noleap)},
                                       {"gregorian", static_cast<int>(CalendarKind::gregorian)},
                                       {"standard", static_cast<int>(CalendarKind::gregorian)},
                                       {"proleptic_gregorian", static_cast<int>(CalendarKind::gregorian)}};
// The same names are written out by hand in the `needs` and `bad` lines of the --format row, and
// the shell completions list them from here. A format added to this table therefore needs those
// messages and the help text changed too.
constexpr Choice format_choices[] = {{"tsv", static_cast<int>(SeriesFormat::tsv)},
                                     {"csv", static_cast<int>(SeriesFormat::csv)},
                                     {"swatplus", static_cast<int>(SeriesFormat::swatplus)},
                                     {"swmm", static_cast<int>(SeriesFormat::swmm)},
                                     {"netcdf", static_cast<int>(SeriesFormat::netcdf)}};
// The report has an enumeration of its own: "tsv" stands here and among the series formats, but
// the two are different values, so this table must stay paired with Options::report_format.
constexpr Choice report_format_choices[] = {{"text", static_cast<int>(ReportFormat::text)},
                                            {"json", static_cast<int>(ReportFormat::json)},
                                            {"tsv", static_cast<int>(ReportFormat::tsv)}};
// Unlike the other tables of choices, this one is not consulted when the value is read;
// parse_units decides. A name listed here that parse_units does not take would be offered by the
// shell and then refused by the program.
constexpr Choice units_choices[] = {{"mm", static_cast<int>(RainUnits::mm)},
                                    {"in", static_cast<int>(RainUnits::in)},
                                    {"cm", static_cast<int>(RainUnits::cm)}};
// The name typed is "auto", but that is a keyword of C++ and cannot name an enumerator, hence
// ProgressStyle::automatic.
constexpr Choice progress_choices[] = {{"auto", static_cast<int>(ProgressStyle::automatic)},
                                       {"none", static_cast<int>(ProgressStyle::none)},
                                       {"jsonl", static_cast<int>(ProgressStyle::jsonl)}};

// ---- The ranges -------------------------------------------------------------

constexpr double unbounded = std::numeric_limits<double>::infinity();
// A seed of 0 would leave three of the generator's four parts at 0 for ever.
constexpr Range seed_range{1.0, 4294967295.0};
// 0 leaves the number to the fit's criterion; the curves hold at most three.
constexpr Range harmonics_range{0.0, 5.0};
// The high end is the largest unsigned, so that the number still fits when read_whole casts it.
// Zero is outside the range: leaving the option out, not giving 0, is the way to get the default
// number of cores.
constexpr Range jobs_range{1.0, static_cast<double>(std::numeric_limits<unsigned>::max())};
// The most realizations of a site: far beyond any study, and small enough
// that units counted over a large table stay in 64 bits.
constexpr Range realizations_range{1.0, 1e9};
// The infinite high end means no upper limit on a finite number of millimetres. It works only
// together with read_real's test for a finite number, since infinity itself would lie within this
// range.
constexpr Range millimetres_range{0.0, unbounded};
// A change factor: the bounds a scenario file's factors keep too.
constexpr Range factor_range{smallest_factor, largest_factor};
// Both poles are included, so -90 and 90 are accepted and 90.5 is not. The limits are repeated in
// words in the messages of --lat.
constexpr Range latitude_range{-90.0, 90.0};
// Both ends are accepted although -180 and 180 are the same meridian, and the number is stored as
// it was given. A longitude counted from 0 to 360 has to be converted first: 200 is refused, and
// its equal here is -160.
constexpr Range longitude_range{-180.0, 180.0};
// Metres above sea level: a bound far beyond any station, only to keep the
// header's columns.
constexpr Range elevation_range{-100000.0, 100000.0};

// ---- The options ------------------------------------------------------------

using K = ValueKind;
using C = Completion;
using G = Group;

// The rows are filled by position: name, kind, the value's name, reader, range, choices, `needs`,
// `bad`, group, completion and, for two of them, a short name. `bad` is empty where the reader
// never uses it, as with read_text and read_missing, and flags have no messages because the parser
// settles their one error itself. A reader that ignores the range or the choices gets {}, so a
// limit written there for a K::other row would have no effect. The order of the rows sets
// option_index and the order of the completions, but not that of the help.
constexpr OptionRow options_rows[] = {
    {"--seed",
     K::whole,
     "N",
     read_whole<&Options::seed>,
     seed_range,
     {},
     "Error: option --seed needs a value: --seed=N, N from 1 to 4294967295.",
     "Error: option --seed: {} is not a whole number from 1 to 4294967295.",
     G::run,
     C::none},
    {"--output",
     K::text,
     "PATH",
     read_text<&Options::output>,
     {},
     {},
     "Error: option --output needs a file name: --output=PATH, or --output=- for standard output.",
     "",
     G::run,
     C::file},
    {"--start",
     K::other,
     "YYYY-MM-DD",
     read_start,
     {},
     {},
     "Error: option --start needs a date: --start=YYYY-MM-DD.",
     "Error: option --start: {} is not a date written YYYY-MM-DD, years 0001 to 9999.",
     G::run,
     C::none},
    {"--calendar",
     K::choice,
     "NAME",
     read_choice<&Options::calendar>,
     {},
     calendar_choices,
     "Error: option --calendar needs a value: --calendar=noleap or --calendar=gregorian.",
     "Error: option --calendar: {} is not a calendar: --calendar=noleap or --calendar=gregorian.",
     G::run,
     C::words},
    {"--params", K::none, "", read_flag<&Options::params>, {}, {}, "", "", G::run, C::none},
    {"--report", K::none, "", read_flag<&Options::report>, {}, {}, "", "", G::run, C::none},
    {"--report-format",
     K::choice,
     "NAME",
     read_choice<&Options::report_format>,
     {},
     report_format_choices,
     "Error: option --report-format needs one of text, json, tsv: --report-format=NAME.",
     "Error: option --report-format needs one of text, json, tsv: --report-format=NAME.",
     G::run,
     C::words},
    {"--report-file",
     K::text,
     "PATH",
     read_text<&Options::report_file>,
     {},
     {},
     "Error: option --report-file needs a file name: --report-file=PATH.",
     "",
     G::run,
     C::file},
    {"--fit",
     K::text,
     "FILE",
     read_text<&Options::fit>,
     {},
     {},
     "Error: option --fit needs a file name: --fit=FILE.",
     "",
     G::run,
     C::file},
    {"--model",
     K::text,
     "FILE",
     read_text<&Options::model>,
     {},
     {},
     "Error: option --model needs a file name: --model=FILE (a model file).",
     "",
     G::run,
     C::file},
    {"--model-out",
     K::text,
     "FILE",
     read_text<&Options::model_out>,
     {},
     {},
     "Error: option --model-out needs a file name: --model-out=FILE.",
     "",
     G::run,
     C::file},
    {"--fit-normals",
     K::text,
     "TABLE",
     read_text<&Options::fit_normals>,
     {},
     {},
     "Error: option --fit-normals needs a file name: --fit-normals=TABLE (a CSV of 12 months).",
     "",
     G::run,
     C::file},
    {"--harmonics",
     K::whole,
     "K",
     read_whole<&Options::harmonics>,
     harmonics_range,
     {},
     "Error: option --harmonics needs a number of harmonics from 0 to 5: --harmonics=K.",
     "Error: option --harmonics: {} is not a number of harmonics from 0 (chosen) to 5.",
     G::run,
     C::none},
    {"--plot",
     K::text,
     "DIR",
     read_text<&Options::plot>,
     {},
     {},
     "Error: option --plot needs a folder: --plot=DIR (with --report or --fit=FILE).",
     "",
     G::run,
     C::directory},
    {"--year-start",
     K::other,
     "MM-DD",
     read_year_start,
     {},
     {},
     "Error: option --year-start needs a value: --year-start=MM-DD.",
     "Error: option --year-start: {} is not a day of a 365-day year written MM-DD.",
     G::run,
     C::none},
    {"--wet-threshold",
     K::real,
     "MM",
     read_real<&Options::wet_threshold>,
     millimetres_range,
     {},
     "Error: option --wet-threshold needs a value: --wet-threshold=MM.",
     "Error: option --wet-threshold: {} is not a number of millimetres, 0 or more.",
     G::run,
     C::none},
    {"--rain-column",
     K::other,
     "NAME|N",
     read_column<&Options::rain_column>,
     {},
     {},
     "Error: option --rain-column needs a column: --rain-column=NAME, or --rain-column=N counting from 1.",
     "Error: option --rain-column: {} is not a column number (columns count from 1).",
     G::run,
     C::none},
    {"--date-column",
     K::other,
     "NAME|N",
     read_column<&Options::date_column>,
     {},
     {},
     "Error: option --date-column needs a column: --date-column=NAME, or --date-column=N counting from 1.",
     "Error: option --date-column: {} is not a column number (columns count from 1).",
     G::run,
     C::none},
    {"--date-format",
     K::text,
     "FORMAT",
     read_text<&Options::date_format>,
     {},
     {},
     "Error: option --date-format needs a format: --date-format=FORMAT, such as %d/%m/%Y.",
     "",
     G::run,
     C::none},
    {"--missing",
     K::other,
     "LIST",
     read_missing,
     {},
     {},
     "Error: option --missing needs a list: --missing=LIST, the markers separated by commas.",
     "",
     G::run,
     C::none},
    {"--station",
     K::text,
     "NAME",
     read_text<&Options::station>,
     {},
     {},
     "Error: option --station needs a name: --station=NAME.",
     "",
     G::run,
     C::none},
    {"--institution",
     K::text,
     "TEXT",
     read_line_text<&Options::institution>,
     {},
     {},
     "Error: option --institution needs a text: --institution=TEXT.",
     "Error: option --institution takes one line of printable text, at most 1000 bytes.",
     G::run,
     C::none},
    {"--references",
     K::text,
     "TEXT",
     read_line_text<&Options::references>,
     {},
     {},
     "Error: option --references needs a text: --references=TEXT.",
     "Error: option --references takes one line of printable text, at most 1000 bytes.",
     G::run,
     C::none},
    {"--station-column",
     K::other,
     "NAME|N",
     read_column<&Options::station_column>,
     {},
     {},
     "Error: option --station-column needs a column: --station-column=NAME, or --station-column=N counting "
     "from 1.",
     "Error: option --station-column: {} is not a column number (columns count from 1).",
     G::run,
     C::none},
    {"--format",
     K::choice,
     "NAME",
     read_choice<&Options::format>,
     {},
     format_choices,
     "Error: option --format needs one of tsv, csv, swatplus, swmm, netcdf: --format=NAME.",
     "Error: option --format needs one of tsv, csv, swatplus, swmm, netcdf: --format=NAME.",
     G::run,
     C::words},
    {"--units",
     K::choice,
     "NAME",
     read_units,
     {},
     units_choices,
     "Error: option --units needs one of mm, in, cm: --units=NAME.",
     "Error: option --units needs one of mm, in, cm: --units=NAME.",
     G::run,
     C::words},
    {"--force", K::none, "", read_flag<&Options::force>, {}, {}, "", "", G::run, C::none},
    {"--lat",
     K::real,
     "DEG",
     read_real<&Options::lat>,
     latitude_range,
     {},
     "Error: option --lat needs degrees north from -90 to 90: --lat=DEG.",
     "Error: option --lat needs degrees north from -90 to 90: --lat=DEG.",
     G::run,
     C::none},
    {"--lon",
     K::real,
     "DEG",
     read_real<&Options::lon>,
     longitude_range,
     {},
     "Error: option --lon needs degrees east from -180 to 180: --lon=DEG.",
     "Error: option --lon needs degrees east from -180 to 180: --lon=DEG.",
     G::run,
     C::none},
    {"--elev",
     K::real,
     "M",
     read_real<&Options::elev>,
     elevation_range,
     {},
     "Error: option --elev needs metres from -100000 to 100000: --elev=M.",
     "Error: option --elev needs metres from -100000 to 100000: --elev=M.",
     G::run,
     C::none},
    {"--persistence",
     K::other,
     "R",
     read_persistence,
     {},
     {},
     "Error: option --persistence needs a value: --persistence=R, R from 0 to below 1.",
     "Error: option --persistence: {} is not a persistence from 0 to below 1.",
     G::run,
     C::none},
    {"--mix",
     K::other,
     "W,A",
     read_mix,
     {},
     {},
     "Error: option --mix needs a value: --mix=W,A, W from 0 to below 1, A above 0 and at most 1.",
     "Error: option --mix: {} is not two numbers W,A: the light share W from 0 to below 1, its mean A above "
     "0 and at most 1.",
     G::run,
     C::none},
    {"--gamma-shape",
     K::other,
     "K",
     read_gamma_shape,
     {},
     {},
     "Error: option --gamma-shape needs a value: --gamma-shape=K, K above 0.",
     "Error: option --gamma-shape: {} is not a shape above 0.",
     G::run,
     C::none},
    {"--year-variability",
     K::other,
     "SD[,AR]|fit",
     read_year_variability,
     {},
     {},
     "Error: option --year-variability needs a value: --year-variability=SD[,AR], SD from 0 to 1, AR above "
     "-1 "
     "and below 1.",
     "Error: option --year-variability: {} is not SD or SD,AR: the sd from 0 to 1, the correlation above -1 "
     "and below 1.",
     G::run,
     C::none},
    {"--month-variability",
     K::other,
     "SD[,AR]|fit",
     read_month_variability,
     {},
     {},
     "Error: option --month-variability needs a value: --month-variability=SD[,AR], SD from 0 to 1, AR "
     "above -1 and below 1.",
     "Error: option --month-variability: {} is not SD or SD,AR: the sd from 0 to 1, the correlation above "
     "-1 and below 1.",
     G::run,
     C::none},
    {"--dry-memory",
     K::other,
     "M",
     read_dry_memory,
     {},
     {},
     "Error: option --dry-memory needs a value: --dry-memory=M, M from 0.01 to 100.",
     "Error: option --dry-memory: {} is not a ratio from 0.01 to 100.",
     G::run,
     C::none},
    {"--tail",
     K::other,
     "XI[,Q]",
     read_tail,
     {},
     {},
     "Error: option --tail needs a value: --tail=XI[,Q], XI from -0.5 to below 0.5, Q above 0 and below 1.",
     "Error: option --tail: {} is not a shape XI or XI,Q: XI from -0.5 to below 0.5, Q above 0 and below 1.",
     G::run,
     C::none},
    {"--change",
     K::text,
     "FILE",
     read_text<&Options::change>,
     {},
     {},
     "Error: option --change needs a file name: --change=FILE (a scenario of monthly factors).",
     "",
     G::run,
     C::file},
    {"--scale-rain",
     K::real,
     "F",
     read_real<&Options::scale_rain>,
     factor_range,
     {},
     "Error: option --scale-rain needs a factor from 0.01 to 100: --scale-rain=F.",
     "Error: option --scale-rain needs a factor from 0.01 to 100: --scale-rain=F.",
     G::run,
     C::none},
    {"--scale-wetdays",
     K::real,
     "F",
     read_real<&Options::scale_wetdays>,
     factor_range,
     {},
     "Error: option --scale-wetdays needs a factor from 0.01 to 100: --scale-wetdays=F.",
     "Error: option --scale-wetdays needs a factor from 0.01 to 100: --scale-wetdays=F.",
     G::run,
     C::none},
    {"--ramp",
     K::other,
     "Y0:Y1",
     read_ramp,
     {},
     {},
     "Error: option --ramp needs two simulated years, the first smaller: --ramp=Y0:Y1 (e.g. --ramp=0:30).",
     "Error: option --ramp needs two simulated years, the first smaller: --ramp=Y0:Y1 (e.g. --ramp=0:30).",
     G::run,
     C::none},
    {"--jobs",
     K::whole,
     "N",
     read_whole<&Options::jobs>,
     jobs_range,
     {},
     "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N.",
     "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N.",
     G::run,
     C::none},
    {"--sites",
     K::text,
     "FILE",
     read_text<&Options::sites>,
     {},
     {},
     "Error: option --sites needs a file name: --sites=FILE.",
     "",
     G::ensemble,
     C::file},
    {"--network",
     K::text,
     "FILE",
     read_text<&Options::network>,
     {},
     {},
     "Error: option --network needs a file name: --network=FILE (a network model file).",
     "",
     G::ensemble,
     C::file},
    {"--fit-network",
     K::text,
     "TABLE",
     read_text<&Options::fit_network>,
     {},
     {},
     "Error: option --fit-network needs a file name: --fit-network=TABLE (station,date,rain).",
     "",
     G::ensemble,
     C::file},
    {"--sites-out",
     K::text,
     "FILE",
     read_text<&Options::sites_out>,
     {},
     {},
     "Error: option --sites-out needs a file name: --sites-out=FILE.",
     "",
     G::ensemble,
     C::file},
    {"--realizations",
     K::whole,
     "N",
     read_whole<&Options::realizations>,
     realizations_range,
     {},
     "Error: option --realizations needs a whole number from 1 to 1000000000: --realizations=N.",
     "Error: option --realizations needs a whole number from 1 to 1000000000: --realizations=N.",
     G::ensemble,
     C::none},
    {"--name-template",
     K::text,
     "TEMPLATE",
     read_text<&Options::name_template>,
     {},
     {},
     "Error: option --name-template needs a template: --name-template=TEMPLATE.",
     "",
     G::ensemble,
     C::none},
    {"--shard",
     K::text,
     "I/N",
     read_text<&Options::shard>,
     {},
     {},
     "Error: option --shard needs a value: --shard=I/N, --shard=slurm or --shard=k8s.",
     "",
     G::ensemble,
     C::none},
    {"--skip-existing",
     K::none,
     "",
     read_flag<&Options::skip_existing>,
     {},
     {},
     "",
     "",
     G::ensemble,
     C::none},
    {"--progress",
     K::choice,
     "NAME",
     read_choice<&Options::progress>,
     {},
     progress_choices,
     "Error: option --progress needs one of auto, none, jsonl: --progress=NAME.",
     "Error: option --progress needs one of auto, none, jsonl: --progress=NAME.",
     G::ensemble,
     C::words},
    {"--help", K::none, "", read_flag<&Options::help>, {}, {}, "", "", G::information, C::none, "-h"},
    {"--version", K::none, "", read_flag<&Options::version>, {}, {}, "", "", G::information, C::none, "-V"},
};

// ---- The help's entries -------------------------------------------------------

constexpr std::string_view help_seed[] = {"seed the generator with N (1 to 4294967295) instead of the clock;",
                                          "a clock-seeded run started in second N is replayed exactly"};
// Each string between commas is one line of the help. The last two stand on one source line but
// print as two; dropping the comma between them would make C++ join them into a single long line
// without any error.
constexpr std::string_view help_output[] = {
    "append the series to PATH instead of \"Ombrix time series.txt\";",
    "--output=- writes it to standard output (\"Finished\" then goes", "to standard error)"};
// The first line of an entry is also used alone, as the description in the zsh completion, so it
// has to make sense by itself. It is cut at a ';', and before a '(' left open: this one becomes
// "the date of day 0 of the first simulated year".
constexpr std::string_view help_start[] = {"the date of day 0 of the first simulated year (not",
                                           "29 February); a tsv series differs only if gregorian"};
// Here the cut for zsh falls at the semicolon and leaves "noleap (the default): 365-day years, as
// drawn". The parenthesis is closed within the line, so it stays.
constexpr std::string_view help_calendar[] = {"noleap (the default): 365-day years, as drawn; gregorian",
                                              "(needs --start): 29 February added in leap years, with",
                                              "rain of its own that leaves every other day unchanged;",
                                              "gregorian only, and the default, with --format=swatplus"};
constexpr std::string_view help_params[] = {"print the parameters the numbers give and what they imply",
                                            "(expected annual total, rainy days, ...); draws nothing"};
constexpr std::string_view help_report[] = {
    "after the run, compare the series' climate with the model's",
    "expectations (standard output, or standard error with --output=-)"};
constexpr std::string_view help_report_format[] = {
    "with --report or --fit: the report as the aligned table (text),",
    "one JSON object or one tab-separated row per figure"};
constexpr std::string_view help_report_file[] = {"with --report or --fit: write the report to a new file",
                                                 "PATH (whole or not at all; --force replaces one), not to",
                                                 "standard output"};
constexpr std::string_view help_fit[] = {"fit the eight parameters to an observed daily record (this",
                                         "program's output, or CSV/TSV with date and rain columns)",
                                         "and print them as a command line; takes no numbers"};
constexpr std::string_view help_model[] = {"run the model of a model file (a fit's --model-out); the",
                                           "numbers are then YEARS alone"};
constexpr std::string_view help_model_out[] = {"with --fit or --fit-normals: write the fitted model to",
                                               "the new file FILE (--force replaces one)"};
constexpr std::string_view help_fit_normals[] = {"fit the peak or harmonic curves and the profile to a CSV",
                                                 "of monthly normals (month, total_mm, wet_days, ...)"};
constexpr std::string_view help_harmonics[] = {"with --fit-normals: K harmonics (1 to 5; 0, the default:",
                                               "the fewest parameters that meet the table); with --fit:",
                                               "fit harmonic curves too (0: K of 1 to 3 by AIC), the",
                                               "better by AIC written out"};
constexpr std::string_view help_plot[] = {"with --report or --fit: write each figure's data and gnuplot",
                                          "script into DIR (made if missing), render them to SVG and",
                                          "PNG when gnuplot is on PATH, and DIR/index.html showing all"};
constexpr std::string_view help_year_start[] = {"with --fit or --fit-normals: the calendar day of the",
                                                "model's day 0 (08-01)"};
constexpr std::string_view help_wet_threshold[] = {"with --fit: rain above MM makes a day rainy (0)"};
// One text serves two options, as the help prints --rain-column and --date-column in one entry.
// The zsh completion finds both names in that entry's synopsis and gives them this same first
// line, so it has to speak of both.
constexpr std::string_view help_rain_column[] = {"with --fit: the rain or the date column of a table, by",
                                                 "its name or its number from 1 (else the rain column is",
                                                 "found by its name, and the date column is \"date\")"};
constexpr std::string_view help_date_format[] = {"with --fit: how the date column writes dates,",
                                                 "strftime style (%d/%m/%Y, %Y%m%d; else YYYY-MM-DD)"};
// The quoted example matches how read_missing splits: its leading comma yields the empty marker,
// then NA and NaN. The option's value is the text between the quotes.
constexpr std::string_view help_missing[] = {"with --fit: the rain values that mark a gap, separated by",
                                             "commas (\",NA,NaN\": empty, NA, NaN); negative values",
                                             "always do"};
constexpr std::string_view help_station[] = {"with --fit: read the rows of this station from a table of",
                                             "several (station,date,rain); with --sites-out: the",
                                             "stations to fit, A,B,... (else all); with --format=swmm",
                                             "or netcdf: the station id (STA01, netcdf: ombrix)"};
constexpr std::string_view help_institution[] = {"with --format=netcdf: the file's institution, where the",
                                                 "series was made (one line)"};
constexpr std::string_view help_references[] = {"with --format=netcdf: the file's references, the",
                                                "publications or pages describing it (one line)"};
constexpr std::string_view help_station_column[] = {"with --fit: the station column (else one named station,",
                                                    "station_id, site or name)"};
constexpr std::string_view help_format[] = {"the series file: tsv (the default: appended to, as above),",
                                            "csv, swatplus (a SWAT+ .pcp file), swmm (a SWMM rain file)",
                                            "or netcdf; all but tsv make a new file, --output=FILE"};
constexpr std::string_view help_units[] = {"the rain's units (mm): mm only with --format=swatplus,",
                                           "mm or in with --format=swmm"};
constexpr std::string_view help_force[] = {"let a new file replace an existing one"};
// The text is shared by --lat, --lon and --elev, which have one entry between them, so its first
// line names the station's place and not a single coordinate.
constexpr std::string_view help_lat[] = {"with --format=swatplus or netcdf: the station's place",
                                         "(swatplus: 0; netcdf: left out and said so)"};
constexpr std::string_view help_persistence[] = {"rainy days come in spells: after a rainy day the chance",
                                                 "of rain is p + R(1 - p), after a dry one p(1 - R), p the",
                                                 "day's probability; R from 0 (the default) to below 1"};
constexpr std::string_view help_mix[] = {"a rainy day's rain mixes two exponentials: mean A times",
                                         "the volume with weight W, the rest heavier so the mean is",
                                         "kept; W from 0 to below 1, A above 0 and at most 1"};
constexpr std::string_view help_gamma_shape[] = {"a rainy day's rain is gamma with shape K (above 0) and",
                                                 "the volume as its mean; not with --mix"};
// The lines are broken by hand to fit the column at which the entry is printed; nothing wraps them
// later. The second and third lines share a source line here and are still two elements.
constexpr std::string_view help_year_variability[] = {
    "each year's rain times a log-normal factor of mean 1 and",
    "log-sd SD (0, the default, to 1), correlated AR from", "year to year (0); with --fit, fit: both fitted,",
    "kept by AIC"};
constexpr std::string_view help_month_variability[] = {
    "each month's rain times a log-normal factor of mean 1 and",
    "log-sd SD (0, the default, to 1), correlated AR from",
    "month to month (0), times the yearly factor; --fit",
    "always tries it and keeps it by AIC (fit says so)"};
constexpr std::string_view help_dry_memory[] = {"dry spells remember their length: the chance of rain",
                                                "after two or more dry days is M times the chance after",
                                                "one, the mean dry spell kept; M from 0.01 to 100 (1)"};
constexpr std::string_view help_tail[] = {"a rainy day's rain above its Q-quantile (0.9) follows a",
                                          "generalized Pareto tail of shape XI (-0.5 to below 0.5),",
                                          "the mean kept; with the amounts of --mix or --gamma-shape"};
constexpr std::string_view help_change[] = {"a change scenario: a CSV of monthly (or seasonal) factors on",
                                            "each month's expected rain total and wet days, optionally",
                                            "with a year column (a transient scenario)"};
// This is shared by --scale-rain and --scale-wetdays, in that order: "rain total or wet days"
// follows the order of the synopsis.
constexpr std::string_view help_scale_rain[] = {"every month's rain total or wet days times F (on top",
                                                "of --change)"};
constexpr std::string_view help_ramp[] = {"the scenario's factors from none in simulated year Y0",
                                          "to the full factors in year Y1, linearly"};
constexpr std::string_view help_jobs[] = {"draw and write on N cores (the available ones); the series",
                                          "is byte for byte what one core writes; in an ensemble, the",
                                          "units drawn at once"};
constexpr std::string_view help_sites[] = {"the sites, a CSV table (site_id, then map or the eight",
                                           "parameters, ...); the numbers are then YEARS alone"};
constexpr std::string_view help_network[] = {"draw the sites of a network model file together, their",
                                             "days and amounts correlated; YEARS alone, --output=DIR"};
constexpr std::string_view help_fit_network[] = {"fit a network to a CSV of several stations (station,",
                                                 "date, rain): each site's model, then the correlations",
                                                 "between the sites (--model-out writes the network)"};
constexpr std::string_view help_sites_out[] = {"with --fit=TABLE of several stations (station, date,",
                                               "rain): fit each station as --fit does, on --jobs cores,",
                                               "and write their models to the new site table FILE for",
                                               "--sites (--force replaces one)"};
constexpr std::string_view help_realizations[] = {"N series of each site (1), each from its own state",
                                                  "derived from --seed, the site id and its number"};
// --output has two entries, this one for the folder of an ensemble and one for the file of a
// single run. The zsh completion takes the first entry whose synopsis has the name, so it shows
// the other text, and this one appears only in the help and the man page.
constexpr std::string_view help_output_folder[] = {"with --sites or --realizations: the folder of the files",
                                                   "and of the manifest (made when missing); with",
                                                   "--format=netcdf, a name ending in .nc: one file of all"};
constexpr std::string_view help_name_template[] = {"the files' names ({site}_r{realization}.{ext})"};
constexpr std::string_view help_shard[] = {"only shard I of N of the units, in table order"};
constexpr std::string_view help_skip_existing[] = {"keep a unit whose file and manifest line match"};
constexpr std::string_view help_progress[] = {"jsonl: progress as JSON lines on standard error"};
// In the man page the short name is put before an entry only when its synopsis is exactly the
// option's name. "--help" is, and so it prints with "-h"; a synopsis with more in it would lose
// the short form.
constexpr std::string_view help_help[] = {"print this text and exit"};
constexpr std::string_view help_version[] = {"print the program's version and exit"};

// The two numbers are the columns of the first line and of the following ones. A synopsis is
// printed after two blanks, so "--seed=N" ends at column 10 and 7 blanks lead to 17. When the
// first number is not beyond that end, as with 0, the text starts on the next line; --shard ends
// at 23 and therefore uses 25. Entries of a group must stay together, since a heading is printed
// whenever the group changes. A new option needs an entry here besides its row, or zsh shows it
// without a description.
constexpr HelpEntry help_rows[] = {
    {Group::run, "--seed=N", 17, 17, help_seed},
    {Group::run, "--output=PATH", 17, 17, help_output},
    {Group::run, "--start=YYYY-MM-DD", 23, 23, help_start},
    {Group::run, "--calendar=noleap|gregorian", 0, 23, help_calendar},
    {Group::run, "--params", 17, 17, help_params},
    {Group::run, "--report", 17, 17, help_report},
    {Group::run, "--report-format=text|json|tsv", 0, 17, help_report_format},
    {Group::run, "--report-file=PATH", 23, 17, help_report_file},
    {Group::run, "--fit=FILE", 17, 17, help_fit},
    {Group::run, "--model=FILE", 17, 17, help_model},
    {Group::run, "--model-out=FILE", 23, 23, help_model_out},
    {Group::run, "--fit-normals=TABLE", 0, 23, help_fit_normals},
    {Group::run, "--harmonics=K", 23, 23, help_harmonics},
    {Group::run, "--plot=DIR", 17, 17, help_plot},
    {Group::run, "--year-start=MM-DD", 23, 23, help_year_start},
    {Group::run, "--wet-threshold=MM", 23, 23, help_wet_threshold},
    {Group::run, "--rain-column=NAME|N, --date-column=NAME|N", 0, 23, help_rain_column},
    {Group::run, "--date-format=FORMAT", 23, 23, help_date_format},
    {Group::run, "--missing=LIST", 23, 23, help_missing},
    {Group::run, "--station=NAME", 23, 23, help_station},
    {Group::run, "--station-column=NAME|N", 0, 23, help_station_column},
    {Group::run, "--format=NAME", 17, 17, help_format},
    {Group::run, "--units=mm|in|cm", 23, 23, help_units},
    {Group::run, "--force", 23, 23, help_force},
    {Group::run, "--lat=DEG, --lon=DEG, --elev=M", 0, 23, help_lat},
    {Group::run, "--institution=TEXT", 23, 23, help_institution},
    {Group::run, "--references=TEXT", 23, 23, help_references},
    {Group::run, "--persistence=R", 23, 23, help_persistence},
    {Group::run, "--mix=W,A", 23, 23, help_mix},
    {Group::run, "--gamma-shape=K", 23, 23, help_gamma_shape},
    {Group::run, "--year-variability=SD[,AR]|fit", 0, 23, help_year_variability},
    {Group::run, "--month-variability=SD[,AR]|fit", 0, 23, help_month_variability},
    {Group::run, "--dry-memory=M", 23, 23, help_dry_memory},
    {Group::run, "--tail=XI[,Q]", 23, 23, help_tail},
    {Group::run, "--change=FILE", 17, 17, help_change},
    {Group::run, "--scale-rain=F, --scale-wetdays=F", 0, 23, help_scale_rain},
    {Group::run, "--ramp=Y0:Y1", 23, 23, help_ramp},
    {Group::run, "--jobs=N", 17, 17, help_jobs},
    {Group::ensemble, "--sites=FILE", 23, 23, help_sites},
    {Group::ensemble, "--realizations=N", 23, 23, help_realizations},
    {Group::ensemble, "--network=FILE", 23, 23, help_network},
    {Group::ensemble, "--fit-network=TABLE", 0, 23, help_fit_network},
    {Group::ensemble, "--sites-out=FILE", 23, 23, help_sites_out},
    {Group::ensemble, "--output=DIR", 23, 23, help_output_folder},
    {Group::ensemble, "--name-template=T", 23, 23, help_name_template},
    {Group::ensemble, "--shard=I/N|slurm|k8s", 25, 25, help_shard},
    {Group::ensemble, "--skip-existing", 23, 23, help_skip_existing},
    {Group::ensemble, "--progress=auto|none|jsonl", 0, 23, help_progress},
    {Group::information, "--help", 17, 17, help_help},
    {Group::information, "--version", 17, 17, help_version},
};

}  // namespace

// The table is a constant that lives as long as the program, so pointers to its rows and views of
// their names stay valid. parse_command_line depends on it when it keeps row->name in the list of
// options given.
std::span<const OptionRow> option_table() { return options_rows; }

// The name must be whole and without its "=VALUE" part, which the parser cuts off first.
// Abbreviations are not resolved: "--cal" gives a null pointer, and the parser then reports an
// unknown option. A short name leads to the same row as the long one, so "-h" is recorded as
// "--help".
const OptionRow* find_option(std::string_view name) {
  const auto* const found = std::ranges::find_if(options_rows, [name](const OptionRow& row) {
    // Most rows have an empty short name. Without the test for that, an empty `name` would match
    // the first of them instead of finding nothing.
    return row.name == name || (!row.short_name.empty() && row.short_name == name);
  });
  return found == std::ranges::end(options_rows) ? nullptr : &*found;
}

// The index is the distance from the start of the table: 0 for --seed, 1 for --output. The row
// must therefore be a reference into the table itself, as option_table and find_option give it;
// for a copy of a row the subtraction has no meaning.
std::size_t option_index(const OptionRow& row) { return static_cast<std::size_t>(&row - options_rows); }

// The entries come in the order in which the help and the man page print them. There are fewer
// options in this list than in the table by count of rows, as one entry may cover several, so the
// two spans must not be walked side by side.
std::span<const HelpEntry> help_entries() { return help_rows; }

// A heading that is not empty must end with a single character that can be dropped: the man page
// cuts the last one off, turning "unit being a site's realization):" into a title without its
// colon.
std::string_view group_heading(Group group) {
  switch (group) {
    case Group::run:
      return "Options:";
    case Group::ensemble:
      return "Ensembles (one file per unit, a unit being a site's realization):";
    // The empty heading tells both printers to write none, so --help and --version follow directly
    // on the entries before them.
    case Group::information:
      return "";
  }
  // The switch covers the three groups and has no default, which lets a compiler warn when a group
  // is added without a heading. This line answers for a value that is none of them, so that the
  // function returns something on every path.
  return "";
}

}  // namespace ombrix::cli
