// The console texts and the wrong-count dialogue.
//
// Every text is written exactly as users and scripts have always seen it
// (typos included) and flushed at once.
#pragma once

#include <istream>
#include <ostream>

namespace ombrix {

// The 31-line help text that precedes the console prompt.
void write_help(std::ostream& out);

// "Enter parameters:" on a line of its own.
void write_prompt(std::ostream& out);

// The five lines (the last one empty) that tell a user the count of numbers
// fits no parameter form.
void write_wrong_count_message(std::ostream& err);

enum class Answer {
  quit,         // "Q" or "q"
  manual,       // "M" or "m": the rest of that input line has been consumed
  end_of_input  // the input ended or a read failed before an accepted answer
};

// Asks "Quit [Q] or enter manually [M]?" on `err` and reads one character at a
// time from `in`, white space and line ends skipped; the question is asked
// again for every other character, in the order typed.
Answer ask_quit_or_manual(std::istream& in, std::ostream& err);

}  // namespace ombrix
