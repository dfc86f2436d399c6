// The CF-NetCDF series writer, read back through the netCDF C library: the
// rain bit for bit, the time axis decoded by its own units and calendar
// attributes into dates worked out by hand, the CF attributes, the storage
// layout, and the file's life: a temporary name while it is written, the final
// name only once finished, an existing file never replaced without force.
#include "output/netcdf_writer.h"

#include "output/netcdf_ensemble_writer.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/outcome.h"
#include "driver/run.h"
#include "model/Ombrix.h"
#include "support/bits.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/same_text.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ombrix::CalendarKind;
using ombrix::DaySeries;
using ombrix::NetcdfEnsembleInfo;
using ombrix::NetcdfEnsembleWriter;
using ombrix::NetcdfSeriesInfo;
using ombrix::NetcdfSeriesWriter;
using ombrix::RainUnits;
using ombrix::SeriesCalendar;
using ombrix_test::same_bits;

// Years of the model's own rain (MAP 500 mm, seed 42), so dry and rainy days
// mix as they do in a run.
std::vector<DaySeries> model_years(int years) {
  RAINPARAMETERS parameters(500, 0.0f);
  Ombrix generator(&parameters, 42);
  std::vector<DaySeries> out(static_cast<std::size_t>(years));
  for (DaySeries& year : out) {
    generator.drawYear();
    year = ombrix::year_rain(generator);
  }
  return out;
}

// 29 February's rain in year y: a value no model day of the test has.
float leap_rain(int year) { return 1000.25f + static_cast<float>(year); }

// Writes `rain` year by year as the driver does, with 29 February where the
// calendar has one; returns the rain in date order as it should be read back.
std::vector<float> write_series(NetcdfSeriesWriter& writer, const SeriesCalendar& calendar,
                                const std::vector<DaySeries>& rain) {
  std::vector<float> in_date_order;
  for (std::size_t y = 0; y < rain.size(); ++y) {
    const int year = static_cast<int>(y);
    std::optional<ombrix::LeapDay> leap;
    if (const std::optional<int> after = calendar.leap_day_after(year))
      leap = ombrix::LeapDay{*after, leap_rain(year)};
    EXPECT_TRUE(writer.write_year({year, rain[y], leap})) << writer.failure();
    for (int day = 0; day < days_in_year; ++day) {
      in_date_order.push_back(rain[y][ombrix::day_index(day)]);
      if (leap && leap->after == day) in_date_order.push_back(leap->rain);
    }
  }
  return in_date_order;
}

// A file opened read-only through the C API, closed at the end of the scope.
class ReadBack {
public:
  explicit ReadBack(const fs::path& path) {
    const int status = nc_open(path.c_str(), NC_NOWRITE, &id_);
    if (status != NC_NOERR) {
      ADD_FAILURE() << "nc_open " << path << ": " << nc_strerror(status);
      id_ = -1;
    }
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  ~ReadBack() {
    if (id_ >= 0) nc_close(id_);
  }
  bool ok() const { return id_ >= 0; }
  int id() const { return id_; }

  int var(const char* name) const {
    int var = -1;
    EXPECT_EQ(nc_inq_varid(id_, name, &var), NC_NOERR) << "no variable " << name;
    return var;
  }
  std::size_t steps() const {
    int dim = -1;
    std::size_t length = 0;
    EXPECT_EQ(nc_inq_dimid(id_, "time", &dim), NC_NOERR);
    EXPECT_EQ(nc_inq_dimlen(id_, dim, &length), NC_NOERR);
    return length;
  }
  std::vector<float> floats(const char* name) const {
    std::vector<float> values(steps());
    EXPECT_EQ(nc_get_var_float(id_, var(name), values.data()), NC_NOERR);
    return values;
  }
  std::vector<double> doubles(const char* name, std::size_t per_step = 1) const {
    std::vector<double> values(steps() * per_step);
    EXPECT_EQ(nc_get_var_double(id_, var(name), values.data()), NC_NOERR);
    return values;
  }
  // A text (NC_CHAR) attribute of a variable, or of the file for a null name;
  // none when missing or not text.
  std::optional<std::string> text(const char* variable, const char* attribute) const {
    const int var = variable != nullptr ? this->var(variable) : NC_GLOBAL;
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(id_, var, attribute, &type, &length) != NC_NOERR || type != NC_CHAR) return std::nullopt;
    std::string value(length, '\0');
    if (nc_get_att_text(id_, var, attribute, value.data()) != NC_NOERR) return std::nullopt;
    return value;
  }

private:
  int id_ = -1;
};

// The date that time value `t` names, decoded as a CF reader does from the
// variable's own attributes: units "days since YYYY-MM-DD 00:00:00" and a
// calendar of "noleap" (every year 365 days), "standard" or
// "proleptic_gregorian" (these dates are all Gregorian).
std::string decoded_date(const ReadBack& file, double t) {
  const std::string units = file.text("time", "units").value_or("");
  const std::string calendar = file.text("time", "calendar").value_or("");
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  if (std::sscanf(units.c_str(), "days since %d-%u-%u 00:00:00", &y, &m, &d) != 3)
    return "bad units " + units;
  const auto days = static_cast<int>(t);
  year_month_day date{};
  if (calendar == "standard" || calendar == "proleptic_gregorian") {
    date = year_month_day{sys_days{year{y} / month{m} / day{d}} + std::chrono::days{days}};
  } else if (calendar == "noleap") {
    // Whole 365-day years, then the rest counted through a common year's months.
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int into_year = static_cast<int>(d) - 1;
    for (unsigned i = 1; i < m; ++i) into_year += lengths[i - 1];
    into_year += days % 365;
    y += days / 365 + into_year / 365;
    into_year %= 365;
    unsigned month_number = 1;
    while (into_year >= lengths[month_number - 1]) into_year -= lengths[month_number++ - 1];
    date = year{y} / month{month_number} / day{static_cast<unsigned>(into_year) + 1};
  } else {
    return "unknown calendar " + calendar;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Nothing in `folder` but `expected` (names).
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

NetcdfSeriesInfo info_for(const fs::path& path, SeriesCalendar calendar, RainUnits units = RainUnits::mm) {
  return NetcdfSeriesInfo{path.string(), calendar, units, "ombrix 0.1.0 --map=500 --seed=42 --years=4"};
}

class NetcdfWriterTest : public ombrix_test::ScratchDirTest {
protected:
  NetcdfWriterTest() : ScratchDirTest("ombrix-netcdf") {}

  // A writer that must be created.
  static NetcdfSeriesWriter created(const NetcdfSeriesInfo& info, bool force = false) {
    std::string failure;
    std::optional<NetcdfSeriesWriter> writer = NetcdfSeriesWriter::create(info, force, failure);
    if (!writer) throw std::runtime_error("create: " + failure);
    return std::move(*writer);
  }

  // A finished file of `years` model years in `calendar`; the rain in date order.
  static std::vector<float> written(const fs::path& path, const SeriesCalendar& calendar, int years,
                                    RainUnits units = RainUnits::mm) {
    NetcdfSeriesWriter writer = created(info_for(path, calendar, units));
    std::vector<float> rain = write_series(writer, calendar, model_years(years));
    EXPECT_TRUE(writer.finish()) << writer.failure();
    return rain;
  }
};

// ---- Dates: the time axis of series worked out by hand ----------------------

struct HandDate {
  std::size_t step;  // position on the time axis
  const char* date;  // its date, worked out by hand
};

struct DatedSeries {
  const char* name;
  year_month_day start;
  CalendarKind kind;
  int years;
  std::size_t steps;  // 365 a year and one more for each 29 February
  const char* calendar;
  std::vector<HandDate> dates;
};

class DatedSeriesTest : public NetcdfWriterTest, public testing::WithParamInterface<DatedSeries> {};

// Every day is one time step: time value i at step i, its cell [i, i + 1],
// its rain the float written, and step i decodes to the hand-worked date.
TEST_P(DatedSeriesTest, TimeAxisDecodesToTheDatesAndTheRainIsBitIdentical) {
  const DatedSeries& row = GetParam();
  const fs::path path = scratch() / "series.nc";
  const SeriesCalendar calendar(row.start, row.kind);
  const std::vector<float> expected = written(path, calendar, row.years);

  ReadBack file(path);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file.steps(), row.steps);
  ASSERT_EQ(expected.size(), row.steps);
  EXPECT_EQ(file.text("time", "calendar"), row.calendar);

  const std::vector<float> precip = file.floats("precip");
  const std::vector<double> time = file.doubles("time");
  const std::vector<double> bounds = file.doubles("time_bnds", 2);
  for (std::size_t i = 0; i < row.steps; ++i) {
    const auto t = static_cast<double>(i);
    ASSERT_TRUE(same_bits(precip[i], expected[i])) << "step " << i;
    ASSERT_TRUE(same_bits(time[i], t)) << "step " << i;
    ASSERT_TRUE(same_bits(bounds[2 * i], t)) << "step " << i;
    ASSERT_TRUE(same_bits(bounds[2 * i + 1], t + 1.0)) << "step " << i;
  }
  for (const HandDate& hand : row.dates) {
    ASSERT_LT(hand.step, row.steps);
    EXPECT_EQ(decoded_date(file, time[hand.step]), hand.date) << "step " << hand.step;
  }
}

// 2000-08-01 + 3 years of 365 days = 2003-08-01 (no 29 February between);
// then Aug 31 + Sep 30 + Oct 31 + Nov 30 + Dec 31 + Jan 31 = 184 days to
// 1 February 2004, and 27 more to 28 February: day 1095 + 211 = 1306.
INSTANTIATE_TEST_SUITE_P(
    NetcdfSeries, DatedSeriesTest,
    testing::Values(
        DatedSeries{"gregorian_from_2000_08_01",
                    2000y / August / 1,
                    CalendarKind::gregorian,
                    4,
                    1461,
                    "standard",
                    {{0, "2000-08-01"},
                     {729, "2002-07-31"},
                     {1306, "2004-02-28"},
                     {1307, "2004-02-29"},
                     {1308, "2004-03-01"},
                     {1460, "2004-07-31"}}},
        DatedSeries{"noleap_from_2000_08_01",
                    2000y / August / 1,
                    CalendarKind::noleap,
                    4,
                    1460,
                    "noleap",
                    {{0, "2000-08-01"}, {1306, "2004-02-28"}, {1307, "2004-03-01"}, {1459, "2004-07-31"}}},
        // 2000 is a leap year (divisible by 400): 184 + 27 = 211 is 28 February.
        DatedSeries{"gregorian_2000_is_leap",
                    1999y / August / 1,
                    CalendarKind::gregorian,
                    2,
                    731,
                    "standard",
                    {{211, "2000-02-28"}, {212, "2000-02-29"}, {213, "2000-03-01"}, {730, "2001-07-31"}}},
        // 2100 is not (divisible by 100, not by 400).
        DatedSeries{"gregorian_2100_is_not_leap",
                    2099y / August / 1,
                    CalendarKind::gregorian,
                    2,
                    730,
                    "standard",
                    {{211, "2100-02-28"}, {212, "2100-03-01"}, {729, "2101-07-31"}}},
        // From 1 January: Jan 31 + 27 = 58 is 28 February.
        DatedSeries{"gregorian_from_new_year",
                    2000y / January / 1,
                    CalendarKind::gregorian,
                    2,
                    731,
                    "standard",
                    {{58, "2000-02-28"}, {59, "2000-02-29"}, {365, "2000-12-31"}, {366, "2001-01-01"}}},
        // Across chunk boundaries (a century each): 250 years from 2000-08-01
        // hold the 29 Februaries of 2004 to 2248 but 2100 and 2200: 62 - 2.
        DatedSeries{"gregorian_across_chunks",
                    2000y / August / 1,
                    CalendarKind::gregorian,
                    250,
                    91310,  // 250 * 365 + 60
                    "standard",
                    {{1307, "2004-02-29"}, {91309, "2250-07-31"}}},
        DatedSeries{"noleap_across_chunks",
                    2000y / August / 1,
                    CalendarKind::noleap,
                    250,
                    91250,  // 250 * 365
                    "noleap",
                    {{36499, "2100-07-31"}, {36500, "2100-08-01"}, {91249, "2250-07-31"}}},
        // Before the Gregorian reform "standard" would be Julian dates.
        DatedSeries{"gregorian_before_1582",
                    1500y / August / 1,
                    CalendarKind::gregorian,
                    1,
                    365,
                    "proleptic_gregorian",
                    {{0, "1500-08-01"}, {364, "1501-07-31"}}}),
    ombrix_test::RowName());

// ---- Attributes and layout ---------------------------------------------------

// nc_inq_varid's answer for `name` (NC_ENOTVAR when the file has none).
int absent_var(const ReadBack& file, const char* name) {
  int var = -1;
  return nc_inq_varid(file.id(), name, &var);
}

// The station variable's characters, which must run along name_strlen alone.
std::string station_of(const ReadBack& file) {
  const int station = file.var("station");
  int dims = -1;
  int dim = -1;
  nc_type type = NC_NAT;
  std::size_t length = 0;
  char name[NC_MAX_NAME + 1] = {};
  if (nc_inq_var(file.id(), station, nullptr, &type, &dims, &dim, nullptr) != NC_NOERR || type != NC_CHAR ||
      dims != 1 || nc_inq_dim(file.id(), dim, name, &length) != NC_NOERR ||
      std::string_view(name) != "name_strlen")
    return "(not char station(name_strlen))";
  std::string id(length, '\0');
  if (nc_get_var_text(file.id(), station, id.data()) != NC_NOERR) return "(unreadable)";
  return id;
}

struct TextAttribute {
  const char* variable;  // null: global
  const char* name;
  const char* value;
};

TEST_F(NetcdfWriterTest, CarriesTheCfAttributes) {
  const fs::path path = scratch() / "series.nc";
  written(path, SeriesCalendar(2000y / August / 1, CalendarKind::gregorian), 1);
  ReadBack file(path);
  ASSERT_TRUE(file.ok());
  const TextAttribute expected[] = {
      {nullptr, "Conventions", "CF-1.8"},
      {nullptr, "featureType", "timeSeries"},
      {nullptr, "title", "Synthetic daily precipitation series"},
      {nullptr, "history", "ombrix 0.1.0 --map=500 --seed=42 --years=4"},
      {"precip", "standard_name", "lwe_thickness_of_precipitation_amount"},
      {"precip", "long_name", "daily precipitation amount"},
      {"precip", "units", "mm"},
      {"precip", "cell_methods", "time: sum"},
      {"precip", "coordinates", "station"},
      {"time", "standard_name", "time"},
      {"time", "units", "days since 2000-08-01 00:00:00"},
      {"time", "calendar", "standard"},
      {"time", "axis", "T"},
      {"time", "bounds", "time_bnds"},
      {"station", "cf_role", "timeseries_id"},
  };
  for (const TextAttribute& attribute : expected)
    EXPECT_EQ(file.text(attribute.variable, attribute.name), attribute.value)
        << (attribute.variable != nullptr ? attribute.variable : "global") << ":" << attribute.name;
  const std::string source = file.text(nullptr, "source").value_or("");
  EXPECT_EQ(source.rfind("ombrix ", 0), 0U) << source;

  // The station: characters along name_strlen (a string coordinate is what
  // older tools cannot use), the one instance of the time series; no place
  // given, none is written, and the comment says so.
  EXPECT_EQ(station_of(file), "ombrix");
  EXPECT_EQ(file.text(nullptr, "comment"),
            "the station's latitude, longitude and altitude not known (--lat, --lon, --elev)");
  for (const char* absent : {"lat", "lon", "alt", "realization"})
    EXPECT_EQ(absent_var(file, absent), NC_ENOTVAR) << absent;
}

// A place and a station given: CF's scalar coordinates, named in precip's
// coordinates, with the values given; an ensemble unit's realization too.
TEST_F(NetcdfWriterTest, WritesThePlaceTheStationAndTheRealization) {
  const fs::path path = scratch() / "placed.nc";
  const SeriesCalendar calendar(2000y / August / 1, CalendarKind::noleap);
  NetcdfSeriesInfo info = info_for(path, calendar);
  info.comment = "ombrix 0.1.0, seed 42, 1 years";
  info.station = "USW00024233";
  info.lat = 47.4444;
  info.lon = -122.3139;
  info.realization = 7;
  NetcdfSeriesWriter writer = created(info);
  write_series(writer, calendar, model_years(1));
  ASSERT_TRUE(writer.finish()) << writer.failure();
  ReadBack file(path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(station_of(file), "USW00024233");
  const TextAttribute expected[] = {
      {"precip", "coordinates", "station lat lon realization"},
      {"lat", "standard_name", "latitude"},
      {"lat", "units", "degrees_north"},
      {"lon", "standard_name", "longitude"},
      {"lon", "units", "degrees_east"},
      {"realization", "standard_name", "realization"},
      {nullptr, "comment",
       "ombrix 0.1.0, seed 42, 1 years; the station's altitude not known (--lat, --lon, --elev)"},
  };
  for (const TextAttribute& attribute : expected)
    EXPECT_EQ(file.text(attribute.variable, attribute.name), attribute.value)
        << (attribute.variable != nullptr ? attribute.variable : "global") << ":" << attribute.name;
  double lat = 0.0;
  double lon = 0.0;
  int realization = -1;
  ASSERT_EQ(nc_get_var_double(file.id(), file.var("lat"), &lat), NC_NOERR);
  ASSERT_EQ(nc_get_var_double(file.id(), file.var("lon"), &lon), NC_NOERR);
  ASSERT_EQ(nc_get_var_int(file.id(), file.var("realization"), &realization), NC_NOERR);
  EXPECT_EQ(lat, 47.4444);
  EXPECT_EQ(lon, -122.3139);
  EXPECT_EQ(realization, 7);
  EXPECT_EQ(absent_var(file, "alt"), NC_ENOTVAR);

  // The altitude alone: positive up, in metres.
  info.path = (scratch() / "alt.nc").string();
  info.lat.reset();
  info.lon.reset();
  info.realization.reset();
  info.alt = 120.5;
  NetcdfSeriesWriter high = created(info);
  write_series(high, calendar, model_years(1));
  ASSERT_TRUE(high.finish()) << high.failure();
  ReadBack alt(scratch() / "alt.nc");
  ASSERT_TRUE(alt.ok());
  EXPECT_EQ(alt.text("alt", "standard_name"), "surface_altitude");
  EXPECT_EQ(alt.text("alt", "units"), "m");
  EXPECT_EQ(alt.text("alt", "positive"), "up");
  EXPECT_EQ(alt.text("precip", "coordinates"), "station alt");
}

// The profile is named in global attributes only when it is not the
// original model's: a default file has none of them.
TEST_F(NetcdfWriterTest, NamesAProfileOnlyWhenItIsNotTheOriginal) {
  const SeriesCalendar calendar(2000y / August / 1, CalendarKind::noleap);
  const auto float_attribute = [](const ReadBack& file, const char* name) -> std::optional<float> {
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(file.id(), NC_GLOBAL, name, &type, &length) != NC_NOERR || type != NC_FLOAT || length != 1)
      return std::nullopt;
    float value = 0.0f;
    if (nc_get_att_float(file.id(), NC_GLOBAL, name, &value) != NC_NOERR) return std::nullopt;
    return value;
  };
  const char* const names[] = {"profile_persistence", "profile_amounts",     "profile_mix_weight",
                               "profile_mix_light",   "profile_gamma_shape", "profile_year_sd",
                               "profile_year_ar"};

  const fs::path plain = scratch() / "plain.nc";
  written(plain, calendar, 1);
  {
    ReadBack file(plain);
    ASSERT_TRUE(file.ok());
    for (const char* name : names)
      EXPECT_NE(nc_inq_att(file.id(), NC_GLOBAL, name, nullptr, nullptr), NC_NOERR) << name;
  }

  struct Row {
    const char* name;
    ombrix::Profile profile;
    std::vector<std::pair<const char*, float>> floats;
    const char* amounts;
    const char* absent;
  };
  ombrix::Profile mixture;
  mixture.persistence = 0.45f;
  mixture.amounts = ombrix::AmountFamily::mixture;
  mixture.mix_weight = 0.7f;
  mixture.mix_light = 0.25f;
  ombrix::Profile gamma;
  gamma.amounts = ombrix::AmountFamily::gamma;
  gamma.gamma_shape = 0.8f;
  ombrix::Profile yearly = mixture;
  yearly.year_sd = 0.3f;
  yearly.year_ar = 0.5f;
  const Row rows[] = {
      {"mixture_with_yearly_factor",
       yearly,
       {{"profile_persistence", 0.45f}, {"profile_year_sd", 0.3f}, {"profile_year_ar", 0.5f}},
       "mixture",
       "profile_gamma_shape"},
      {"mixture",
       mixture,
       {{"profile_persistence", 0.45f}, {"profile_mix_weight", 0.7f}, {"profile_mix_light", 0.25f}},
       "mixture",
       "profile_gamma_shape"},
      {"gamma",
       gamma,
       {{"profile_persistence", 0.0f}, {"profile_gamma_shape", 0.8f}},
       "gamma",
       "profile_mix_weight"},
  };
  for (const Row& row : rows) {
    const fs::path path = scratch() / (std::string(row.name) + ".nc");
    NetcdfSeriesInfo info = info_for(path, calendar);
    info.profile = row.profile;
    NetcdfSeriesWriter writer = created(info);
    write_series(writer, calendar, model_years(1));
    ASSERT_TRUE(writer.finish()) << writer.failure();
    ReadBack file(path);
    ASSERT_TRUE(file.ok());
    for (const auto& [name, value] : row.floats)
      EXPECT_EQ(float_attribute(file, name), value) << row.name << " " << name;
    EXPECT_EQ(file.text(nullptr, "profile_amounts"), row.amounts) << row.name;
    EXPECT_NE(nc_inq_att(file.id(), NC_GLOBAL, row.absent, nullptr, nullptr), NC_NOERR) << row.name;
  }
}

struct Layout {
  const char* name;
  CalendarKind kind;
  std::size_t chunk;  // time steps a chunk holds: a century of the calendar
};

class LayoutTest : public NetcdfWriterTest, public testing::WithParamInterface<Layout> {};

// An unlimited time axis, each variable chunked by a century of the
// calendar, with shuffle and deflate at level 1.
TEST_P(LayoutTest, ChunksByYearWithShuffleAndDeflate) {
  const Layout& row = GetParam();
  const fs::path path = scratch() / "series.nc";
  written(path, SeriesCalendar(2000y / August / 1, row.kind), 2);
  ReadBack file(path);
  ASSERT_TRUE(file.ok());

  int format = 0;
  ASSERT_EQ(nc_inq_format(file.id(), &format), NC_NOERR);
  EXPECT_EQ(format, NC_FORMAT_NETCDF4);
  int unlimited = -1;
  int time_dim = -2;
  ASSERT_EQ(nc_inq_unlimdim(file.id(), &unlimited), NC_NOERR);
  ASSERT_EQ(nc_inq_dimid(file.id(), "time", &time_dim), NC_NOERR);
  EXPECT_EQ(unlimited, time_dim);

  // The days are shuffled before deflate, the rain is not.
  for (const auto& [name, shuffled] : {std::pair{"precip", 0}, {"time", 1}, {"time_bnds", 1}}) {
    const int var = file.var(name);
    int storage = -1;
    std::size_t chunks[2] = {0, 0};
    ASSERT_EQ(nc_inq_var_chunking(file.id(), var, &storage, chunks), NC_NOERR);
    EXPECT_EQ(storage, NC_CHUNKED) << name;
    EXPECT_EQ(chunks[0], row.chunk) << name;
    int shuffle = 0;
    int deflate = 0;
    int level = 0;
    ASSERT_EQ(nc_inq_var_deflate(file.id(), var, &shuffle, &deflate, &level), NC_NOERR);
    EXPECT_EQ(shuffle, shuffled) << name;
    EXPECT_EQ(deflate, 1) << name;
    EXPECT_EQ(level, 1) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(NetcdfSeries, LayoutTest,
                         testing::Values(Layout{"noleap", CalendarKind::noleap, 36500},
                                         Layout{"gregorian", CalendarKind::gregorian, 36524}),
                         ombrix_test::RowName());

// ---- Units -------------------------------------------------------------------

struct UnitsCase {
  const char* name;
  RainUnits units;
  const char* text;
  float mm;        // a value exact in both units
  float in_units;  // worked out by hand
};

class UnitsTest : public NetcdfWriterTest, public testing::WithParamInterface<UnitsCase> {};

// The rain is converted once from the float drawn, in double, and the units
// attribute says which units.
TEST_P(UnitsTest, WritesRainInTheUnitsItNames) {
  const UnitsCase& row = GetParam();
  EXPECT_TRUE(same_bits(NetcdfSeriesWriter::in_units(row.mm, row.units), row.in_units));

  const fs::path path = scratch() / "series.nc";
  const std::vector<float> mm =
      written(path, SeriesCalendar(2001y / August / 1, CalendarKind::noleap), 1, row.units);
  ReadBack file(path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.text("precip", "units"), row.text);
  const std::vector<float> precip = file.floats("precip");
  ASSERT_EQ(precip.size(), mm.size());
  const double divisor = row.units == RainUnits::in ? 25.4 : row.units == RainUnits::cm ? 10.0 : 1.0;
  for (std::size_t i = 0; i < mm.size(); ++i)
    ASSERT_TRUE(same_bits(precip[i], static_cast<float>(static_cast<double>(mm[i]) / divisor)))
        << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(NetcdfSeries, UnitsTest,
                         testing::Values(UnitsCase{"millimetres", RainUnits::mm, "mm", 12.5f, 12.5f},
                                         UnitsCase{"inches", RainUnits::in, "in", 254.0f, 10.0f},
                                         UnitsCase{"centimetres", RainUnits::cm, "cm", 12.5f, 1.25f}),
                         ombrix_test::RowName());

// ---- The file's life ---------------------------------------------------------

// While the series is written it has a hidden temporary name beside the final
// one; the final name appears only when finished.
TEST_F(NetcdfWriterTest, WritesUnderATemporaryNameUntilFinished) {
  const fs::path path = scratch() / "series.nc";
  const SeriesCalendar calendar(2000y / August / 1, CalendarKind::noleap);
  NetcdfSeriesWriter writer = created(info_for(path, calendar));
  write_series(writer, calendar, model_years(1));
  const std::vector<std::string> during = names_in(scratch());
  ASSERT_EQ(during.size(), 1U);
  EXPECT_EQ(during[0].rfind(".series.nc.", 0), 0U) << during[0];
  EXPECT_EQ(during[0].size(), std::string(".series.nc.XXXXXX.nc").size()) << during[0];
  EXPECT_TRUE(during[0].ends_with(".nc")) << during[0];
  ASSERT_TRUE(writer.finish()) << writer.failure();
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{"series.nc"});
  EXPECT_FALSE(writer.write_year({1, model_years(1)[0], std::nullopt}));
}

struct Leaving {
  const char* name;
  bool destroy;  // the destructor, rather than abandon(), ends the writer
};

class LeavingTest : public NetcdfWriterTest, public testing::WithParamInterface<Leaving> {};

// A writer that is not finished leaves nothing at either name.
TEST_P(LeavingTest, AnUnfinishedWriterLeavesNoFile) {
  const fs::path path = scratch() / "series.nc";
  const SeriesCalendar calendar(2000y / August / 1, CalendarKind::gregorian);
  {
    NetcdfSeriesWriter writer = created(info_for(path, calendar));
    write_series(writer, calendar, model_years(2));
    if (!GetParam().destroy) {
      writer.abandon();
      EXPECT_TRUE(names_in(scratch()).empty());
      EXPECT_FALSE(writer.finish());
    }
  }
  EXPECT_TRUE(names_in(scratch()).empty());
}

INSTANTIATE_TEST_SUITE_P(NetcdfSeries, LeavingTest,
                         testing::Values(Leaving{"abandoned", false}, Leaving{"destroyed", true}),
                         ombrix_test::RowName());

// An existing file (or a symbolic link, even dangling) is refused before
// anything is written, and stays as it is; with force it is replaced.
TEST_F(NetcdfWriterTest, RefusesAnExistingFileUnlessForced) {
  const fs::path path = scratch() / "series.nc";
  const SeriesCalendar calendar(2000y / August / 1, CalendarKind::noleap);
  ombrix_test::write_file(path, "keep me\n");
  std::string failure;
  EXPECT_FALSE(NetcdfSeriesWriter::create(info_for(path, calendar), false, failure));
  EXPECT_EQ(failure, "Error: \"" + path.string() + "\" already exists; it is left as it is");
  EXPECT_EQ(ombrix_test::read_file(path), "keep me\n");
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{"series.nc"});

  const fs::path link = scratch() / "link.nc";
  fs::create_symlink(scratch() / "nowhere.nc", link);
  failure.clear();
  EXPECT_FALSE(NetcdfSeriesWriter::create(info_for(link, calendar), false, failure));
  EXPECT_NE(failure.find("already exists"), std::string::npos) << failure;

  NetcdfSeriesWriter writer = created(info_for(path, calendar), true);
  const std::vector<float> rain = write_series(writer, calendar, model_years(1));
  ASSERT_TRUE(writer.finish()) << writer.failure();
  ReadBack file(path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.steps(), rain.size());
}

// A file that appears at the final name while the series is written is not
// replaced either: finish() fails and removes its own file.
TEST_F(NetcdfWriterTest, KeepsAFileThatAppearsWhileWriting) {
  const fs::path path = scratch() / "series.nc";
  const SeriesCalendar calendar(2000y / August / 1, CalendarKind::noleap);
  NetcdfSeriesWriter writer = created(info_for(path, calendar));
  write_series(writer, calendar, model_years(1));
  ombrix_test::write_file(path, "someone else's\n");
  EXPECT_FALSE(writer.finish());
  EXPECT_EQ(writer.failure(),
            "Error: \"" + path.string() + "\" appeared while it was written; it is left as it is");
  EXPECT_EQ(ombrix_test::read_file(path), "someone else's\n");
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{"series.nc"});
}

// A folder that cannot take the temporary file is reported, naming the file.
TEST_F(NetcdfWriterTest, ReportsAFolderThatDoesNotExist) {
  const fs::path path = scratch() / "missing" / "series.nc";
  std::string failure;
  EXPECT_FALSE(NetcdfSeriesWriter::create(
      info_for(path, SeriesCalendar(2000y / August / 1, CalendarKind::noleap)), false, failure));
  EXPECT_EQ(failure,
            "Error: cannot create a temporary file for \"" + path.string() + "\": No such file or directory");
}

// --institution and --references reach a single file's global attributes,
// and a file without them has neither.
TEST_F(NetcdfWriterTest, WritesTheInstitutionAndReferencesWhenGiven) {
  const SeriesCalendar calendar(2000y / January / 1, CalendarKind::noleap);
  for (const bool given : {false, true}) {
    const fs::path path = scratch() / (given ? "given.nc" : "plain.nc");
    NetcdfSeriesInfo info = info_for(path, calendar);
    if (given) {
      info.institution = "Example University";
      info.references = "https://example.org/ombrix";
    }
    NetcdfSeriesWriter writer = created(info);
    write_series(writer, calendar, model_years(1));
    ASSERT_TRUE(writer.finish()) << writer.failure();
    const ReadBack file(path);
    EXPECT_EQ(file.text(nullptr, "institution"),
              given ? std::optional<std::string>("Example University") : std::nullopt);
    EXPECT_EQ(file.text(nullptr, "references"),
              given ? std::optional<std::string>("https://example.org/ombrix") : std::nullopt);
  }
}

// ---- One file for an ensemble ----------------------------------------------

// The lengths of a variable's dimensions, by name, in order.
std::vector<std::pair<std::string, std::size_t>> dims_of(const ReadBack& file, const char* variable) {
  int count = 0;
  std::vector<std::pair<std::string, std::size_t>> dims;
  const int var = file.var(variable);
  EXPECT_EQ(nc_inq_varndims(file.id(), var, &count), NC_NOERR);
  std::vector<int> ids(static_cast<std::size_t>(count));
  EXPECT_EQ(nc_inq_vardimid(file.id(), var, ids.data()), NC_NOERR);
  for (const int id : ids) {
    char name[NC_MAX_NAME + 1] = {};
    std::size_t length = 0;
    EXPECT_EQ(nc_inq_dim(file.id(), id, name, &length), NC_NOERR);
    dims.emplace_back(name, length);
  }
  return dims;
}

// Every value of a variable, as floats (precip) or ints.
template <class T>
std::vector<T> all_values(const ReadBack& file, const char* variable) {
  std::size_t total = 1;
  for (const auto& dim : dims_of(file, variable)) total *= dim.second;
  std::vector<T> values(total);
  if constexpr (std::is_same_v<T, float>)
    EXPECT_EQ(nc_get_var_float(file.id(), file.var(variable), values.data()), NC_NOERR);
  else if constexpr (std::is_same_v<T, int>)
    EXPECT_EQ(nc_get_var_int(file.id(), file.var(variable), values.data()), NC_NOERR);
  else
    EXPECT_EQ(nc_get_var_double(file.id(), file.var(variable), values.data()), NC_NOERR);
  return values;
}

// The series of unit (station, realization) of an ensemble file: precip is
// (time[, realization][, station]), a dimension of length 1 left out.
std::vector<float> unit_series(const ReadBack& file, std::size_t station, std::size_t realization) {
  const std::vector<float> all = all_values<float>(file, "precip");
  std::size_t realizations = 1;
  std::size_t stations = 1;
  for (const auto& [name, length] : dims_of(file, "precip")) {
    if (name == "realization") realizations = length;
    if (name == "station") stations = length;
  }
  std::vector<float> series;
  for (std::size_t t = 0; t < all.size() / (realizations * stations); ++t)
    series.push_back(all[(t * realizations + realization) * stations + station]);
  return series;
}

// The station ids of the file's char station variable.
std::vector<std::string> station_ids(const ReadBack& file) {
  const auto dims = dims_of(file, "station");
  const std::size_t length = dims.back().second;
  std::vector<char> text(length * (dims.size() == 2 ? dims.front().second : 1));
  EXPECT_EQ(nc_get_var_text(file.id(), file.var("station"), text.data()), NC_NOERR);
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < text.size(); at += length)
    ids.emplace_back(text.data() + at, strnlen(text.data() + at, length));
  return ids;
}

NetcdfEnsembleInfo ensemble_info(const fs::path& path, const SeriesCalendar& calendar, int years,
                                 std::size_t stations, std::uint64_t realizations) {
  NetcdfEnsembleInfo info{path.string(),
                          calendar,
                          RainUnits::mm,
                          years,
                          {},
                          realizations,
                          "ombrix 0.1.0 --sites=sites.csv --seed=1"};
  for (std::size_t s = 0; s < stations; ++s) info.stations.push_back({"site" + std::to_string(s) + "x"});
  return info;
}

// A unit's own rain: each (station, realization) draws from its own seed, so
// a value in the wrong slab shows.
std::vector<DaySeries> unit_years(int years, std::size_t station, std::uint64_t realization) {
  RAINPARAMETERS parameters(400 + 100 * static_cast<int>(station), 0.0f);
  Ombrix generator(&parameters, 1 + static_cast<std::uint32_t>(10 * station + realization));
  std::vector<DaySeries> out(static_cast<std::size_t>(years));
  for (DaySeries& year : out) {
    generator.drawYear();
    year = ombrix::year_rain(generator);
  }
  return out;
}

struct EnsembleLayout {
  const char* name;
  std::size_t stations;
  std::uint64_t realizations;
  CalendarKind kind;
  int years;
  // precip's dimensions, the left-out ones of length 1 absent.
  std::vector<std::pair<std::string, std::size_t>> dims;
};

class EnsembleLayoutTest : public NetcdfWriterTest, public testing::WithParamInterface<EnsembleLayout> {};

// A unit's years as its writer takes them, and the values they put in the
// file: the leap day after the day it follows.
struct UnitYears {
  std::vector<DaySeries> rain;
  std::vector<std::optional<ombrix::LeapDay>> leaps;
  std::vector<float> values;
};

UnitYears unit_input(const SeriesCalendar& calendar, int years, std::size_t station,
                     std::uint64_t realization) {
  UnitYears out{unit_years(years, station, realization), {}, {}};
  for (int y = 0; y < years; ++y) {
    std::optional<ombrix::LeapDay> leap;
    if (const std::optional<int> after = calendar.leap_day_after(y))
      leap = ombrix::LeapDay{*after, leap_rain(y)};
    for (int day = 0; day < days_in_year; ++day) {
      out.values.push_back(out.rain[static_cast<std::size_t>(y)][ombrix::day_index(day)]);
      if (leap && leap->after == day) out.values.push_back(leap->rain);
    }
    out.leaps.push_back(leap);
  }
  return out;
}

// Writes a unit's years and finishes it; false at the first refusal.
bool write_unit(NetcdfEnsembleWriter::Unit& unit, const UnitYears& input) {
  for (std::size_t y = 0; y < input.rain.size(); ++y)
    if (!unit.write_year({static_cast<int>(y), input.rain[y], input.leaps[y]})) return false;
  return unit.finish();
}

// Units started all at once on threads of their own, the last first, so
// that their chunks are ready in any order, each land in their own slab:
// every value bit for bit the rain the unit drew, the time axis that of a
// single file of the same calendar and start, the ids and realizations in
// order.
TEST_P(EnsembleLayoutTest, EveryUnitIsInItsOwnSlab) {
  const EnsembleLayout& row = GetParam();
  const fs::path path = scratch() / "ensemble.nc";
  const SeriesCalendar calendar(2003y / August / 1, row.kind);
  std::string failure;
  std::optional<NetcdfEnsembleWriter> writer = NetcdfEnsembleWriter::create(
      ensemble_info(path, calendar, row.years, row.stations, row.realizations), false, failure);
  ASSERT_TRUE(writer) << failure;
  std::vector<std::pair<std::size_t, std::uint64_t>> ids;
  std::vector<UnitYears> inputs;
  for (std::size_t s = row.stations; s-- > 0;)
    for (std::uint64_t r = row.realizations; r-- > 0;) {
      ids.emplace_back(s, r);
      inputs.push_back(unit_input(calendar, row.years, s, r));
    }
  std::vector<char> written_ok(ids.size(), 0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t u = 0; u < ids.size(); ++u)
      threads.emplace_back([&, u] {
        NetcdfEnsembleWriter::Unit unit = writer->unit(ids[u].first, ids[u].second);
        written_ok[u] = write_unit(unit, inputs[u]) ? 1 : 0;
      });
  }
  for (std::size_t u = 0; u < ids.size(); ++u) ASSERT_TRUE(written_ok[u]) << u << ": " << writer->failure();
  ASSERT_TRUE(writer->finish()) << writer->failure();
  std::vector<std::vector<float>> expected;
  for (const UnitYears& input : inputs) expected.push_back(input.values);

  // The single file of the same calendar and years, for its time axis.
  const fs::path single = scratch() / "single.nc";
  written(single, calendar, row.years);
  const ReadBack one(single);
  ReadBack file(path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(dims_of(file, "precip"), row.dims);
  EXPECT_EQ(all_values<int>(file, "time"), all_values<int>(one, "time"));
  EXPECT_EQ(all_values<int>(file, "time_bnds"), all_values<int>(one, "time_bnds"));
  for (std::size_t u = 0; u < ids.size(); ++u) {
    const std::vector<float> got = unit_series(file, ids[u].first, ids[u].second);
    ASSERT_EQ(got.size(), expected[u].size());
    for (std::size_t t = 0; t < got.size(); ++t)
      ASSERT_TRUE(same_bits(got[t], expected[u][t]))
          << "station " << ids[u].first << " realization " << ids[u].second << " step " << t;
  }
  std::vector<std::string> names;
  for (std::size_t s = 0; s < row.stations; ++s) names.push_back("site" + std::to_string(s) + "x");
  EXPECT_EQ(station_ids(file), names);
  std::vector<int> numbers(row.realizations);
  for (std::size_t r = 0; r < numbers.size(); ++r) numbers[r] = static_cast<int>(r);
  EXPECT_EQ(all_values<int>(file, "realization"), numbers);
  EXPECT_EQ(file.text(nullptr, "featureType"), "timeSeries");
  EXPECT_EQ(file.text("station", "cf_role"), "timeseries_id");
}

// 2003-08-01 on: 29 February 2004 falls in year 0 and 2008 in year 4; 250
// years pass a century chunk of either calendar, so a unit's series spans
// chunks and ends in a part of one.
INSTANTIATE_TEST_SUITE_P(
    NetcdfEnsemble, EnsembleLayoutTest,
    testing::Values(
        EnsembleLayout{"one_unit", 1, 1, CalendarKind::noleap, 3, {{"time", 1095}}},
        EnsembleLayout{"realizations_of_one_site",
                       1,
                       3,
                       CalendarKind::gregorian,
                       5,
                       {{"time", 1827}, {"realization", 3}}},
        EnsembleLayout{
            "sites_of_one_realization", 4, 1, CalendarKind::noleap, 2, {{"time", 730}, {"station", 4}}},
        EnsembleLayout{"sites_by_realizations",
                       3,
                       2,
                       CalendarKind::gregorian,
                       5,
                       {{"time", 1827}, {"realization", 2}, {"station", 3}}},
        EnsembleLayout{"centuries",
                       2,
                       2,
                       CalendarKind::gregorian,
                       250,
                       {{"time", 91311}, {"realization", 2}, {"station", 2}}}),
    ombrix_test::RowName{});

// Writes every unit, in rank order, as `jobs` threads each taking the next
// unit when free (the driver's way), into `path`; the file's bytes, or empty
// on a failure.
std::string ensemble_bytes(const fs::path& path, const SeriesCalendar& calendar, const EnsembleLayout& row,
                           const std::vector<UnitYears>& inputs, unsigned jobs) {
  std::string failure;
  std::optional<NetcdfEnsembleWriter> writer = NetcdfEnsembleWriter::create(
      ensemble_info(path, calendar, row.years, row.stations, row.realizations), false, failure);
  if (!writer) return {};
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  const auto worker = [&] {
    for (std::size_t u = next++; u < inputs.size(); u = next++) {
      NetcdfEnsembleWriter::Unit unit = writer->unit(u / row.realizations, u % row.realizations);
      if (!write_unit(unit, inputs[u])) failed = true;
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
  }
  if (failed || !writer->finish()) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EnsembleBytesTest : public NetcdfWriterTest, public testing::WithParamInterface<EnsembleLayout> {};

// The file's bytes are the same whatever the number of threads: its chunks
// reach netCDF in one order. 1000 years are more centuries than a waiting
// unit keeps, so units wait in the middle of their years as well as at their
// end.
TEST_P(EnsembleBytesTest, TheFileIsTheSameOnAnyNumberOfThreads) {
  const EnsembleLayout& row = GetParam();
  const SeriesCalendar calendar(1990y / March / 1, row.kind);
  std::vector<UnitYears> inputs;
  for (std::size_t s = 0; s < row.stations; ++s)
    for (std::uint64_t r = 0; r < row.realizations; ++r)
      inputs.push_back(unit_input(calendar, row.years, s, r));
  const auto bytes_with = [&](unsigned jobs) {
    const fs::path folder = scratch() / ("jobs" + std::to_string(jobs));
    fs::create_directories(folder);
    return ensemble_bytes(folder / "ensemble.nc", calendar, row, inputs, jobs);
  };
  const std::string serial = bytes_with(1);
  ASSERT_FALSE(serial.empty());
  for (const unsigned jobs : {2U, 3U, 8U}) {
    const std::string parallel = bytes_with(jobs);
    ASSERT_EQ(parallel.size(), serial.size()) << jobs << " threads";
    const auto differ = std::ranges::mismatch(parallel, serial).in1 - parallel.begin();
    EXPECT_EQ(differ, static_cast<std::ptrdiff_t>(serial.size())) << jobs << " threads: first differing byte";
  }
}

INSTANTIATE_TEST_SUITE_P(
    NetcdfEnsemble, EnsembleBytesTest,
    testing::Values(EnsembleLayout{"sites_by_realizations_gregorian", 3, 2, CalendarKind::gregorian, 250, {}},
                    EnsembleLayout{"sites_noleap", 5, 1, CalendarKind::noleap, 120, {}},
                    EnsembleLayout{
                        "realizations_past_the_kept_centuries_noleap", 1, 4, CalendarKind::noleap, 1000, {}},
                    EnsembleLayout{"sites_by_realizations_past_the_kept_centuries_gregorian",
                                   2,
                                   2,
                                   CalendarKind::gregorian,
                                   1000,
                                   {}}),
    ombrix_test::RowName{});

// Units waiting for their turn end, refused, when the unit before them
// fails, is given up or the file is abandoned (a stop signal), and nothing
// is left at either name. They write more centuries than they may keep, so
// they cannot end by themselves before the head.
TEST_F(NetcdfWriterTest, UnitsWaitingForTheirTurnEndWhenTheHeadEnds) {
  const SeriesCalendar calendar(2000y / January / 1, CalendarKind::noleap);
  const int years = 1000;
  enum class End { short_of_days, given_up, file_abandoned };
  const struct {
    const char* name;
    End end;
    const char* failure;  // after "Error: cannot write "PATH": "
  } cases[] = {
      {"head_short_of_days", End::short_of_days, "a unit has fewer days than the run"},
      {"head_given_up", End::given_up, "4 of its units were not written"},
      {"file_abandoned", End::file_abandoned, ""},
  };
  std::vector<UnitYears> inputs;
  for (std::uint64_t r = 0; r < 4; ++r) inputs.push_back(unit_input(calendar, years, 0, r));
  for (const auto& c : cases) {
    const fs::path path = scratch() / "ensemble.nc";
    std::string failure;
    std::optional<NetcdfEnsembleWriter> writer =
        NetcdfEnsembleWriter::create(ensemble_info(path, calendar, years, 1, 4), false, failure);
    ASSERT_TRUE(writer) << failure;
    std::vector<char> refused(4, 0);
    {
      // The head ends (given up, at the latest) before the others are joined.
      std::vector<std::jthread> others;
      NetcdfEnsembleWriter::Unit head = writer->unit(0, 0);
      for (std::uint64_t r = 1; r < 4; ++r)
        others.emplace_back([&, r] {
          NetcdfEnsembleWriter::Unit unit = writer->unit(0, r);
          refused[r] = write_unit(unit, inputs[r]) ? 0 : 1;
        });
      for (int y = 0; y < years - 100; ++y)
        ASSERT_TRUE(head.write_year({y, inputs[0].rain[static_cast<std::size_t>(y)], {}})) << c.name;
      if (c.end == End::short_of_days) {
        EXPECT_FALSE(head.finish()) << c.name;
      } else if (c.end == End::given_up) {
        head.abandon();
      } else {
        writer->abandon();
      }
    }
    EXPECT_EQ(refused, (std::vector<char>{0, 1, 1, 1})) << c.name;
    EXPECT_FALSE(writer->finish()) << c.name;
    const std::string expected =
        *c.failure == '\0' ? std::string() : "Error: cannot write \"" + path.string() + "\": " + c.failure;
    EXPECT_EQ(writer->failure(), expected) << c.name;
    EXPECT_EQ(names_in(scratch()), std::vector<std::string>{}) << c.name;
  }
}

// Whatever goes wrong, nothing is left at either name: a unit short of the
// run's days, a unit never written, a unit with more days, or the writer
// abandoned (a stop signal) with every unit in.
TEST_F(NetcdfWriterTest, AnEnsembleFileThatFailsLeavesNothing) {
  const SeriesCalendar calendar(2000y / January / 1, CalendarKind::noleap);
  const struct {
    const char* name;
    int years_written;  // by unit 0; unit 1 writes the run's 2
    bool second_unit;
    bool abandon;
    const char* failure;  // after "Error: cannot write "PATH": "
  } cases[] = {
      {"short_unit", 1, true, false, "a unit has fewer days than the run"},
      {"long_unit", 3, true, false, "a unit has more days than the run"},
      {"missing_unit", 2, false, false, "1 of its units were not written"},
      {"abandoned", 2, true, true, ""},
  };
  for (const auto& c : cases) {
    const fs::path path = scratch() / "ensemble.nc";
    std::string failure;
    std::optional<NetcdfEnsembleWriter> writer =
        NetcdfEnsembleWriter::create(ensemble_info(path, calendar, 2, 2, 1), false, failure);
    ASSERT_TRUE(writer) << failure;
    NetcdfEnsembleWriter::Unit first = writer->unit(0, 0);
    const std::vector<DaySeries> rain = unit_years(c.years_written, 0, 0);
    for (int y = 0; y < c.years_written; ++y)
      (void)first.write_year({y, rain[static_cast<std::size_t>(y)], {}});
    (void)first.finish();
    if (c.second_unit) {
      // Refused once the first unit has failed the file: the results are not the point.
      NetcdfEnsembleWriter::Unit second = writer->unit(1, 0);
      const std::vector<DaySeries> more = unit_years(2, 1, 0);
      for (int y = 0; y < 2; ++y) (void)second.write_year({y, more[static_cast<std::size_t>(y)], {}});
      (void)second.finish();
    }
    if (c.abandon) writer->abandon();
    EXPECT_FALSE(writer->finish()) << c.name;
    const std::string expected =
        *c.failure == '\0' ? std::string() : "Error: cannot write \"" + path.string() + "\": " + c.failure;
    EXPECT_EQ(writer->failure(), expected) << c.name;
    EXPECT_EQ(names_in(scratch()), std::vector<std::string>{}) << c.name;
  }
}

// An ensemble file is refused over an existing one unless forced, as a single file is.
TEST_F(NetcdfWriterTest, AnEnsembleFileRefusesAnExistingFile) {
  const fs::path path = scratch() / "ensemble.nc";
  { std::ofstream(path) << "kept"; }
  std::string failure;
  const SeriesCalendar calendar(2000y / January / 1, CalendarKind::noleap);
  EXPECT_FALSE(NetcdfEnsembleWriter::create(ensemble_info(path, calendar, 1, 1, 2), false, failure));
  EXPECT_EQ(failure, "Error: \"" + path.string() + "\" already exists; it is left as it is");
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{"ensemble.nc"});
}

// ncdump, netCDF's own reader, reads the header.
TEST_F(NetcdfWriterTest, NcdumpReadsTheHeader) {
#ifndef OMBRIX_NCDUMP
  GTEST_SKIP() << "ncdump (netcdf-bin) was not found at configure time";
#else
  const fs::path path = scratch() / "series.nc";
  // 2003-08-01 to 2004-07-31: a year with 29 February.
  written(path, SeriesCalendar(2003y / August / 1, CalendarKind::gregorian), 1);
  ombrix_test::ChildSpec ncdump;
  ncdump.argv = {OMBRIX_NCDUMP, "-h", path.string()};
  ncdump.directory = scratch();
  ncdump.streams = scratch();
  const ombrix_test::ChildResult result = ombrix_test::run_child(ncdump);
  EXPECT_EQ(result.status, 0) << result.err;
  for (const char* line : {"time = UNLIMITED ; // (366 currently)", "float precip(time) ;",
                           "int time(time) ;", "int time_bnds(time, nv) ;", "char station(name_strlen) ;",
                           ":Conventions = \"CF-1.8\" ;", "time:calendar = \"standard\" ;"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
#endif
}

// cdo, which needs a latitude and a longitude to see a station's series,
// lists every day's date and rain: the dates of the calendar, the values the
// writer was given (cdo prints six significant digits).
TEST_F(NetcdfWriterTest, CdoListsTheDatesAndValues) {
#ifndef OMBRIX_CDO
  GTEST_SKIP() << "cdo was not found at configure time";
#else
  const fs::path path = scratch() / "placed.nc";
  // 2003-08-01 to 2005-07-31: 29 February 2004 is step 212.
  const SeriesCalendar calendar(2003y / August / 1, CalendarKind::gregorian);
  NetcdfSeriesInfo info = info_for(path, calendar);
  info.lat = 47.45;
  info.lon = -122.31;
  NetcdfSeriesWriter writer = created(info);
  const std::vector<float> rain = write_series(writer, calendar, model_years(2));
  ASSERT_TRUE(writer.finish()) << writer.failure();
  ombrix_test::ChildSpec cdo;
  cdo.argv = {OMBRIX_CDO, "-s", "outputtab,date,value", path.string()};
  cdo.directory = scratch();
  cdo.streams = scratch();
  const ombrix_test::ChildResult result = ombrix_test::run_child(cdo);
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);  // "#      date    value"
  std::vector<std::pair<std::string, double>> rows;
  char date[16] = {};
  double value = 0.0;
  while (std::getline(lines, line))
    if (std::sscanf(line.c_str(), "%15s %lf", date, &value) == 2) rows.emplace_back(date, value);
  ASSERT_EQ(rows.size(), rain.size()) << result.out.substr(0, 200);
  EXPECT_EQ(rows.front().first, "2003-08-01");
  EXPECT_EQ(rows[212].first, "2004-02-29");
  EXPECT_EQ(rows.back().first, "2005-07-31");
  for (std::size_t i = 0; i < rows.size(); ++i)
    ASSERT_NEAR(rows[i].second, rain[i], 5e-6 * std::max(1.0, static_cast<double>(rain[i]))) << rows[i].first;
#endif
}

// ---- An ensemble's one file, made by the program ----------------------------

const std::string three_sites =
    "site_id,map,factor,lat,lon,elev\n"
    "north,500,0,47.45,-122.31,131\n"
    "south_ridge,750,0.1,46.1,-121.0,250.5\n"
    "east,300,,45.0,-119.5,12\n";

class EnsembleRun : public NetcdfWriterTest {
protected:
  // Where the runs go: nothing else is there.
  fs::path work() const {
    fs::create_directories(scratch() / "work");
    return scratch() / "work";
  }
  ombrix_test::ChildSpec program(const std::vector<std::string>& arguments) const {
    ombrix_test::ChildSpec spec;
    spec.argv.emplace_back(OMBRIX_EXE);
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.directory = work();
    spec.streams = scratch();  // its "stdin" file, apart from the files the run makes
    return spec;
  }
  ombrix_test::ChildResult run(const std::vector<std::string>& arguments) const {
    return ombrix_test::run_child(program(arguments));
  }
  std::string sites() const {
    std::ofstream(work() / "sites.csv") << three_sites;
    return "--sites=" + (work() / "sites.csv").string();
  }
};

// Each unit's series in the one file is, bit for bit, what its own file of
// the folder holds, with one job or three; the stations are the table's ids
// and places, in its order.
TEST_F(EnsembleRun, OneFileHoldsWhatEachUnitsOwnFileHolds) {
  const std::vector<std::string> common = {sites(),
                                           "--realizations=2",
                                           "--seed=9",
                                           "--format=netcdf",
                                           "--start=1999-03-01",
                                           "--calendar=gregorian",
                                           "--units=in",
                                           "12"};
  const auto with = [&common](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  for (const auto& arguments : {with({"--output=units"}), with({"--output=one.nc", "--jobs=1"}),
                                with({"--output=three.nc", "--jobs=3"})}) {
    const ombrix_test::ChildResult r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Finished\n");
  }
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"one.nc", "sites.csv", "three.nc", "units"}));
  const std::vector<std::string> ids = {"north", "south_ridge", "east"};
  for (const char* name : {"one.nc", "three.nc"}) {
    ReadBack file(work() / name);
    ASSERT_TRUE(file.ok()) << name;
    EXPECT_EQ(station_ids(file), ids) << name;
    EXPECT_EQ(all_values<double>(file, "lat"), (std::vector<double>{47.45, 46.1, 45.0})) << name;
    EXPECT_EQ(all_values<double>(file, "alt"), (std::vector<double>{131, 250.5, 12})) << name;
    EXPECT_EQ(file.text("precip", "units"), "in") << name;
    for (std::size_t s = 0; s < ids.size(); ++s)
      for (std::size_t r = 0; r < 2; ++r) {
        const std::string unit = ids[s] + "_r" + std::to_string(r) + ".nc";
        const ReadBack own(work() / "units" / unit);
        ASSERT_TRUE(own.ok()) << unit;
        EXPECT_EQ(all_values<int>(file, "time"), all_values<int>(own, "time")) << unit;
        const std::vector<float> expected = own.floats("precip");
        const std::vector<float> got = unit_series(file, s, r);
        ASSERT_EQ(got.size(), expected.size()) << name << " " << unit;
        for (std::size_t t = 0; t < got.size(); ++t)
          ASSERT_TRUE(same_bits(got[t], expected[t])) << name << " " << unit << " step " << t;
      }
  }
}

// The one file's bytes are the same for any --jobs, for a table of sites by
// realizations and for realizations of one site past the centuries a waiting
// unit keeps, in either calendar. Run in this process, so that the history
// line (which names --jobs) is the same for every run.
TEST_F(EnsembleRun, TheFileIsTheSameForAnyJobs) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"sites_by_realizations_gregorian",
       {sites(), "--realizations=2", "--calendar=gregorian", "--start=1999-03-01", "250"}},
      {"realizations_noleap", {"--realizations=5", "--calendar=noleap", "--start=2000-01-01", "1000", "500"}},
  };
  for (const auto& c : cases) {
    std::string serial;
    for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=3", "--jobs=8"}) {
      const fs::path path = work() / (std::string(c.name) + jobs + ".nc");
      std::vector<std::string> arguments = {"--seed=9", "--format=netcdf", jobs, "--output=" + path.string()};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      ombrix::RunEnvironment environment;
      environment.history = "2000-01-01T00:00:00Z: ombrix";
      std::istringstream in;
      std::ostringstream out;
      std::ostringstream err;
      ASSERT_EQ(ombrix::run_program(arguments, in, out, err, environment), 0) << c.name << jobs << err.str();
      std::ifstream file(path, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      if (serial.empty()) serial = bytes;
      ASSERT_EQ(bytes.size(), serial.size()) << c.name << " " << jobs;
      const auto differ = std::ranges::mismatch(bytes, serial).in1 - bytes.begin();
      EXPECT_EQ(differ, static_cast<std::ptrdiff_t>(serial.size()))
          << c.name << " " << jobs << ": first differing byte";
    }
  }
}

// What belongs to a folder of files, a station for several sites and a file
// already at the name are refused before anything is drawn, in one line,
// with nothing written.
TEST_F(EnsembleRun, RefusesWhatOneFileCannotTake) {
  std::ofstream(work() / "there.nc") << "kept";
  const std::vector<std::string> common = {"--seed=9", "--format=netcdf", "--start=2000-01-01"};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {"shard",
       {"--realizations=4", "--shard=0/2", "--output=all.nc", "3", "500"},
       "Error: option --shard goes with a folder of files, not with one NetCDF file (--output=FILE.nc)."},
      {"skip_existing",
       {"--realizations=4", "--skip-existing", "--output=all.nc", "3", "500"},
       "Error: option --skip-existing goes with a folder of files, not with one NetCDF file "
       "(--output=FILE.nc)."},
      {"name_template",
       {"--realizations=4", "--name-template={site}.{ext}", "--output=all.nc", "3", "500"},
       "Error: option --name-template goes with a folder of files, not with one NetCDF file "
       "(--output=FILE.nc)."},
      {"station_of_sites",
       {sites(), "--station=ONE", "--output=all.nc", "3"},
       "Error: option --station names one station: a file of several sites names each by its site id."},
      {"existing",
       {"--realizations=2", "--output=there.nc", "3", "500"},
       "Error: \"there.nc\" exists; give --force to replace it."},
      {"institution_with_tsv",
       {"--realizations=2", "--format=tsv", "--institution=Somewhere", "--output=units", "3", "500"},
       "Error: options --institution and --references go with --format=netcdf."},
      {"references_on_two_lines",
       {"--realizations=2", "--references=one\ntwo", "--output=all.nc", "3", "500"},
       "Error: option --references takes one line of printable text, at most 1000 bytes."},
      {"institution_too_long",
       {"--realizations=2", "--institution=" + std::string(1001, 'x'), "--output=all.nc", "3", "500"},
       "Error: option --institution takes one line of printable text, at most 1000 bytes."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ombrix_test::ChildResult r = run(arguments);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.error + "\n") << c.name;
    EXPECT_EQ(names_in(work()), (std::vector<std::string>{"sites.csv", "there.nc"})) << c.name;
  }
}

// A stop signal while the units are drawn leaves no file, nor its temporary
// file, and the process ends of the signal, with units waiting for their
// turn (3000 years are more centuries than a waiting unit keeps) woken.
TEST_F(EnsembleRun, AStoppedRunLeavesNoFile) {
  for (const char* jobs : {"--jobs=2", "--jobs=8"}) {
    ombrix_test::ChildSpec spec =
        program({"--realizations=64", "--seed=9", "--format=netcdf", "--start=2000-01-01", jobs,
                 "--progress=jsonl", "--output=all.nc", "3000", "500"});
    ombrix_test::Child child = ombrix_test::start_child(spec);
    ASSERT_GT(child.pid, 0);
    // The first unit's end: the file is made and being filled.
    ombrix_test::read_until(child, "\"unit\"", true, 60.0);
    ::kill(child.pid, SIGTERM);
    const ombrix_test::ChildResult r = ombrix_test::wait_child(child);
    ASSERT_EQ(r.status, 128 + SIGTERM) << jobs << ": the run ended before it could be stopped: " << r.err;
    EXPECT_EQ(r.out, "") << jobs;
    EXPECT_EQ(names_in(work()), std::vector<std::string>{}) << jobs;
  }
}

// A file that outgrows what the system lets it have (RLIMIT_FSIZE, as a
// full disk would stop it) fails the run with one line, status 3, and leaves
// nothing, with one job or several.
TEST_F(EnsembleRun, AFileThatCannotGrowLeavesNothing) {
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    ombrix_test::ChildSpec spec = program({"--realizations=8", "--seed=3", "--format=netcdf",
                                           "--start=2000-01-01", jobs, "--output=all.nc", "1000", "500"});
    spec.file_size_limit = 64 * 1024;  // the file takes about 2 MB
    spec.ignored_signals = {SIGXFSZ};
    const ombrix_test::ChildResult r = ombrix_test::run_child(spec);
    EXPECT_EQ(r.status, 3) << jobs << ": " << r.err;
    EXPECT_EQ(r.out, "") << jobs;
    const std::vector<std::string> lines = ombrix_test::lines_of(r.err);
    ASSERT_EQ(lines.size(), 1U) << jobs << ": " << r.err;
    EXPECT_TRUE(lines[0].starts_with("Error: cannot write \"all.nc\": ")) << lines[0];
    EXPECT_EQ(names_in(work()), std::vector<std::string>{}) << jobs;
  }
}

// The profile is recorded when every site shares it, as a single file
// records its own; sites of different profiles are said to differ.
TEST_F(EnsembleRun, RecordsTheProfileTheSitesShare) {
  const struct {
    const char* name;
    const char* table;
    bool differ;  // the comment says so
    bool persistence;
  } cases[] = {
      {"original", "site_id,map\na,500\nb,600\n", false, false},
      {"shared", "site_id,map,persistence\na,500,0.3\nb,600,0.3\n", false, true},
      {"different", "site_id,map,persistence\na,500,0.3\nb,600,0.2\n", true, false},
  };
  for (const auto& c : cases) {
    std::ofstream(work() / "profiles.csv") << c.table;
    fs::remove(work() / "profiles.nc");
    const ombrix_test::ChildResult r =
        run({"--sites=profiles.csv", "--seed=4", "--format=netcdf", "--start=2000-01-01", "--lat=1",
             "--lon=2", "--elev=3", "--output=profiles.nc", "2"});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const ReadBack file(work() / "profiles.nc");
    const std::string comment = file.text(nullptr, "comment").value_or("");
    EXPECT_EQ(comment.ends_with("the stations' profiles differ"), c.differ) << c.name << ": " << comment;
    nc_type type = NC_NAT;
    std::size_t length = 0;
    EXPECT_EQ(nc_inq_att(file.id(), NC_GLOBAL, "profile_persistence", &type, &length) == NC_NOERR,
              c.persistence)
        << c.name;
  }
}

// The header of an ensemble's file, as ncdump shows it, is the golden one:
// the layout, the places, the ids and the attributes --institution and
// --references add. (The history's time stamp and the version are replaced.)
TEST_F(EnsembleRun, NcdumpShowsTheEnsembleHeader) {
#ifndef OMBRIX_NCDUMP
  GTEST_SKIP() << "ncdump (netcdf-bin) was not found at configure time";
#else
  const ombrix_test::ChildResult made =
      run({sites(), "--realizations=2", "--seed=9", "--format=netcdf", "--start=2000-01-01",
           "--institution=Ombrix test suite, Example University", "--references=https://example.org/ombrix",
           "--output=ensemble.nc", "2"});
  ASSERT_EQ(made.status, 0) << made.err;
  ombrix_test::ChildSpec ncdump;
  ncdump.argv = {OMBRIX_NCDUMP, "-h", "ensemble.nc"};
  ncdump.directory = work();
  ncdump.streams = scratch();
  const ombrix_test::ChildResult result = ombrix_test::run_child(ncdump);
  ASSERT_EQ(result.status, 0) << result.err;
  std::string header;
  for (std::string line : ombrix_test::lines_of(result.out)) {
    if (const std::size_t at = line.find(":history = \""); at != std::string::npos)
      line = line.substr(0, at) + ":history = \"TIME: " + line.substr(line.find(": ombrix ") + 2);
    for (std::size_t at = line.find(OMBRIX_VERSION_TEXT); at != std::string::npos;
         at = line.find(OMBRIX_VERSION_TEXT, at))
      line.replace(at, std::string_view(OMBRIX_VERSION_TEXT).size(), "VERSION");
    const std::string scratch_text = work().string() + "/";
    for (std::size_t at = line.find(scratch_text); at != std::string::npos; at = line.find(scratch_text, at))
      line.erase(at, scratch_text.size());
    header += line + "\n";
  }
  EXPECT_TRUE(
      ombrix_test::matches_golden(header, fs::path(OMBRIX_GOLDEN_DIR) / "netcdf_ensemble_header.txt"));
#endif
}

// cdo reads a file of several sites as points, each with its place: every
// day of every station, its rain what the file holds (cdo prints six
// significant digits).
TEST_F(EnsembleRun, CdoListsEveryStationsDays) {
#ifndef OMBRIX_CDO
  GTEST_SKIP() << "cdo was not found at configure time";
#else
  const ombrix_test::ChildResult made = run({sites(), "--seed=9", "--format=netcdf", "--start=2003-08-01",
                                             "--calendar=gregorian", "--output=sites.nc", "2"});
  ASSERT_EQ(made.status, 0) << made.err;
  ombrix_test::ChildSpec cdo;
  cdo.argv = {OMBRIX_CDO, "-s", "outputtab,date,lon,lat,value", "sites.nc"};
  cdo.directory = work();
  cdo.streams = scratch();
  const ombrix_test::ChildResult result = ombrix_test::run_child(cdo);
  ASSERT_EQ(result.status, 0) << result.err;
  const ReadBack file(work() / "sites.nc");
  const std::vector<double> lon = {-122.31, -121.0, -119.5};
  const std::vector<double> lat = {47.45, 46.1, 45.0};
  std::vector<std::tuple<std::string, double, double, double>> rows;
  std::istringstream lines(result.out);
  std::string line;
  char date[16] = {};
  double x = 0.0;
  double y = 0.0;
  double value = 0.0;
  while (std::getline(lines, line))
    if (std::sscanf(line.c_str(), "%15s %lf %lf %lf", date, &x, &y, &value) == 4)
      rows.emplace_back(date, x, y, value);
  ASSERT_EQ(rows.size(), 3 * 731U) << result.out.substr(0, 300);
  EXPECT_EQ(std::get<0>(rows[std::size_t{3} * 212]), "2004-02-29");
  for (std::size_t s = 0; s < 3; ++s) {
    const std::vector<float> series = unit_series(file, s, 0);
    for (std::size_t t = 0; t < series.size(); ++t) {
      const auto& [day, row_lon, row_lat, rain] = rows[3 * t + s];
      ASSERT_NEAR(row_lon, lon[s], 1e-4) << day;
      ASSERT_NEAR(row_lat, lat[s], 1e-4) << day;
      ASSERT_NEAR(rain, series[t], 5e-6 * std::max(1.0, static_cast<double>(series[t]))) << day;
    }
  }
#endif
}

}  // namespace
