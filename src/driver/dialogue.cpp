/*
 * Holds the fixed console texts and the question asked after a wrong count of numbers. The write
 * functions only send their text and flush it; ask_quit_or_manual loops over the input until it
 * has an accepted letter or can read no more, and leaves acting on the answer to its caller.
 */
#include "driver/dialogue.h"

#include <limits>

namespace ombrix {

namespace {

// One string, so the help text reaches the console in one piece.
constexpr const char help_text[] =
    "This program generates stochastic time series of precipitation.\n"
    "It first determines the seasonal probability that a day is a rainy day.\n"
    "Then it determines the volume for that day using a negative exponential\n"
    "distribution whose mean varies seasonally.\n"
    "Both seasonal functions have a Gaussian peak shape with four parameters.\n"
    "The location and width should be in month units starting with August = 0.\n"
    "These parameters can be supplied directly or the program can calculate\n"
    "them if the mean annual precipitation is supplied.\n"
    "The parameters can be entered interactively after the start of the\n"
    "program or added as a space-delimited list after the program\n"
    "name when it is launched from the command line.\n"
    "\n"
    "Parameters must be supplied in the following order, separated by spaces:\n"
    "1. Number of years (365 d) in the time series\n"
    "2. rainy day probability\n"
    "2.1. amplitude\n"
    "2.2. location of maximum\n"
    "2.3. width\n"
    "3.4. shape\n"
    "3. rainy day volume\n"
    "3.1. amplitude\n"
    "3.2. location of maximum\n"
    "3.3. width\n"
    "3.4. shape\n"
    "4. optionally: a factor [-0.3,+0.3] to change the amplitude\n"
    " while maintaining the annual volume\n"
    "\n"
    "Alternatively, the number of years, mean annual precipitation [90, 900], \n"
    "and the optional factor can be supplied.\n"
    "\n"
    "\n";

constexpr const char wrong_count_message[] =
    "Error: You supplied the wrong number of arguments.\n"
    "Either supply the mean annual precipitation and optionally the\n"
    "fractional change to the amplitdue of daily rain volume,\n"
    "or all eight parameters and optionally the fractional change.\n"
    "\n";

}  // namespace

void write_help(std::ostream& out) { out << help_text << std::flush; }

// The flush puts the prompt on the screen before the program waits for input, whatever buffering
// the stream has.
void write_prompt(std::ostream& out) { out << "Enter parameters:\n" << std::flush; }

void write_wrong_count_message(std::ostream& err) { err << wrong_count_message << std::flush; }

// Rejected characters are dropped one by one, with the question repeated for each. For the input
// "xM 5" it is asked twice: x is refused, M is accepted, and " 5" is discarded with the rest of
// the line.
Answer ask_quit_or_manual(std::istream& in, std::ostream& err) {
  for (;;) {
    err << "Quit [Q] or enter manually [M]?\n" << std::flush;
    char answer = 0;
    // A failed read has to leave the loop: the stream stays in its failed state, so asking again
    // would repeat the question forever. Input holding only white space ends here too, because
    // skipws passes over it to the end.
    if (!(in >> std::skipws >> answer)) return Answer::end_of_input;
    // Quitting leaves the rest of the line unread, unlike the manual answer.
    if (answer == 'Q' || answer == 'q') return Answer::quit;
    if (answer == 'M' || answer == 'm') {
      // The new entry starts on the next line, not with what follows the answer.
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return Answer::manual;
    }
  }
}

}  // namespace ombrix
