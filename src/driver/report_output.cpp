/*
 * Checks the paths a run is to write before any work is done, and later delivers the finished
 * report text to the console stream or to a file. The first step returns its refusal as text for
 * the caller to print; the second prints its own and returns an outcome.
 */
#include "driver/report_output.h"

#include "output/file_kind.h"
#include "output/new_file.h"

namespace ombrix {

std::string refuse_existing_report(const Options& options) {
  if (options.report_file) {
    // This check is not given `force`, so --force cannot lift its refusal.
    if (std::string refusal = refuse_non_regular(*options.report_file, "report file"); !refusal.empty())
      return refusal;
    if (std::string refusal = refuse_existing(*options.report_file, options.force); !refusal.empty())
      return refusal;
  }
  if (options.sites_out) {
    if (std::string refusal = refuse_non_regular(*options.sites_out, "site table"); !refusal.empty())
      return refusal;
    if (std::string refusal = refuse_existing(*options.sites_out, options.force); !refusal.empty())
      return refusal;
  }
  if (!options.model_out) return {};
  // A model is never written over what it is fitted to: refuse_path_collisions
  // (driver/path_collisions.h) has refused that already.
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
  // Asked again because the path may have changed since the check before the run.
  if (const std::string refusal = refuse_non_regular(*file, "report file"); !refusal.empty()) {
    err << refusal << '\n' << std::flush;
    return Outcome::output_failed;
  }
  std::string failure;
  std::optional<NewFile> report = NewFile::create(*file, force, failure);
  // The order matters: `||` stops at the first failure, so finish() runs only after a complete
  // write.
  if (!report || !report->write(text.data(), text.size()) || !report->finish()) {
    // Without a NewFile the reason is in `failure`; after a failed write or finish the object
    // holds it.
    err << (report ? report->failure() : failure) << '\n' << std::flush;
    return Outcome::output_failed;
  }
  return Outcome::completed;
}

}  // namespace ombrix
