#include "driver/report_output.h"

#include <sys/stat.h>

#include "output/file_kind.h"
#include "output/new_file.h"

namespace ombrix {

namespace {

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

std::string refuse_existing_report(const Options& options) {
  if (options.report_file) {
    if (std::string refusal = refuse_non_regular(*options.report_file, "report file"); !refusal.empty())
      return refusal;
    if (std::string refusal = refuse_existing(*options.report_file, options.force); !refusal.empty())
      return refusal;
  }
  if (!options.model_out) return {};
  // Even with --force a model is never written over what it is fitted to.
  for (const std::optional<std::string>& input : {options.fit, options.fit_normals})
    if (input && same_file(*input, *options.model_out))
      return "Error: option --model-out: " + *options.model_out +
             " is the file the model is fitted to; name "
             "another file.";
  if (std::string refusal = refuse_non_regular(*options.model_out, "model file"); !refusal.empty())
    return refusal;
  return refuse_existing(*options.model_out, options.force);
}

Outcome deliver_report(const std::string& text, const std::optional<std::string>& file, bool force,
                       std::ostream& out, std::ostream& err) {
  if (!file) {
    out << text << std::flush;
    return Outcome::completed;
  }
  if (const std::string refusal = refuse_non_regular(*file, "report file"); !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::output_failed;
  }
  std::string failure;
  std::optional<NewFile> report = NewFile::create(*file, force, failure);
  if (!report || !report->write(text.data(), text.size()) || !report->finish()) {
    err << (report ? report->failure() : failure) << '\n' << std::flush;
    return Outcome::output_failed;
  }
  return Outcome::completed;
}

}  // namespace ombrix
