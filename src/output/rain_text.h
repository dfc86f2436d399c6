// The text of a rain amount, the same in every format the program writes.
#pragma once

namespace ombrix {

// Writes `rain` as "%.6g" does (general notation, 6 significant digits), with
// both zeros as "0". `first` needs room for 13 characters. Returns the end.
char* format_rain(char* first, float rain);

}  // namespace ombrix
