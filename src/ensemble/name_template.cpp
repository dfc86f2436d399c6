/*
 * Checks a file name template and expands it into the name of one unit's file. Both functions scan
 * from left to right and step over a whole placeholder at a time. unit_file_name reports no
 * errors, so a template goes through check_name_template first.
 */
#include "ensemble/name_template.h"

namespace ombrix {

namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

constexpr std::string_view placeholders[] = {"{site}", "{realization}", "{ext}"};

}  // namespace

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
