// The model file: one model, in whatever curve form, with its profile and
// where it came from, as a small versioned JSON text. A fit writes it and
// every run reads it, so a model of more numbers than the eight positional
// ones travels whole.
//
// Schema, version 1 (an object; every key below and no other):
//   "format":     "ombrix model"                                  required
//   "version":    1                                               required
//   "year_start": "MM-DD", the calendar day of the model's day 0  required
//                 (a day of a common year; "08-01" is the model's own year)
//   "curves":     one of                                          required
//       {"form": "peak", "parameters": [8 numbers], "factor": number}
//           the record's fields 0-7 and 8 (RAINPARAMETERS)
//       {"form": "harmonics", "probability_logit": [2K+1 numbers],
//        "volume_log": [2K+1 numbers]}
//           c0, a_1, b_1, ..., K from 1 to 5 (model/seasonal_shape.h)
//   "profile":    object, each key optional (default: the original model)
//       "persistence": number in [0, 1)
//       "amounts": "exponential" | "mixture" | "gamma"
//       "mix_weight": [0, 1), "mix_light": (0, 1], "gamma_shape": > 0
//       "year_sd": [0, 1], "year_ar": (-1, 1): the yearly factor
//           (year_factor.h), written only when year_sd is above 0
//       "dry_memory": [0.01, 100] (written only when not 1: dry_memory.h)
//       "month_sd": [0, 1], "month_ar": (-1, 1): the monthly factor
//           (month_factor.h), written only when month_sd is above 0
//   "provenance": object, each key optional
//       "record_sha256": 64 lowercase hexadecimal digits
//       "first_date", "last_date": "YYYY-MM-DD", the record's period
//       "station": text of at most 200 bytes without control characters
//       "log_likelihood": number
//       "criterion": text of at most 40 bytes ("AIC", "BIC", "least squares")
//       "criterion_value": number
// Numbers are JSON numbers; every model value is single precision, so a
// number past the float range (or NaN, which JSON cannot hold) is refused.
// The curves must be drawable: the checks of check_record (peak) or
// check_harmonic_shape (harmonics), and check_profile and check_amounts of
// the profile with the curves. Written with each float as the shortest
// decimal that reads back as the same float, so a file read and written again
// is the same text.
//
// Text only: reading and writing the file itself is the caller's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Ombrix.h"
#include "calendar.h"
#include "profile.h"
#include "seasonal_shape.h"

namespace ombrix {

inline constexpr int model_file_version = 1;
// The largest text parse_model_file reads: a model is a few hundred bytes.
inline constexpr std::size_t max_model_file_bytes = 64u << 10;
// The deepest nesting of arrays and objects it reads (the schema's is 3).
inline constexpr int max_model_file_depth = 8;
inline constexpr std::size_t max_station_bytes = 200;
inline constexpr std::size_t max_criterion_bytes = 40;

enum class CurveForm { peak, harmonics };

// Where a model came from; every field may be left empty.
struct ModelProvenance {
  std::string record_sha256;
  std::string first_date;
  std::string last_date;
  std::string station;
  std::optional<double> log_likelihood;
  std::string criterion;
  std::optional<double> criterion_value;
};

struct ModelFile {
  MonthDay year_start{8, 1};
  CurveForm form = CurveForm::peak;
  // The peak form's record (fields 0-8); not read for the harmonic form.
  RAINPARAMETERS parameters{0.0f, 0.0f, 0.0f, probability_curve_shape, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  // The harmonic form's series; not read for the peak form.
  HarmonicShape harmonics;
  Profile profile;
  ModelProvenance provenance;
};

// The curves a run of `model` draws with: record_curves of the peak form's
// record, harmonic_curves of the harmonic form's shape.
RecordCurves model_curves(const ModelFile& model);

// The file's text, the schema's keys in its order, two-space indented, ending
// in a newline. Precondition: the model passes the reader's checks (a model
// it would refuse is written as it is, and refused when read).
std::string model_file_text(const ModelFile& model);

// A model file's text read, or the one line saying why not: "NAME: reason".
struct ModelFileResult {
  std::optional<ModelFile> model;
  std::string error;
};

// Whether the arrays and objects of the JSON `text` nest at most `limit`
// deep, counted outside strings and given up as soon as they pass it: the
// readers of model files ask it before the parser sees the text, so that no
// input can make the parser (or the value it builds) nest deeply.
bool json_nests_within(std::string_view text, int limit);

// Reads the text of a model file; `name` is the file's name in messages.
// Throws nothing.
ModelFileResult parse_model_file(std::string_view text, std::string_view name);

}  // namespace ombrix
