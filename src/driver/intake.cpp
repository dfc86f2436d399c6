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

// The first day on which a curve is not a finite number, or -1.
int first_non_finite_day(const DaySeries& curve) {
  for (int d = 0; d < days_in_year; ++d)
    if (!std::isfinite(curve[d])) return d;
  return -1;
}

// The largest factor a volume draw gives a day's mean: -ln(1 - v) for the
// largest draw, which the generator holds at the float just below 1, so
// 1 - v = 2^-24 and the factor is 24 ln 2 narrowed to single precision.
constexpr float largest_volume_factor = 16.635532f;

// The first day on which the largest rain the generator can draw overflows,
// or -1. Such a day would write "inf" when rainy and "nan" when dry (infinity
// times the dry day's 0).
int first_overflowing_day(const DaySeries& volume) {
  for (int d = 0; d < days_in_year; ++d)
    if (!std::isfinite(volume[d] * largest_volume_factor)) return d;
  return -1;
}

}  // namespace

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

Dispatch dispatch(std::span<const float> values) {
  const auto count = static_cast<std::ptrdiff_t>(values.size()) - 1;
  const std::optional<Form> form = form_for_count(count);
  if (!form) return {Dispatch::Status::wrong_count, std::nullopt, {}};

  const auto refuse = [](std::string reason) {
    return Dispatch{Dispatch::Status::refused, std::nullopt, std::move(reason)};
  };
  if (auto reason = check_whole(values[0], "number of years")) return refuse(*reason);
  const int years = static_cast<int>(values[0]);

  std::unique_ptr<RAINPARAMETERS> record;
  if (*form == Form::precipitation || *form == Form::precipitation_with_factor) {
    if (auto reason = check_whole(values[1], "mean annual precipitation")) return refuse(*reason);
    const int map = static_cast<int>(values[1]);
    if (map <= 0)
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
  // day would put "nan" into the series or make the draws meaningless. A
  // generator only computes them; building one draws no random number.
  const auto probe = std::make_unique<Ombrix>(record.get(), 1u);
  const RAINPARAMETERS& r = *record;
  if (const int day = first_non_finite_day(probe->calcGauss(r[0], r[1], r[2], 2.0f)); day >= 0)
    return refuse("Error: the rainy day probability curve is not a finite number on day " +
                  std::to_string(day) + "; check its amplitude, location and width.");
  if (const int day = first_non_finite_day(probe->getVolumeCurve()); day >= 0)
    return refuse("Error: the rainy day volume curve is not a finite number on day " + std::to_string(day) +
                  "; check its amplitude, location, width and shape.");
  if (const int day = first_overflowing_day(probe->getVolumeCurve()); day >= 0)
    return refuse("Error: the rainy day volume curve is too large on day " + std::to_string(day) + " (" +
                  shortest_text(probe->getVolumeCurve()[static_cast<std::size_t>(day)]) +
                  " mm): the rain of that day would overflow; check its amplitude.");

  return {Dispatch::Status::accepted, Entry{*form, years, std::move(record)}, {}};
}

}  // namespace ombrix
