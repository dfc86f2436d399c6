// The names of an ensemble's unit files, from a template (--name-template):
// the placeholders {site} (the site id), {realization} (its number, in
// decimal without padding) and {ext} (the format's extension: tsv, csv, pcp,
// dat, nc) between literal characters from A-Z a-z 0-9 . _ -.
// The default is "{site}_r{realization}.{ext}".
//
// Site ids use the same characters (ensemble/site_table.h), so a name never
// holds a '/' and cannot leave the output folder; a template may not begin
// with '.' or '-' (a hidden or option-like name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix {

inline constexpr std::string_view default_name_template = "{site}_r{realization}.{ext}";

// Why `name_template` cannot name files (one line, without "Error: "), or
// empty.
std::string check_name_template(std::string_view name_template);

// Whether some unit's name from `name_template` (checked), with {ext} as
// `extension` and any site id and realization, could have the manifests'
// pattern "manifest-*.jsonl" (ensemble/manifest.h): such a file would be
// read as a manifest by every later --skip-existing, or be one.
bool can_name_a_manifest(std::string_view name_template, std::string_view extension);

// The file name of a unit; `name_template` passed check_name_template.
std::string unit_file_name(std::string_view name_template, std::string_view site, std::uint64_t realization,
                           std::string_view extension);

}  // namespace ombrix
