/*
 * Turns the file named by --model into what a run needs: the parsed model, its curves, the record
 * the generator is built on and the text that identifies it in reports. run_model_of joins the
 * steps: read_run_model reads and parses, then check_model_run sets the result beside the options.
 * A failure travels as text in refusal with model left empty; both are empty when --model was not
 * given.
 */
#include "driver/model_setup.h"

#include "driver/cli/combination_rules.h"
#include "driver/commands/series_command.h"
#include "driver/small_file.h"
#include "model/calendar.h"
#include "output/digest.h"
#include "report/model_params.h"
#include "report/report.h"

namespace ombrix {

namespace {

// Pads to two digits as MM-DD needs: 7 gives "07", 12 stays "12".
std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string month_day_text(MonthDay day) { return two_digits(day.month) + "-" + two_digits(day.day); }

const char* form_name(CurveForm form) { return form == CurveForm::peak ? "peak" : "harmonics"; }

}  // namespace

RunModelRead read_run_model(const std::string& path) {
  SmallFile read = read_small_file(path, max_model_file_bytes, "a model file");
  if (!read.text) return {std::nullopt, "Error: " + read.error};
  ModelFileResult parsed = parse_model_file(*read.text, path);
  if (!parsed.model) return {std::nullopt, "Error: " + parsed.error};
  RunModel model{path, sha256_hex(*read.text), std::move(*parsed.model), {}};
  // Computed from the model in its new place, since parsed.model has been moved from by now.
  model.curves = model_curves(model.model);
  return {std::move(model), {}};
}

RunModelRead run_model_of(const Options& options) {
  if (!options.model) return {};
  RunModelRead read = read_run_model(*options.model);
  // Checked only after a successful read, so a reading or parsing error keeps its own message.
  if (read.model) read.refusal = check_model_run(*read.model, options);
  // A refused model is dropped, so a caller gets a model or a refusal, not both.
  if (!read.refusal.empty()) read.model.reset();
  return read;
}

RAINPARAMETERS model_record(const RunModel& model) {
  if (model.model.form == CurveForm::peak) return model.model.parameters;
  // MAP 500's record: finite curves, so that the generator's construction
  // computes nothing undefined before its curves are replaced.
  return RAINPARAMETERS(500, 0.0f);
}

std::string check_model_run(const RunModel& model, const Options& options) {
  const MonthDay day0 = model.model.year_start;
  // Only month and day are compared. With day 0 on 10-01, --start=2001-09-30 is refused and the
  // message offers --start=2001-10-01, keeping the year given.
  if (options.start && (static_cast<unsigned>(options.start->month()) != static_cast<unsigned>(day0.month) ||
                        static_cast<unsigned>(options.start->day()) != static_cast<unsigned>(day0.day)))
    return "Error: option --start: the model's day 0 is " + month_day_text(day0) + " (" + model.file +
           "), so a run starts on that day of a year: --start=" +
           std::to_string(static_cast<int>(options.start->year())) + "-" + month_day_text(day0) + ".";
  if (model.model.form == CurveForm::harmonics && cli::scenario_requested(options))
    return "Error: the change scenario options go with a model of the peak form; " + model.file +
           " holds harmonics.";
  return {};
}

std::vector<std::pair<std::string, std::string>> model_attributes(const RunModel& model) {
  return {{"model_file", model.file},
          {"model_file_sha256", model.sha256},
          {"model_form", form_name(model.model.form)}};
}

void write_model_params(std::ostream& out, const RunModel& model, const Options& options) {
  out << "model file: " << model.file << " (" << form_name(model.model.form) << " form, SHA-256 "
      << model.sha256 << ")\n";
  if (model.model.form == CurveForm::peak)
    write_params(out, model.model.parameters, series_dating(options).calendar, model.model.profile);
  else
    write_harmonic_params(out, model.model);
}

}  // namespace ombrix
