// Fuzz target: the model file's reader behind --model=FILE. The input is the
// file's text.
//
// Beyond crashes, hangs and sanitizer reports, it checks what the reader
// promises:
// - a refusal is one line, "model: reason";
// - a model read can be drawn: its curves pass check_curves, its profile
//   check_profile and check_amounts;
// - a model read, written and read again is the same model, and writes the
//   same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/model_file.h"

namespace {

constexpr std::string_view name = "model";

bool is_refusal_line(const std::string& text) {
  return text.starts_with(std::string(name) + ": ") && text.size() > name.size() + 2 &&
         text.find('\n') == std::string::npos && text.find('\r') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrix::ModelFileResult r = ombrix::parse_model_file(text, name);
  if (!r.model) {
    if (!is_refusal_line(r.error)) __builtin_trap();
    return 0;
  }
  if (!r.error.empty()) __builtin_trap();
  const ombrix::ModelFile& model = *r.model;
  const ombrix::RecordCurves curves = ombrix::model_curves(model);
  if (ombrix::check_curves(curves) || ombrix::check_profile(model.profile) ||
      ombrix::check_amounts(curves.volume, model.profile))
    __builtin_trap();
  const std::string written = ombrix::model_file_text(model);
  const ombrix::ModelFileResult again = ombrix::parse_model_file(written, name);
  if (!again.model || ombrix::model_file_text(*again.model) != written) __builtin_trap();
  return 0;
}
