#include "driver/intake.h"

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

std::string shortest_text(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A value that must become a signed 32-bit whole number by truncation.
// Returns the refusal reason, or nothing when it converts.
std::optional<std::string> check_whole(float value, const char* what) {
  if (!std::isfinite(value))
    return "Error: the " + std::string(what) + " (" + shortest_text(value) + ") is not a finite number.";
  // -2^31 and 2^31 are exact floats; every float from the one up to below the
  // other truncates into the range.
  if (!(value >= -2147483648.0f && value < 2147483648.0f))
    return "Error: the " + std::string(what) + " (" + shortest_text(value) +
           ") lies outside the range -2147483648 to 2147483647.";
  return std::nullopt;
}

}  // namespace

std::string describe(const RecordProblem& problem) {
  const std::string day = std::to_string(problem.day);
  switch (problem.kind) {
    case RecordProblem::Kind::probability_not_finite:
      return "Error: the rainy day probability curve is not a finite number on day " + day +
             "; check its amplitude, location and width.";
    case RecordProblem::Kind::volume_not_finite:
      return "Error: the rainy day volume curve is not a finite number on day " + day +
             "; check its amplitude, location, width and shape.";
    case RecordProblem::Kind::volume_overflows:
      break;
  }
  return "Error: the rainy day volume curve is too large on day " + day + " (" +
         shortest_text(problem.value) + " mm): the rain of that day would overflow; check its amplitude.";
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

std::vector<float> values_from_arguments(std::span<const std::string> arguments) {
  std::vector<float> values;
  values.reserve(arguments.size());
  // atof is strtod without the error report: an argument without a number is 0.
  for (const std::string& argument : arguments)
    values.push_back(round_to_float(std::strtod(argument.c_str(), nullptr)));
  return values;
}

std::vector<float> values_from_line(std::string_view line) {
  // A float read from a stream in the classic locale: the grammar of a typed
  // number, rounded once to single precision, and a failed read on overflow.
  std::istringstream stream{std::string(line)};
  stream.imbue(std::locale::classic());
  std::vector<float> values;
  float value = 0.0f;
  while (stream >> value) values.push_back(value);
  return values;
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

Intake dispatch(std::span<const float> values) {
  const auto count = static_cast<std::ptrdiff_t>(values.size()) - 1;
  const std::optional<Form> form = form_for_count(count);
  if (!form) return {Intake::Status::wrong_count, std::nullopt, {}};

  const auto refuse = [](std::string reason) {
    return Intake{Intake::Status::refused, std::nullopt, std::move(reason)};
  };
  if (auto reason = check_whole(values[0], "number of years")) return refuse(*reason);
  const int years = static_cast<int>(values[0]);

  std::unique_ptr<RAINPARAMETERS> record;
  if (*form == Form::precipitation || *form == Form::precipitation_with_factor) {
    if (auto reason = check_whole(values[1], "mean annual precipitation")) return refuse(*reason);
    const int map = static_cast<int>(values[1]);
    if (map < smallest_map)
      return refuse("Error: the mean annual precipitation (" + shortest_text(values[1]) +
                    ") must be at least 1: the model takes the logarithm of its whole part.");
    const float factor = *form == Form::precipitation_with_factor ? values[2] : 0.0f;
    record = std::make_unique<RAINPARAMETERS>(map, factor);
  } else {
    const float factor = *form == Form::eight_parameters_with_factor ? values[9] : 0.0f;
    record = std::make_unique<RAINPARAMETERS>(values[1], values[2], values[3], values[4], values[5],
                                              values[6], values[7], values[8], factor);
  }

  // The curves are what the run draws from: a curve that is not finite on some
  // day would put "nan" into the series or make the draws meaningless.
  if (const std::optional<RecordProblem> problem = check_record(*record)) return refuse(describe(*problem));

  return {Intake::Status::accepted, Entry{*form, years, std::move(record)}, {}};
}

}  // namespace ombrix
