// Writes a text made from the options table into a file:
//   ombrix_documents man FILE     the man page, ombrix(1)
//   ombrix_documents bash FILE    the bash completion
//   ombrix_documents zsh FILE     the zsh completion
// The build runs it; the same texts are committed under docs/.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "driver/cli/documents.h"
#include "model/record_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ombrix_documents man|bash|zsh FILE\n";
    return 2;
  }
  const std::string_view kind = argv[1];
  std::string text;
  if (kind == "man")
    text = ombrix::cli::man_page(ombrix::program_version());
  else if (kind == "bash")
    text = ombrix::cli::bash_completion();
  else if (kind == "zsh")
    text = ombrix::cli::zsh_completion();
  else {
    std::cerr << "ombrix_documents: unknown text " << kind << "\n";
    return 2;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "ombrix_documents: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
