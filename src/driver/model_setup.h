// A run's model file (--model=FILE): the file read and checked, the curves
// the run draws with, and what its report and files say of it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/options.h"
#include "model/model_file.h"

namespace ombrix {

struct RunModel {
  std::string file;    // as given
  std::string sha256;  // of the very bytes parsed
  ModelFile model;
  RecordCurves curves;  // model_curves(model)
};

struct RunModelRead {
  std::optional<RunModel> model;
  std::string refusal;  // one line, "Error: FILE: reason", without its line end
};

// Reads the model file at `path` (a regular file of at most
// max_model_file_bytes) and parses it.
RunModelRead read_run_model(const std::string& path);

// The model file of a run: read_run_model of --model, then check_model_run
// beside the run's options; no model and no refusal without --model.
RunModelRead run_model_of(const Options& options);

// The record a run of `model` is built on: the peak form's own record, or,
// for the harmonic form, a record whose curves are replaced before the first
// year (Ombrix::setCurves) and which nothing else reads.
RAINPARAMETERS model_record(const RunModel& model);

// The refusal of a run's options beside `model`, or empty: a --start on a
// day other than the model's day 0 (the message names a start that is), and
// for the harmonic form, a change scenario (its factors act on a peak
// record's curves) and a report in JSON (whose document names a peak
// record's parameters).
std::string check_model_run(const RunModel& model, const Options& options);

// What a run's report and files name: the file, its SHA-256 and the form.
std::vector<std::pair<std::string, std::string>> model_attributes(const RunModel& model);

// --params of a run of `model`: the form's line, then the record's text
// (write_params) for the peak form, or write_harmonic_params.
void write_model_params(std::ostream& out, const RunModel& model, const Options& options);

}  // namespace ombrix
