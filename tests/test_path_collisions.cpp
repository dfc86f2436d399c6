// No output may be another output, an input or a file of the plot folder,
// whatever --force says: the built program, run in a scratch folder that
// holds an observed record, a change scenario, a model file, a site table and
// a series from earlier, refuses each collision with status 2 and one line
// before anything is read or written, so every file stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ombrix_test::ChildResult;
using ombrix_test::ChildSpec;
using ombrix_test::read_file;
using ombrix_test::write_file;

// Every file and folder under `folder` (links not followed) with what a
// file holds.
std::map<std::string, std::string> contents(const fs::path& folder) {
  // Keys are paths relative to the folder, so two snapshots of the same folder can be compared
  // with ==. The map also sorts them, since the directory iterator promises no order.
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // The link test has to come first: is_regular_file follows links, so alias.txt would otherwise
    // be recorded with the text of scen.csv, and a link replaced by a copy of its target would
    // look unchanged.
    if (entry.is_symlink())
      found[name] = "-> " + fs::read_symlink(entry.path()).string();
    else
      found[name] = entry.is_regular_file() ? read_file(entry.path()) : std::string("(folder)");
  }
  return found;
}

// One command line that must be refused, with the exact message expected for it.
struct CollisionRow {
  const char* name;
  std::vector<std::string> arguments;  // {work} stands for the scratch folder's absolute path
  // The whole of standard error, final newline included, so a second line or a stray warning fails
  // the row. {work} is filled in here as it is in the arguments.
  std::string err;
};

// GoogleTest finds this function by the type of the parameter and prints the row's name instead of
// the bytes of the struct.
void PrintTo(const CollisionRow& row, std::ostream* os) { *os << row.name; }

class PathCollisions : public ombrix_test::ScratchDirTest, public testing::WithParamInterface<CollisionRow> {
protected:
  PathCollisions() : ScratchDirTest("ombrix-collisions") {}
};

// Takes one snapshot before the child runs and one after it. The two must be equal, and the exit
// status, standard output and standard error must match exactly.
TEST_P(PathCollisions, RefusedBeforeAnythingIsWritten) {
  const CollisionRow& row = GetParam();
  const fs::path work = scratch();
  // The fixtures differ in content, so overwriting one with another would show up in the
  // comparison as well.
  write_file(work / "obs.csv", "date,prcp\n2000-01-01,1.5\n");
  write_file(work / "scen.csv", "month,rain\n");
  write_file(work / "m.json", "{}\n");
  write_file(work / "sites.csv", "site_id,map\nA,500\n");
  write_file(work / "s.tsv", "yr\tday\train\n0\t0\t0\n");
  // The link target is relative and is resolved from the link's own folder, so alias.txt leads to
  // work/scen.csv. This gives one row a second name for the scenario file that no comparison of
  // spellings would catch.
  fs::create_symlink("scen.csv", work / "alias.txt");
  fs::create_directory(work / "PT");
  write_file(work / "PT" / "rain_amount.dat", "earlier plot data\n");
  // Taken after the last fixture is made and before the streams folder exists, which is why that
  // folder has to be removed from the later snapshot.
  const std::map<std::string, std::string> before = contents(work);

  ChildSpec s;
  s.argv = {OMBRIX_EXE};
  // The argument is copied because the row is const. The 6 below is the length of "{work}", and
  // one occurrence per argument is replaced.
  for (std::string argument : row.arguments) {
    if (const std::size_t at = argument.find("{work}"); at != std::string::npos)
      argument.replace(at, 6, work.string());
    s.argv.push_back(argument);
  }
  s.directory = work;
  fs::create_directory(work / "streams");  // the child's input file, left out of the comparison
  s.streams = work / "streams";
  const ChildResult r = ombrix_test::run_child(s);
  // The child's standard error is printed with a wrong status, since it usually tells why the run
  // went another way.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  std::string err = row.err;
  if (const std::size_t at = err.find("{work}"); at != std::string::npos) err.replace(at, 6, work.string());
  EXPECT_EQ(r.err, err);
  std::map<std::string, std::string> after = contents(work);
  // Matching by prefix drops the folder itself and whatever lies under it. A fixture whose name
  // starts with "streams" would vanish from this side too, so none may be called that.
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("streams"); });
  // Equality of the maps catches a changed file, a missing one and a new one alike.
  EXPECT_EQ(after, before);
}

// Collisions of the series and report files with each other, with the plot folder and with the
// inputs. The rows with --force show that it does not lift the refusal, and those with ./new.txt,
// {work}/obs.csv and alias.txt that another spelling of a path does not hide it.
INSTANTIATE_TEST_SUITE_P(
    Outputs, PathCollisions,
    testing::Values(
        CollisionRow{
            "series_as_a_plot_data_file",
            {"2", "500", "--report", "--plot=PT", "--output=PT/rain_amount.dat"},
            "Error: option --output: PT/rain_amount.dat is in the plot folder (--plot), where the plots "
            "write their files; name another file.\n"},
        CollisionRow{
            "series_as_the_plot_page",
            {"2", "500", "--report", "--plot=PT", "--output=PT/index.html"},
            "Error: option --output: PT/index.html is in the plot folder (--plot), where the plots write "
            "their files; name another file.\n"},
        CollisionRow{"report_over_the_series_with_force",
                     {"2", "500", "--report", "--report-file=s.tsv", "--force", "--output=s.tsv"},
                     "Error: option --report-file: s.tsv is also the series file (--output); name another "
                     "file.\n"},
        CollisionRow{
            "report_and_series_spelled_apart",
            {"2", "500", "--report", "--report-file=./new.txt", "--output=new.txt"},
            "Error: option --report-file: ./new.txt is also the series file (--output); name another "
            "file.\n"},
        CollisionRow{
            "report_as_the_default_series_file",
            {"2", "500", "--report", "--report-file=Ombrix time series.txt"},
            "Error: option --report-file: Ombrix time series.txt is also the series file (--output); "
            "name another file.\n"},
        CollisionRow{"series_as_the_plot_folder",
                     {"2", "500", "--report", "--plot=PT", "--output=PT"},
                     "Error: option --output: PT is also the plot folder (--plot); name another file.\n"},
        CollisionRow{"report_over_the_record_by_absolute_path",
                     {"--fit=./obs.csv", "--report-file={work}/obs.csv", "--force"},
                     "Error: option --report-file: {work}/obs.csv is the file the model is fitted to; name "
                     "another file.\n"},
        CollisionRow{
            "series_over_the_scenario_through_a_link",
            {"2", "500", "--change=scen.csv", "--format=csv", "--output=alias.txt", "--force"},
            "Error: option --output: alias.txt is the change scenario the run reads (--change); name "
            "another file.\n"},
        CollisionRow{
            "report_over_the_model",
            {"--model=m.json", "2", "--report", "--report-file=m.json", "--force"},
            "Error: option --report-file: m.json is the model file the run reads (--model); name another "
            "file.\n"}),
    ombrix_test::RowName());

// Collisions of runs that fit a model: the record lying inside the plot folder, and the model file
// landing on the report or on the record.
INSTANTIATE_TEST_SUITE_P(
    InputsAndFitOutputs, PathCollisions,
    testing::Values(
        CollisionRow{
            "record_in_the_plot_folder",
            {"--fit=PT/rain_amount.dat", "--plot=PT"},
            "Error: option --fit: PT/rain_amount.dat is in the plot folder (--plot), where the plots "
            "write their files; name another file.\n"},
        CollisionRow{
            "model_over_the_report",
            {"--fit=obs.csv", "--report-file=m2.json", "--model-out=./m2.json"},
            "Error: option --model-out: ./m2.json is also the report file (--report-file); name another "
            "file.\n"},
        CollisionRow{
            "model_over_the_record",
            {"--fit=obs.csv", "--model-out={work}/obs.csv", "--force"},
            "Error: option --model-out: {work}/obs.csv is the file the model is fitted to; name another "
            "file.\n"}),
    ombrix_test::RowName());

}  // namespace
