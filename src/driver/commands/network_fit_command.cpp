#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "driver/commands/fit_command.h"
#include "driver/commands/network_command.h"
#include "driver/report_output.h"
#include "driver/small_file.h"
#include "fit/fit.h"
#include "network/network_file.h"
#include "network/network_fit.h"
#include "output/digest.h"
#include "report/fit_report.h"
#include "report/series_figures.h"

namespace ombrix {

namespace {

// A record of a few dozen stations over decades is a few tens of megabytes;
// the table is split in memory, so it is bounded.
constexpr std::size_t max_table_bytes = std::size_t{64} << 20;

Outcome refuse(std::ostream& err, const std::string& reason) {
  err << "Error: " << reason << '\n' << std::flush;
  return Outcome::refused;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NA";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "repaired ..." when the fit changed the matrix, for the summary.
void write_repair(std::ostream& out, const char* which, const RepairedMatrix& r) {
  if (!r.repaired) return;
  out << "the " << which
      << " matrix is not positive definite: repaired to the nearest correlation matrix (Higham), change "
      << fixed(r.change, 4) << " (Frobenius)\n";
}

void write_pairs(std::ostream& out, const NetworkRecord& record, const NetworkCorrelations& fit,
                 const NetworkModel& model) {
  out << "\npairwise correlations, observed and fitted (latent; in the file after any repair)\n"
      << "station_a\tstation_b\tcommon_days\twet_obs\twet_latent\twet_file\tboth_wet_days\tamount_obs\t"
         "amount_scores\tamount_latent\tamount_file\n";
  for (const PairFit& p : fit.pairs)
    out << record.stations[p.i] << '\t' << record.stations[p.j] << '\t' << p.common_days << '\t'
        << fixed(p.observed_occurrence, 3) << '\t' << fixed(p.latent_occurrence, 3) << '\t'
        << fixed(model.occurrence.at(p.i, p.j), 3) << '\t' << p.co_wet_days << '\t'
        << fixed(p.observed_amount, 3) << '\t' << fixed(p.score_amount, 3) << '\t'
        << fixed(p.latent_amount, 3) << '\t' << fixed(model.amounts.at(p.i, p.j), 3) << '\n';
}

// "mean M, 10-year L mm (N years)" of annual maxima.
std::string maxima_text(std::vector<double> maxima) {
  std::ranges::sort(maxima);
  double mean = 0.0;
  for (const double m : maxima) mean += m;
  mean = maxima.empty() ? NAN : mean / static_cast<double>(maxima.size());
  return "mean " + fixed(mean, 2) + ", 10-year " + fixed(empirical_return_level(maxima, 10.0), 2) + " mm (" +
         std::to_string(maxima.size()) + " years)";
}

// The fitted network drawn beside the record: each pair's correlations of
// the wet days, the joint wet days' amounts and the monthly totals.
void write_validation(std::ostream& out, const NetworkRecord& record, const NetworkModel& model,
                      double wet_threshold) {
  const std::vector<PairCorrelations> observed = pair_correlations(record.records, wet_threshold);
  const std::vector<ObservedRecord> drawn =
      simulate_network(model, validation_years, TAV_RNG::RNG(validation_seed));
  const std::vector<PairCorrelations> simulated = pair_correlations(drawn, wet_threshold);
  out << "\nvalidation: the fitted network drawn for " << validation_years << " years (seed "
      << validation_seed << ") beside the record\n"
      << "station_a\tstation_b\twet_obs\twet_sim\tamount_obs\tamount_sim\tmonthly_obs\tmonthly_sim\n";
  for (std::size_t p = 0; p < observed.size(); ++p)
    out << record.stations[observed[p].i] << '\t' << record.stations[observed[p].j] << '\t'
        << fixed(observed[p].wet, 3) << '\t' << fixed(simulated[p].wet, 3) << '\t'
        << fixed(observed[p].amount, 3) << '\t' << fixed(simulated[p].amount, 3) << '\t'
        << fixed(observed[p].monthly, 3) << '\t' << fixed(simulated[p].monthly, 3) << '\n';
  out << "areal rain (the sites' mean), annual maxima: record "
      << maxima_text(areal_annual_maxima(record.records, wet_threshold)) << "; simulated "
      << maxima_text(areal_annual_maxima(drawn, wet_threshold)) << "\n";
}

}  // namespace

Outcome run_fit_network_command(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& path = *options.fit_network;
  const SmallFile file = read_small_file(path, max_table_bytes, "a network record");
  if (!file.text) return refuse(err, file.error);
  const ReadSettings settings = record_read_settings(options);
  const NetworkRecordResult read = read_network_record(*file.text, path, settings);
  if (!read.record) return refuse(err, read.error);
  const NetworkRecord& record = *read.record;
  for (std::size_t k = 0; k < record.stations.size(); ++k)
    if (std::string why = station_unfittable(record.stations[k], record.records[k], settings.wet_threshold);
        !why.empty())
      return refuse(err, path + ": " + std::move(why));
  if (const auto pair = pair_without_common_days(record))
    return refuse(err, path + ": the stations \"" + record.stations[pair->first] + "\" and \"" +
                           record.stations[pair->second] + "\" have no common dates");

  NetworkFit fitted = fit_network(record, settings.wet_threshold, settings.year_start);
  if (!fitted.failure.empty()) return refuse(err, path + ": " + fitted.failure);
  NetworkModel& model = fitted.model;
  const NetworkCorrelations& fit = fitted.correlations;
  const RepairedMatrix& occurrence = fitted.occurrence;
  const RepairedMatrix& amounts = fitted.amounts;
  model.provenance.record_sha256 = file_sha256_hex(path).value_or("");
  model.provenance.first_date = record.first_date;
  model.provenance.last_date = record.last_date;
  model.provenance.occurrence_repaired = occurrence.repaired;
  model.provenance.amount_repaired = amounts.repaired;

  std::ostringstream text;
  text << "network of " << record.stations.size() << " stations from " << path << " (" << record.first_date
       << " to " << record.last_date << "; " << record.columns << ")\n";
  for (std::size_t k = 0; k < record.stations.size(); ++k)
    text << record.stations[k] << '\t'
         << model_command_line(model.sites[k].model.parameters, is_original(model.sites[k].model.profile)
                                                                    ? nullptr
                                                                    : &model.sites[k].model.profile)
         << '\n';
  write_pairs(text, record, fit, model);
  text << "matrices: one for the year (BIC of the pairwise likelihood " << fixed(fit.year_bic, 1)
       << ") against one a season, DJF, MAM, JJA and SON (" << fixed(fit.seasonal_bic, 1) << "): kept "
       << (model.seasons.empty() ? "the year's" : "the seasons'") << "\n";
  if (fitted.seasons_repaired)
    text << "a season's matrix is not positive definite: repaired to the nearest correlation matrix "
            "(Higham)\n";
  write_repair(text, "occurrence", occurrence);
  write_repair(text, "amount", amounts);
  write_validation(text, record, model, settings.wet_threshold);
  out << text.str() << std::flush;
  if (!options.model_out) return Outcome::completed;
  const std::string written = network_file_text(model);
  if (const NetworkFileResult back = parse_network_file(written, *options.model_out); !back.model)
    return refuse(err, path + ": the fitted network cannot be written: " + back.error);
  return deliver_report(written, options.model_out, options.force, out, err);
}

}  // namespace ombrix
