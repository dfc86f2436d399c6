#include "driver/commands/batch_sites.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <utility>

#include "driver/intake.h"
#include "driver/model_setup.h"
#include "ensemble/site_table.h"

namespace ombrix {

namespace {

// Whether the site's profile and the run's scenario can draw from its record:
// a mixture whose heavy share overflows the record's largest amount, or
// factors the record's curves cannot follow, are refused with the line
// `where` names, before any work.
bool fits_site(BatchSites& read, const std::string& where) {
  PlanSite& site = read.sites.back();
  const SiteDraw& draw = read.draws.back();
  if (const std::optional<RecordProblem> problem = check_amounts(draw.record, site.profile)) {
    const std::string text = located(describe(*problem));
    read.refusal = where + text.substr(0, text.size() - 1) + " or the mixture.";
    return false;
  }
  if (!read.scenario) return true;
  if (const std::string refusal = check_scenario_on(*read.scenario, draw.record, site.profile);
      !refusal.empty()) {
    read.refusal = where + located(refusal);
    return false;
  }
  site.scenario = read.scenario->provenance.factors_text();
  site.scenario_sha256 = read.scenario->provenance.file_sha256;
  return true;
}

// Reads the run's scenario once for all its sites; false (the refusal set)
// when it is refused.
bool load_batch_scenario(const Options& options, BatchSites& read) {
  std::string refusal;
  read.scenario = load_scenario(options, read.years, refusal);
  if (refusal.empty()) return true;
  read.refusal = located(refusal);
  return false;
}

// Adds a site of the intake's entry.
void add_site(BatchSites& read, std::string id, Entry& entry, const Profile& profile, const SiteRow* row) {
  PlanSite site;
  site.id = std::move(id);
  std::copy(std::begin(entry.record->values), std::end(entry.record->values), site.parameters.begin());
  site.profile = profile;
  if (row != nullptr) {
    site.lat = row->lat;
    site.lon = row->lon;
    site.elev = row->elev;
  }
  read.sites.push_back(std::move(site));
  read.draws.push_back(SiteDraw{*entry.record});
}

// The intake of a row: YEARS and its numbers, or, for a row naming a model
// file, YEARS alone on the file's record (read and checked as --model reads
// one, beside the run's options). `profile` is set to the row's or the
// file's. On a refusal, `refusal` is set (after the row's "FILE:LINE: ").
std::optional<Intake> row_intake(const Options& options, const std::string& years, const SiteRow& row,
                                 Profile& profile, std::string& refusal) {
  if (row.model.empty()) {
    std::vector<std::string> numbers{years};
    numbers.insert(numbers.end(), row.numbers.begin(), row.numbers.end());
    profile = row.profile;
    return dispatch(values_from_arguments(numbers));
  }
  // Relative to the table's folder, so a table and its models move together.
  const std::filesystem::path named(row.model);
  const std::string path = named.is_absolute()
                               ? row.model
                               : (std::filesystem::path(*options.sites).parent_path() / named).string();
  RunModelRead read = read_run_model(path);
  refusal = read.refusal;
  if (read.model) refusal = check_model_run(*read.model, options);
  if (refusal.empty() && read.model->model.form != CurveForm::peak)
    refusal = "Error: " + path + " holds harmonics; a site's model file is of the peak form.";
  if (!refusal.empty()) return std::nullopt;
  profile = read.model->model.profile;
  return dispatch_years(values_from_arguments(std::vector<std::string>{years}),
                        std::make_unique<RAINPARAMETERS>(model_record(*read.model)));
}

}  // namespace

std::string located(const std::string& reason) {
  std::string_view text = reason;
  if (text.starts_with("Error: ")) text.remove_prefix(7);
  return std::string(text);
}

BatchSites read_one_site(const Options& options, const std::vector<std::string>& values) {
  BatchSites read;
  Intake intake = dispatch(values_from_arguments(values));
  read.wrong_count = intake.status == Intake::Status::wrong_count;
  if (!intake.entry) {
    read.refusal = intake.reason;
    return read;
  }
  read.years = intake.entry->years;
  if (!load_batch_scenario(options, read)) return read;
  add_site(read, single_site_id, *intake.entry, options.profile, nullptr);
  if (!fits_site(read, "")) {
    read.sites.clear();
    read.draws.clear();
  }
  return read;
}

BatchSites read_table_sites(const Options& options, const std::vector<std::string>& values) {
  BatchSites read;
  if (values.size() != 1) {
    read.refusal =
        "with --sites the numbers are the number of years alone (YEARS); the table gives each site's.";
    return read;
  }
  // The years are checked with a MAP that is always usable, so a refusal here
  // is the years'.
  const Intake years = dispatch(values_from_arguments(std::vector<std::string>{values[0], "500"}));
  if (!years.entry) {
    read.refusal = years.reason;
    return read;
  }
  read.years = years.entry->years;
  const SiteTableRead table = read_site_table(*options.sites);
  if (!table.table) {
    read.refusal = table.error + ".";
    return read;
  }
  if (!load_batch_scenario(options, read)) return read;
  for (const SiteRow& row : table.table->rows) {
    const std::string where = *options.sites + ":" + std::to_string(row.line) + ": ";
    Profile profile;
    std::string model_refusal;
    std::optional<Intake> intake = row_intake(options, values[0], row, profile, model_refusal);
    if (!intake || !intake->entry) {
      read.refusal = where + located(intake ? intake->reason : model_refusal);
      return read;
    }
    add_site(read, row.id, *intake->entry, profile, &row);
    if (!fits_site(read, where)) {
      read.sites.clear();
      read.draws.clear();
      return read;
    }
  }
  return read;
}

}  // namespace ombrix
