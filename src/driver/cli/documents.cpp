#include "driver/cli/documents.h"

#include <algorithm>
#include <regex>
#include <span>
#include <sstream>

#include "driver/cli/option_table.h"

namespace ombrix::cli {

namespace {

// ---- The man page -------------------------------------------------------------

// Prose for roff: a backslash is written \e, and a line that would begin
// with a control character ('.' or '\'') is kept from being one.
std::string roff_text(std::string_view text) {
  std::string written;
  if (text.starts_with('.') || text.starts_with('\'')) written = "\\&";
  for (const char c : text) {
    if (c == '\\')
      written += "\\e";
    else
      written += c;
  }
  return written;
}

std::string roff_dashes(std::string_view text) {
  std::string written;
  for (const char c : text) written += c == '-' ? std::string("\\-") : std::string(1, c);
  return written;
}

// "--lat=DEG, --lon=DEG" as \fB\-\-lat\fR=\fIDEG\fR, \fB\-\-lon\fR=\fIDEG\fR.
std::string roff_synopsis(std::string_view synopsis) {
  static const std::regex option("(--[a-z-]+)(=[^,]+)?");
  std::string written;
  const std::string text(synopsis);
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    written += roff_text(std::string(last, (*it)[0].first));
    written += "\\fB" + roff_dashes((*it)[1].str()) + "\\fR";
    if ((*it)[2].matched) written += "=\\fI" + roff_text((*it)[2].str().substr(1)) + "\\fR";
    last = (*it)[0].second;
  }
  written += roff_text(std::string(last, text.cend()));
  return written;
}

// The short names an entry's options have ("-h, --help").
std::string short_names(std::string_view synopsis) {
  std::string names;
  for (const OptionRow& row : option_table())
    if (!row.short_name.empty() && synopsis == row.name)
      names += "\\fB" + roff_dashes(row.short_name) + "\\fR, ";
  return names;
}

constexpr std::string_view man_head = R"(.SH NAME
ombrix \- stochastic daily rainfall series
.SH SYNOPSIS
.B ombrix
[\fIOPTION\fR]... \fIYEARS MAP\fR [\fIFACTOR\fR]
.br
.B ombrix
[\fIOPTION\fR]... \fIYEARS\fR \fIP1 ... P8\fR [\fIFACTOR\fR]
.br
.B ombrix
[\fIOPTION\fR]...
.br
.B ombrix
\fB\-\-fit\fR=\fIFILE\fR [\fIOPTION\fR]...
.SH DESCRIPTION
.B ombrix
generates stochastic daily precipitation series. Whether a day is rainy and
how much rain falls follow two seasonal peak curves: the probability of a
rainy day and the mean rain of a rainy day. Their eight parameters are given
on the command line, or derived from the mean annual precipitation
\fIMAP\fR with an optional \fIFACTOR\fR, the fractional change of the
rainy-day volume amplitude (the annual volume kept). \fIYEARS\fR years of
365 days are appended to the file "Ombrix time series.txt", one line per day.
Without numbers the program shows its help text and reads them from one
console line.
.PP
An argument of two dashes and a letter is an option wherever it stands.
An option takes its value after "=" (\fB\-\-seed\fR=\fI42\fR) or as the next
argument (\fB\-\-seed\fR \fI42\fR, \fB\-\-lat\fR \fI\-33.9\fR).
The argument \fB\-\-\fR ends the options: every argument after it is a number.
When an option is given twice, the last one counts.
\fB\-\-calendar\fR also takes the names of the CF conventions:
\fIstandard\fR and \fIproleptic_gregorian\fR for \fIgregorian\fR,
\fI365_day\fR for \fInoleap\fR.
.SH OPTIONS
)";

constexpr std::string_view man_tail = R"(.SH EXIT STATUS
.TP
.B 0
the run finished, or the help or the version was shown
.TP
.B 1
the user quit the wrong-count dialogue, the console input ended, or a stop
signal ended the run while it waited for another run's file
.TP
.B 2
refused: a wrong count of numbers, an undefined value, a bad option or
options that do not go together
.TP
.B 3
the series or a report could not be written
.TP
.B 4
an internal error
.TP
.B 128+N
the run was stopped by signal N after the year in hand was written whole
.SH FILES
.TP
.I "Ombrix time series.txt"
the file a series is appended to without \fB\-\-output\fR, in the current
directory
)";

}  // namespace

std::string help_text() {
  std::string text;
  Group group = Group::information;
  bool first = true;
  for (const HelpEntry& entry : help_entries()) {
    if (first || entry.group != group) {
      if (!group_heading(entry.group).empty()) text += std::string(group_heading(entry.group)) + "\n";
      group = entry.group;
      first = false;
    }
    text += "  " + std::string(entry.synopsis);
    const std::size_t synopsis_end = 2 + entry.synopsis.size();
    for (std::size_t i = 0; i < entry.lines.size(); ++i) {
      // The first line beside the synopsis, or under it like the others.
      if (i == 0 && entry.first_column > synopsis_end)
        text += std::string(entry.first_column - synopsis_end, ' ');
      else
        text += "\n" + std::string(entry.column, ' ');
      text += entry.lines[i];
    }
    text += "\n";
  }
  return text;
}

std::string man_page(std::string_view version) {
  std::string page = ".\\\" The options table of ombrix made this page; do not edit it.\n";
  page += R"(.TH OMBRIX 1 "" "ombrix )" + std::string(version) + R"(" "User Commands")" + "\n";
  page += man_head;
  Group group = Group::information;
  bool first = true;
  for (const HelpEntry& entry : help_entries()) {
    // The run's options stand under OPTIONS itself.
    if ((first || entry.group != group) && entry.group != Group::run && !group_heading(entry.group).empty())
      page += ".SS \"" +
              std::string(group_heading(entry.group)).substr(0, group_heading(entry.group).size() - 1) +
              "\"\n";
    group = entry.group;
    first = false;
    page += ".TP\n" + short_names(entry.synopsis) + roff_synopsis(entry.synopsis) + "\n";
    for (const std::string_view line : entry.lines) page += roff_text(line) + "\n";
  }
  page += man_tail;
  return page;
}

std::string bash_completion() {
  std::string words;
  std::string cases;
  for (const OptionRow& row : option_table()) {
    words += std::string(words.empty() ? "" : " ") + std::string(row.name) +
             (row.kind == ValueKind::none ? "" : "=");
    if (!row.short_name.empty()) words += " " + std::string(row.short_name);
    if (row.kind == ValueKind::none) continue;
    cases += "    " + std::string(row.name) + ") ";
    switch (row.completion) {
      case Completion::file:
        cases += "COMPREPLY=($(compgen -f -- \"$cur\"))";
        break;
      case Completion::directory:
        cases += "COMPREPLY=($(compgen -d -- \"$cur\"))";
        break;
      case Completion::words: {
        std::string names;
        for (const Choice& choice : row.choices)
          names += (names.empty() ? "" : " ") + std::string(choice.name);
        cases += R"(COMPREPLY=($(compgen -W ")" + names + R"(" -- "$cur")))";
        break;
      }
      case Completion::none:
        cases += "COMPREPLY=()";
        break;
    }
    cases += " ;;\n";
  }
  return "# bash completion for ombrix. The options table of ombrix made this file; do not edit it.\n"
         "_ombrix() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" option=\"\"\n"
         "  # \"--calendar=gre\" reaches a completion as \"--calendar\" \"=\" \"gre\".\n"
         "  if [[ $cur == \"=\" ]]; then\n"
         "    option=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "    cur=\"\"\n"
         "  elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD-1]} == \"=\" ]]; then\n"
         "    option=\"${COMP_WORDS[COMP_CWORD-2]}\"\n"
         "  elif ((COMP_CWORD >= 1)) && [[ $cur != -* ]]; then\n"
         "    option=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  fi\n"
         "  case \"$option\" in\n" +
         cases +
         "    *)\n"
         "      if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"" +
         words +
         "\" -- \"$cur\"))\n"
         "        # An option that takes a value waits for it after its '='.\n"
         "        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace\n"
         "      fi ;;\n"
         "  esac\n"
         "}\n"
         "complete -F _ombrix ombrix\n";
}

namespace {

// The first line of the help of `name`'s entry, the part that stands
// alone, in zsh's brackets ('[' and ']' escaped, a quote
// closing and reopening the single-quoted word).
std::string zsh_description(std::string_view name) {
  for (const HelpEntry& entry : help_entries()) {
    const std::string synopsis(entry.synopsis);
    const std::size_t at = synopsis.find(name);
    const std::size_t after = at + name.size();
    if (at == std::string::npos ||
        (after < synopsis.size() && synopsis[after] != '=' && synopsis[after] != ','))
      continue;
    std::string_view line = entry.lines.empty() ? std::string_view() : entry.lines.front();
    // Up to a ';', and before a '(' that the next line would close.
    line = line.substr(0, line.find(';'));
    if (std::ranges::count(line, '(') > std::ranges::count(line, ')'))
      line = line.substr(0, line.rfind(" ("));
    while (!line.empty() && line.back() == ',') line.remove_suffix(1);
    std::string text;
    for (const char c : line) {
      if (c == '[' || c == ']') text += '\\';
      text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return "[" + text + "]";
  }
  return "";
}

// ":MESSAGE:ACTION", a colon in the value's name ("Y0:Y1") escaped.
std::string zsh_value(const OptionRow& row) {
  std::string message = ":";
  for (const char c : row.value) message += c == ':' ? std::string("\\:") : std::string(1, c);
  switch (row.completion) {
    case Completion::file:
      return message + ":_files";
    case Completion::directory:
      return message + ":_files -/";
    case Completion::words: {
      std::string names;
      for (const Choice& choice : row.choices) names += (names.empty() ? "" : " ") + std::string(choice.name);
      return message + ":(" + names + ")";
    }
    case Completion::none:
      break;
  }
  return message + ": ";
}

}  // namespace

std::string zsh_completion() {
  std::string text =
      "#compdef ombrix\n"
      "# zsh completion for ombrix. The options table of ombrix made this file; do not edit it.\n"
      "_arguments -S \\\n";
  for (const OptionRow& row : option_table()) {
    const std::string description = zsh_description(row.name);
    const bool flag = row.kind == ValueKind::none;
    if (!row.short_name.empty()) text += "  '" + std::string(row.short_name) + description + "' \\\n";
    text += "  '" + std::string(row.name) + (flag ? "" : "=") + description + (flag ? "" : zsh_value(row)) +
            "' \\\n";
  }
  text += "  '*:number: '\n";
  return text;
}

}  // namespace ombrix::cli
