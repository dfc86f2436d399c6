// --params of a model file: what the file holds and what it implies, for a
// model whose curves the eight positional numbers cannot hold.
#pragma once

#include <ostream>

#include "model/model_file.h"

namespace ombrix {

// The harmonic form's text: a line naming the form, each series' harmonics
// and coefficients (c0, a_1, b_1, ...; shortest float text), the profile,
// then the closed-form monthly table (model/monthly_figures.h) with the
// model's day 0 at model.year_start: each calendar month's mean total (mm),
// wet days, sd of the total (mm), P(wet | wet) and P(wet | dry), and the
// year's sums. Precondition: the model passes parse_model_file's checks and
// its form is harmonics.
void write_harmonic_params(std::ostream& out, const ModelFile& model);

}  // namespace ombrix
