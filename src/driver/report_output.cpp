#include "driver/report_output.h"

#include "output/new_file.h"

namespace ombrix {

std::string refuse_existing_report(const Options& options) {
  if (options.report_file) return refuse_existing(*options.report_file, options.force);
  return {};
}

Outcome deliver_report(const std::string& text, const std::optional<std::string>& file, bool force,
                       std::ostream& out, std::ostream& err) {
  if (!file) {
    out << text << std::flush;
    return Outcome::completed;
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
