// The texts made from the table of options: the list of options of --help,
// the man page and the bash and zsh completions. docs/ombrix.1,
// docs/completion/ombrix.bash and docs/completion/_ombrix are these texts as
// committed (the build makes and installs them again; a test keeps the
// committed ones equal).
#pragma once

#include <string>
#include <string_view>

namespace ombrix::cli {

// The options part of --help: "Options:" and every entry of the help table,
// each line ending with a line end.
std::string help_text();

// The man page, ombrix(1), in roff (man macros), for the version given.
// Reproducible: it holds no date.
std::string man_page(std::string_view version);

// A bash completion script: `complete -F _ombrix ombrix`, offering the
// options, the names of a choice, files and folders.
std::string bash_completion();

// A zsh completion function (the file _ombrix on $fpath): the options with
// the first line of their help, and their values as for bash.
std::string zsh_completion();

}  // namespace ombrix::cli
