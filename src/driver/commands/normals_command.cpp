/*
 * Fits a rainfall model to a table of monthly normals and reports how closely it follows them. The
 * table's bytes are read once, parsed and fitted; the fit result then feeds both the model file's
 * text and the printed comparison. That text is built and parsed back before anything is printed,
 * so a refused run leaves only an error line. Warnings about the fit follow the report and do not
 * stop the model file from being written.
 */
#include "driver/commands/normals_command.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "driver/report_output.h"
#include "driver/small_file.h"
#include "fit/normals_table.h"
#include "model/calendar.h"
#include "model/model_file.h"
#include "model/record_text.h"
#include "output/digest.h"
#include "report/fit_report.h"

namespace ombrix {

namespace {

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Right-aligns a figure in `width` characters; NaN or an infinity becomes "-" in the same width,
// so the columns keep their places. For example, cell(NAN, 8, 2) gives seven spaces and "-".
std::string cell(double value, int width, int decimals) {
  // snprintf cuts a longer number at 63 characters rather than writing past the buffer.
  char buffer[64];
  if (std::isfinite(value))
    std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, value);
  else
    std::snprintf(buffer, sizeof buffer, "%*s", width, "-");
  return buffer;
}

// The table's months beside the fitted closed forms: total and wet days
// always (a wet-day target the table lacks is "-"), the columns of the
// chain and the spread when the table gives them.
void write_months(std::ostream& out, const NormalsTable& table, const NormalsFitResult& fit) {
  // January alone decides the optional headings, while each row below tests its own values:
  // headings and figures agree only when a column is given for all twelve months or for none.
  const NormalsRow& first = table.months[0];
  out << "month  total_mm target  fitted  wet_days target  fitted";
  if (first.p_ww) out << "  p_ww target fitted  p_wd target fitted";
  if (first.sd_total_mm) out << "  sd_total_mm target  fitted";
  out << '\n';
  for (std::size_t m = 0; m < 12; ++m) {
    const NormalsRow& row = table.months[m];
    const MonthFigures& f = fit.fitted[m];
    out << month_names[m] << "  " << cell(row.total_mm, 15, 1) << cell(f.total_mm, 8, 1)
        << cell(row.wet_days.value_or(NAN), 16, 2) << cell(f.wet_days, 8, 2);
    // p_ww brings the p_wd pair with it; a missing p_wd target goes through NaN to "-".
    if (row.p_ww)
      out << cell(*row.p_ww, 13, 3) << cell(f.wet_after_wet, 7, 3) << cell(row.p_wd.value_or(NAN), 13, 3)
          << cell(f.wet_after_dry, 7, 3);
    if (row.sd_total_mm) out << cell(*row.sd_total_mm, 20, 1) << cell(f.sd_total_mm, 8, 1);
    out << '\n';
  }
}

// The model file of the fit: the kept form, the profile, the table's
// digest and the criterion minimised.
ModelFile normals_model(const NormalsFitResult& fit, MonthDay year_start, const std::string& sha256) {
  ModelFile model;
  model.year_start = year_start;
  model.form = fit.peak_form ? CurveForm::peak : CurveForm::harmonics;
  // The peak parameters are copied for the peak form only; with harmonics the model keeps its
  // default ones, and the curves are in `shape`.
  if (fit.peak_form) model.parameters = fit.peak;
  model.harmonics = fit.shape;
  model.profile = fit.profile;
  model.provenance.record_sha256 = sha256;
  model.provenance.criterion = "least squares";
  model.provenance.criterion_value = fit.sum_of_squares;
  return model;
}

// The kept curves' form: "the peak form" or "K harmonics".
std::string form_text(const NormalsFitResult& fit) {
  if (fit.peak_form) return "the peak form";
  const int k = fit.shape.probability.harmonics;
  return std::to_string(k) + (k == 1 ? " harmonic" : " harmonics");
}

}  // namespace

Outcome run_normals_command(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& path = *options.fit_normals;
  // Returns the outcome as well as writing the line, so a failed step can report and leave in one
  // statement.
  const auto refuse = [&err](const std::string& line) {
    err << "Error: " << line << '\n' << std::flush;
    return Outcome::refused;
  };
  const SmallFile file = read_small_file(path, max_normals_table_bytes, "a normals table");
  if (!file.text) return refuse(file.error);
  const NormalsRead read = parse_normals_table(*file.text, path);
  if (!read.table) return refuse(read.error);
  const MonthDay year_start = options.year_start.value_or(MonthDay{8, 1});
  NormalsFitSettings settings;
  settings.harmonics = options.harmonics.value_or(0);
  // The fit takes the start of the year as a day number and the model file takes it as month and
  // day; both come from `year_start`, so the curves are read from the day they were fitted on.
  settings.first_day = day_of_common_year(year_start);
  const NormalsFitResult fit = fit_normals(*read.table, settings);

  // The digest is of the text already in memory, not of the file read again, so it belongs to the
  // table that was fitted even if the file changes meanwhile.
  const ModelFile model = normals_model(fit, year_start, sha256_hex(*file.text));
  const std::string text = model_file_text(model);
  // What is written must read back: a fit whose curves cannot be drawn is no model.
  if (const ModelFileResult back = parse_model_file(text, path); !back.model)
    return refuse(path + ": the fitted model cannot be drawn: " + back.error);

  out << "Fit of the monthly normals " << path << '\n'
      << "method: weighted least squares on the closed forms (the log of each month's model figure over its "
         "target; weight 1 for totals and wet days, 0.1 for p_ww, p_wd and sd_total_mm)\n"
      << "curves: " << form_text(fit)
      << (settings.harmonics == 0 ? ", " + std::to_string(fit.parameter_count) +
                                        " parameters (the fewest of any form that meet every total and wet "
                                        "days within 1 %, else the smallest sum)"
                                  : "")
      << '\n'
      << "persistence: " << shortest_text(fit.profile.persistence)
      << ", rainy day amounts: " << amount_family_name(fit.profile.amounts);
  if (fit.profile.amounts == AmountFamily::gamma)
    out << " (shape " << shortest_text(fit.profile.gamma_shape) << ')';
  out << '\n';
  write_months(out, *read.table, fit);
  // The command line is built from the peak parameters, so a fit that kept harmonics prints none.
  if (fit.peak_form) out << model_command_line(fit.peak, &fit.profile) << '\n';
  // largest_miss is a fraction: 0.0123 prints as "1.23 %". Width 0 means no padding.
  out << "largest miss of a total or wet days: " << cell(100.0 * fit.largest_miss, 0, 2) << " %\n"
      << std::flush;
  if (fit.wet_days_assumed)
    err << "Warning: " << path
        << " has no wet_days: the rain per rainy day is assumed from the annual total, so the wet days are "
           "the model's guess\n";
  // The tolerance is compared as a fraction too. Passing it only warns: the run still completes,
  // and the model is still written when asked for.
  if (fit.largest_miss > normals_tolerance)
    err << "Warning: the fitted model misses the table by up to " << cell(100.0 * fit.largest_miss, 0, 1)
        << " %: " << form_text(fit) << " cannot follow its months more closely\n";
  if (!fit.converged)
    err << "Warning: the fit did not converge (" << fit.status << "); the curves may not be the best\n";
  err << std::flush;
  if (!options.model_out) return Outcome::completed;
  // Writes the very text that was parsed back above. Its outcome becomes the command's, so a run
  // can fail here with its report already printed.
  return deliver_report(text, options.model_out, options.force, out, err);
}

}  // namespace ombrix
