// --fit=TABLE --sites-out=FILE as a process: a whole station table fitted
// into a site table that --sites draws exactly what each station's own fit
// draws, the same bytes on any number of cores, a station that cannot be
// fitted left out by name, and the new file's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/commands/fit_sites_command.h"
#include "driver/options.h"
#include "driver/outcome.h"
#include "ensemble/site_table.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Stations of different models: the original model, persistence with
// mixture amounts, persistence with gamma amounts, and with a heavy tail
// too, dry memory, and a wide monthly factor, 12 years each.
struct Station {
  const char* id;
  std::vector<std::string> model;  // the program's numbers and profile options
  unsigned seed;
};
const std::vector<Station> stations = {
    {"North", {"500"}, 5},
    {"Hill-2", {"300", "--persistence=0.4", "--mix=0.6,0.3"}, 6},
    {"coast.c", {"800", "--persistence=0.2", "--gamma-shape=0.7"}, 7},
    {"Peak_4", {"600", "--persistence=0.3", "--gamma-shape=0.8", "--tail=0.3,0.9"}, 9},
    {"Memory", {"300", "--dry-memory=0.5"}, 8},
    {"Swings", {"700", "--persistence=0.3", "--month-variability=0.5"}, 10},
};
constexpr int record_years = 12;

class FitSites : public ombrix_test::ScratchDirTest {
protected:
  FitSites() : ScratchDirTest("ombrix-fit-sites") {}
  ombrix_test::ChildResult run(const std::vector<std::string>& arguments) {
    ombrix_test::ChildSpec setup;
    setup.argv.emplace_back(OMBRIX_EXE);
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.directory = scratch();
    setup.streams = scratch();
    return ombrix_test::run_child(setup);
  }
  std::string read(const fs::path& name) { return ombrix_test::read_file(scratch() / name); }
  void write(const fs::path& name, const std::string& text) {
    ombrix_test::write_file(scratch() / name, text);
  }

  // The long-format rows of a series the program draws, dated from
  // 1 August 1950 on the model's 365-day years (the reader skips no day).
  std::string station_rows(const Station& s) {
    std::vector<std::string> arguments = {std::to_string(record_years)};
    arguments.insert(arguments.end(), s.model.begin(), s.model.end());
    arguments.push_back("--seed=" + std::to_string(s.seed));
    arguments.push_back("--output=" + std::string(s.id) + ".tsv");
    const auto drawn = run(arguments);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    const std::string text = read(std::string(s.id) + ".tsv");
    std::istringstream lines(text.substr(text.find('\n') + 1));
    const int start = ombrix::day_of_common_year({8, 1});
    std::string rows;
    int year = 0, day = 0;
    std::string rain;
    while (lines >> year >> day >> rain) {
      int doy = (start + day) % days_in_year, month = 1;
      const int calendar_year = 1950 + year + (start + day >= days_in_year ? 1 : 0);
      while (doy >= ombrix::month_length(month, false)) doy -= ombrix::month_length(month++, false);
      char row[96];
      std::snprintf(row, sizeof row, "%s,%04d-%02d-%02d,%s\n", s.id, calendar_year, month, doy + 1,
                    rain.c_str());
      rows += row;
    }
    return rows;
  }
  std::string record() {
    std::string table = "station,date,rain\n";
    for (const Station& s : stations) table += station_rows(s);
    return table;
  }
};

// The value arguments of --fit's last paste-ready line ("ombrix YEARS ..."):
// the report's first, or the one a kept monthly factor adds after it.
std::vector<std::string> paste_ready(const std::string& report) {
  const std::size_t last = report.rfind("\nombrix YEARS ");
  const std::size_t from = last == std::string::npos ? 0 : last + 1;
  std::istringstream line(report.substr(from, report.find('\n', from) - from));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  return {words.begin() + 2, words.end()};
}

// The site table's line of `id`, the table's header before it, with the id
// written as `as`.
std::string one_row_table(const std::string& table, const std::string& id, const std::string& as) {
  const std::string header = table.substr(0, table.find('\n') + 1);
  const std::size_t at = table.find('\n' + id + ',');
  EXPECT_NE(at, std::string::npos) << id << "\n" << table;
  const std::string row = table.substr(at + 1, table.find('\n', at + 1) - at);
  return header + as + row.substr(id.size());
}

// Each row of the written table draws, under --sites, the very bytes the
// station's own --fit line draws: the row is that line's model. The table is
// the same on one core and on three.
TEST_F(FitSites, TableDrawsWhatEachStationsFitDraws) {
  write("rec.csv", record());
  const auto one = run({"--fit=rec.csv", "--sites-out=one.csv", "--jobs=1"});
  ASSERT_EQ(one.status, 0) << one.err;
  const auto three = run({"--fit=rec.csv", "--sites-out=three.csv", "--jobs=3"});
  ASSERT_EQ(three.status, 0) << three.err;
  const std::string table = read("one.csv");
  EXPECT_EQ(read("three.csv"), table);
  EXPECT_EQ(three.out, one.out);
  EXPECT_TRUE(table.starts_with("site_id,rainy day probability amplitude,")) << table;
  EXPECT_NE(table.find(",persistence,mix_weight,mix_light,gamma_shape,tail_shape,tail_quantile,dry_memory,"
                       "year_sd,year_ar,month_sd,month_ar\n"),
            std::string::npos)
      << table;
  // The console names each station's kept model, in the table's order.
  EXPECT_TRUE(
      one.out.starts_with("station\tmodel\tlog_likelihood\tAIC\tyears\tusable_days\nNorth\toriginal\t"))
      << one.out;
  EXPECT_NE(one.out.find("\nHill-2\tprofile\t"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("\ncoast.c\tprofile\t"), std::string::npos) << one.out;
  // The tail's cells are written where the fit keeps one.
  const ombrix::SiteTableRead back = ombrix::parse_site_table(table, "one.csv");
  ASSERT_TRUE(back.table) << back.error;
  ASSERT_EQ(back.table->rows.size(), stations.size());
  EXPECT_EQ(back.table->rows[0].profile.persistence, 0.0f) << table;
  EXPECT_EQ(back.table->rows[1].profile.amounts, ombrix::AmountFamily::mixture) << table;
  EXPECT_EQ(back.table->rows[2].profile.amounts, ombrix::AmountFamily::gamma) << table;
  EXPECT_TRUE(ombrix::has_tail(back.table->rows[3].profile)) << table;
  // The monthly factor is tried for each station and written where kept.
  EXPECT_EQ(back.table->rows[4].profile.month_sd, 0.0f) << table;
  EXPECT_GT(back.table->rows[5].profile.month_sd, 0.0f) << table;
  EXPECT_NE(one.out.find("\t12\t4380\n"), std::string::npos) << one.out;

  // The rows in the order of their dates, the stations interleaved: the same table.
  std::istringstream lines(read("rec.csv"));
  std::string header, text;
  std::getline(lines, header);
  std::vector<std::string> rows;
  while (std::getline(lines, text)) rows.push_back(text);
  std::ranges::stable_sort(rows, {}, [](const std::string& r) { return r.substr(r.find(',')); });
  std::string interleaved = header + '\n';
  for (const std::string& r : rows) interleaved += r + '\n';
  write("by-date.csv", interleaved);
  const auto by_date = run({"--fit=by-date.csv", "--sites-out=by-date-sites.csv"});
  ASSERT_EQ(by_date.status, 0) << by_date.err;
  EXPECT_EQ(read("by-date-sites.csv"), table);

  const auto all = run({"--sites=one.csv", "2", "--seed=11", "--output=all"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::string warnings;  // the stations' own fits', each named
  for (const Station& s : stations) {
    EXPECT_TRUE(fs::exists(scratch() / "all" / (std::string(s.id) + "_r0.tsv"))) << s.id;
    const auto fit = run({"--fit=rec.csv", std::string("--station=") + s.id});
    ASSERT_EQ(fit.status, 0) << fit.err;
    std::istringstream said(fit.err);
    for (std::string w; std::getline(said, w);)
      warnings += "Warning: rec.csv: the station \"" + std::string(s.id) + "\": " + w.substr(9) + '\n';
    // A unit's state derives from its id: "site" is the id of a run of one
    // site, as the line's --realizations run names it.
    const fs::path folder = std::string("row-") + s.id, line = std::string("line-") + s.id;
    write(folder.string() + ".csv", one_row_table(table, s.id, "site"));
    const auto row =
        run({"--sites=" + folder.string() + ".csv", "2", "--seed=11", "--output=" + folder.string()});
    ASSERT_EQ(row.status, 0) << row.err;
    std::vector<std::string> arguments = {"2"};
    for (const std::string& word : paste_ready(fit.out)) arguments.push_back(word);
    arguments.insert(arguments.end(), {"--realizations=1", "--seed=11", "--output=" + line.string()});
    const auto drawn = run(arguments);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::string unit = read(folder / "site_r0.tsv");
    EXPECT_FALSE(unit.empty()) << s.id;
    EXPECT_EQ(unit, read(line / "site_r0.tsv")) << s.id << ": " << fit.out.substr(0, fit.out.find('\n'));
  }
  EXPECT_EQ(one.err, warnings);
  EXPECT_EQ(three.err, warnings);
}

// A station that cannot be fitted gets its one line on standard error and is
// left out; the others are written, and the run's status says one was left out.
struct LeftOutCase {
  const char* name;
  std::string rows;              // the station's rows, beside the good ones
  std::optional<Station> drawn;  // or the station drawn by the program
  std::string line;              // its line on standard error
};

class FitSitesLeftOut : public FitSites, public testing::WithParamInterface<LeftOutCase> {};

std::string dry_days(const char* station, int days) {
  std::string rows;
  for (int d = 1; d <= days; ++d) {
    char row[64];
    std::snprintf(row, sizeof row, "%s,%04d-03-%02d,%s\n", station, 1951 + (d - 1) / 28, (d - 1) % 28 + 1,
                  "0");
    rows += row;
  }
  return rows;
}

TEST_P(FitSitesLeftOut, OthersAreWrittenAndTheStatusIsTwo) {
  const LeftOutCase& c = GetParam();
  write("rec.csv", record() + (c.drawn ? station_rows(*c.drawn) : c.rows));
  const auto fit = run({"--fit=rec.csv", "--sites-out=sites.csv", "--jobs=3"});
  EXPECT_EQ(fit.status, 2) << fit.err;
  // After the good stations' warnings, if any, as their own fits give them.
  EXPECT_TRUE(fit.err.ends_with("Error: rec.csv: " + c.line + "; it is left out of the site table\n"))
      << fit.err;
  EXPECT_EQ(fit.err.find("Error: "), fit.err.rfind("Error: ")) << fit.err;
  const ombrix::SiteTableRead back = ombrix::parse_site_table(read("sites.csv"), "sites.csv");
  ASSERT_TRUE(back.table) << back.error;
  ASSERT_EQ(back.table->rows.size(), stations.size());
  for (std::size_t k = 0; k < stations.size(); ++k) EXPECT_EQ(back.table->rows[k].id, stations[k].id);
}

INSTANTIATE_TEST_SUITE_P(
    Stations, FitSitesLeftOut,
    testing::Values(LeftOutCase{"too_few_days",
                                dry_days("Short", 100),
                                {},
                                "the station \"Short\" has only 100 usable days; a fit needs at least 365"},
                    LeftOutCase{"no_rain", dry_days("Dry", 400), {}, "the station \"Dry\" has no rainy day"},
                    LeftOutCase{
                        "not_a_site_id",
                        "_North,1960-01-01,1.5\n",
                        {},
                        "the station \"_North\" cannot be a site id (1 to 64 of A-Z a-z 0-9 . _ -, the "
                        "first a letter or digit)"}),
    ombrix_test::RowName{});

// Nothing fitted, nothing written; an existing table is replaced only with
// --force; the option goes with --fit alone, and with none of one station's.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string error;  // the whole of standard error
};

class FitSitesRefusals : public FitSites, public testing::WithParamInterface<RefusalCase> {};

TEST_P(FitSitesRefusals, RefusesWithOneLineAndWritesNothing) {
  const RefusalCase& c = GetParam();
  write("rec.csv", "station,date,rain\n" + dry_days("Dry", 400));
  write("old.csv", "site_id,map\nA,500\n");
  write("head.csv", "station,date,rain\n");
  const auto run_ = run(c.arguments);
  EXPECT_EQ(run_.status, 2) << run_.err;
  EXPECT_EQ(run_.err, c.error);
  EXPECT_EQ(run_.out, "");
  EXPECT_EQ(read("old.csv"), "site_id,map\nA,500\n");
  EXPECT_FALSE(fs::exists(scratch() / "new.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FitSitesRefusals,
    testing::Values(
        RefusalCase{"every_station_left_out",
                    {"--fit=rec.csv", "--sites-out=new.csv"},
                    "Error: rec.csv: the station \"Dry\" has no rainy day; it is left out of the site table\n"
                    "Error: rec.csv: no station could be fitted: no site table is written\n"},
        RefusalCase{"header_alone",
                    {"--fit=head.csv", "--sites-out=new.csv"},
                    "Error: head.csv: no line of a station\n"},
        RefusalCase{"existing_table",
                    {"--fit=rec.csv", "--sites-out=old.csv"},
                    "Error: \"old.csv\" exists; give --force to replace it.\n"},
        RefusalCase{
            "over_the_record",
            {"--fit=old.csv", "--sites-out=old.csv", "--force"},
            "Error: option --sites-out: old.csv is the file the model is fitted to; name another file.\n"},
        RefusalCase{"without_fit",
                    {"--sites-out=new.csv", "3", "500"},
                    "Error: option --sites-out=FILE goes with --fit=TABLE (a table of several stations).\n"},
        RefusalCase{"with_fit_network",
                    {"--fit-network=rec.csv", "--sites-out=new.csv"},
                    "Error: option --sites-out=FILE goes with --fit=TABLE (a table of several stations).\n"},
        RefusalCase{
            "with_a_report",
            {"--fit=rec.csv", "--sites-out=new.csv", "--report"},
            "Error: --fit=TABLE --sites-out=FILE takes only --jobs, --station, --year-start, "
            "--wet-threshold, "
            "--rain-column, --date-column, --date-format, --missing, --station-column and --force.\n"},
        RefusalCase{
            "with_a_model_file",
            {"--fit=rec.csv", "--sites-out=new.csv", "--model-out=m.json"},
            "Error: --fit=TABLE --sites-out=FILE takes only --jobs, --station, --year-start, "
            "--wet-threshold, "
            "--rain-column, --date-column, --date-format, --missing, --station-column and --force.\n"},
        // --station names the stations to fit, each exactly as the table writes it.
        RefusalCase{"station_not_in_the_table",
                    {"--fit=rec.csv", "--sites-out=new.csv", "--station=Dry,Wet"},
                    "Error: rec.csv: no station \"Wet\" in the table (--station)\n"},
        RefusalCase{"station_of_another_case",
                    {"--fit=rec.csv", "--sites-out=new.csv", "--station=dry"},
                    "Error: rec.csv: no station \"dry\" in the table (--station)\n"},
        RefusalCase{"station_list_with_an_empty_name",
                    {"--fit=rec.csv", "--sites-out=new.csv", "--station=Dry,"},
                    "Error: option --station: an empty name in the list Dry,\n"},
        RefusalCase{"station_named_twice",
                    {"--fit=rec.csv", "--sites-out=new.csv", "--station=Dry,Dry"},
                    "Error: option --station names the station \"Dry\" twice\n"}),
    ombrix_test::RowName{});

// --station=A,B,... fits those stations alone, in the list's order: each row
// is the one the whole table's fit writes for it.
TEST_F(FitSites, NamedStationsAreFittedInTheListsOrder) {
  write("rec.csv", record());
  const auto whole = run({"--fit=rec.csv", "--sites-out=whole.csv"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto named = run({"--fit=rec.csv", "--sites-out=named.csv", "--station=coast.c,North", "--jobs=2"});
  ASSERT_EQ(named.status, 0) << named.err;
  const std::string table = read("whole.csv");
  const std::string header = table.substr(0, table.find('\n') + 1);
  const auto row = [&table, &header](const std::string& id) {
    return one_row_table(table, id, id).substr(header.size());
  };
  EXPECT_EQ(read("named.csv"), header + row("coast.c") + row("North"));
  const auto line = [&whole](const std::string& id) {
    const std::size_t at = whole.out.find('\n' + id + '\t');
    return whole.out.substr(at + 1, whole.out.find('\n', at + 1) - at);
  };
  EXPECT_EQ(named.out, whole.out.substr(0, whole.out.find('\n') + 1) + line("coast.c") + line("North"));
}

// On a terminal the run shows the ensemble's progress line, counting
// stations and their record years, and clears it before the stations'
// messages; nothing else of the run changes. A clock that moves a second at
// each reading makes the line's figures exact.
TEST_F(FitSites, ProgressLineCountsStationsAndYears) {
  std::string two = "station,date,rain\n" + station_rows(stations[0]) + station_rows(stations[1]);
  write("rec.csv", two);
  const auto quiet = run({"--fit=rec.csv", "--sites-out=quiet.csv", "--jobs=1"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  ombrix::Options options;
  options.fit = (scratch() / "rec.csv").string();
  options.sites_out = (scratch() / "shown.csv").string();
  options.jobs = 1;
  ombrix::RunEnvironment environment;
  environment.progress = true;
  double now = 0.0;
  environment.monotonic_seconds = [&now] { return now += 1.0; };
  std::ostringstream out, err;
  ASSERT_EQ(ombrix::run_fit_sites_command(options, out, err, environment), ombrix::Outcome::completed)
      << err.str();
  const std::string first = "1/2 stations, 12/24 years, 12 years/s, 1.0 s left";
  const std::string second = "2/2 stations, 24/24 years, 12 years/s, 0.0 s left";
  const std::string shown = '\r' + first + '\r' + second + '\r' + std::string(first.size(), ' ') + '\r';
  // The child named the table as given, relative to its folder.
  std::string said = err.str();
  for (std::size_t at; (at = said.find(*options.fit)) != std::string::npos;)
    said.replace(at, options.fit->size(), "rec.csv");
  EXPECT_EQ(said, shown + quiet.err);
  EXPECT_EQ(out.str(), quiet.out);
  EXPECT_EQ(read("shown.csv"), read("quiet.csv"));
}

// A table of one station, which a network refuses, is a site table of one row.
TEST_F(FitSites, OneStationMakesATableOfOneRow) {
  write("rec.csv", "station,date,rain\n" + station_rows(stations[1]));
  const auto fit = run({"--fit=rec.csv", "--sites-out=sites.csv"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const ombrix::SiteTableRead back = ombrix::parse_site_table(read("sites.csv"), "sites.csv");
  ASSERT_TRUE(back.table) << back.error;
  ASSERT_EQ(back.table->rows.size(), 1u);
  EXPECT_EQ(back.table->rows[0].id, "Hill-2");
  EXPECT_EQ(back.table->rows[0].profile.amounts, ombrix::AmountFamily::mixture);
  EXPECT_EQ(run({"--fit-network=rec.csv"}).err,
            "Error: rec.csv: a network needs at least two stations; found 1\n");
}

// With --force an existing table is replaced by the whole new one.
TEST_F(FitSites, ForceReplacesAnExistingTable) {
  write("rec.csv", record());
  write("sites.csv", "site_id,map\nA,500\n");
  const auto fit = run({"--fit=rec.csv", "--sites-out=sites.csv", "--force"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const ombrix::SiteTableRead back = ombrix::parse_site_table(read("sites.csv"), "sites.csv");
  ASSERT_TRUE(back.table) << back.error;
  EXPECT_EQ(back.table->rows.size(), stations.size());
}

}  // namespace
