/*
 * Checks the text form of a model in three ways: written models are read back and compared bit for
 * bit, written text is compared with fixed strings, and bad text must give an exact error. The two
 * builder functions supply a model of each curve form, and the table rows vary them through
 * immediately called lambdas. Everything works on strings in memory; the name "m.json" handed to
 * the parser comes back as the prefix of its messages. One further test ties a model's form to the
 * curves computed from it.
 */
#include "model/model_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bits.h"
#include "support/param_name.h"

namespace {

using ombrix::ModelFile;

// The form is left at its default, which is peak, and so is the year's start. The provenance is
// filled in completely so that each of its keys goes through a round trip; the tests of optional
// keys start from this model because it sets no yearly, monthly, dry memory or tail value.
ModelFile peak_model() {
  ModelFile m;
  m.parameters = RAINPARAMETERS(500, 0.1f);
  m.profile.persistence = 0.3f;
  m.profile.amounts = ombrix::AmountFamily::mixture;
  m.profile.mix_weight = 0.6f;
  m.profile.mix_light = 0.4f;
  // The parser takes a digest only as 64 lowercase hexadecimal digits; this is a run of sixteen,
  // four times over.
  m.provenance.record_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  m.provenance.first_date = "1990-01-01";
  m.provenance.last_date = "1993-12-31";
  m.provenance.station = "Valentia Observatory";
  m.provenance.log_likelihood = -1234.5;
  m.provenance.criterion = "AIC";
  // The parser does not relate this to the log-likelihood: 2480.25 - 2 * 1234.5 = 11.25 is not
  // twice a whole number of parameters, yet the model must still read back.
  m.provenance.criterion_value = 2480.25;
  return m;
}

// K harmonics use 2K + 1 coefficients, so the probability curve uses the first five of its seven
// values and the volume curve uses all seven. That puts 1/3 and the negative zero among the values
// that are written and compared. No provenance is set, which makes this the row for empty
// provenance fields as well.
ModelFile harmonic_model() {
  ModelFile m;
  m.form = ombrix::CurveForm::harmonics;
  // Differs from the default start of 08-01, so a reader that ignored the key would be caught.
  m.year_start = {1, 1};
  // Values of no short decimal, as a fit gives them.
  m.harmonics = {{2, {-1.0123457f, 0.2f, -0.1f, -0.9f, 0.4f, 0.0f, 0.0f}},
                 {3, {1.8f, 0.1f, 0.05f, 0.4f, -0.3f, 1.0f / 3.0f, -0.0f}}};
  m.profile.persistence = 0.27123f;
  m.profile.amounts = ombrix::AmountFamily::gamma;
  m.profile.gamma_shape = 0.75f;
  return m;
}

using ombrix_test::same_bits;

// Floats are compared by their bits because == would take -0.0f and 0.0f as equal. A field added
// to the model needs a line here too, or only the text comparison in the round trip can notice its
// loss. The function must return void, since ASSERT macros leave it with a plain return.
void expect_same(const ModelFile& a, const ModelFile& b) {
  EXPECT_EQ(a.year_start.month, b.year_start.month);
  EXPECT_EQ(a.year_start.day, b.year_start.day);
  // Stops here on a mismatch, because the form decides which set of curve numbers is meaningful
  // below.
  ASSERT_EQ(a.form, b.form);
  if (a.form == ombrix::CurveForm::peak) {
    // Nine floats: the eight numbers the file holds under "parameters" and the one under "factor".
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(same_bits(a.parameters[i], b.parameters[i])) << "field " << i;
  } else {
    // Pairs of pointers let one loop body serve both curves without copying them.
    for (const auto& [x, y] : {std::pair{&a.harmonics.probability, &b.harmonics.probability},
                               std::pair{&a.harmonics.volume, &b.harmonics.volume}}) {
      // Must hold before the loop below, which takes its bound from x alone.
      ASSERT_EQ(x->harmonics, y->harmonics);
      // Coefficients beyond the count are not compared: for two harmonics the loop ends after
      // index 4, whatever the array holds further on.
      for (int j = 0; j < ombrix::coefficient_count(x->harmonics); ++j)
        EXPECT_TRUE(same_bits(x->coefficients[static_cast<std::size_t>(j)],
                              y->coefficients[static_cast<std::size_t>(j)]))
            << "coefficient " << j;
    }
  }
  // The profile is compared for both forms, including values the chosen amount family does not
  // use, such as gamma_shape in a mixture.
  EXPECT_TRUE(same_bits(a.profile.persistence, b.profile.persistence));
  EXPECT_EQ(a.profile.amounts, b.profile.amounts);
  EXPECT_TRUE(same_bits(a.profile.mix_weight, b.profile.mix_weight));
  EXPECT_TRUE(same_bits(a.profile.mix_light, b.profile.mix_light));
  EXPECT_TRUE(same_bits(a.profile.gamma_shape, b.profile.gamma_shape));
  EXPECT_TRUE(same_bits(a.profile.year_sd, b.profile.year_sd));
  EXPECT_TRUE(same_bits(a.profile.year_ar, b.profile.year_ar));
  EXPECT_TRUE(same_bits(a.profile.dry_memory, b.profile.dry_memory));
  EXPECT_TRUE(same_bits(a.profile.tail_shape, b.profile.tail_shape));
  EXPECT_TRUE(same_bits(a.profile.tail_quantile, b.profile.tail_quantile));
  EXPECT_TRUE(same_bits(a.profile.month_sd, b.profile.month_sd));
  EXPECT_TRUE(same_bits(a.profile.month_ar, b.profile.month_ar));
  EXPECT_EQ(a.provenance.record_sha256, b.provenance.record_sha256);
  EXPECT_EQ(a.provenance.first_date, b.provenance.first_date);
  EXPECT_EQ(a.provenance.last_date, b.provenance.last_date);
  EXPECT_EQ(a.provenance.station, b.provenance.station);
  // This and criterion_value may be unset; two empty optionals compare equal, while an empty one
  // against a number fails.
  EXPECT_EQ(a.provenance.log_likelihood, b.provenance.log_likelihood);
  EXPECT_EQ(a.provenance.criterion, b.provenance.criterion);
  EXPECT_EQ(a.provenance.criterion_value, b.provenance.criterion_value);
}

// One model to write and read back. The name feeds the test's name, where GoogleTest accepts
// letters, digits and underscores and refuses duplicates within a suite.
struct TripRow {
  const char* name;
  ModelFile model;
};

class ModelFileRoundTrip : public ::testing::TestWithParam<TripRow> {};

// A model written and read back is the same model, bit for bit, and writes
// the same text again.
TEST_P(ModelFileRoundTrip, ReadsBackWhatItWrote) {
  const ModelFile& model = GetParam().model;
  const std::string text = ombrix::model_file_text(model);
  const ombrix::ModelFileResult read = ombrix::parse_model_file(text, "m.json");
  // Has to be an ASSERT, as the model is dereferenced below; on failure the parser's own message
  // is shown.
  ASSERT_TRUE(read.model) << read.error;
  EXPECT_EQ(read.error, "");
  // A failed ASSERT inside expect_same leaves that function only, so the text comparison below
  // still runs.
  expect_same(model, *read.model);
  // Also catches differences in written keys that expect_same does not list.
  EXPECT_EQ(ombrix::model_file_text(*read.model), text);
}

INSTANTIATE_TEST_SUITE_P(Rows, ModelFileRoundTrip,
                         ::testing::Values(TripRow{"peak_mixture_with_provenance", peak_model()},
                                           TripRow{"harmonics_gamma", harmonic_model()},
                                           TripRow{"peak_with_dry_memory",
                                                   [] {
                                                     ModelFile m = peak_model();
                                                     // Dry memory has no key in a model that leaves it at
                                                     // its default, so this row is what takes that key
                                                     // through the round trip. The value has eight
                                                     // significant digits; a float can need up to nine to
                                                     // read back exactly, so a writer that rounded to six
                                                     // would fail.
                                                     m.profile.dry_memory = 0.56750923f;
                                                     return m;
                                                   }()},
                                           TripRow{"peak_mixture_with_a_tail",
                                                   [] {
                                                     ModelFile m = peak_model();
                                                     // Shape and quantile are set together because the
                                                     // parser refuses a non-zero shape without a valid
                                                     // quantile.
                                                     m.profile.tail_shape = 0.3127f;
                                                     m.profile.tail_quantile = 0.9f;
                                                     return m;
                                                   }()},
                                           TripRow{"harmonics_gamma_bounded_tail",
                                                   [] {
                                                     ModelFile m = harmonic_model();
                                                     // A negative shape gives a tail with an upper end,
                                                     // so the sign has to survive the trip.
                                                     m.profile.tail_shape = -0.21f;
                                                     m.profile.tail_quantile = 0.95f;
                                                     return m;
                                                   }()},
                                           TripRow{"default_model",
                                                   [] {
                                                     // Leaves the profile and provenance at their
                                                     // defaults, so the reader must also cope with the
                                                     // optional keys being absent.
                                                     ModelFile m;
                                                     m.parameters = RAINPARAMETERS(300, 0.0f);
                                                     return m;
                                                   }()},
                                           TripRow{"peak_with_yearly_factor",
                                                   [] {
                                                     ModelFile m = peak_model();
                                                     m.profile.year_sd = 0.2419f;
                                                     // The autocorrelation may be negative; the refusal
                                                     // rows show that 1 is already outside its range.
                                                     m.profile.year_ar = -0.3333333f;
                                                     return m;
                                                   }()},
                                           TripRow{"peak_with_both_factors",
                                                   [] {
                                                     ModelFile m = peak_model();
                                                     // year_ar stays at 0 here while month_ar does not,
                                                     // so a mix-up of the two factors' keys would show.
                                                     m.profile.year_sd = 0.2f;
                                                     m.profile.month_sd = 0.28753108f;
                                                     m.profile.month_ar = 0.4444444f;
                                                     return m;
                                                   }()}),
                         ombrix_test::RowName{});

// The schema as the header documents it.
TEST(ModelFileText, WritesTheSchemasKeysInOrder) {
  // One harmonic gives three coefficients per curve. The values are exact binary fractions, such
  // as -0.125 = -1/8, so their decimal text is short and certain. With just the criterion set, the
  // provenance object holds that single key, and the profile shows which keys are written even at
  // their defaults.
  ModelFile m;
  m.form = ombrix::CurveForm::harmonics;
  m.harmonics = {{1, {-1.0f, 0.5f, 0.25f}}, {1, {1.5f, 0.0f, -0.125f}}};
  m.provenance.criterion = "AIC";
  // Comparing the whole text fixes key order, indentation, the ".0" of whole numbers and the final
  // newline, so a change to any of these must be made here too.
  EXPECT_EQ(ombrix::model_file_text(m),
            "{\n  \"format\": \"ombrix model\",\n  \"version\": 1,\n  \"year_start\": \"08-01\",\n"
            "  \"curves\": {\n    \"form\": \"harmonics\",\n"
            "    \"probability_logit\": [\n      -1.0,\n      0.5,\n      0.25\n    ],\n"
            "    \"volume_log\": [\n      1.5,\n      0.0,\n      -0.125\n    ]\n  },\n"
            "  \"profile\": {\n    \"persistence\": 0.0,\n    \"amounts\": \"exponential\",\n"
            "    \"mix_weight\": 0.0,\n    \"mix_light\": 1.0,\n    \"gamma_shape\": 1.0\n  },\n"
            "  \"provenance\": {\n    \"criterion\": \"AIC\"\n  }\n}\n");
}

// A model without a yearly factor writes no yearly keys: its file is the one
// it always was; with one, both keys follow gamma_shape.
TEST(ModelFileText, WritesTheYearlyKeysOnlyWithAFactor) {
  ModelFile m = peak_model();
  EXPECT_EQ(ombrix::model_file_text(m).find("\"year_sd\""), std::string::npos);
  EXPECT_EQ(ombrix::model_file_text(m).find("\"year_ar\""), std::string::npos);
  m.profile.year_sd = 0.25f;
  const std::string text = ombrix::model_file_text(m);
  // year_ar is written although it is 0, since year_sd alone decides on the pair. The newline
  // straight after 0.0, without a comma, shows that it ends the profile.
  EXPECT_NE(text.find("\"gamma_shape\": 1.0,\n    \"year_sd\": 0.25,\n    \"year_ar\": 0.0\n"),
            std::string::npos)
      << text;
}

// Likewise the monthly keys, at the profile's end.
TEST(ModelFileText, WritesTheMonthlyKeysOnlyWithAFactor) {
  ModelFile m = peak_model();
  EXPECT_EQ(ombrix::model_file_text(m).find("\"month_sd\""), std::string::npos);
  EXPECT_EQ(ombrix::model_file_text(m).find("\"month_ar\""), std::string::npos);
  m.profile.month_sd = 0.25f;
  const std::string text = ombrix::model_file_text(m);
  // The closing brace in the searched text pins the pair to the profile's end; its comma is there
  // because the provenance follows.
  EXPECT_NE(text.find("    \"month_sd\": 0.25,\n    \"month_ar\": 0.0\n  },"), std::string::npos) << text;
}

// The curves a run draws with.
TEST(ModelFileCurves, AreThoseOfTheForm) {
  // The results are compared exactly with those of the function for each form, called directly:
  // the volume for the peak model, the probability for the harmonic one.
  const ModelFile peak = peak_model();
  const ModelFile harmonic = harmonic_model();
  EXPECT_EQ(ombrix::model_curves(peak).volume, ombrix::record_curves(peak.parameters).volume);
  EXPECT_EQ(ombrix::model_curves(harmonic).probability,
            ombrix::harmonic_curves(harmonic.harmonics).probability);
}

// One text the parser must refuse, with the complete message it must give.
struct RefusalRow {
  const char* name;
  // A std::string, not a pointer, because many rows build their text at run time.
  std::string text;
  // Positions in messages count from one: 1e39, past the float maximum of about 3.4e38, is the
  // fifth parameter and is reported as "number 5". A newline in an unknown key is shown as "?",
  // which keeps the message on one line.
  const char* error;
};

// A file around `curves` and `rest` (after the curves, with its comma).
std::string file_with(const std::string& curves, const std::string& rest = "") {
  return R"({"format": "ombrix model", "version": 1, "year_start": "08-01", "curves": )" + curves + rest +
         "}";
}
// Acceptable as it stands, with three coefficients for one harmonic, so a row that adds a faulty
// `rest` is refused for that alone.
const std::string harmonics_curves =
    R"({"form": "harmonics", "probability_logit": [-1, 0.5, 0.2], "volume_log": [1.5, 0, 0]})";
// The third number is the probability curve's width and the second its centre: the zero_width row
// sets the 60 to 0 and is refused on model day 170.
const std::string peak_curves =
    R"({"form": "peak", "parameters": [0.3, 170, 60, 2, 10, 180, 100, 6], "factor": 0})";

class ModelFileRefusal : public ::testing::TestWithParam<RefusalRow> {};

// A text may have several faults but gets one message, so the rows also fix the order of the
// checks. The version_2 text has no curves either, yet the version is what is reported;
// even_coefficients has too few volume coefficients as well, yet the probability is named first.
TEST_P(ModelFileRefusal, SaysWhyInOneLine) {
  const RefusalRow& row = GetParam();
  const ombrix::ModelFileResult read = ombrix::parse_model_file(row.text, "m.json");
  EXPECT_FALSE(read.model);
  EXPECT_EQ(read.error, row.error);
}

// Several rows sit just past a limit: 201 bytes of station, thirteen coefficients (six harmonics)
// where eleven are allowed, and one byte over max_model_file_bytes. That last text is blank, so
// its message shows that size is checked before the JSON is parsed. For the volume curve, exp(100)
// is about 2.7e43 and exceeds a float at once, whereas exp(80), about 5.5e34, fits, so
// mixture_overflows reaches the separate check on the largest rain. Likewise a tail quantile of
// 0.9999999 is inside its range and is refused by the later precision check.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModelFileRefusal,
    ::testing::Values(
        RefusalRow{"empty", "", "m.json: not JSON text"},
        RefusalRow{"not_json", "format = ombrix", "m.json: not JSON text"},
        RefusalRow{"an_array", "[1, 2]", "m.json: the model file is not an object"},
        RefusalRow{"another_format", R"({"format": "scenario", "version": 1})",
                   "m.json: not a model file (no \"format\": \"ombrix model\")"},
        RefusalRow{"version_2", R"({"format": "ombrix model", "version": 2})",
                   "m.json: model file version 2; this build reads version 1"},
        RefusalRow{"version_text", R"({"format": "ombrix model", "version": "1"})",
                   "m.json: \"version\" is not a whole number"},
        RefusalRow{"unknown_key", file_with(peak_curves, R"(, "sceanrio": 1)"),
                   "m.json: the model file has the unknown key \"sceanrio\""},
        RefusalRow{"unknown_key_with_newline", file_with(peak_curves, R"(, "a\nb": 1)"),
                   "m.json: the model file has the unknown key \"a?b\""},
        RefusalRow{"no_curves", R"({"format": "ombrix model", "version": 1, "year_start": "08-01"})",
                   "m.json: \"curves\" is missing"},
        RefusalRow{"bad_year_start", R"({"format": "ombrix model", "version": 1, "year_start": "02-29"})",
                   "m.json: \"year_start\" is not a day of a common year MM-DD"},
        RefusalRow{"spline_form", file_with(R"({"form": "spline"})"),
                   "m.json: the curve form \"spline\" is not \"peak\" or \"harmonics\""},
        RefusalRow{"seven_parameters", file_with(R"({"form": "peak", "parameters": [1, 2, 3, 4, 5, 6, 7]})"),
                   "m.json: \"parameters\" is not an array of 8 numbers"},
        RefusalRow{"parameter_past_float",
                   file_with(R"({"form": "peak", "parameters": [0.3, 170, 60, 2, 1e39, 180, 100, 6]})"),
                   "m.json: \"parameters\" number 5 is not a number in the float range"},
        RefusalRow{"zero_width",
                   file_with(R"({"form": "peak", "parameters": [0.3, 170, 0, 2, 10, 180, 100, 6]})"),
                   "m.json: the probability curve is not a finite number on model day 170"},
        RefusalRow{
            "even_coefficients",
            file_with(R"({"form": "harmonics", "probability_logit": [1, 2, 3, 4], "volume_log": [1]})"),
            "m.json: \"probability_logit\" has an even number of coefficients (2K + 1 needed)"},
        RefusalRow{
            "six_harmonics",
            file_with(
                R"({"form": "harmonics", "probability_logit": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13], "volume_log": [1, 0, 0]})"),
            "m.json: \"probability_logit\" is not an array of 3 to 11 numbers"},
        RefusalRow{
            "volume_past_float",
            file_with(R"({"form": "harmonics", "probability_logit": [-1, 0, 0], "volume_log": [100, 0, 0]})"),
            "m.json: the volume curve is not a finite number on model day 0"},
        RefusalRow{"tail_shape_half",
                   file_with(harmonics_curves, R"(, "profile": {"tail_shape": 0.5, "tail_quantile": 0.9})"),
                   "m.json: the profile's tail shape is outside its range"},
        RefusalRow{"tail_shape_without_quantile",
                   file_with(harmonics_curves, R"(, "profile": {"tail_shape": 0.2})"),
                   "m.json: the profile's tail quantile is outside its range"},
        RefusalRow{"tail_quantile_one",
                   file_with(harmonics_curves, R"(, "profile": {"tail_shape": 0.2, "tail_quantile": 1})"),
                   "m.json: the profile's tail quantile is outside its range"},
        RefusalRow{
            "tail_quantile_too_high",
            file_with(harmonics_curves, R"(, "profile": {"tail_shape": 0.2, "tail_quantile": 0.9999999})"),
            "m.json: the profile's tail quantile leaves too few draws above it for single precision"},
        RefusalRow{"persistence_one", file_with(harmonics_curves, R"(, "profile": {"persistence": 1})"),
                   "m.json: the profile's persistence is outside its range"},
        RefusalRow{"year_sd_above_one", file_with(harmonics_curves, R"(, "profile": {"year_sd": 1.5})"),
                   "m.json: the profile's year sd is outside its range"},
        RefusalRow{"year_ar_one",
                   file_with(harmonics_curves, R"(, "profile": {"year_sd": 0.2, "year_ar": 1})"),
                   "m.json: the profile's year ar is outside its range"},
        RefusalRow{"year_sd_text", file_with(harmonics_curves, R"(, "profile": {"year_sd": "0.2"})"),
                   "m.json: \"year_sd\" is not a number in the float range"},
        RefusalRow{"month_sd_above_one", file_with(harmonics_curves, R"(, "profile": {"month_sd": 1.5})"),
                   "m.json: the profile's month sd is outside its range"},
        RefusalRow{"month_ar_minus_one",
                   file_with(harmonics_curves, R"(, "profile": {"month_sd": 0.2, "month_ar": -1})"),
                   "m.json: the profile's month ar is outside its range"},
        RefusalRow{"month_sd_text", file_with(harmonics_curves, R"(, "profile": {"month_sd": null})"),
                   "m.json: \"month_sd\" is not a number in the float range"},
        RefusalRow{"dry_memory_zero", file_with(harmonics_curves, R"(, "profile": {"dry_memory": 0})"),
                   "m.json: the profile's dry memory is outside its range"},
        RefusalRow{"dry_memory_above_its_range",
                   file_with(harmonics_curves, R"(, "profile": {"dry_memory": 150})"),
                   "m.json: the profile's dry memory is outside its range"},
        RefusalRow{"weibull", file_with(harmonics_curves, R"(, "profile": {"amounts": "weibull"})"),
                   "m.json: \"amounts\" is not \"exponential\", \"mixture\" or \"gamma\""},
        RefusalRow{
            "mixture_overflows",
            file_with(R"({"form": "harmonics", "probability_logit": [-1, 0, 0], "volume_log": [80, 0, 0]})",
                      R"(, "profile": {"amounts": "mixture", "mix_weight": 0.999, "mix_light": 0.01})"),
            "m.json: the volume curve's largest rain overflows on model day 0"},
        RefusalRow{"short_digest", file_with(harmonics_curves, R"(, "provenance": {"record_sha256": "abc"})"),
                   "m.json: \"record_sha256\" is not 64 lowercase hexadecimal digits"},
        RefusalRow{"bad_date", file_with(harmonics_curves, R"(, "provenance": {"first_date": "1990-02-30"})"),
                   "m.json: \"first_date\" is not a date YYYY-MM-DD"},
        RefusalRow{"station_with_tab", file_with(harmonics_curves, R"(, "provenance": {"station": "a\tb"})"),
                   "m.json: \"station\" holds a control character"},
        RefusalRow{
            "station_too_long",
            file_with(harmonics_curves, R"(, "provenance": {"station": ")" + std::string(201, 'x') + "\"}"),
            "m.json: \"station\" is longer than 200 bytes"},
        RefusalRow{"deep_nesting", std::string(9, '[') + std::string(9, ']'),
                   "m.json: nested too deeply to be a model file"},
        RefusalRow{"too_large", std::string(ombrix::max_model_file_bytes + 1, ' '),
                   "m.json: larger than 65536 bytes; a model file is far smaller"}),
    ombrix_test::RowName{});

}  // namespace
