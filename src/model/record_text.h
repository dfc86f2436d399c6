// The texts every room writes the same way: a number as the shortest text that
// reads back to it, the eight parameters' names, the program's name and
// version, and the no-value marker of a figure. One home, so that a message, a
// table, a file header and a command line printed for pasting cannot drift
// apart.
#pragma once

#include <array>
#include <limits>
#include <string>
#include <string_view>

namespace ombrix {

// A figure that has no value (no data, not defined): a quiet NaN, which every
// writer of figures shows as its own "-", null or NaN.
inline constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

// The shortest text that reads back to the same value (std::to_chars'
// shortest round trip): how the program writes a number it was given or
// fitted, so that the text pasted back gives the very same bits; "inf" or
// "nan" (with a sign) for a value that is no finite number.
std::string shortest_text(float value);
std::string shortest_text(double value);

// The eight curve parameters' names, by field of RAINPARAMETERS (0 to 7): the
// labels of --params' first lines and the site table's column names.
inline constexpr std::array<std::string_view, 8> parameter_names = {
    "rainy day probability amplitude", "rainy day probability location of maximum",
    "rainy day probability width",     "rainy day probability shape",
    "rainy day volume amplitude",      "rainy day volume location of maximum",
    "rainy day volume width",          "rainy day volume shape"};

// The program's version, "MAJOR.MINOR.PATCH" as the build states it.
std::string_view program_version();

// "ombrix VERSION": how a file's header or attribute names the program that
// wrote it.
std::string program_and_version();

}  // namespace ombrix
