// What a path names when it is not a regular file, for the refusals of the
// new files that are not the series (a report, a plot's file): each says what
// it refuses to replace and why, in its own words.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// Empty when `path` does not exist or is a regular file (not followed: a link
// is a link). Otherwise one "Error: " line without its end, e.g.
// `Error: "r.txt" is a symbolic link; a new report file replaces regular files only.`,
// with `what` the file's role ("report file", "plot file").
std::string refuse_non_regular(const std::string& path, std::string_view what);

}  // namespace ombrix
