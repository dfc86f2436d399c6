#include "fit/fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "report/report.h"

namespace ombrix {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Reading

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> split(std::string_view line, char delimiter) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(delimiter, start);
    fields.push_back(unquote(line.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// A whole field as a decimal number, nothing left over.
bool parse_number(std::string_view s, double& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

bool parse_integer(std::string_view s, long& value) {
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

enum class Rain { value, missing, bad };

// Empty, NA, NaN and negative values are gaps in the record.
Rain parse_rain(std::string_view s, double& value) {
  const std::string l = lower(s);
  if (l.empty() || l == "na" || l == "nan") return Rain::missing;
  if (!parse_number(s, value) || !std::isfinite(value)) return Rain::bad;
  return value < 0.0 ? Rain::missing : Rain::value;
}

constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Day of a 365-day calendar year, 0 for 1 January. Precondition: a valid date, not 29 February.
int calendar_day(int month, int day) {
  int total = day - 1;
  for (int m = 1; m < month; ++m) total += month_days[m - 1];
  return total;
}

bool leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

struct Date {
  long year;
  int month;
  int day;
};

// YYYY-MM-DD, optionally followed by a time after 'T' or a blank.
bool parse_date(std::string_view s, Date& date) {
  if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ')) s = s.substr(0, 10);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  long year = 0, month = 0, day = 0;
  if (!parse_integer(s.substr(0, 4), year) || !parse_integer(s.substr(5, 2), month) ||
      !parse_integer(s.substr(8, 2), day))
    return false;
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  const int length = month == 2 && leap(year) ? 29 : month_days[month - 1];
  if (day > length) return false;
  date = {year, static_cast<int>(month), static_cast<int>(day)};
  return true;
}

class Reader {
public:
  Reader(std::string_view name) : name_(name) {}

  std::string error(long line, const std::string& reason) const {
    return std::string(name_) + ":" + std::to_string(line) + ": " + reason;
  }

  // Places one value; false (with `message`) for a day given twice.
  bool place(long key, int day, Rain kind, double value, std::string& message) {
    auto [it, fresh] = slots_.try_emplace(key, record_.years.size());
    if (fresh) {
      record_.years.emplace_back();
      record_.years.back().fill(nan);
      seen_.emplace_back();
    }
    const std::size_t slot = it->second;
    if (seen_[slot][static_cast<std::size_t>(day)]) {
      message = "this day was already given";
      return false;
    }
    seen_[slot][static_cast<std::size_t>(day)] = true;
    if (kind == Rain::value) {
      record_.years[slot][static_cast<std::size_t>(day)] = value;
      ++record_.usable_days;
    }
    return true;
  }

  ObservedRecord take() {
    // Years in the order of their keys, so a record listed out of order reads
    // as the one listed in order.
    ObservedRecord ordered;
    ordered.usable_days = record_.usable_days;
    for (const auto& [key, slot] : slots_) ordered.years.push_back(record_.years[slot]);
    return ordered;
  }

private:
  std::string_view name_;
  ObservedRecord record_;
  std::map<long, std::size_t> slots_;
  std::vector<std::array<bool, days_in_year>> seen_;
};

struct Line {
  long number;
  std::string_view text;
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  long number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number, line});
    start = end + 1;
  }
  return lines;
}

constexpr std::string_view own_header = "yr\tday\train";

ReadResult read_own_format(const std::vector<Line>& lines, std::size_t first, std::string_view name) {
  Reader reader(name);
  ReadResult result;
  // Each run's years follow those of the runs before it.
  long run = 0;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (trim(line.text).empty()) continue;
    if (trim(line.text) == own_header) {
      ++run;
      continue;
    }
    const std::vector<std::string_view> fields = split(line.text, '\t');
    if (fields.size() != 3) {
      result.error = reader.error(line.number, "expected 3 tab-separated fields (yr, day, rain), found " +
                                                   std::to_string(fields.size()));
      return result;
    }
    long year = 0, day = 0;
    if (!parse_integer(fields[0], year) || year < 0 || year > 100000000) {
      result.error = reader.error(line.number, "cannot read the year \"" + std::string(fields[0]) + "\"");
      return result;
    }
    if (!parse_integer(fields[1], day) || day < 0 || day >= days_in_year) {
      result.error =
          reader.error(line.number, "cannot read the day \"" + std::string(fields[1]) + "\" (0 to 364)");
      return result;
    }
    double rain = 0;
    const Rain kind = parse_rain(fields[2], rain);
    if (kind == Rain::bad) {
      result.error = reader.error(line.number, "cannot read the rain \"" + std::string(fields[2]) + "\"");
      return result;
    }
    std::string message;
    if (!reader.place(run * 1000000000L + year, static_cast<int>(day), kind, rain, message)) {
      result.error = reader.error(line.number, message);
      return result;
    }
  }
  result.record = reader.take();
  return result;
}

ReadResult read_table(const std::vector<Line>& lines, std::size_t first, std::string_view name,
                      int start_month, int start_day) {
  Reader reader(name);
  ReadResult result;
  const std::string_view header = lines[first].text;
  const char delimiter = header.find('\t') != std::string_view::npos  ? '\t'
                         : header.find(',') != std::string_view::npos ? ','
                                                                      : ';';
  const std::vector<std::string_view> columns = split(header, delimiter);
  std::size_t date_column = columns.size();
  std::size_t rain_column = columns.size();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string l = lower(columns[c]);
    if (l == "date" && date_column == columns.size()) date_column = c;
    if ((l == "rain" || l == "precip" || l == "prcp" || l == "precipitation") &&
        rain_column == columns.size())
      rain_column = c;
  }
  if (date_column == columns.size()) {
    result.error = reader.error(lines[first].number,
                                "no date column in the header (expected a column named \"date\", or the "
                                "header \"yr\\tday\\train\")");
    return result;
  }
  if (rain_column == columns.size()) {
    // The first column after the date with a number on the first data line that has one.
    for (std::size_t i = first + 1; i < lines.size() && rain_column == columns.size(); ++i) {
      const std::vector<std::string_view> fields = split(lines[i].text, delimiter);
      for (std::size_t c = date_column + 1; c < fields.size() && c < columns.size(); ++c) {
        double value = 0;
        if (parse_number(fields[c], value)) {
          rain_column = c;
          break;
        }
      }
    }
    if (rain_column == columns.size()) {
      result.error = reader.error(lines[first].number,
                                  "no rain column (named rain, precip, prcp or precipitation, or a numeric "
                                  "column after the date)");
      return result;
    }
  }

  const int start = calendar_day(start_month, start_day);
  const std::size_t needed = std::max(date_column, rain_column) + 1;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (trim(line.text).empty()) continue;
    const std::vector<std::string_view> fields = split(line.text, delimiter);
    if (fields.size() < needed) {
      result.error = reader.error(line.number, "expected at least " + std::to_string(needed) +
                                                   " fields, found " + std::to_string(fields.size()));
      return result;
    }
    Date date{};
    if (!parse_date(fields[date_column], date)) {
      result.error = reader.error(line.number, "cannot read the date \"" + std::string(fields[date_column]) +
                                                   "\" (expected YYYY-MM-DD)");
      return result;
    }
    double rain = 0;
    const Rain kind = parse_rain(fields[rain_column], rain);
    if (kind == Rain::bad) {
      result.error =
          reader.error(line.number, "cannot read the rain \"" + std::string(fields[rain_column]) + "\"");
      return result;
    }
    // The model's year has 365 days.
    if (date.month == 2 && date.day == 29) continue;
    const int day_of_year = calendar_day(date.month, date.day);
    const long season = day_of_year >= start ? date.year : date.year - 1;
    const int day = (day_of_year - start + days_in_year) % days_in_year;
    std::string message;
    if (!reader.place(season, day, kind, rain, message)) {
      result.error =
          reader.error(line.number, "the date " + std::string(fields[date_column]) + " was already given");
      return result;
    }
  }
  result.record = reader.take();
  return result;
}

// ---------------------------------------------------------------------------
// The likelihoods

// calcGauss's curve in double precision, with its exact placement of days, so
// that the optimiser sees a smooth function of the parameters rather than
// one rounded to single precision at every step.
double curve(double amplitude, double location, double width, double shape, int day) {
  double x = static_cast<double>(day) + (182.0 - location);
  x = std::fmod(x, 365.0) + (location - 182.0);
  const double distance = std::fabs(x - location);
  const double power = shape == 2.0 ? distance * distance : std::pow(distance, shape);
  const double denominator = 2.0 * (shape == 2.0 ? width * width : std::pow(width, shape));
  return amplitude * std::exp(-power / denominator);
}

// ln of the largest power width^shape and distance^shape (distance up to 365
// days) that single precision holds with room to spare (FLT_MAX is e^88.7).
constexpr double max_log_power = 85.0;

// Keeps the logarithms finite where a curve reaches 0 or 1.
constexpr double tiny = 1e-300;

// Bernoulli log-likelihood of the rainy and dry days.
double occurrence_log_likelihood(const DayTotals& t, const double* x) {
  double sum = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double p = std::clamp(curve(x[0], x[1], x[2], 2.0, d), tiny, 1.0 - 1e-15);
    sum += t.wet_days[d] * std::log(p) + (t.days[d] - t.wet_days[d]) * std::log1p(-p);
  }
  return sum;
}

// Exponential log-likelihood of the rainy days' amounts: sum of -ln v - y / v.
double amounts_log_likelihood(const DayTotals& t, const double* x) {
  // The generator takes width^shape in single precision: beyond its range the
  // curve it draws with is not a number, whatever the formula says here.
  if (x[3] * std::log(x[2]) > max_log_power) return -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double v = std::max(curve(x[0], x[1], x[2], x[3], d), tiny);
    sum -= t.wet_days[d] * std::log(v) + t.wet_rain[d] / v;
  }
  return sum;
}

struct Objective {
  const DayTotals* totals;
  double (*log_likelihood)(const DayTotals&, const double*);
};

double negative_log_likelihood(unsigned, const double* x, double*, void* data) {
  const auto* objective = static_cast<const Objective*>(data);
  const double value = -objective->log_likelihood(*objective->totals, x);
  // NLopt stops on a NaN; a huge value steers it away instead.
  return std::isfinite(value) ? value : 1e300;
}

struct Local {
  std::vector<double> x;
  double value;
  nlopt_result result;
};

Local minimise(const Objective& objective, nlopt_algorithm algorithm, std::vector<double> x,
               const std::vector<double>& lower_bounds, const std::vector<double>& upper_bounds,
               const std::vector<double>& steps, double xtol, int max_evaluations) {
  const unsigned n = static_cast<unsigned>(x.size());
  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(algorithm, n),
                                                                   &nlopt_destroy);
  nlopt_set_lower_bounds(opt.get(), lower_bounds.data());
  nlopt_set_upper_bounds(opt.get(), upper_bounds.data());
  nlopt_set_initial_step(opt.get(), steps.data());
  nlopt_set_min_objective(opt.get(), &negative_log_likelihood, const_cast<Objective*>(&objective));
  nlopt_set_xtol_rel(opt.get(), xtol);
  nlopt_set_ftol_abs(opt.get(), 1e-10);
  nlopt_set_maxeval(opt.get(), max_evaluations);
  for (unsigned i = 0; i < n; ++i) x[i] = std::clamp(x[i], lower_bounds[i], upper_bounds[i]);
  double value = 0.0;
  const nlopt_result result = nlopt_optimize(opt.get(), x.data(), &value);
  if (result < 0) value = negative_log_likelihood(n, x.data(), nullptr, const_cast<Objective*>(&objective));
  return {std::move(x), value, result};
}

// Standard errors from the inverse of the observed information, the Hessian of
// the negative log-likelihood by central differences.
std::vector<double> standard_errors(const Objective& objective, const std::vector<double>& x,
                                    const std::vector<double>& scales) {
  const std::size_t n = x.size();
  const auto f = [&objective, n](std::vector<double> at) {
    return negative_log_likelihood(static_cast<unsigned>(n), at.data(), nullptr,
                                   const_cast<Objective*>(&objective));
  };
  std::vector<double> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = 1e-4 * std::max(std::fabs(x[i]), scales[i]);
  std::vector<std::vector<double>> a(n, std::vector<double>(2 * n, 0.0));
  const double centre = f(x);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      double value;
      if (i == j) {
        std::vector<double> up = x, down = x;
        up[i] += h[i];
        down[i] -= h[i];
        value = (f(up) - 2.0 * centre + f(down)) / (h[i] * h[i]);
      } else {
        std::vector<double> pp = x, pm = x, mp = x, mm = x;
        pp[i] += h[i], pp[j] += h[j];
        pm[i] += h[i], pm[j] -= h[j];
        mp[i] -= h[i], mp[j] += h[j];
        mm[i] -= h[i], mm[j] -= h[j];
        value = (f(pp) - f(pm) - f(mp) + f(mm)) / (4.0 * h[i] * h[j]);
      }
      a[i][j] = a[j][i] = value;
    }
    a[i][n + i] = 1.0;
  }
  // Gauss-Jordan with partial pivoting on [H | I].
  std::vector<double> errors(n, nan);
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (!(std::fabs(a[pivot][c]) > 0.0)) return errors;
    std::swap(a[c], a[pivot]);
    const double diagonal = a[c][c];
    for (double& v : a[c]) v /= diagonal;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double factor = a[r][c];
      for (std::size_t k = 0; k < 2 * n; ++k) a[r][k] -= factor * a[c][k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double variance = a[i][n + i];
    errors[i] = variance > 0.0 ? std::sqrt(variance) : nan;
  }
  return errors;
}

const char* describe(nlopt_result r) {
  switch (r) {
    case NLOPT_SUCCESS:
      return "success";
    case NLOPT_STOPVAL_REACHED:
      return "stop value reached";
    case NLOPT_FTOL_REACHED:
      return "function tolerance reached";
    case NLOPT_XTOL_REACHED:
      return "parameter tolerance reached";
    case NLOPT_MAXEVAL_REACHED:
      return "evaluation limit reached";
    case NLOPT_MAXTIME_REACHED:
      return "time limit reached";
    case NLOPT_FAILURE:
      return "failure";
    case NLOPT_INVALID_ARGS:
      return "invalid arguments";
    case NLOPT_OUT_OF_MEMORY:
      return "out of memory";
    case NLOPT_ROUNDOFF_LIMITED:
      return "roundoff limited";
    case NLOPT_FORCED_STOP:
      return "forced stop";
    default:
      return "unknown result";
  }
}

// Locations over the whole range that calcGauss tells apart: -182..182 wrap
// around the end of the year, 182..365 do not.
constexpr double location_low = -182.5;
constexpr double location_high = 365.0;
// A seasonal curve: a peak narrower than this, or a volume shape below 0.5
// (a cusp on a plateau), would chase the noise of single days' means.
constexpr double minimum_width = 5.0;
// 365^shape must stay within single precision (see max_log_power).
constexpr double max_shape = 14.0;

// Starting points with the location spread over the year (every 365/8 days
// over the whole range calcGauss tells apart), the other parameters as given.
std::vector<std::vector<double>> spread_starts(const std::vector<double>& start) {
  std::vector<std::vector<double>> starts;
  for (int k = -3; k < 8; ++k) {
    std::vector<double> x = start;
    x[1] = 365.0 / 8.0 * k;
    starts.push_back(std::move(x));
  }
  return starts;
}

// A coarse search from every start, then the best few refined to a tight
// tolerance.
Local search(const Objective& objective, nlopt_algorithm algorithm,
             const std::vector<std::vector<double>>& starts, const std::vector<double>& lower_bounds,
             const std::vector<double>& upper_bounds, const std::vector<double>& steps) {
  std::vector<Local> coarse;
  for (const std::vector<double>& x : starts)
    coarse.push_back(minimise(objective, algorithm, x, lower_bounds, upper_bounds, steps, 1e-4, 400));
  std::sort(coarse.begin(), coarse.end(), [](const Local& a, const Local& b) { return a.value < b.value; });
  Local best{};
  best.value = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < std::min<std::size_t>(3, coarse.size()); ++i) {
    Local fine = minimise(objective, algorithm, coarse[i].x, lower_bounds, upper_bounds, steps, 1e-10, 5000);
    if (fine.value < best.value) best = std::move(fine);
  }
  return best;
}

bool converged(nlopt_result r) {
  return r == NLOPT_SUCCESS || r == NLOPT_FTOL_REACHED || r == NLOPT_XTOL_REACHED ||
         r == NLOPT_STOPVAL_REACHED;
}

CurveFit curve_fit(const Local& best, const Objective& objective, const std::vector<double>& scales) {
  CurveFit fit;
  // The generator reads single-precision parameters: the fit is what they say.
  for (double v : best.x) fit.parameters.push_back(static_cast<float>(v));
  fit.converged = converged(best.result);
  fit.status = describe(best.result);
  fit.standard_errors = standard_errors(objective, best.x, scales);
  return fit;
}

// The curves a generator on `p` uses: the probability curve before the cut
// and the volume curve, single precision.
std::pair<DaySeries, DaySeries> generator_curves(const RAINPARAMETERS& p) {
  RAINPARAMETERS record = p;
  const auto generator = std::make_unique<Ombrix>(&record, 1u);
  return {generator->calcGauss(record[0], record[1], record[2], 2.0f), generator->getVolumeCurve()};
}

// A centred moving window of `half` days each side, around the year.
template <class F>
double peak_over_windows(int half, F&& value_of_window) {
  double best = 0.0;
  for (int d = 0; d < days_in_year; ++d) best = std::max(best, value_of_window(d, half));
  return best;
}

// The shortest stretch of the year, around its end if need be, that holds
// every rainy day of the record: first day and length. Length 365 when every
// day of the year has rain somewhere in the record.
std::pair<int, int> rainy_stretch(const DayTotals& t) {
  // The longest circular run of days without rain is what lies outside.
  int best_length = 0, best_start = 0;
  for (int d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] > 0.0 || t.wet_days[(d + days_in_year - 1) % days_in_year] == 0.0) continue;
    int length = 0;
    while (length < days_in_year && t.wet_days[(d + length) % days_in_year] == 0.0) ++length;
    if (length > best_length) best_length = length, best_start = d;
  }
  return {(best_start + best_length) % days_in_year, days_in_year - best_length};
}

// A day whose curve must lie above the cut (sign +1) or at or below it (-1),
// with a margin that outlasts the rounding to single precision.
struct CutConstraint {
  int day;
  double sign;
};

double cut_constraint(unsigned, const double* x, double*, void* data) {
  const auto* c = static_cast<const CutConstraint*>(data);
  const double p = curve(x[0], x[1], x[2], 2.0, c->day);
  return c->sign * (0.05 - p) + 0.05 * 1e-5;  // NLopt wants <= 0
}

// The generator's occurrence model with the cut. Its likelihood is highest
// where the days above the cut are exactly the shortest stretch holding every
// rainy day (each further day costs its dry days' share), so the fit keeps the
// stretch's end days above the cut and their outer neighbours at or below it,
// and maximises the likelihood of the days within: a smooth problem under four
// smooth constraints, for COBYLA. Not a candidate (empty result) when rain
// falls on every day of the year.
std::optional<Local> fit_with_cut(const DayTotals& t, double amplitude, const std::vector<double>& low,
                                  const std::vector<double>& high, const std::vector<double>& steps,
                                  DayTotals& within) {
  const auto [first, length] = rainy_stretch(t);
  if (length >= days_in_year) return std::nullopt;
  const int last = (first + length - 1) % days_in_year;
  within = DayTotals{};
  for (int k = 0; k < length; ++k) {
    const int d = (first + k) % days_in_year;
    within.days[d] = t.days[d];
    within.wet_days[d] = t.wet_days[d];
    within.wet_rain[d] = t.wet_rain[d];
  }
  CutConstraint constraints[4] = {{first, 1.0},
                                  {last, 1.0},
                                  {(first + days_in_year - 1) % days_in_year, -1.0},
                                  {(last + 1) % days_in_year, -1.0}};
  const Objective objective{&within, &occurrence_log_likelihood};

  // Starts on the edge: the peak in the middle of the stretch, the width that
  // puts the curve at 0.05 half a day beyond its ends, a few amplitudes.
  const double half = 0.5 * length;
  double middle = first + 0.5 * (length - 1);
  if (middle >= days_in_year) middle -= days_in_year;
  std::vector<std::vector<double>> starts;
  for (double factor : {0.8, 1.0, 1.25, 1.6, 2.0}) {
    const double a = std::min(amplitude * factor, 0.99);
    if (!(a > 0.051)) continue;
    const double width = half / std::sqrt(2.0 * std::log(a / 0.05));
    starts.push_back({a, middle, width});
    // A location past 182 does not wrap; the same peak a year earlier does.
    if (middle > 182.0) starts.push_back({a, middle - days_in_year, width});
  }

  std::optional<Local> best;
  for (std::vector<double> x : starts) {
    const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(nlopt_create(NLOPT_LN_COBYLA, 3),
                                                                     &nlopt_destroy);
    nlopt_set_lower_bounds(opt.get(), low.data());
    nlopt_set_upper_bounds(opt.get(), high.data());
    std::vector<double> small = steps;
    for (double& v : small) v *= 0.1;  // the feasible region is a thin slab
    nlopt_set_initial_step(opt.get(), small.data());
    nlopt_set_min_objective(opt.get(), &negative_log_likelihood, const_cast<Objective*>(&objective));
    for (CutConstraint& c : constraints) nlopt_add_inequality_constraint(opt.get(), &cut_constraint, &c, 0.0);
    nlopt_set_xtol_rel(opt.get(), 1e-10);
    nlopt_set_ftol_abs(opt.get(), 1e-10);
    nlopt_set_maxeval(opt.get(), 5000);
    for (unsigned i = 0; i < 3; ++i) x[i] = std::clamp(x[i], low[i], high[i]);
    double value = 0.0;
    const nlopt_result result = nlopt_optimize(opt.get(), x.data(), &value);
    bool feasible = true;
    for (CutConstraint& c : constraints)
      feasible = feasible && cut_constraint(3, x.data(), nullptr, &c) <= 1e-12;
    if (result < 0 || !feasible) continue;
    if (!best || value < best->value) best = Local{x, value, result};
  }
  return best;
}

}  // namespace

ReadResult read_observed(std::string_view text, std::string_view name, int start_month, int start_day) {
  ReadResult result;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::vector<Line> lines = lines_of(text);
  std::size_t first = 0;
  while (first < lines.size() && trim(lines[first].text).empty()) ++first;
  if (first == lines.size()) {
    result.error = std::string(name) + ": the file is empty (expected a header line)";
    return result;
  }
  if (trim(lines[first].text) == own_header) return read_own_format(lines, first, name);
  return read_table(lines, first, name, start_month, start_day);
}

ReadResult read_observed_file(const std::string& path, int start_month, int start_day) {
  ReadResult result;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    result.error = path + ": " + std::strerror(error);
    return result;
  }
  return read_observed(text, path, start_month, start_day);
}

DayTotals day_totals(const ObservedRecord& record, double wet_threshold) {
  DayTotals t;
  for (const auto& year : record.years) {
    for (std::size_t d = 0; d < year.size(); ++d) {
      const double rain = year[d];
      if (std::isnan(rain)) continue;
      t.days[d] += 1.0;
      if (rain > wet_threshold) {
        t.wet_days[d] += 1.0;
        t.wet_rain[d] += rain;
      }
    }
  }
  return t;
}

ClimateFigures observed_figures(const DayTotals& t, const ObservedRecord& record, double wet_threshold) {
  ClimateFigures e{};
  e.wettest_day = -1;
  e.mean_dry_spell = nan;
  double wet = 0.0, rain = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    // A day of the year never observed leaves the sums without a value.
    const double mean = t.days[d] > 0.0 ? t.wet_rain[d] / t.days[d] : nan;
    const double share = t.days[d] > 0.0 ? t.wet_days[d] / t.days[d] : nan;
    e.annual_mean += mean;
    e.rainy_days += share;
    wet += t.wet_days[d];
    rain += t.wet_rain[d];
  }
  e.rain_per_rainy_day = wet > 0.0 ? rain / wet : nan;
  for (std::size_t k = 0; k < year_blocks.size(); ++k) {
    double total = 0.0;
    for (int d = year_blocks[k].first; d <= year_blocks[k].last; ++d)
      total += t.days[d] > 0.0 ? t.wet_rain[d] / t.days[d] : nan;
    e.block_means[k] = total;
  }
  // The spread of annual totals needs whole years.
  std::vector<double> totals;
  for (const auto& year : record.years) {
    double total = 0.0;
    bool complete = true;
    for (double r : year) {
      if (std::isnan(r)) {
        complete = false;
        break;
      }
      if (r > wet_threshold) total += r;
    }
    if (complete) totals.push_back(total);
  }
  if (totals.size() >= 2) {
    double mean = 0.0;
    for (double v : totals) mean += v;
    mean /= static_cast<double>(totals.size());
    double squares = 0.0;
    for (double v : totals) squares += (v - mean) * (v - mean);
    e.annual_sd = std::sqrt(squares / static_cast<double>(totals.size() - 1));
  } else {
    e.annual_sd = nan;
  }
  return e;
}

FitResult fit_parameters(const DayTotals& t) {
  // Starting heights: the highest rainy share and the highest mean amount over
  // a month-long window; the locations come from spread_starts.
  const auto window = [](int centre, int half, auto numerator, auto denominator) {
    double num = 0.0, den = 0.0;
    for (int k = -half; k <= half; ++k) {
      const int d = ((centre + k) % days_in_year + days_in_year) % days_in_year;
      num += numerator(d);
      den += denominator(d);
    }
    return den > 0.0 ? num / den : 0.0;
  };
  const double peak_share = peak_over_windows(15, [&](int d, int half) {
    return window(
        d, half, [&t](int i) { return t.wet_days[i]; }, [&t](int i) { return t.days[i]; });
  });
  const double peak_amount = peak_over_windows(15, [&](int d, int half) {
    return window(
        d, half, [&t](int i) { return t.wet_rain[i]; }, [&t](int i) { return t.wet_days[i]; });
  });

  FitResult result;
  const std::vector<double> occurrence_low = {1e-6, location_low, minimum_width};
  const std::vector<double> occurrence_high = {1.0 - 1e-9, location_high, 1e4};
  const std::vector<double> occurrence_steps = {0.05, 20.0, 10.0};
  const Objective plain{&t, &occurrence_log_likelihood};
  const Local uncut =
      search(plain, NLOPT_LN_BOBYQA, spread_starts({std::clamp(peak_share, 0.01, 0.95), 0.0, 50.0}),
             occurrence_low, occurrence_high, occurrence_steps);
  // The generator's own model, the cut included.
  DayTotals within;
  const std::optional<Local> with_cut =
      fit_with_cut(t, uncut.x[0], occurrence_low, occurrence_high, occurrence_steps, within);

  const double amount = std::max(peak_amount, 0.01);
  const Objective amounts{&t, &amounts_log_likelihood};
  const std::vector<double> amounts_steps = {0.2 * amount, 20.0, 10.0, 0.3};
  const Local amounts_best =
      search(amounts, NLOPT_LN_BOBYQA, spread_starts({amount, 0.0, 50.0, 2.0}),
             {1e-6, location_low, minimum_width, 0.5}, {1e6, location_high, 1e4, max_shape}, amounts_steps);
  result.amounts = curve_fit(amounts_best, amounts, amounts_steps);

  const auto f = [](double v) { return static_cast<float>(v); };
  const auto record = [&f](const std::vector<double>& o, const std::vector<double>& a) {
    return RAINPARAMETERS(f(o[0]), f(o[1]), f(o[2]), 2.0f, f(a[0]), f(a[1]), f(a[2]), f(a[3]), 0.0f);
  };
  // Both occurrence models have three parameters and describe the same days,
  // so their likelihoods compare directly: the better one is kept. A record
  // made by the generator favours the cut; a record with rain all year round
  // cannot be had with it.
  CurveFit uncut_fit = curve_fit(uncut, plain, occurrence_steps);
  const RAINPARAMETERS uncut_record = record(uncut_fit.parameters, result.amounts.parameters);
  uncut_fit.log_likelihood = occurrence_log_likelihood(t, uncut_record, false);
  result.occurrence = uncut_fit;
  result.parameters = uncut_record;
  if (with_cut) {
    // Its curvature is that of the days within the stretch; the constraints
    // only narrow it, so these errors err on the large side.
    const Objective smooth{&within, &occurrence_log_likelihood};
    CurveFit cut_fit = curve_fit(*with_cut, smooth, occurrence_steps);
    const RAINPARAMETERS cut_record = record(cut_fit.parameters, result.amounts.parameters);
    cut_fit.log_likelihood = occurrence_log_likelihood(t, cut_record, true);
    if (cut_fit.log_likelihood > uncut_fit.log_likelihood) {
      result.uses_cut = true;
      result.other_occurrence = uncut_fit;
      result.occurrence = cut_fit;
      result.parameters = cut_record;
    } else {
      result.other_occurrence = cut_fit;
    }
  }
  result.amounts.log_likelihood = amounts_log_likelihood(t, result.parameters);
  return result;
}

double occurrence_log_likelihood(const DayTotals& t, const RAINPARAMETERS& p, bool cut) {
  const DaySeries probability = generator_curves(p).first;
  double sum = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    if (t.days[d] <= 0.0) continue;
    const double value = probability[d];
    const double wet = t.wet_days[d];
    const double dry = t.days[d] - wet;
    if (cut && !(value > 0.05)) {
      if (wet > 0.0) return -std::numeric_limits<double>::infinity();
      continue;
    }
    // A value of 1 or more rains every day; at most 0 (uncut) never.
    const double q = std::clamp(value, 0.0, 1.0);
    if (wet > 0.0) sum += wet * std::log(q);
    if (dry > 0.0) sum += dry * std::log1p(-q);
  }
  return sum;
}

double amounts_log_likelihood(const DayTotals& t, const RAINPARAMETERS& p) {
  const DaySeries volume = generator_curves(p).second;
  double sum = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    if (t.wet_days[d] <= 0.0) continue;
    const double v = volume[d];
    if (!(v > 0.0)) return -std::numeric_limits<double>::infinity();
    sum -= t.wet_days[d] * std::log(v) + t.wet_rain[d] / v;
  }
  return sum;
}

std::vector<double> occurrence_standard_errors(const DayTotals& t, const RAINPARAMETERS& p, bool cut) {
  DayTotals used = t;
  if (cut) {
    const DayCurves curves = day_curves(p);
    for (int d = 0; d < days_in_year; ++d)
      if (curves.rain_probability[d] == 0.0) used.days[d] = used.wet_days[d] = used.wet_rain[d] = 0.0;
  }
  const Objective objective{&used, &occurrence_log_likelihood};
  return standard_errors(objective, {p[0], p[1], p[2]}, {0.05, 20.0, 10.0});
}

std::vector<double> amounts_standard_errors(const DayTotals& t, const RAINPARAMETERS& p) {
  const Objective objective{&t, &amounts_log_likelihood};
  return standard_errors(objective, {p[4], p[5], p[6], p[7]}, {0.2 * p[4], 20.0, 10.0, 0.3});
}

double share_of_rain_below_cut(const DayTotals& t, const RAINPARAMETERS& p) {
  const DayCurves curves = day_curves(p);
  double below = 0.0, wet = 0.0;
  for (int d = 0; d < days_in_year; ++d) {
    wet += t.wet_days[d];
    if (curves.rain_probability[d] == 0.0) below += t.wet_days[d];
  }
  return wet > 0.0 ? below / wet : 0.0;
}

namespace {

std::string shortest(float value) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

bool valid_year_start(int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= month_days[month - 1];  // 29 February is not a day of the model's year
}

}  // namespace

int run_fit(const FitSettings& s, std::ostream& out, std::ostream& err) {
  if (!valid_year_start(s.year_start_month, s.year_start_day)) {
    err << "ombrix: the year start must be a date MM-DD of a 365-day year (29 February is left out)\n";
    return 2;
  }
  if (!std::isfinite(s.wet_threshold) || s.wet_threshold < 0.0) {
    err << "ombrix: the wet threshold must be a number of mm, 0 or more\n";
    return 2;
  }
  const ReadResult read = read_observed_file(s.path, s.year_start_month, s.year_start_day);
  if (!read.ok()) {
    err << read.error << '\n';
    return 2;
  }
  const ObservedRecord& record = read.record;
  const DayTotals totals = day_totals(record, s.wet_threshold);
  if (record.usable_days < days_in_year) {
    err << s.path << ": only " << record.usable_days << " usable days; a fit needs at least " << days_in_year
        << '\n';
    return 2;
  }
  double wet = 0.0;
  for (double w : totals.wet_days) wet += w;
  if (wet == 0.0) {
    err << s.path << ": no rainy day (rain above " << s.wet_threshold << " mm) among " << record.usable_days
        << " usable days\n";
    return 2;
  }

  const FitResult fit = fit_parameters(totals);
  const RAINPARAMETERS& p = fit.parameters;

  out << "ombrix YEARS";
  for (int i = 0; i < 8; ++i) out << ' ' << shortest(p[i]);
  out << '\n';

  std::ostringstream summary;
  summary << "fitted to " << record.usable_days << " usable days (" << static_cast<long>(wet)
          << " rainy, above " << s.wet_threshold << " mm) in " << record.years.size() << " years from "
          << (s.year_start_month < 10 ? "0" : "") << s.year_start_month << '-'
          << (s.year_start_day < 10 ? "0" : "") << s.year_start_day << '\n';
  out << summary.str();

  static constexpr const char* names[8] = {
      "rainy day probability amplitude", "rainy day probability location of maximum",
      "rainy day probability width",     "rainy day probability shape",
      "rainy day volume amplitude",      "rainy day volume location of maximum",
      "rainy day volume width",          "rainy day volume shape"};
  std::vector<ComparisonRow> parameter_rows;
  const auto add = [&parameter_rows](const char* name, double value, double error, int decimals) {
    parameter_rows.push_back({name, value, error, decimals});
  };
  add(names[0], p[0], fit.occurrence.standard_errors[0], 4);
  add(names[1], p[1], fit.occurrence.standard_errors[1], 2);
  add(names[2], p[2], fit.occurrence.standard_errors[2], 2);
  add(names[3], 2.0, nan, 0);
  for (int i = 0; i < 4; ++i)
    add(names[4 + i], p[4 + i], fit.amounts.standard_errors[static_cast<std::size_t>(i)],
        i == 0 || i == 3 ? 4 : 2);
  out << '\n';
  write_comparison(out, "fitted", "standard error", parameter_rows);

  char line[160];
  out << (fit.uses_cut
              ? "\noccurrence model: the generator's, no rain where the probability is at most 0.05\n"
              : "\noccurrence model: Bernoulli on every day (the record has rain where the generator's cut "
                "would allow none)\n");
  std::snprintf(line, sizeof line, "log-likelihood of the occurrence (Bernoulli): %.3f",
                fit.occurrence.log_likelihood);
  out << line;
  if (!fit.other_occurrence.parameters.empty()) {
    std::snprintf(line, sizeof line, " (the other model: %.3f)", fit.other_occurrence.log_likelihood);
    out << line;
  }
  out << '\n';
  std::snprintf(line, sizeof line, "log-likelihood of the rainy-day amounts (exponential): %.3f\n",
                fit.amounts.log_likelihood);
  out << line;
  std::snprintf(line, sizeof line,
                "observed rainy days on days with fitted probability at most 0.05 (never rainy in a run): "
                "%.2f%%\n\n",
                100.0 * share_of_rain_below_cut(totals, p));
  out << line;

  write_comparison(out, "observed", "fitted",
                   climate_rows(observed_figures(totals, record, s.wet_threshold), expectations(p)));

  for (const auto* part : {&fit.occurrence, &fit.amounts}) {
    if (!part->converged)
      err << "ombrix: warning: the fit of the "
          << (part == &fit.occurrence ? "occurrence" : "rainy-day amounts") << " did not converge ("
          << part->status << "); the parameters may not be the best\n";
  }
  return 0;
}

}  // namespace ombrix
