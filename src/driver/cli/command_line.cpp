// The parser over the table of options (driver/cli/option_table.h): the rows
// say what each option takes, so this only splits the arguments.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/cli/option_table.h"
#include "driver/cli/suggestion.h"
#include "driver/options.h"

namespace ombrix {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The argument that ends the options.
constexpr std::string_view end_of_options = "--";

std::string unknown_option(std::string_view name) {
  const std::string_view nearest = cli::nearest_option(name);
  if (nearest.empty()) return "Error: unknown option " + std::string(name) + ".";
  return "Error: unknown option " + std::string(name) + "; did you mean " + std::string(nearest) + "?";
}

// Reads one option, `argument`, whose value may be the argument after it
// (then `next` is advanced past it). Returns the refusal, or empty.
std::string read_option(std::string_view argument, std::span<const std::string> rest, std::size_t& next,
                        CommandLine& line) {
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  const cli::OptionRow* row = cli::find_option(name);
  if (row == nullptr) return unknown_option(name);
  std::optional<std::string_view> value;
  if (equals != std::string_view::npos) value = argument.substr(equals + 1);
  if (row->kind == cli::ValueKind::none) {
    if (value) return "Error: option " + std::string(row->name) + " takes no value.";
  } else if (!value && next < rest.size() && !is_option(rest[next]) && rest[next] != end_of_options) {
    // "--seed 42", "--lat -33.9": the next argument is the value.
    value = rest[next++];
  }
  if (row->kind != cli::ValueKind::none && !value) return std::string(row->needs);
  if (std::string refusal = row->read(*row, value.value_or(std::string_view()), line.options);
      !refusal.empty())
    return refusal;
  line.given.push_back(row->name);
  return {};
}

}  // namespace

bool is_option(std::string_view argument) {
  if (argument == "-h" || argument == "-V") return true;
  return argument.size() >= 3 && argument[0] == '-' && argument[1] == '-' && is_ascii_letter(argument[2]);
}

ParsedCommandLine parse_command_line(std::span<const std::string> arguments) {
  CommandLine line;
  for (std::size_t next = 0; next < arguments.size();) {
    const std::string& argument = arguments[next++];
    if (argument == end_of_options) {
      // Everything after it is a value, even "--seed=1" or a second "--".
      line.values.insert(line.values.end(), arguments.begin() + static_cast<std::ptrdiff_t>(next),
                         arguments.end());
      break;
    }
    if (!is_option(argument)) {
      line.values.push_back(argument);
      continue;
    }
    if (std::string refusal = read_option(argument, arguments, next, line); !refusal.empty())
      return {std::nullopt, std::move(refusal)};
  }
  // A format whose readers simulate real leap years (SWAT+) is Gregorian
  // unless the calendar is asked for (and noleap, asked for, is refused).
  if (format_row(line.options.format).gregorian_only &&
      std::ranges::find(line.given, std::string_view("--calendar")) == line.given.end())
    line.options.calendar = CalendarKind::gregorian;
  return {std::move(line), {}};
}

}  // namespace ombrix
