#include "driver/cli/suggestion.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "driver/cli/option_table.h"

namespace ombrix::cli {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The optimal string alignment distance (Damerau-Levenshtein without
// repeated edits of one substring), letters compared without their case:
// a typed name is most often one letter missed, added, changed or two
// swapped.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  const auto at = [&d, width](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  }
  return at(a.size(), b.size());
}

}  // namespace

std::string_view nearest_option(std::string_view name) {
  name = name.substr(0, name.find('='));
  // No option is near a name this long, and the distances would cost its
  // length times theirs.
  constexpr std::size_t longest_near_name = 40;
  if (name.size() > longest_near_name) return {};
  // A name cut short names the one option it begins, if only one.
  constexpr std::size_t shortest_prefix = 5;  // "--" and three letters
  if (name.size() >= shortest_prefix) {
    std::string_view begun;
    std::size_t count = 0;
    for (const OptionRow& row : option_table())
      if (row.name.starts_with(name)) {
        begun = row.name;
        ++count;
      }
    if (count == 1) return begun;
  }
  std::string_view nearest;
  std::size_t best = 0;
  for (const OptionRow& row : option_table()) {
    const std::size_t distance =
        edit_distance(name.substr(std::min<std::size_t>(2, name.size())), row.name.substr(2));
    if (nearest.empty() || distance < best) {
      nearest = row.name;
      best = distance;
    }
  }
  // A third of the letters may be wrong, at least one: "--sed" is --seed,
  // "--bogus" is nothing.
  const std::size_t letters = name.size() > 2 ? name.size() - 2 : 0;
  return best <= std::max<std::size_t>(1, letters / 3) ? nearest : std::string_view();
}

}  // namespace ombrix::cli
