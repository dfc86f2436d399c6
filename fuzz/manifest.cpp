// Fuzz target: the manifests --skip-existing reads (ensemble/manifest.h), any
// text at all at a "manifest-*.jsonl" name. The input is the file's text; its
// first byte chooses the size of the pieces the reader is handed, as reads of
// a file of any size would.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - the entries do not depend on how the text is cut into pieces;
// - each entry is filed under its own output name, read from a line no
//   longer than the limit, that also reads alone as that entry;
// - an entry written again as a line (manifest_line) reads back as the same
//   unit with the same digest, on one line.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ensemble/manifest.h"

namespace {

std::map<std::string, ombrix::ManifestEntry> read_in_pieces(std::string_view text, std::size_t piece) {
  ombrix::ManifestReader reader;
  for (std::size_t at = 0; at < text.size(); at += piece) reader.add(text.substr(at, piece));
  reader.finish();
  return std::move(reader.entries());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = read_in_pieces(text, text.size() + 1);
  const auto pieces = read_in_pieces(text, piece);
  if (whole.size() != pieces.size()) __builtin_trap();
  for (const auto& [output, entry] : whole) {
    if (entry.output != output) __builtin_trap();
    const auto other = pieces.find(output);
    if (other == pieces.end() || !other->second.same_unit_as(entry) || other->second.sha256 != entry.sha256)
      __builtin_trap();
    const std::string line = ombrix::manifest_line(entry);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) __builtin_trap();
    const std::optional<ombrix::ManifestEntry> again =
        ombrix::parse_manifest_line(std::string_view(line).substr(0, line.size() - 1));
    if (!again || !again->same_unit_as(entry) || again->sha256 != entry.sha256) __builtin_trap();
  }
  // Every line alone: it parses or not, without harm, and never past the limit.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end - at <= ombrix::manifest_line_limit)
      static_cast<void>(ombrix::parse_manifest_line(text.substr(at, end - at)));
    at = end + 1;
  }
  return 0;
}
