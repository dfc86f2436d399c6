// --plot=DIR: the folder the plots go to, their files, their rendering by
// gnuplot (an external program: the process runs it, links no plotting
// library) and the HTML page that shows them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/plots.h"

namespace ombrix {

// Makes the folder `dir` when it does not exist (its parent must); an
// existing folder is used as it is. Empty, or one "Error: " line without its
// end saying why it cannot be used.
std::string prepare_plot_folder(const std::string& dir);

// The path of an executable file named `program` in the folders of
// `path_variable` (a PATH value: folders separated by ':', an empty one
// being the current folder), or none; none for an empty PATH.
std::optional<std::string> find_on_path(std::string_view program, std::string_view path_variable);

// The bound on the whole rendering of a run's plots: gnuplot draws each in
// well under a second, so a minute is only ever reached by one that hangs.
inline constexpr std::chrono::milliseconds default_rendering_limit{60'000};
// The environment variable that sets another bound, in seconds (a decimal
// number above 0, at most 86400; anything else keeps the default): tests
// shorten it.
inline constexpr const char* rendering_limit_variable = "OMBRIX_PLOT_SECONDS";
// How much of what one gnuplot run writes to standard error is kept: its
// first line is all a warning shows, and a run that writes without end must
// not fill the memory.
inline constexpr std::size_t kept_gnuplot_messages = 4096;

// The bound `setting` (the variable's value, or null) gives.
std::chrono::milliseconds rendering_limit(const char* setting);

// Runs `gnuplot -d NAME.gp` (default settings: no init file of the user's)
// for each plot with `dir` as its working folder, without a shell, standard
// input and output on /dev/null and standard error captured (its first
// kept_gnuplot_messages bytes), each in a process group of its own. Each
// script that writes to standard error, ends with a status other than 0 or
// cannot be started gives one line, without its end, in the result. The
// runs together take at most about `limit`: at the deadline the running one
// is killed with its process group, gives a line saying so, and the later
// scripts are not run. Precondition: `gnuplot` is the program's path; the
// scripts exist in `dir`.
std::vector<std::string> render_plots(const std::string& gnuplot, const std::string& dir,
                                      const std::vector<Plot>& plots,
                                      std::chrono::milliseconds limit = default_rendering_limit);

// `text` as one word for a POSIX shell: unchanged when it holds only letters,
// digits and "_-./+,:@%", else in single quotes.
std::string shell_word(std::string_view text);

// The whole of --plot: writes the plots' data files and scripts into `dir`,
// removes their SVG and PNG files of an earlier run, renders them when gnuplot is on `path_variable` (within
// rendering_limit of the variable rendering_limit_variable) (else
// one line on `err` says how to), and writes DIR/index.html with `tables` and the rendered SVGs. A rendering
// problem is one "Warning: " line on `err` per script and leaves the result true; false, after one "Error: "
// line on `err`, when a file cannot be written. Precondition: prepare_plot_folder(dir) succeeded.
bool publish_plots(const std::string& dir, std::string_view title, const std::vector<PageTable>& tables,
                   const std::vector<Plot>& plots, std::string_view path_variable, std::ostream& err);

// The PATH of this process, empty when it has none.
std::string process_path();

}  // namespace ombrix
