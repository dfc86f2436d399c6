// The "did you mean" of an unknown option.
#pragma once

#include <string_view>

namespace ombrix::cli {

// The option of the table nearest to `name` ("--sed", "--Seed", "--real"),
// or empty when none is near enough to be what was meant: one whose name
// `name` begins (at least three letters), or one within an edit distance of
// about a third of the name (letters swapped, missed, doubled, or of the
// other case). Names are compared without what follows a '='.
std::string_view nearest_option(std::string_view name);

}  // namespace ombrix::cli
