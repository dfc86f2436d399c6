// Intake of a run's numbers: the command-line arguments or one console line,
// the choice of parameter form from how many numbers follow the number of
// years, and the checks that keep a run defined.
//
// Nothing here writes to a console or opens a file; the caller decides what
// to print and with which exit status a refused entry ends.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/Ombrix.h"

namespace ombrix {

// The most characters of a console line that form an entry; the rest of a
// longer line is read and dropped.
inline constexpr std::size_t console_line_limit = 59;

// The four parameter forms, chosen by the count of values after the number of
// years (1, 2, 8 or 9).
enum class Form {
  precipitation,                // years, MAP
  precipitation_with_factor,    // years, MAP, factor
  eight_parameters,             // years, the eight curve parameters
  eight_parameters_with_factor  // years, the eight curve parameters, factor
};

// The form for a count of values after the number of years (the value list's
// length minus one; -1 for an empty list), or none when it fits no form.
std::optional<Form> form_for_count(std::ptrdiff_t count);

// Numbers as entered: each as the run uses it, rounded to single precision,
// and as typed, the double its text reads as before that rounding. Messages
// quote the typed number, so a refusal names what the user wrote and not the
// float it became (2147483647 is the float 2147483648).
struct EnteredNumbers {
  std::vector<float> values;
  std::vector<double> typed;  // as long as `values`
};

// The command-line route: every argument gives exactly one value, converted as
// atof does (leading white space skipped, the longest leading decimal or
// hexadecimal floating-point text taken, "inf" and "nan" accepted, 0 when no
// number starts the argument) and then rounded to single precision.
EnteredNumbers values_from_arguments(std::span<const std::string> arguments);

// Whether values_from_arguments reads all of `argument` as its number: false
// for "0,1" (read as 0), "12mm" (12), "abc" or "" (0), true for " 5", "1e3",
// "0x1p4" and "inf". The reading stays as it is; the caller may warn.
bool reads_as_whole_number(const std::string& argument);

// The console route: numbers read one after another as a stream reads a float
// (white space skipped; optional sign, digits with optional point and fraction,
// optional exponent), until the first read that fails; the rest is ignored.
// A number too large for a float is a failed read.
EnteredNumbers values_from_line(std::string_view line);

// Reads one console line: at most console_line_limit characters are kept; the
// rest of a longer line, up to and including its line end, is consumed and
// dropped, so the next read starts on the next line. A last line without a line
// end is taken up to the end of input. Returns nothing at the end of input
// (no character read) or on a failed read.
std::optional<std::string> read_console_line(std::istream& in);

// An entry that fits a form and passed the checks: the number of years
// (truncated toward zero; 0 or less draws no year) and the record built from
// it, owned here on the heap.
struct Entry {
  Form form;
  int years;
  std::unique_ptr<RAINPARAMETERS> record;
};

// What became of an entry: of one value list (dispatch), or of a whole route
// with its dialogue (the driver's intake).
struct Intake {
  enum class Status {
    accepted,     // `entry` holds the run's numbers
    wrong_count,  // the count fits no form; nothing was built
    refused,      // a value would make the run undefined; `reason` says which
    quit          // the user quit the dialogue, or the console input ended
  };
  Status status;
  std::optional<Entry> entry;
  std::string reason;  // one line without its line end, for refused entries
};

// Chooses the form and builds the record. Refuses, with one line naming the
// value as typed and the reason:
// - a number of years or a MAP that is not finite or lies outside the signed
//   32-bit range after rounding to single precision and truncation toward
//   zero (the largest such float is 2147483520);
// - a MAP that truncates below smallest_map (its logarithm does not exist);
// - a record that check_record refuses (a curve that is not a finite number
//   on some day, a volume curve below 0 on some day, or one whose largest
//   draw overflows). For the precipitation forms the line names the curve
//   derived from the MAP (and the factor) and either that the MAP lies
//   outside the model's usable range, smallest_usable_map to
//   largest_usable_map, or, when it lies inside, that the factor is to blame.
// Values that are only outside the help text's ranges are used unchanged.
// Never returns Status::quit.
Intake dispatch(const EnteredNumbers& numbers);

// The number of years alone, for a run whose curves come from elsewhere (a
// model file): `record` becomes the entry's, in the eight-parameter form.
// Refuses a count other than one value, as wrong_count, and a number of
// years as dispatch does.
Intake dispatch_years(const EnteredNumbers& numbers, std::unique_ptr<RAINPARAMETERS> record);

// The one line that tells a user what is wrong with a record given as its
// eight parameters.
std::string describe(const RecordProblem& problem);

}  // namespace ombrix
