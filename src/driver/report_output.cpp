/*
 * Checks the report options before a run and delivers the finished report text afterwards, to a
 * stream or through NewFile. Both steps take the same path and force flag, so a file refused at
 * the end was normally refused at the start.
 */
#include "driver/report_output.h"

#include "output/new_file.h"

namespace ombrix {

std::string refuse_report_options(const Options& options) {
  const bool reports = options.report || options.fit;
  if (!reports && options.report_format != ReportFormat::text)
    return "Error: option --report-format goes with --report or --fit=FILE.";
  if (!reports && options.report_file) return "Error: option --report-file goes with --report or --fit=FILE.";
  // Refused before a run draws a year, not after it.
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
  // The chain stops at the first failure; without a `report` object the reason is in `failure`,
  // otherwise the object holds it.
  if (!report || !report->write(text.data(), text.size()) || !report->finish()) {
    err << (report ? report->failure() : failure) << '\n' << std::flush;
    return Outcome::output_failed;
  }
  return Outcome::completed;
}

}  // namespace ombrix
