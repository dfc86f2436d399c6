// The one rule on the paths of a run: no output may be another output, an
// input, or a file of the plot folder, whatever --force says. It is checked
// before anything is read or written, so a refused run leaves every file as
// it was.
//
// Two paths are the same file when they name one existing regular file or
// folder (the same device and inode, through any links, relative or absolute
// spelling), or, for a file that does not exist yet, the same name in the
// same existing folder (or, failing that, the same absolute path once "." and
// ".." are taken out). Devices and FIFOs (/dev/null, a pipe) are not files
// that one output could replace, and "-" is a standard stream: neither takes
// part.
#pragma once

#include <string>

#include "driver/options.h"

namespace ombrix {

// The first collision among the run's outputs (--output, or `default_output`
// for a series run without it; --report-file; --model-out; the folder
// --plot, whose plots write index.html and NAME.dat, .gp, .svg and .png
// there; a batch's --output folder) and inputs (--fit, --change, --sites,
// --model, --fit-normals), as one line ("Error: option --NAME: PATH is ...;
// name another file."), or empty. `batch`: --output names the folder of an
// ensemble's units.
std::string refuse_path_collisions(const Options& options, const std::string& default_output, bool batch);

}  // namespace ombrix
