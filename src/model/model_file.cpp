/*
 * Turns a fitted rain model into JSON text and reads such text back, refusing input that does not
 * describe a model. Writing goes through model_file_text, which assembles the curves, profile and
 * provenance objects in a fixed key order. Reading starts at parse_model_file: parse_checked
 * limits size and nesting, parses without throwing, then read_model fills one ModelFile section by
 * section. Each reader returns a Problem, and the first one set ends the reading and becomes the
 * refusal's text. The curves must be read before the profile, because the profile's amounts are
 * checked against the volume curve those curves give.
 */
#include "model/model_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>

namespace ombrix {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Written as "format" and compared exactly in read_version, so a changed text here makes files
// already written unreadable.
constexpr std::string_view format_name = "ombrix model";

// A float as the shortest decimal that reads back as the same float, held
// as the double that decimal names: the JSON text then shows "0.3", not the
// float's exact "0.30000001192092896", and reads back to the same float.
double short_double(float value) {
  // to_chars writes no terminating zero, while strtod needs one: the last byte is kept out of its
  // range so there is room for it.
  std::array<char, 64> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size() - 1, value);
  // The fallback is the float widened exactly: still the same value, only with more digits in the
  // file.
  if (ec != std::errc()) return value;
  *end = '\0';
  return std::strtod(text.data(), nullptr);
}

// The caller vouches that `values` holds at least `count` floats; nothing is checked here.
ordered_json float_array(const float* values, int count) {
  ordered_json a = ordered_json::array();
  for (int i = 0; i < count; ++i) a.push_back(short_double(values[i]));
  return a;
}

// Only the keys of the form in use are written. The readers refuse a key of the other form, so the
// two sets must not be mixed.
ordered_json curves_json(const ModelFile& m) {
  ordered_json c;
  if (m.form == CurveForm::peak) {
    c["form"] = "peak";
    // The first eight values go in the array and the factor under its own key; read_peak puts it
    // back as the ninth constructor argument.
    c["parameters"] = float_array(m.parameters.values, 8);
    c["factor"] = short_double(m.parameters[kFactor]);
  } else {
    c["form"] = "harmonics";
    // The array's length is the only record of the number of harmonics: K = 2 writes 2K + 1 = 5
    // numbers, and read_series gets K back as 5 / 2 = 2.
    c["probability_logit"] = float_array(m.harmonics.probability.coefficients.data(),
                                         coefficient_count(m.harmonics.probability.harmonics));
    c["volume_log"] =
        float_array(m.harmonics.volume.coefficients.data(), coefficient_count(m.harmonics.volume.harmonics));
  }
  return c;
}

// An item that is not known is left out, not written as empty or null. The reader takes a missing
// key as "not known", so the model comes back the same.
ordered_json provenance_json(const ModelProvenance& p) {
  ordered_json j = ordered_json::object();
  const auto text = [&j](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  text("record_sha256", p.record_sha256);
  text("first_date", p.first_date);
  text("last_date", p.last_date);
  text("station", p.station);
  // The test is whether a value is held, not what it is: a log-likelihood of exactly 0 is still
  // written.
  if (p.log_likelihood) j["log_likelihood"] = *p.log_likelihood;
  text("criterion", p.criterion);
  if (p.criterion_value) j["criterion_value"] = *p.criterion_value;
  return j;
}

// Needs a value from 0 to 99: 8 gives '0' + 0 and '0' + 8, "08". Beyond that the first character
// would no longer be a digit.
std::string two_digits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

// The form decides which member counts; the other is ignored even if it is filled. read_profile
// uses this too, to check the amounts against the curves just read.
RecordCurves model_curves(const ModelFile& model) {
  return model.form == CurveForm::peak ? record_curves(model.parameters) : harmonic_curves(model.harmonics);
}

// ordered_json keeps keys in the order they are assigned, so moving an assignment changes the
// bytes of the file though not its meaning. A profile key left out here must be one whose default
// in Profile means "off", since the reader leaves a missing key at its default.
std::string model_file_text(const ModelFile& m) {
  ordered_json j;
  j["format"] = format_name;
  j["version"] = model_file_version;
  j["year_start"] = two_digits(m.year_start.month) + "-" + two_digits(m.year_start.day);
  j["curves"] = curves_json(m);
  ordered_json profile;
  profile["persistence"] = short_double(m.profile.persistence);
  profile["amounts"] = amount_family_name(m.profile.amounts);
  profile["mix_weight"] = short_double(m.profile.mix_weight);
  profile["mix_light"] = short_double(m.profile.mix_light);
  profile["gamma_shape"] = short_double(m.profile.gamma_shape);
  // Written only when the model has a yearly factor: a model without one
  // keeps the file it always had.
  if (m.profile.year_sd != 0.0f) {
    profile["year_sd"] = short_double(m.profile.year_sd);
    profile["year_ar"] = short_double(m.profile.year_ar);
  }
  // Written only when on, so a file of the first-order chain keeps its bytes.
  if (m.profile.dry_memory != no_dry_memory) profile["dry_memory"] = short_double(m.profile.dry_memory);
  // Written only with a tail, so a file without one reads as it always has.
  if (has_tail(m.profile)) {
    profile["tail_shape"] = short_double(m.profile.tail_shape);
    profile["tail_quantile"] = short_double(m.profile.tail_quantile);
  }
  // Written only with a monthly factor, as the yearly one.
  if (m.profile.month_sd != 0.0f) {
    profile["month_sd"] = short_double(m.profile.month_sd);
    profile["month_ar"] = short_double(m.profile.month_ar);
  }
  j["profile"] = profile;
  j["provenance"] = provenance_json(m.provenance);
  // Text that is not UTF-8 (a station's name) is replaced, not thrown at.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// A refusal's reason, or none.
using Problem = std::optional<std::string>;

// A text of the file shown in a message: at most 40 bytes, a control
// character shown as '?', so the message stays one line.
std::string shown(const std::string& text) {
  std::string out = text.substr(0, 40);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  // The original length decides on the dots: a text of 40 bytes is shown whole, one of 41 as its
  // first 40 and "...".
  return "\"" + out + (text.size() > 40 ? "...\"" : "\"");
}

// Refusing unknown keys makes a misspelt optional key an error instead of a silently used default.
// It is also the readers' check that the value is an object, so it has to run before they look up
// keys.
Problem only_keys(const json& object, std::string_view where, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::string(where) + " is not an object";
  for (const auto& item : object.items()) {
    bool known = false;
    for (const std::string_view key : keys) known = known || item.key() == key;
    if (!known) return std::string(where) + " has the unknown key " + shown(item.key());
  }
  return std::nullopt;
}

// A JSON number that is a finite float (the model's precision).
std::optional<float> as_float(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  const auto f = static_cast<float>(d);
  // Both tests are needed: 1e39 is finite as a double but beyond the largest float (about 3.4e38),
  // so only the second catches it. A number too small for a float becomes 0 and is accepted.
  if (!std::isfinite(d) || !std::isfinite(f)) return std::nullopt;
  return f;
}

// `out` must have room for `most` floats; the size is checked before the first write. A bad
// element leaves the earlier ones already stored, which does no harm because the refusal drops the
// whole model.
Problem read_floats(const json& array, std::string_view key, float* out, std::size_t least, std::size_t most,
                    std::size_t& count) {
  const std::string where = "\"" + std::string(key) + "\"";
  if (!array.is_array() || array.size() < least || array.size() > most)
    return where + " is not an array of " +
           (least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most)) +
           " numbers";
  count = array.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<float> f = as_float(array[i]);
    if (!f) return where + " number " + std::to_string(i + 1) + " is not a number in the float range";
    out[i] = *f;
  }
  return std::nullopt;
}

Problem read_peak(const json& c, ModelFile& m) {
  if (auto p = only_keys(c, "\"curves\"", {"form", "parameters", "factor"})) return p;
  std::size_t count = 0;
  // All nine start at 0, so a file without "factor" gets a factor of 0.
  float values[9] = {};
  if (!c.contains("parameters")) return std::string(R"("curves" has no "parameters")");
  // With least and most both 8 the count can only be 8, so it needs no look afterwards.
  if (auto p = read_floats(c["parameters"], "parameters", values, 8, 8, count)) return p;
  if (c.contains("factor")) {
    const std::optional<float> f = as_float(c["factor"]);
    if (!f) return std::string("\"factor\" is not a number in the float range");
    values[8] = *f;
  }
  m.form = CurveForm::peak;
  m.parameters = RAINPARAMETERS(values[0], values[1], values[2], values[3], values[4], values[5], values[6],
                                values[7], values[8]);
  return std::nullopt;
}

Problem read_series(const json& c, const char* key, HarmonicSeries& series) {
  if (!c.contains(key)) return R"("curves" has no ")" + std::string(key) + "\"";
  std::size_t count = 0;
  // The upper limit is the coefficient count of the largest series, which the series' own storage
  // has to hold.
  if (auto p = read_floats(c[key], key, series.coefficients.data(),
                           static_cast<std::size_t>(coefficient_count(smallest_harmonics)),
                           static_cast<std::size_t>(coefficient_count(largest_harmonics)), count))
    return p;
  // A constant and K pairs always make an odd count: 5 numbers give K = 2, while 6 would leave
  // half a pair.
  if (count % 2 == 0)
    return "\"" + std::string(key) + "\" has an even number of coefficients (2K + 1 needed)";
  series.harmonics = static_cast<int>(count / 2);
  return std::nullopt;
}

Problem read_harmonics(const json& c, ModelFile& m) {
  if (auto p = only_keys(c, "\"curves\"", {"form", "probability_logit", "volume_log"})) return p;
  m.form = CurveForm::harmonics;
  // Starting from a fresh shape leaves the coefficients past the file's count at their initial
  // values.
  m.harmonics = HarmonicShape{};
  if (auto p = read_series(c, "probability_logit", m.harmonics.probability)) return p;
  return read_series(c, "volume_log", m.harmonics.volume);
}

std::string curve_problem_text(const RecordProblem& problem) {
  using Kind = RecordProblem::Kind;
  // The last text serves every kind not named before it, so a new kind needs its own branch or it
  // will be reported as an overflow.
  const char* what = problem.kind == Kind::probability_not_finite
                         ? "the probability curve is not a finite number"
                     : problem.kind == Kind::volume_not_finite ? "the volume curve is not a finite number"
                     : problem.kind == Kind::volume_negative   ? "the volume curve is below 0"
                                                               : "the volume curve's largest rain overflows";
  return std::string(what) + " on model day " + std::to_string(problem.day);
}

Problem read_curves(const json& c, ModelFile& m) {
  // The order matters: a const json may only be indexed by a key it holds, so contains comes
  // before the lookup.
  if (!c.is_object() || !c.contains("form") || !c["form"].is_string())
    return std::string(R"("curves" is not an object with a "form")");
  const std::string& form = c["form"].get_ref<const std::string&>();
  Problem p;
  if (form == "peak")
    p = read_peak(c, m);
  else if (form == "harmonics")
    p = read_harmonics(c, m);
  else
    return "the curve form " + shown(form) + R"( is not "peak" or "harmonics")";
  if (p) return p;
  if (m.form == CurveForm::peak) {
    if (auto problem = check_record(m.parameters)) return curve_problem_text(*problem);
    return std::nullopt;
  }
  // A shape can fail on a certain day of a curve or without naming one; only the first kind has a
  // day to report.
  const std::optional<ShapeProblem> problem = check_harmonic_shape(m.harmonics);
  if (problem && problem->curve) return curve_problem_text(*problem->curve);
  if (problem) return std::string("the harmonic curves cannot be drawn");
  return std::nullopt;
}

// A missing key is no problem and leaves `out` as it was, which is the profile's default.
Problem read_profile_number(const json& profile, const char* key, float& out) {
  if (!profile.contains(key)) return std::nullopt;
  const std::optional<float> f = as_float(profile[key]);
  if (!f) return "\"" + std::string(key) + "\" is not a number in the float range";
  out = *f;
  return std::nullopt;
}

// Precondition: m's curves are already read and checked, since the last check here draws the
// volume curve from them.
Problem read_profile(const json& j, ModelFile& m) {
  if (auto p = only_keys(j, "\"profile\"",
                         {"persistence", "amounts", "mix_weight", "mix_light", "gamma_shape", "year_sd",
                          "year_ar", "dry_memory", "tail_shape", "tail_quantile", "month_sd", "month_ar"}))
    return p;
  Profile& profile = m.profile;
  if (auto p = read_profile_number(j, "persistence", profile.persistence)) return p;
  if (auto p = read_profile_number(j, "mix_weight", profile.mix_weight)) return p;
  if (auto p = read_profile_number(j, "mix_light", profile.mix_light)) return p;
  if (auto p = read_profile_number(j, "gamma_shape", profile.gamma_shape)) return p;
  if (auto p = read_profile_number(j, "year_sd", profile.year_sd)) return p;
  if (auto p = read_profile_number(j, "year_ar", profile.year_ar)) return p;
  if (auto p = read_profile_number(j, "dry_memory", profile.dry_memory)) return p;
  if (auto p = read_profile_number(j, "tail_shape", profile.tail_shape)) return p;
  if (auto p = read_profile_number(j, "tail_quantile", profile.tail_quantile)) return p;
  if (auto p = read_profile_number(j, "month_sd", profile.month_sd)) return p;
  if (auto p = read_profile_number(j, "month_ar", profile.month_ar)) return p;
  if (j.contains("amounts")) {
    const json& a = j["amounts"];
    bool known = false;
    // The names compared are those model_file_text writes. A new family has to join this list, or
    // its files are written but refused on reading. A value that is not a string matches none and
    // is refused below.
    for (const AmountFamily f : {AmountFamily::exponential, AmountFamily::mixture, AmountFamily::gamma})
      if (a.is_string() && a.get_ref<const std::string&>() == amount_family_name(f)) {
        profile.amounts = f;
        known = true;
      }
    if (!known) return std::string(R"("amounts" is not "exponential", "mixture" or "gamma")");
  }
  if (auto problem = check_profile(profile))
    return std::string("the profile's ") + profile_field_name(problem->field) + " is outside its range";
  // Only a tail quantile problem refuses the file; any other finding of check_precision is let
  // through.
  if (auto problem = check_precision(profile);
      problem && problem->field == ProfileProblem::Field::tail_quantile)
    return std::string("the profile's tail quantile leaves too few draws above it for single precision");
  if (auto problem = check_amounts(model_curves(m).volume, profile)) return curve_problem_text(*problem);
  return std::nullopt;
}

// `most` counts bytes, not characters, and is itself allowed. Tabs and line breaks count as
// control characters and are refused.
Problem read_text(const json& j, const char* key, std::size_t most, std::string& out) {
  if (!j.contains(key)) return std::nullopt;
  const std::string where = "\"" + std::string(key) + "\"";
  if (!j[key].is_string()) return where + " is not a text";
  const std::string& text = j[key].get_ref<const std::string&>();
  if (text.size() > most) return where + " is longer than " + std::to_string(most) + " bytes";
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return where + " holds a control character";
  out = text;
  return std::nullopt;
}

// The value stays a double, unlike the model's own numbers, and a missing key leaves the optional
// empty rather than 0.
Problem read_number(const json& j, const char* key, std::optional<double>& out) {
  if (!j.contains(key)) return std::nullopt;
  if (!j[key].is_number() || !std::isfinite(j[key].get<double>()))
    return "\"" + std::string(key) + "\" is not a finite number";
  out = j[key].get<double>();
  return std::nullopt;
}

// Tests the form only, and capitals A to F fail.
bool is_sha256(const std::string& text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Problem read_provenance(const json& j, ModelProvenance& p) {
  if (auto problem = only_keys(j, "\"provenance\"",
                               {"record_sha256", "first_date", "last_date", "station", "log_likelihood",
                                "criterion", "criterion_value"}))
    return problem;
  if (auto problem = read_text(j, "record_sha256", 64, p.record_sha256)) return problem;
  // An empty text passes as "not known", the same as a missing key; the dates below follow the
  // same rule.
  if (!p.record_sha256.empty() && !is_sha256(p.record_sha256))
    return std::string("\"record_sha256\" is not 64 lowercase hexadecimal digits");
  // Pairing each key with its target lets both dates share one set of checks; 10 is the length of
  // YYYY-MM-DD.
  for (const auto& [key, out] :
       {std::pair{"first_date", &p.first_date}, std::pair{"last_date", &p.last_date}}) {
    if (auto problem = read_text(j, key, 10, *out)) return problem;
    if (!out->empty() && !parse_iso_date(*out))
      return "\"" + std::string(key) + "\" is not a date YYYY-MM-DD";
  }
  if (auto problem = read_text(j, "station", max_station_bytes, p.station)) return problem;
  if (auto problem = read_number(j, "log_likelihood", p.log_likelihood)) return problem;
  if (auto problem = read_text(j, "criterion", max_criterion_bytes, p.criterion)) return problem;
  return read_number(j, "criterion_value", p.criterion_value);
}

Problem read_version(const json& j) {
  // Comparing json with a string is simply unequal for any other type, so "format" needs no type
  // check of its own.
  if (!j.contains("format") || j["format"] != std::string(format_name))
    return R"(not a model file (no "format": ")" + std::string(format_name) + "\")";
  // A version written as 1.0 is a floating-point number to the parser and is refused here.
  if (!j.contains("version") || !j["version"].is_number_integer())
    return std::string("\"version\" is not a whole number");
  if (j["version"].get<long long>() != model_file_version)
    return "model file version " + std::to_string(j["version"].get<long long>()) +
           "; this build reads version " + std::to_string(model_file_version);
  return std::nullopt;
}

Problem read_model(const json& j, ModelFile& m) {
  // Runs before the version is read, so a file with an unknown top-level key is refused for that
  // key whatever its version.
  if (auto p = only_keys(j, "the model file",
                         {"format", "version", "year_start", "curves", "profile", "provenance"}))
    return p;
  if (auto p = read_version(j)) return p;
  if (!j.contains("year_start") || !j["year_start"].is_string())
    return std::string("\"year_start\" is missing");
  const std::optional<MonthDay> start = parse_month_day(j["year_start"].get_ref<const std::string&>());
  if (!start) return std::string("\"year_start\" is not a day of a common year MM-DD");
  m.year_start = *start;
  if (!j.contains("curves")) return std::string("\"curves\" is missing");
  if (auto p = read_curves(j["curves"], m)) return p;
  // Without a "profile" an empty object is read instead: the defaults stay, but they still go
  // through the checks against this file's curves.
  if (auto p = read_profile(j.contains("profile") ? j["profile"] : json::object(), m)) return p;
  if (j.contains("provenance"))
    if (auto p = read_provenance(j["provenance"], m.provenance)) return p;
  return std::nullopt;
}

ModelFileResult parse_checked(std::string_view text, std::string_view name) {
  const auto refuse = [name](const std::string& reason) {
    return ModelFileResult{std::nullopt, std::string(name) + ": " + reason};
  };
  if (text.size() > max_model_file_bytes)
    return refuse("larger than " + std::to_string(max_model_file_bytes) +
                  " bytes; a model file is far smaller");
  // Has to come before the parse, which is what it protects from deep nesting.
  if (!json_nests_within(text, max_model_file_depth)) return refuse("nested too deeply to be a model file");
  // The false turns exceptions off: a syntax error gives a discarded value, tested on the next
  // line.
  const json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return refuse("not JSON text");
  ModelFile model;
  if (auto p = read_model(j, model)) return refuse(*p);
  // Reached only when every section passed, so a caller gets a complete model or none.
  return {model, {}};
}

}  // namespace

// The deepest nesting of arrays and objects in `text`, counted outside
// strings, or more than `limit` as soon as it passes it: checked before the
// parser sees the text, so no input can make it (or the value it builds)
// nest deeply.
bool json_nests_within(std::string_view text, int limit) {
  // Brackets are counted without matching their kinds. A stray or mismatched one is a syntax error
  // at which the parser stops, so the count need not be right beyond it.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escape covers exactly one character: in \" the quote does not end the string, while in
      // \\" the second backslash uses up the escape and the quote does.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // A depth equal to the limit passes: with limit 2, [[1]] is accepted and [[[ fails at its
      // third bracket.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

ModelFileResult parse_model_file(std::string_view text, std::string_view name) {
  // The reader checks every type before it reads a value, so what can still
  // throw is the memory of building it; that is a refusal like any other.
  try {
    return parse_checked(text, name);
  } catch (const std::exception&) {
    return {std::nullopt, std::string(name) + ": cannot be read (out of memory)"};
  }
}

}  // namespace ombrix
