#include "driver/intake.h"

#include "report/report.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>

namespace ombrix {

namespace {

// Rounds a double to the nearest float as IEEE 754 does, overflowing to an
// infinity; a plain conversion of a double beyond the float range is undefined.
float round_to_float(double value) {
  // Halfway between the largest float and 2^128: from here on the nearest
  // (ties to even) is the infinity.
  constexpr double overflow = 0x1.ffffffp127;
  if (value >= overflow) return std::numeric_limits<float>::infinity();
  if (value <= -overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The double a number's text reads as; `value` when it reads as none (a
// number too small for a double, which the float read took as 0).
double typed_number(std::string_view text, float value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  double typed = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), typed);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return value;
  return typed;
}

// A number as typed: the shortest text that reads back to the same double.
std::string typed_text(double value) { return shortest_text(value); }

// The largest float below 2^31, 2^31 - 128: the largest value that truncates
// into the signed 32-bit range. -2^31 is a float itself.
constexpr float largest_whole_float = 0x1.fffffep30f;
static_assert(largest_whole_float + 128.0f == 2147483648.0f);

// A value that must become a signed 32-bit whole number by truncation.
// Returns the refusal reason, or nothing when it converts.
std::optional<std::string> check_whole(float value, double typed, const char* what) {
  const std::string named = "Error: the " + std::string(what) + " (" + typed_text(typed) + ")";
  if (!std::isfinite(typed)) return named + " is not a finite number.";
  // Every float from -2^31 up to largest_whole_float truncates into the range.
  if (!(value >= -2147483648.0f && value <= largest_whole_float)) {
    std::string reason = named + " lies outside the range -2147483648 to " +
                         std::to_string(static_cast<long long>(largest_whole_float));
    // Inside the 32-bit range as typed: the rounding to a float took it out.
    if (typed >= -2147483648.0 && typed < 2147483648.0)
      reason += ": it rounds to " + shortest_text(value) + " in single precision";
    return reason + ".";
  }
  return std::nullopt;
}

const char* curve_of(RecordProblem::Kind kind) {
  return kind == RecordProblem::Kind::probability_not_finite ? "rainy day probability curve"
                                                             : "rainy day volume curve";
}

// What is wrong with the curve, after its name: "is ... on day D ...".
std::string fault_of(const RecordProblem& problem) {
  const std::string day = std::to_string(problem.day);
  switch (problem.kind) {
    case RecordProblem::Kind::probability_not_finite:
    case RecordProblem::Kind::volume_not_finite:
      return "is not a finite number on day " + day;
    case RecordProblem::Kind::volume_negative:
      return "is negative on day " + day + " (" + shortest_text(problem.value) +
             " mm): rain cannot be negative";
    case RecordProblem::Kind::volume_overflows:
      break;
  }
  return "is too large on day " + day + " (" + shortest_text(problem.value) +
         " mm): the rain of that day would overflow";
}

// A record derived from a MAP (and a factor) that check_record refuses. The
// MAPs outside the usable range are unusable whatever the factor; inside it,
// the MAP alone gives a usable record, so the factor is to blame.
std::string describe_derived(const RecordProblem& problem, int map, double typed_map,
                             std::optional<double> typed_factor) {
  const std::string factor = typed_factor ? " and the factor (" + typed_text(*typed_factor) + ")" : "";
  const std::string curve = std::string("the ") + curve_of(problem.kind) + " derived from ";
  if (map < smallest_usable_map || map > largest_usable_map)
    return "Error: the mean annual precipitation (" + typed_text(typed_map) + ") lies " +
           (map < smallest_usable_map ? "below" : "above") + " the model's usable range, " +
           std::to_string(smallest_usable_map) + " to " + std::to_string(largest_usable_map) + ": " + curve +
           "it" + factor + " " + fault_of(problem) + ".";
  if (!typed_factor) return describe(problem);  // not reached: a usable MAP alone gives a usable record
  return "Error: " + curve + "the mean annual precipitation (" + typed_text(typed_map) + ")" + factor + " " +
         fault_of(problem) + "; check the factor.";
}

}  // namespace

std::string describe(const RecordProblem& problem) {
  const char* check = "check its amplitude.";
  if (problem.kind == RecordProblem::Kind::probability_not_finite)
    check = "check its amplitude, location and width.";
  else if (problem.kind == RecordProblem::Kind::volume_not_finite)
    check = "check its amplitude, location, width and shape.";
  return std::string("Error: the ") + curve_of(problem.kind) + " " + fault_of(problem) + "; " + check;
}

std::optional<Form> form_for_count(std::ptrdiff_t count) {
  switch (count) {
    case 1:
      return Form::precipitation;
    case 2:
      return Form::precipitation_with_factor;
    case 8:
      return Form::eight_parameters;
    case 9:
      return Form::eight_parameters_with_factor;
    default:
      return std::nullopt;
  }
}

EnteredNumbers values_from_arguments(std::span<const std::string> arguments) {
  EnteredNumbers numbers;
  numbers.values.reserve(arguments.size());
  numbers.typed.reserve(arguments.size());
  // atof is strtod without the error report: an argument without a number is 0.
  for (const std::string& argument : arguments) {
    const double typed = std::strtod(argument.c_str(), nullptr);
    numbers.typed.push_back(typed);
    numbers.values.push_back(round_to_float(typed));
  }
  return numbers;
}

bool reads_as_whole_number(const std::string& argument) {
  char* end = nullptr;
  (void)std::strtod(argument.c_str(), &end);
  return end != argument.c_str() && *end == '\0';
}

EnteredNumbers values_from_line(std::string_view line) {
  // A float read from a stream in the classic locale: the grammar of a typed
  // number, rounded once to single precision, and a failed read on overflow.
  // The characters each read takes are the number as typed.
  std::istringstream stream{std::string(line)};
  stream.imbue(std::locale::classic());
  EnteredNumbers numbers;
  for (;;) {
    stream >> std::ws;
    const std::streamoff start = stream.good() ? static_cast<std::streamoff>(stream.tellg()) : -1;
    float value = 0.0f;
    if (start < 0 || !(stream >> value)) break;
    const std::streamoff end =
        stream.eof() ? static_cast<std::streamoff>(line.size()) : static_cast<std::streamoff>(stream.tellg());
    const std::string_view text =
        line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    numbers.values.push_back(value);
    numbers.typed.push_back(typed_number(text, value));
  }
  return numbers;
}

std::optional<std::string> read_console_line(std::istream& in) {
  std::string line;
  std::size_t taken = 0;  // characters read on this line, kept or not
  using traits = std::istream::traits_type;
  std::streambuf* buffer = in.rdbuf();
  std::istream::sentry ready(in, true);
  if (!ready || buffer == nullptr) return std::nullopt;
  for (;;) {
    const traits::int_type c = buffer->sbumpc();
    if (traits::eq_int_type(c, traits::eof())) {
      in.setstate(std::ios_base::eofbit);
      if (taken == 0) {
        in.setstate(std::ios_base::failbit);
        return std::nullopt;
      }
      return line;
    }
    const char ch = traits::to_char_type(c);
    if (ch == '\n') return line;
    if (line.size() < console_line_limit) line.push_back(ch);
    ++taken;
  }
}

Intake dispatch(const EnteredNumbers& numbers) {
  const std::vector<float>& values = numbers.values;
  // Without the typed numbers, messages quote the values.
  const auto typed = [&numbers](std::size_t i) {
    return i < numbers.typed.size() ? numbers.typed[i] : static_cast<double>(numbers.values[i]);
  };
  const auto count = static_cast<std::ptrdiff_t>(values.size()) - 1;
  const std::optional<Form> form = form_for_count(count);
  if (!form) return {Intake::Status::wrong_count, std::nullopt, {}};

  const auto refuse = [](std::string reason) {
    return Intake{Intake::Status::refused, std::nullopt, std::move(reason)};
  };
  if (auto reason = check_whole(values[0], typed(0), "number of years")) return refuse(*reason);
  const int years = static_cast<int>(values[0]);

  std::unique_ptr<RAINPARAMETERS> record;
  if (*form == Form::precipitation || *form == Form::precipitation_with_factor) {
    if (auto reason = check_whole(values[1], typed(1), "mean annual precipitation")) return refuse(*reason);
    const int map = static_cast<int>(values[1]);
    if (map < smallest_map)
      return refuse("Error: the mean annual precipitation (" + typed_text(typed(1)) +
                    ") must be at least 1: the model takes the logarithm of its whole part.");
    const bool with_factor = *form == Form::precipitation_with_factor;
    record = std::make_unique<RAINPARAMETERS>(map, with_factor ? values[2] : 0.0f);
    // The user gave a MAP, not curves: the message speaks of the MAP.
    if (const std::optional<RecordProblem> problem = check_record(*record))
      return refuse(
          describe_derived(*problem, map, typed(1), with_factor ? std::optional(typed(2)) : std::nullopt));
  } else {
    const float factor = *form == Form::eight_parameters_with_factor ? values[9] : 0.0f;
    record = std::make_unique<RAINPARAMETERS>(values[1], values[2], values[3], values[4], values[5],
                                              values[6], values[7], values[8], factor);
    // The curves are what the run draws from: a curve that is not finite on
    // some day would put "nan" into the series or make the draws meaningless,
    // and a negative one negative rain.
    if (const std::optional<RecordProblem> problem = check_record(*record)) return refuse(describe(*problem));
  }

  return {Intake::Status::accepted, Entry{*form, years, std::move(record)}, {}};
}

Intake dispatch_years(const EnteredNumbers& numbers, std::unique_ptr<RAINPARAMETERS> record) {
  if (numbers.values.size() != 1) return {Intake::Status::wrong_count, std::nullopt, {}};
  const double typed = numbers.typed.empty() ? static_cast<double>(numbers.values[0]) : numbers.typed[0];
  if (auto reason = check_whole(numbers.values[0], typed, "number of years"))
    return {Intake::Status::refused, std::nullopt, std::move(*reason)};
  const int years = static_cast<int>(numbers.values[0]);
  return {Intake::Status::accepted, Entry{Form::eight_parameters, years, std::move(record)}, {}};
}

}  // namespace ombrix
