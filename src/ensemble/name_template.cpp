#include "ensemble/name_template.h"

#include <algorithm>
#include <bitset>
#include <string>

namespace ombrix {

namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

constexpr std::string_view placeholders[] = {"{site}", "{realization}", "{ext}"};

// The manifests' pattern as an automaton over states 0..prefix.size() +
// suffix.size(): states below prefix.size() have read that much of the
// prefix; from prefix.size() on, the state is prefix.size() plus the length of
// the longest end of the text read that begins the suffix. The last state
// accepts.
constexpr std::string_view manifest_prefix = "manifest-";
constexpr std::string_view manifest_suffix = ".jsonl";
constexpr int manifest_states = static_cast<int>(manifest_prefix.size() + manifest_suffix.size()) + 1;
using StateSet = std::bitset<manifest_states>;
constexpr int dead = -1;

int next_state(int state, char c) {
  const auto p = static_cast<int>(manifest_prefix.size());
  if (state < p) return manifest_prefix[static_cast<std::size_t>(state)] == c ? state + 1 : dead;
  // The longest end of (the matched part of the suffix, then c) that begins
  // the suffix.
  std::string text(manifest_suffix.substr(0, static_cast<std::size_t>(state - p)));
  text.push_back(c);
  for (std::size_t k = std::min(text.size(), manifest_suffix.size()); k > 0; --k)
    if (manifest_suffix.starts_with(std::string_view(text).substr(text.size() - k)))
      return p + static_cast<int>(k);
  return p;
}

StateSet step(const StateSet& from, const auto& is_allowed) {
  StateSet to;
  for (int state = 0; state < manifest_states; ++state) {
    if (!from[static_cast<std::size_t>(state)]) continue;
    for (int c = 0; c < 128; ++c)
      if (is_allowed(static_cast<char>(c)))
        if (const int next = next_state(state, static_cast<char>(c)); next != dead)
          to.set(static_cast<std::size_t>(next));
  }
  return to;
}

// After one or more characters of `is_allowed` (a site id's run is at most 64
// long, but the automaton has fewer states than that, so any reachable state
// is reached within its bound).
StateSet step_some(StateSet from, const auto& is_allowed) {
  StateSet reached = step(from, is_allowed);
  for (StateSet more = reached; more.any();) {
    more = step(more, is_allowed) & ~reached;
    reached |= more;
  }
  return reached;
}

}  // namespace

bool can_name_a_manifest(std::string_view name_template, std::string_view extension) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_site_start = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  StateSet states;
  states.set(0);
  const auto literal = [&states](char c) { states = step(states, [c](char d) { return d == c; }); };
  for (std::size_t i = 0; i < name_template.size();) {
    const std::string_view rest = name_template.substr(i);
    if (rest.starts_with("{site}")) {
      // A first letter or digit, then any name characters.
      states = step(states, is_site_start);
      states |= step_some(states, is_name_character);
      i += 6;
    } else if (rest.starts_with("{realization}")) {
      states = step_some(states, is_digit);
      i += 13;
    } else if (rest.starts_with("{ext}")) {
      for (const char c : extension) literal(c);
      i += 5;
    } else {
      literal(name_template[i++]);
    }
  }
  return states[manifest_states - 1];
}

std::string check_name_template(std::string_view name_template) {
  const std::string quoted = "\"" + std::string(name_template) + "\"";
  // Comes before the test of the first character, since front() needs a non-empty text.
  if (name_template.empty()) return "the name template is empty";
  if (name_template.front() == '.' || name_template.front() == '-')
    return "the name template " + quoted + " begins with '.' or '-'";
  for (std::size_t i = 0; i < name_template.size();) {
    if (name_template[i] == '{') {
      bool known = false;
      for (const std::string_view p : placeholders) {
        if (name_template.substr(i).starts_with(p)) {
          // Jumps past the closing brace, because neither brace would pass the character test
          // below. A stray '}' is therefore refused.
          i += p.size();
          known = true;
          break;
        }
      }
      if (!known)
        return "the name template " + quoted + " holds a placeholder other than {site}, {realization}, {ext}";
      continue;
    }
    if (!is_name_character(name_template[i]))
      return "the name template " + quoted + " holds '" + std::string(1, name_template[i]) +
             "': only A-Z a-z 0-9 . _ - and the placeholders";
    ++i;
  }
  return {};
}

// With site "a1", realization 7 and extension "csv", "{site}_r{realization}.{ext}" becomes
// "a1_r7.csv". Inserted text is not scanned again.
std::string unit_file_name(std::string_view name_template, std::string_view site, std::uint64_t realization,
                           std::string_view extension) {
  std::string name;
  for (std::size_t i = 0; i < name_template.size();) {
    if (name_template.substr(i).starts_with("{site}")) {
      name.append(site);
      // The steps 6, 13 and 5 are the placeholders' lengths, braces included.
      i += 6;
    } else if (name_template.substr(i).starts_with("{realization}")) {
      name.append(std::to_string(realization));
      i += 13;
    } else if (name_template.substr(i).starts_with("{ext}")) {
      name.append(extension);
      i += 5;
    } else {
      name.push_back(name_template[i++]);
    }
  }
  return name;
}

}  // namespace ombrix
