// The program's options as one table. Each row says what an option is called,
// what value it takes and how that value is read and refused; the parser, the
// help, the man page, the shell completion and the "did you mean" suggestion
// are all made from these rows, so an option is described once.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "driver/options.h"

namespace ombrix::cli {

// The longest --institution or --references text, in bytes: a line a reader
// shows whole (CF sets no limit; a netCDF attribute takes far more).
inline constexpr std::size_t max_attribute_text = 1000;

// What follows an option: nothing (a flag), free text, a whole number, a real
// number, one of a few names, or a value of its own grammar (a date, a list,
// a pair of numbers).
enum class ValueKind { none, text, whole, real, choice, other };

// What a shell may offer for the value.
enum class Completion { none, file, directory, words };

// Where the option stands in the help: the run's options, the ensemble's,
// and the two that only inform (--help, --version).
enum class Group { run, ensemble, information };

// The numbers a whole or real value may take: from `low` (itself excluded
// when `low_open`) to `high`, both included otherwise. Real values are also
// finite.
struct Range {
  double low = 0.0;
  double high = 0.0;
  bool low_open = false;
};

// One name a choice takes and the value it stands for (an enumerator).
struct Choice {
  std::string_view name;
  int value;
};

struct OptionRow;

// Reads a given value into `options`. Returns the refusal, one line without
// its line end, or an empty text when the value was taken.
using ValueReader = std::string (*)(const OptionRow& row, std::string_view value, Options& options);

struct OptionRow {
  std::string_view name;            // "--seed"
  ValueKind kind;                   // none: a flag, which takes no value
  std::string_view value;           // the value's name in the help and the man page ("N"), empty for a flag
  ValueReader read;                 // for a flag, called with an empty value
  Range range;                      // whole and real values
  std::span<const Choice> choices;  // choice values; the first of a value is its own name, the rest aliases
  std::string_view needs;           // the refusal of a missing value
  std::string_view bad;             // the refusal of a value it cannot take; "{}" is the value, quoted
  Group group;
  Completion completion;
  std::string_view short_name = {};  // "-h", or empty
};

// Every option, in the order of the help.
std::span<const OptionRow> option_table();

// The row of an option by its name ("--seed", or a short name "-h"); null
// for a name that is none.
const OptionRow* find_option(std::string_view name);

// The row's position in option_table(), for the set of options given.
std::size_t option_index(const OptionRow& row);

// One entry of the help: an option's synopsis ("--seed=N") and the lines
// that describe it. The first line starts at `first_column`, or on a line of
// its own under the synopsis when that is 0; the others at `column`.
struct HelpEntry {
  Group group;
  std::string_view synopsis;
  std::size_t first_column;
  std::size_t column;
  std::span<const std::string_view> lines;
};

// The help's entries in their order; an entry may describe several options
// (--lat, --lon, --elev) and an option may have two (--output: a file, or
// the folder of an ensemble).
std::span<const HelpEntry> help_entries();

// The heading a group's entries follow in the help.
std::string_view group_heading(Group group);

}  // namespace ombrix::cli
