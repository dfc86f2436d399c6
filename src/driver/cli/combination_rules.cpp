/*
 * Decides whether the options on a command line may be used together, and words the refusal when
 * they may not. The options first pick one route, the kind of run; a table of rules then pairs a
 * set of routes with a test and a message. check_combinations() walks the table in order and
 * returns the message of the first broken rule that applies to the route, so the order of the
 * table decides what a user with several mistakes reads. Some routes are held mainly by lists of
 * the options they take, others by a rule for each clash.
 */
#include "driver/cli/combination_rules.h"

#include <algorithm>
#include <string>

#include "output/rain_units.h"

namespace ombrix::cli {

namespace {

// Tells an option that was typed from a value the options merely hold. Rules use it where the
// parsed value alone cannot show that, as with --calendar, whose value may be a default.
bool given(const CommandLine& line, std::string_view name) {
  return std::ranges::find(line.given, name) != line.given.end();
}

// A fit counts as reporting without --report, so --fit=FILE --report-format=... passes the rules
// that call this.
bool reports(const Options& o) { return o.report || o.fit.has_value(); }

// What a fit from normals reads beside its table: nothing else of a run.
bool only_normals_options(const CommandLine& line) {
  // The list includes --fit-normals itself, since the option that picks the route is among the
  // given names too. The rule's message repeats the list by hand, so a new option has to be added
  // in both places.
  constexpr std::string_view allowed[] = {"--fit-normals", "--model-out", "--harmonics", "--year-start",
                                          "--force"};
  return std::ranges::all_of(line.given, [&allowed](std::string_view name) {
    return std::ranges::find(allowed, name) != std::end(allowed);
  });
}

// What a network's draw and fit read beside their file: their own options alone.
bool only_options(const CommandLine& line, std::span<const std::string_view> allowed) {
  // One name outside `allowed` is enough to fail; a line with no options passes. Because it works
  // from names, an option unknown to the list is refused without a rule of its own.
  return std::ranges::all_of(line.given, [&allowed](std::string_view name) {
    return std::ranges::find(allowed, name) != allowed.end();
  });
}
// --realizations and --shard are here because route_of() sends a network with realizations to the
// network route, not to the ensemble. --sites is absent, so --network with --sites is refused
// through this list.
constexpr std::string_view network_options[] = {
    "--network", "--output",       "--seed",  "--jobs",         "--format",        "--units",
    "--start",   "--calendar",     "--force", "--report",       "--report-format", "--report-file",
    "--plot",    "--realizations", "--shard", "--skip-existing"};
// --jobs and --output are absent, so both are refused beside --fit-network.
constexpr std::string_view fit_network_options[] = {
    "--fit-network", "--model-out",   "--year-start", "--wet-threshold",  "--rain-column",
    "--date-column", "--date-format", "--missing",    "--station-column", "--report-format",
    "--report-file", "--plot",        "--force"};

// A whole table fitted into a site table reads the table as --fit-network
// does and writes that table alone: no report, plot, model file or curves of
// another form, which are one station's.
constexpr std::string_view fit_sites_options[] = {
    "--fit",         "--sites-out",   "--jobs",        "--station", "--year-start",     "--wet-threshold",
    "--rain-column", "--date-column", "--date-format", "--missing", "--station-column", "--force"};

// True both when --output is missing and when it names standard output, so a route that fills a
// folder can refuse the two with one test.
bool to_no_file(const Options& o) { return !o.output || *o.output == standard_output_name; }

// A SWMM station id is the first field of a blank-separated line; the name
// of a station in a record may hold blanks ("SEATTLE TACOMA AIRPORT").
bool is_station_id(std::string_view text) {
  // Accepts printable ASCII from '!' to '~' except ';'. Bytes above 127 fail whether char is
  // signed (negative, so not above ' ') or unsigned (not below 127). "SEATTLE TACOMA AIRPORT"
  // fails at its first blank, and an empty id fails outright.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c > ' ' && c < 127 && c != ';'; });
}

// "--units=mm" or "--units=mm or --units=in": the units a format takes.
std::string units_list(unsigned units) {
  // The order is fixed by the loop, not by the bits: a mask with the bits of inches and
  // millimetres still names millimetres first. The " or " goes in only once the list has an entry,
  // and a mask with none of the three bits gives an empty string.
  std::string list;
  for (const RainUnits u : {RainUnits::mm, RainUnits::in, RainUnits::cm}) {
    if ((units & units_bit(u)) == 0) continue;
    list += (list.empty() ? "--units=" : " or --units=") + std::string(units_name(u));
  }
  return list;
}

// Despite its name this leaves out the network and fit_network routes, whose own lists of options
// refuse what they do not take. A rule that must hold for a network as well has to add
// on(Route::network), as the one for --calendar=gregorian does.
constexpr unsigned all = on(Route::fit) | on(Route::ensemble) | on(Route::series) | on(Route::normals);
// The network route is not part of this, so the format rules below skip it unless they name it.
constexpr unsigned drawing = on(Route::ensemble) | on(Route::series);
// Used to refuse the options that describe a fit's record. The normals route needs no such rule:
// its list already refuses them, apart from --year-start, which it takes.
constexpr unsigned not_fit = drawing;

using L = const CommandLine&;

// Each entry holds the routes it applies to, a test that is true when the rule is broken, and the
// message. Only the first broken rule is reported, so place a new one with its neighbours in mind:
// an ensemble without --output breaks both the folder rule and, for a format other than tsv, the
// later new-file rule, and the earlier one gives the advice that fits. A message may hold {format}
// and {units}, which check_combinations() fills in.
constexpr CombinationRule rules[] = {
    {drawing | on(Route::normals) | on(Route::network) | on(Route::fit_network),
     [](L l) { return l.options.sites_out.has_value(); },
     "Error: option --sites-out=FILE goes with --fit=TABLE (a table of several stations)."},
    {on(Route::fit), [](L l) { return l.options.sites_out && !only_options(l, fit_sites_options); },
     "Error: --fit=TABLE --sites-out=FILE takes only --jobs, --station, --year-start, --wet-threshold, "
     "--rain-column, --date-column, --date-format, --missing, --station-column and --force."},
    {all, [](L l) { return given(l, "--mix") && given(l, "--gamma-shape"); },
     "Error: options --mix and --gamma-shape do not go together: the amounts are one or the other."},
    {drawing,
     [](L l) {
       // Only the SWMM format puts this limit on the id; a station name for another format is not
       // tested here and may hold blanks.
       return l.options.station && l.options.format == SeriesFormat::swmm &&
              !is_station_id(*l.options.station);
     },
     "Error: option --station needs an id without blanks or ';': --station=ID."},
    {not_fit, [](L l) { return l.options.station_column.has_value(); },
     "Error: option --station-column goes with --fit=FILE."},
    // Asked for: SWAT+'s Gregorian default is placed by the --start that
    // format needs anyway, and refused below when missing.
    {all | on(Route::network),
     [](L l) {
       return given(l, "--calendar") && l.options.calendar == CalendarKind::gregorian && !l.options.start;
     },
     "Error: option --calendar=gregorian needs --start=YYYY-MM-DD: 29 February is placed by the date."},
    {on(Route::fit), [](L l) { return scenario_requested(l.options); },
     "Error: the change scenario options (--change, --scale-rain, --scale-wetdays, --ramp) go with a series "
     "run, not --fit."},
    {all, [](L l) { return !reports(l.options) && l.options.report_format != ReportFormat::text; },
     "Error: option --report-format goes with --report or --fit=FILE."},
    {all, [](L l) { return !reports(l.options) && l.options.report_file; },
     "Error: option --report-file goes with --report or --fit=FILE."},
    // A fit writes no series: the options of a run would be silently ignored.
    {on(Route::fit), [](L l) { return !l.values.empty(); },
     "Error: --fit takes no numbers: give the observed record alone, --fit=FILE."},
    {on(Route::fit), [](L l) { return l.options.output.has_value(); },
     "Error: option --output does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return l.options.seed.has_value(); },
     "Error: option --seed does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return l.options.params; },
     "Error: option --params does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return l.options.report; },
     "Error: option --report does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return l.options.start.has_value(); },
     "Error: option --start does not go with --fit=FILE."},
    // The fit chooses the profile itself; one given would not be used.
    {on(Route::fit), [](L l) { return l.options.profile.persistence != 0.0f; },
     "Error: option --persistence does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return l.options.profile.amounts == AmountFamily::mixture; },
     "Error: option --mix does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return l.options.profile.amounts == AmountFamily::gamma; },
     "Error: option --gamma-shape does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return given(l, "--dry-memory"); },
     "Error: option --dry-memory does not go with --fit=FILE."},
    {on(Route::fit), [](L l) { return has_tail(l.options.profile); },
     "Error: option --tail does not go with --fit=FILE."},
    {not_fit, [](L l) { return l.options.year_start.has_value(); },
     "Error: option --year-start goes with --fit=FILE."},
    {not_fit, [](L l) { return l.options.wet_threshold.has_value(); },
     "Error: option --wet-threshold goes with --fit=FILE."},
    {not_fit, [](L l) { return l.options.rain_column.has_value(); },
     "Error: option --rain-column goes with --fit=FILE."},
    {not_fit, [](L l) { return l.options.date_column.has_value(); },
     "Error: option --date-column goes with --fit=FILE."},
    {not_fit, [](L l) { return l.options.date_format.has_value(); },
     "Error: option --date-format goes with --fit=FILE."},
    {not_fit, [](L l) { return l.options.missing.has_value(); },
     "Error: option --missing goes with --fit=FILE."},
    {not_fit, [](L l) { return l.options.plot && !l.options.report; },
     "Error: option --plot=DIR goes with --report or --fit=FILE."},
    {on(Route::ensemble), [](L l) { return l.options.params; },
     "Error: option --params goes with a single series, not with --sites or --realizations."},
    {on(Route::ensemble), [](L l) { return l.options.report; },
     "Error: option --report goes with a single series, not with --sites or --realizations."},
    {on(Route::ensemble), [](L l) { return to_no_file(l.options); },
     "Error: --sites and --realizations write a file for each unit: name their folder with --output=DIR."},
    {on(Route::ensemble), [](L l) { return !l.options.seed; },
     "Error: --sites and --realizations derive every unit's state from the master seed: give it with "
     "--seed=N."},
    {on(Route::series), [](L l) { return l.options.shard.has_value(); },
     "Error: option --shard goes with --sites=FILE or --realizations=N."},
    {on(Route::series), [](L l) { return l.options.skip_existing; },
     "Error: option --skip-existing goes with --sites=FILE or --realizations=N."},
    {on(Route::series), [](L l) { return l.options.name_template.has_value(); },
     "Error: option --name-template goes with --sites=FILE or --realizations=N."},
    {on(Route::series),
     [](L l) {
       // A ramp alone has no factor to phase in, so at least one of the three must come with it.
       return l.options.ramp && !l.options.change && !l.options.scale_rain && !l.options.scale_wetdays;
     },
     "Error: option --ramp goes with factors to ramp in: --change=FILE, --scale-rain=F or "
     "--scale-wetdays=F."},
    // A model file holds the curves and the profile: numbers or a profile
    // beside it would not be used.
    {on(Route::fit) | on(Route::normals) | on(Route::ensemble),
     [](L l) { return l.options.model.has_value(); },
     "Error: option --model=FILE goes with a single series (ombrix --model=FILE YEARS)."},
    {on(Route::series), [](L l) { return l.options.model && l.values.size() != 1; },
     "Error: option --model=FILE takes one number, the years (ombrix --model=FILE YEARS): the file holds the "
     "curves."},
    {on(Route::series),
     [](L l) {
       // The test is on what was typed, not on the value, so an explicit --persistence=0 beside a
       // model file is refused as well.
       return l.options.model &&
              (given(l, "--persistence") || given(l, "--mix") || given(l, "--gamma-shape"));
     },
     "Error: options --persistence, --mix and --gamma-shape do not go with --model=FILE: the file holds the "
     "profile."},
    {on(Route::series), [](L l) { return l.options.model && given(l, "--dry-memory"); },
     "Error: option --dry-memory does not go with --model=FILE: the file holds the profile."},
    {on(Route::series), [](L l) { return l.options.model && given(l, "--tail"); },
     "Error: option --tail does not go with --model=FILE: the file holds the profile."},
    {drawing, [](L l) { return l.options.model_out.has_value(); },
     "Error: option --model-out=FILE goes with --fit=RECORD or --fit-normals=TABLE."},
    {drawing, [](L l) { return l.options.harmonics.has_value(); },
     "Error: option --harmonics=K goes with --fit=RECORD or --fit-normals=TABLE."},
    {on(Route::network), [](L l) { return !only_options(l, network_options); },
     "Error: --network takes only --output, --seed, --jobs, --format, --units, --start, --calendar, --force, "
     "--report, --report-format, --report-file, --plot, --realizations, --shard and --skip-existing."},
    {on(Route::network),
     [](L l) {
       // The general report rules do not cover the network route, so this one repeats them for it
       // and adds --plot. The text format cannot be told from the default here and passes.
       return !l.options.report &&
              (l.options.report_format != ReportFormat::text || l.options.report_file || l.options.plot);
     },
     "Error: options --report-format, --report-file and --plot go with --network's --report."},
    {on(Route::network), [](L l) { return l.values.size() != 1; },
     "Error: --network takes the number of years alone: ombrix --network=FILE YEARS --output=DIR."},
    {on(Route::network), [](L l) { return l.options.realizations && !l.options.seed; },
     "Error: --network with --realizations derives every realization's state from the master seed: give it "
     "with --seed=N."},
    {on(Route::network), [](L l) { return to_no_file(l.options); },
     "Error: --network writes a file for each site: name their folder with --output=DIR."},
    {on(Route::fit_network), [](L l) { return !only_options(l, fit_network_options); },
     "Error: --fit-network takes only --model-out, --year-start, --wet-threshold, --rain-column, "
     "--date-column, --date-format, --missing, --station-column, --report-format, --report-file, --plot and "
     "--force."},
    {on(Route::fit_network), [](L l) { return !l.values.empty(); },
     "Error: --fit-network takes no numbers: give the table alone, --fit-network=TABLE."},
    {on(Route::normals), [](L l) { return l.options.fit.has_value(); },
     "Error: options --fit and --fit-normals do not go together: a model is fitted to one or the other."},
    {on(Route::normals), [](L l) { return !l.values.empty(); },
     "Error: --fit-normals takes no numbers: give the table alone, --fit-normals=TABLE."},
    {on(Route::normals), [](L l) { return !only_normals_options(l); },
     "Error: --fit-normals=TABLE goes with --model-out, --harmonics, --year-start and --force alone."},
    // The series file's format and what it needs.
    {drawing,
     [](L l) {
       // Formats other than tsv need an --output even if they can be streamed: with none given the
       // rule is broken, whereas naming standard output explicitly passes when the format's row
       // has `streams` set.
       const Options& o = l.options;
       return o.format != SeriesFormat::tsv &&
              (!o.output || (*o.output == standard_output_name && !format_row(o.format).streams));
     },
     "Error: --format={format} makes a new file: give it a name with --output=FILE."},
    {drawing,
     [](L l) {
       // tsv and csv are the two formats allowed without a first day.
       return l.options.format != SeriesFormat::tsv && l.options.format != SeriesFormat::csv &&
              !l.options.start;
     },
     "Error: --format={format} writes calendar dates: give the first day with --start=YYYY-MM-DD."},
    // A tsv series is appended to; every unit of a batch is a new file, whatever its format.
    {on(Route::series),
     [](L l) { return l.options.force && l.options.format == SeriesFormat::tsv && !l.options.report_file; },
     "Error: option --force goes with a format that makes a new file (--format=csv, ...)."},
    // A reader that assumes a calendar or units gets them, or a refusal
    // (FormatRow::gregorian_only, FormatRow::units).
    {drawing | on(Route::network),
     [](L l) {
       // Only a typed --calendar=noleap is refused; a noleap value held without the option passes
       // this rule.
       return format_row(l.options.format).gregorian_only && given(l, "--calendar") &&
              l.options.calendar == CalendarKind::noleap;
     },
     "Error: --format={format} is Gregorian, as its readers simulate real leap years: leave out "
     "--calendar=noleap."},
    {drawing, [](L l) { return (format_row(l.options.format).units & units_bit(l.options.units)) == 0; },
     "Error: --format={format} takes {units}: its readers know no other units."},
    {drawing,
     [](L l) {
       // The two formats that take a station are treated differently earlier in the table, where
       // SWMM's id is also checked for blanks and ';'.
       return l.options.station && l.options.format != SeriesFormat::swmm &&
              l.options.format != SeriesFormat::netcdf;
     },
     "Error: option --station goes with --format=swmm or --format=netcdf."},
    {drawing,
     [](L l) {
       return (l.options.lat || l.options.lon || l.options.elev) &&
              l.options.format != SeriesFormat::swatplus && l.options.format != SeriesFormat::netcdf;
     },
     "Error: options --lat, --lon and --elev go with --format=swatplus or --format=netcdf."},
    {drawing,
     [](L l) {
       return (l.options.institution || l.options.references) && l.options.format != SeriesFormat::netcdf;
     },
     "Error: options --institution and --references go with --format=netcdf."},
    // The yearly factor: numbers draw a series, "fit" fits them.
    {drawing, [](L l) { return l.options.fit_year_variability; },
     "Error: option --year-variability=fit goes with --fit=FILE."},
    {on(Route::fit) | on(Route::normals),
     [](L l) { return given(l, "--year-variability") && !l.options.fit_year_variability; },
     "Error: option --year-variability=SD[,AR] does not go with --fit=FILE: give --year-variability=fit."},
    {on(Route::series), [](L l) { return l.options.model && given(l, "--year-variability"); },
     "Error: option --year-variability does not go with --model=FILE: the file holds the profile."},
    {drawing, [](L l) { return l.options.fit_month_variability; },
     "Error: option --month-variability=fit goes with --fit=FILE."},
    {on(Route::fit) | on(Route::normals),
     [](L l) { return given(l, "--month-variability") && !l.options.fit_month_variability; },
     "Error: option --month-variability=SD[,AR] does not go with --fit=FILE: give --month-variability=fit."},
    {on(Route::series), [](L l) { return l.options.model && given(l, "--month-variability"); },
     "Error: option --month-variability does not go with --model=FILE: the file holds the profile."},
};

}  // namespace

// The order settles lines that fit several routes. With both --fit and --fit-normals the route is
// normals, where a rule refuses the pair; testing `fit` first would miss that rule, as it applies
// to the normals route alone. Likewise `network` comes before `realizations`, so a network drawn
// several times keeps its own rules. A line with none of these options is a single series.
Route route_of(const Options& options) {
  if (options.fit_network) return Route::fit_network;
  if (options.network) return Route::network;
  if (options.fit_normals) return Route::normals;
  if (options.fit) return Route::fit;
  if (options.sites || options.realizations) return Route::ensemble;
  return Route::series;
}

// --ramp counts on its own, so a fit given only --ramp is refused too.
bool scenario_requested(const Options& options) {
  return options.change || options.scale_rain || options.scale_wetdays || options.ramp;
}

// The span views the constant table itself, in the order it is checked, and stays valid for the
// whole program.
std::span<const CombinationRule> combination_rules() { return rules; }

// Returns an empty string when no rule is broken, so callers test for emptiness.
std::string check_combinations(const CommandLine& line) {
  const unsigned route = on(route_of(line.options));
  for (const CombinationRule& rule : rules) {
    // The route is compared first, so a rule's test runs only on the routes it was written for.
    if ((rule.routes & route) == 0 || !rule.broken(line)) continue;
    std::string message(rule.message);
    // Only the first {format} is replaced, so a message can use it once. The 8 is the length of
    // the placeholder and must change with it.
    if (const std::size_t at = message.find("{format}"); at != std::string::npos)
      message.replace(at, 8, format_name(line.options.format));
    // The units come from the format's own row, not from what the user asked for: a format that
    // takes millimetres alone turns "takes {units}" into "takes --units=mm". The 7 is the
    // placeholder's length.
    if (const std::size_t at = message.find("{units}"); at != std::string::npos)
      message.replace(at, 7, units_list(format_row(line.options.format).units));
    return message;
  }
  return {};
}

}  // namespace ombrix::cli
